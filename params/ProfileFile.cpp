#include "ProfileFile.h"

#include "SystemErrorText.h"

#include "SaveTarget.h"

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t npos = size_t(-1);

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string Trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

bool SameName(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Section name of a header line, or nothing.
std::optional<std::string> HeaderName(const std::string &line)
{
    const std::string t = Trim(line);
    if (t.empty() || t[0] != '[')
        return std::nullopt;
    const size_t close = t.find(']');
    return Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

// One pair of enclosing quotes dropped.
std::string Unquoted(const std::string &value)
{
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        return value.substr(1, value.size() - 2);
    return value;
}

std::string KeyOf(const std::string &line)
{
    return Trim(line.substr(0, line.find('=')));
}

bool WriteAll(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

std::optional<ProfileFile> ProfileFile::Load(const std::filesystem::path &path, size_t maxBytes, bool *tooLarge)
{
    if (tooLarge)
        *tooLarge = false;
    // Only a plain file: opening a pipe would wait for a writer, and a device
    // such as /dev/zero would be read without end. Not blocking on open for
    // the same reason.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    const auto refuseAsTooLarge = [&] {
        ::close(fd);
        if (tooLarge)
            *tooLarge = true;
        return std::nullopt;
    };
    if (uint64_t(st.st_size) > uint64_t(maxBytes))
        return refuseAsTooLarge();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        // A file that grows while it is read is held to the same bound.
        if (size_t(n) > maxBytes - text.size())
            return refuseAsTooLarge();
        text.append(buf, size_t(n));
    }
    ::close(fd);
    return FromText(text);
}

ProfileFile ProfileFile::FromText(const std::string &text)
{
    ProfileFile f;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        Line line;
        if (nl == std::string::npos) {
            line.text = text.substr(pos);
            pos = text.size();
        } else {
            size_t end = nl;
            if (end > pos && text[end - 1] == '\r') {
                --end;
                line.eol = "\r\n";
            } else {
                line.eol = "\n";
            }
            line.text = text.substr(pos, end - pos);
            pos = nl + 1;
        }
        f.m_lines.push_back(std::move(line));
    }
    return f;
}

std::string ProfileFile::text() const
{
    std::string out;
    for (const Line &l : m_lines)
        out += l.text + l.eol;
    return out;
}

size_t ProfileFile::findSection(const std::string &section) const
{
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const auto name = HeaderName(m_lines[i].text);
        if (name && SameName(*name, section))
            return i;
    }
    return npos;
}

size_t ProfileFile::sectionEnd(size_t header) const
{
    size_t i = header + 1;
    while (i < m_lines.size() && !HeaderName(m_lines[i].text))
        ++i;
    return i;
}

size_t ProfileFile::findKey(size_t header, const std::string &key) const
{
    const size_t end = sectionEnd(header);
    for (size_t i = header + 1; i < end; ++i) {
        if (Trim(m_lines[i].text).empty())
            continue;
        if (SameName(KeyOf(m_lines[i].text), key))
            return i;
    }
    return npos;
}

bool ProfileFile::hasSection(const std::string &section) const
{
    return findSection(section) != npos;
}

std::vector<ProfileFile::Entry> ProfileFile::entries(const std::string &section) const
{
    std::vector<Entry> out;
    const size_t header = findSection(section);
    if (header == npos)
        return out;
    const size_t end = sectionEnd(header);
    for (size_t i = header + 1; i < end; ++i) {
        const std::string &line = m_lines[i].text;
        if (Trim(line).empty())
            continue;
        const size_t eq = line.find('=');
        Entry e;
        e.key = KeyOf(line);
        e.hasEquals = eq != std::string::npos;
        if (e.hasEquals)
            e.value = Unquoted(Trim(line.substr(eq + 1)));
        out.push_back(std::move(e));
    }
    return out;
}

std::string ProfileFile::getString(const std::string &section, const std::string &key, const std::string &fallback,
                                   size_t bufChars) const
{
    const size_t header = findSection(section);
    const size_t at = header == npos ? npos : findKey(header, key);
    if (at == npos)
        return fallback;
    const std::string &line = m_lines[at].text;
    const size_t eq = line.find('=');
    std::string value = eq == std::string::npos ? std::string() : Unquoted(Trim(line.substr(eq + 1)));
    if (bufChars > 0 && value.size() > bufChars - 1)
        value.resize(bufChars - 1);
    return value;
}

void ProfileFile::setString(const std::string &section, const std::string &key, const std::string &value)
{
    const std::string entry = key + "=" + value;
    size_t header = findSection(section);
    if (header == npos) {
        if (!m_lines.empty() && m_lines.back().eol.empty())
            m_lines.back().eol = "\r\n";
        m_lines.push_back({"[" + section + "]", "\r\n"});
        m_lines.push_back({entry, "\r\n"});
        return;
    }
    const size_t at = findKey(header, key);
    if (at != npos) {
        m_lines[at].text = entry;
        return;
    }
    // After the section's last non-blank line, so blank lines before the next section stay there.
    size_t last = header;
    for (size_t i = header + 1; i < sectionEnd(header); ++i)
        if (!Trim(m_lines[i].text).empty())
            last = i;
    if (m_lines[last].eol.empty())
        m_lines[last].eol = "\r\n";
    m_lines.insert(m_lines.begin() + std::ptrdiff_t(last + 1), Line{entry, "\r\n"});
}

bool ProfileFile::save(const std::filesystem::path &path, std::string *errorText) const
{
    auto fail = [&](int err) {
        if (errorText)
            *errorText = SystemErrorText(err);
        return false;
    };
    const std::string refused = SaveRefusal(path.string());
    if (!refused.empty()) {
        if (errorText)
            *errorText = refused;
        return false;
    }
    std::error_code ec;
    // In a folder anyone may write (a sticky /tmp) another user could turn the
    // name into a link between any check and the write: there no link is
    // followed, and the file is replaced by name. Elsewhere a link is written
    // through to the file it names, as before.
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    struct stat folder {};
    const bool shared = ::stat(parent.c_str(), &folder) == 0 && (folder.st_mode & S_IWOTH) != 0;
    std::filesystem::path target = shared ? path : std::filesystem::weakly_canonical(path, ec);
    if (ec)
        target = path;

    struct stat st {};
    const bool exists = ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (exists) {
        // A file the user may not write stays unwritten, even where the folder would allow a replace.
        const int probe = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (probe < 0)
            return fail(errno);
        ::close(probe);
    }

    static std::atomic<unsigned> counter{0};
    const std::filesystem::path temp = target.string() + ".tmp" + std::to_string(::getpid()) + "-" +
                                       std::to_string(counter++);
    // Made new, no link followed on the way, the user's alone: a parameter
    // file holds the relay's access codes.
    const SaveOpening opening = OpenSaveTarget(temp.string(), SaveCreate::NewOnly);
    if (opening.fd < 0) {
        if (!opening.cause.empty()) {
            if (errorText)
                *errorText = opening.cause;
            return false;
        }
        return fail(opening.error);
    }
    const int fd = opening.fd;
    bool ok = WriteAll(fd, text());
    int err = ok ? 0 : (errno ? errno : ENOSPC);
    if (ok && exists && ::fchmod(fd, st.st_mode & 07777) != 0) {
        // Keeping the mode is a courtesy; the contents are what matter.
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return fail(err);
    }
    return true;
}
