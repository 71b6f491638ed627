#include "TripFiles.h"

#include "SaveTarget.h"
#include "app/SystemErrorText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Failure {
    int error = 0;
    std::string path;
};

bool WriteAll(int fd, const std::string &data)
{
    const char *p = data.data();
    size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        left -= size_t(n);
    }
    return true;
}

// Writes and flushes one temporary file; errno is kept on failure.
bool WriteTemp(const std::string &path, const std::string &data)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
    const int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
    } else {
        errno = saved;
    }
    return ok;
}

// The folder, and the ones above it when missing; the folder itself for its owner only.
bool MakeFolder(const std::string &folder)
{
    const size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string parent = folder.substr(0, slash);
        struct stat st {};
        if (::stat(parent.c_str(), &st) != 0 && !MakeFolder(parent))
            return false;
    }
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return true;
        errno = ENOTDIR;
    }
    return false;
}

void SyncFolder(const std::string &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    return s.substr(i);
}

std::vector<std::string> Split(const std::string &line)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : line) {
        if (c == ',') {
            out.push_back(Trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(Trim(cur));
    return out;
}

// "YYYYMMDD_HHMMSS_mmm_addrN" -> local time in ms and the address.
bool ParseBaseName(const std::string &name, int64_t &wallMs, int &address)
{
    int Y, M, D, h, m, s, ms, n;
    char tail;
    if (name.size() < 24 ||
        std::sscanf(name.c_str(), "%4d%2d%2d_%2d%2d%2d_%3d_addr%d%c", &Y, &M, &D, &h, &m, &s, &ms, &n, &tail) != 8)
        return false;
    if (name[8] != '_' || name[15] != '_' || name[19] != '_')
        return false;
    std::tm tm{};
    tm.tm_year = Y - 1900;
    tm.tm_mon = M - 1;
    tm.tm_mday = D;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == std::time_t(-1))
        return false;
    wallMs = int64_t(t) * 1000 + ms;
    address = n;
    return true;
}

// The last sample's time stamp times timemult, in seconds.
double DataSeconds(const std::string &datPath, bool binary, int analogs, int digitals, uint64_t samples,
                   double timemult)
{
    if (samples == 0)
        return 0;
    std::ifstream in(datPath, std::ios::binary);
    if (!in)
        return 0;
    if (binary) {
        const uint64_t size = 8 + 2 * uint64_t(analogs) + 2 * uint64_t((digitals + 15) / 16);
        in.seekg(std::streamoff((samples - 1) * size + 4));
        unsigned char b[4];
        if (!in.read(reinterpret_cast<char *>(b), 4))
            return 0;
        const uint32_t ts = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return ts * timemult / 1e6;
    }
    std::string line, last;
    while (std::getline(in, line))
        if (!Trim(line).empty())
            last = line;
    const std::vector<std::string> f = Split(last);
    if (f.size() < 2)
        return 0;
    return std::strtod(f[1].c_str(), nullptr) * timemult / 1e6;
}

} // namespace

TripWriteResult WriteTripFileSet(const std::string &folder, const TripFileSet &set)
{
    TripWriteResult r;
    auto fail = [&](const std::string &path, int error) {
        r.ok = false;
        r.error = error;
        r.message = "Не удалось записать аварийную запись \"" + path + "\": " + SystemErrorText(error) + ".";
        return r;
    };
    const std::string refused = SaveRefusal(folder + "/");
    if (!refused.empty()) {
        r.message = refused;
        r.error = ELOOP;
        return r;
    }
    if (!MakeFolder(folder))
        return fail(folder, errno);

    // .cfg last: the set counts as written once its .cfg is there.
    std::vector<std::pair<std::string, std::string>> files = set.files;
    std::stable_partition(files.begin(), files.end(), [](const auto &f) { return f.first != ".cfg"; });

    std::vector<std::string> temps, finals;
    for (const auto &f : files) {
        temps.push_back(folder + "/." + set.baseName + f.first + ".part");
        finals.push_back(folder + "/" + set.baseName + f.first);
    }
    auto removeAll = [&](size_t renamed) {
        for (size_t i = 0; i < temps.size(); ++i)
            ::unlink(temps[i].c_str());
        for (size_t i = 0; i < renamed; ++i)
            ::unlink(finals[i].c_str());
    };
    for (size_t i = 0; i < files.size(); ++i) {
        if (!WriteTemp(temps[i], files[i].second)) {
            const int e = errno;
            removeAll(0);
            return fail(finals[i], e);
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (::rename(temps[i].c_str(), finals[i].c_str()) != 0) {
            const int e = errno;
            removeAll(i);
            return fail(finals[i], e);
        }
    }
    SyncFolder(folder);
    r.ok = true;
    for (size_t i = 0; i < files.size(); ++i)
        if (files[i].first == ".cfg")
            r.cfgPath = finals[i];
    return r;
}

std::string TripBaseName(int64_t wallMs, int address)
{
    const std::time_t t = std::time_t(wallMs / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d_%03d_addr%d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(wallMs % 1000), address);
    return buf;
}

std::vector<TripListEntry> ListTrips(const std::string &folder)
{
    std::vector<TripListEntry> out;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return out;
    // The stream is this call's own, which is all readdir needs to be safe on any thread.
    while (const dirent *e = ::readdir(dir)) { // NOLINT(concurrency-mt-unsafe)
        const std::string name = e->d_name;
        if (name.size() < 5 || name[0] == '.' || name.compare(name.size() - 4, 4, ".cfg") != 0)
            continue;
        TripListEntry t;
        t.baseName = name.substr(0, name.size() - 4);
        if (!ParseBaseName(t.baseName, t.triggerMs, t.address))
            continue;
        t.cfgPath = folder;
        t.cfgPath += '/';
        t.cfgPath += name;
        std::ifstream cfg(t.cfgPath, std::ios::binary);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(cfg, line))
            lines.push_back(Trim(line));
        if (lines.size() < 2)
            continue;
        t.station = Split(lines[0])[0];
        const std::vector<std::string> counts = Split(lines[1]);
        if (counts.size() < 3)
            continue;
        const int analogs = std::atoi(counts[1].c_str());
        const int digitals = std::atoi(counts[2].c_str());
        const size_t at = 2 + size_t(std::max(0, analogs + digitals)); // line frequency
        if (lines.size() < at + 8)
            continue;
        const std::vector<std::string> rate = Split(lines[at + 2]);
        if (rate.size() < 2)
            continue;
        t.samples = std::strtoull(rate[1].c_str(), nullptr, 10);
        t.format = lines[at + 5];
        const double timemult = std::strtod(lines[at + 6].c_str(), nullptr);
        t.seconds = DataSeconds(folder + "/" + t.baseName + ".dat", t.format == "BINARY", analogs, digitals, t.samples,
                                timemult > 0 ? timemult : 1);
        struct stat st {};
        t.hasReport = ::stat((folder + "/" + t.baseName + ".html").c_str(), &st) == 0;
        std::ifstream hdr(folder + "/" + t.baseName + ".hdr", std::ios::binary);
        const std::string kAlarm = "Срабатывание: ";
        while (std::getline(hdr, line))
            if (line.compare(0, kAlarm.size(), kAlarm) == 0) {
                t.alarm = Trim(line.substr(kAlarm.size()));
                break;
            }
        out.push_back(std::move(t));
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(),
              [](const TripListEntry &a, const TripListEntry &b) { return a.baseName > b.baseName; });
    return out;
}
