#include "PortOpenFailure.h"

#include "Format.h"
#include "SystemErrorText.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string GroupName(gid_t gid)
{
    std::vector<char> buf(4096);
    group g{};
    group *found = nullptr;
    while (getgrgid_r(gid, &g, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    return found && found->gr_name ? std::string(found->gr_name) : std::string();
}

std::string Joined(const std::vector<std::string> &parts)
{
    std::string out;
    for (const std::string &p : parts)
        out += (out.empty() ? "" : ", ") + p;
    return out;
}

} // namespace

std::string PortDevicePath(const std::string &portName)
{
    return portName.find('/') == std::string::npos ? "/dev/" + portName : portName;
}

std::string PortOpenFailureText(const PortOpenFailure &f)
{
    if (f.error == 0)
        return {};
    if (f.device.empty())
        return "Последовательный порт не указан: выберите его в окне \"Настройки\".";
    const std::string &d = f.device;
    switch (f.error) {
    case ENOENT: return "Устройство " + d + " не найдено: адаптер не подключен или имя порта указано неверно.";
    case ENODEV:
    case ENXIO: return "Устройство " + d + " есть, но порта за ним нет: адаптер отключен или порт отсутствует.";
    case EACCES:
    case EPERM: {
        // The advice names the group that owns the device; a node left to
        // root alone gets the usual group of serial ports.
        const std::string group = f.group.empty() || f.group == "root" ? "dialout" : f.group;
        const std::string owner = f.group.empty() ? "" : " (группа " + f.group + ")";
        return "Нет прав на устройство " + d + owner + ": добавьте пользователя в группу " + group +
               " и войдите заново.";
    }
    case EBUSY:
    case EWOULDBLOCK:
        if (f.holders.empty())
            return "Устройство " + d + " занято другой программой.";
        return "Устройство " + d + " занято другой программой: " + Joined(f.holders) + ".";
    case ENOTTY:
    case EISDIR: return d + " не является последовательным портом.";
    case EIO: return "Ошибка ввода-вывода на устройстве " + d + ": адаптер неисправен или отключается.";
    case EMFILE:
    case ENFILE: return "Устройство " + d + " не открыто: открыто слишком много файлов.";
    case ENAMETOOLONG:
    case ELOOP: return "Имя порта " + d + " указано неверно.";
    default: return "Устройство " + d + " не открыто. " + SystemErrorText(f.error) + ".";
    }
}

std::vector<std::string> PortHolders(const std::string &device, const std::string &procRoot)
{
    std::error_code ec;
    fs::path target = fs::canonical(device, ec);
    if (ec)
        target = device;
    std::vector<std::pair<long, std::string>> found;
    for (fs::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pidText = it->path().filename().string();
        if (pidText.empty() || !std::all_of(pidText.begin(), pidText.end(), ::isdigit))
            continue;
        std::error_code e;
        bool holds = false;
        for (fs::directory_iterator fd(it->path() / "fd", e), fdEnd; !e && fd != fdEnd; fd.increment(e)) {
            std::error_code r;
            const fs::path link = fs::read_symlink(fd->path(), r);
            if (!r && (link == target || link == fs::path(device))) {
                holds = true;
                break;
            }
        }
        if (!holds)
            continue;
        std::string name;
        std::ifstream(it->path() / "comm") >> name;
        found.emplace_back(std::atol(pidText.c_str()),
                           (name.empty() ? std::string("программа") : name) + " (PID " + pidText + ")");
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    out.reserve(found.size());
    for (auto &f : found)
        out.push_back(std::move(f.second));
    return out;
}

PortOpenFailure ProbePortOpen(const std::string &portName, const std::string &procRoot)
{
    PortOpenFailure f;
    if (portName.empty()) {
        f.error = EINVAL;
        return f;
    }
    f.device = PortDevicePath(portName);
    struct stat st {};
    if (::stat(f.device.c_str(), &st) == 0)
        f.group = GroupName(st.st_gid);
    const int fd = ::open(f.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        f.error = errno;
    } else {
        if (!::isatty(fd))
            f.error = ENOTTY;
        else if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            f.error = errno == EINTR ? EWOULDBLOCK : errno;
        ::close(fd); // also ends our lock, if we got it
    }
    if (f.error == EBUSY || f.error == EWOULDBLOCK)
        f.holders = PortHolders(f.device, procRoot);
    return f;
}

std::string ExplainPortOpenFailure(const std::u16string &portName)
{
    return PortOpenFailureText(ProbePortOpen(Utf8FromUtf16(portName.c_str())));
}
