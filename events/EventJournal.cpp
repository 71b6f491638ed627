#include "EventJournal.h"

#include "app/SystemErrorText.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isDayFileName(const std::string &n)
{
    // YYYY-MM-DD.jsonl
    if (n.size() != 16 || n.compare(10, 6, ".jsonl") != 0 || n[4] != '-' || n[7] != '-')
        return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (n[i] < '0' || n[i] > '9')
            return false;
    return true;
}

// The lines of a file, and whether its last one ends in a line break.
bool readLines(const std::string &path, std::vector<std::string> &lines, bool &unfinished)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string all = ss.str();
    lines.clear();
    size_t start = 0;
    while (start < all.size()) {
        const size_t nl = all.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(all.substr(start));
            unfinished = true;
            return true;
        }
        lines.push_back(all.substr(start, nl - start));
        start = nl + 1;
    }
    unfinished = false;
    return true;
}

// Hash of the last whole line of a file; nullopt when it has none.
std::optional<std::string> lastLineHash(const std::string &path)
{
    std::vector<std::string> lines;
    bool unfinished = false;
    if (!readLines(path, lines, unfinished))
        return std::nullopt;
    if (unfinished)
        lines.pop_back();
    if (lines.empty())
        return std::nullopt;
    return Sha256Hex(lines.back());
}

std::string errorText(const std::string &what, const std::string &path, int error)
{
    return what + " \"" + path + "\": " + SystemErrorText(error) + ".";
}

} // namespace

std::string Sha256Hex(const std::string &bytes)
{
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(h, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * sizeof h);
    for (unsigned char c : h) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string JournalDay(int64_t ms)
{
    const auto t = std::time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

std::vector<std::string> JournalFiles(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *d = ::opendir(folder.c_str())) {
        // The stream is this call's own, which is all readdir needs to be safe on any thread.
        while (const dirent *e = ::readdir(d)) // NOLINT(concurrency-mt-unsafe)
            if (isDayFileName(e->d_name))
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> JournalLinePrev(const std::string &line)
{
    static const std::string key = ",\"prev\":";
    const size_t at = line.rfind(key);
    if (at == std::string::npos || line.empty() || line.back() != '}')
        return std::nullopt;
    const std::string v = line.substr(at + key.size(), line.size() - 1 - at - key.size());
    if (v == "null")
        return std::string();
    if (v.size() == 66 && v.front() == '"' && v.back() == '"')
        return v.substr(1, 64);
    return std::nullopt;
}

EventJournal::EventJournal(std::string folder, EventAuthor author)
    : m_folder(std::move(folder)), m_author(std::move(author))
{
    // Fails only without a source of randomness, which hashing does not need.
    if (sodium_init() < 0)
        return;
}

EventJournal::~EventJournal()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool EventJournal::openDay(const std::string &day, std::string *error)
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    {
        // The day-file folder may not be there yet (a machine where nothing recorded).
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(m_folder).parent_path(), ec);
        if (::mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error)
                *error = errorText("Невозможно создать каталог журнала событий", m_folder, errno);
            return false;
        }
    }
    const std::string name = day + ".jsonl";
    const std::string path = m_folder + "/" + name;
    // No link is followed: another user must not point the journal elsewhere.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = errorText("Невозможно открыть журнал событий", path, errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        if (error)
            *error = errorText("Невозможно открыть журнал событий", path, EPERM);
        return false;
    }
    m_fd = fd;
    m_day = day;
    return true;
}

bool EventJournal::chainTail(std::string *error)
{
    // Under the file's lock: another program (the panel beside the recording
    // service, a settings write) may have added lines since this one's last.
    const std::string path = m_folder + "/" + m_day + ".jsonl";
    auto fail = [&](int err) {
        if (error)
            *error = errorText("Невозможно записать журнал событий", path, err);
        return false;
    };
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return fail(errno);
    const off_t size = st.st_size;
    // Only the end of the file is read: the last whole line and where whole lines end.
    std::string last;
    bool any = false;
    off_t wholeEnd = 0;
    for (off_t chunk = 64 * 1024;; chunk *= 4) {
        const off_t from = size > chunk ? size - chunk : 0;
        std::string buf(size_t(size - from), '\0');
        size_t got = 0;
        while (got < buf.size()) {
            const ssize_t n = ::pread(m_fd, buf.data() + got, buf.size() - got, from + off_t(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return fail(n < 0 ? errno : EIO);
            got += size_t(n);
        }
        const size_t nl = buf.rfind('\n');
        if (nl == std::string::npos && from > 0)
            continue;
        if (nl == std::string::npos)
            break; // no whole line
        const size_t before = nl == 0 ? std::string::npos : buf.rfind('\n', nl - 1);
        if (before == std::string::npos && from > 0)
            continue;
        const size_t begin = before == std::string::npos ? 0 : before + 1;
        last = buf.substr(begin, nl - begin);
        any = true;
        wholeEnd = from + off_t(nl) + 1;
        break;
    }
    // A line a killed process left half written carries nothing whole.
    if (wholeEnd < size && ::ftruncate(m_fd, wholeEnd) != 0)
        return fail(errno);
    if (any) {
        m_prev = Sha256Hex(last);
        return true;
    }
    m_prev.reset();
    const std::vector<std::string> files = JournalFiles(m_folder);
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        if (*it < m_day + ".jsonl") {
            m_prev = lastLineHash(m_folder + "/" + *it);
            break;
        }
    return true;
}

bool EventJournal::append(const RelayEvent &e, std::string *error)
{
    const std::string day = JournalDay(e.timeMs);
    if ((m_fd < 0 || day != m_day) && !openDay(day, error))
        return false;
    // One writer at a time over the whole step: read the last line, write after it.
    while (::flock(m_fd, LOCK_EX) != 0)
        if (errno != EINTR) {
            if (error)
                *error = errorText("Невозможно записать журнал событий", m_folder + "/" + m_day + ".jsonl", errno);
            return false;
        }
    struct Unlock {
        int fd;
        ~Unlock() { ::flock(fd, LOCK_UN); }
    } unlock{m_fd};
    if (!chainTail(error))
        return false;
    const std::string line = EventJsonBody(e, &m_author) + ",\"prev\":" + (m_prev ? "\"" + *m_prev + "\"" : "null") +
                             "}";
    const std::string out = line + "\n";
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(m_fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            if (error)
                *error = errorText("Невозможно записать журнал событий", m_folder + "/" + m_day + ".jsonl", err);
            // What went out of a torn line is cut off by the next writer.
            return false;
        }
        done += size_t(n);
    }
    m_prev = Sha256Hex(line);
    return true;
}

JournalCheck VerifyEventJournal(const std::string &folder, const std::string &from, const std::string &to)
{
    JournalCheck c;
    if (sodium_init() < 0) {
        // Hashing needs no randomness; this only keeps the library's own order.
    }
    DIR *d = ::opendir(folder.c_str());
    if (!d) {
        c.readable = false;
        c.problem = errorText("Невозможно прочитать каталог журнала событий", folder, errno);
        return c;
    }
    ::closedir(d);
    const std::vector<std::string> files = JournalFiles(folder);
    std::optional<std::string> expected; // the hash the next line must carry; none: null
    bool started = false;
    for (size_t f = 0; f < files.size(); ++f) {
        const std::string day = files[f].substr(0, 10);
        const std::string path = folder + "/" + files[f];
        if (!to.empty() && day > to)
            break;
        const bool inRange = from.empty() || day >= from;
        if (!inRange) {
            // Only the last whole line of the day before the range matters.
            continue;
        }
        if (!started) {
            started = true;
            expected.reset();
            for (size_t g = f; g-- > 0;) {
                expected = lastLineHash(folder + "/" + files[g]);
                break;
            }
        }
        std::vector<std::string> lines;
        bool unfinished = false;
        if (!readLines(path, lines, unfinished)) {
            c.readable = false;
            c.problem = errorText("Невозможно прочитать журнал событий", path, errno);
            return c;
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i + 1 == lines.size() && unfinished) {
                // A crash while writing: the chain goes on from the last whole line.
                c.truncatedTail = true;
                c.truncatedFile = files[f];
                break;
            }
            const std::optional<std::string> prev = JournalLinePrev(lines[i]);
            const std::string want = expected ? *expected : std::string();
            if (!prev || *prev != want) {
                c.intact = false;
                c.file = files[f];
                c.line = int(i + 1);
                c.problem = !prev ? "строка повреждена"
                                  : "строка не продолжает цепочку: строка перед ней удалена или изменена";
                return c;
            }
            ++c.lines;
            expected = Sha256Hex(lines[i]);
        }
    }
    return c;
}
