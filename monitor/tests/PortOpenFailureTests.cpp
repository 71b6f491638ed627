// Why a serial port would not open, from the system's answer.
#include <gtest/gtest.h>

#include "Connection.h"
#include "FakeLink.h"
#include "PortOpenFailure.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "orni-open-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp");
        path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::permissions(path / "locked", fs::perms::owner_all, ec);
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// A pseudo-terminal: a real terminal device that the test can hold.
class Pty {
public:
    Pty()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            throw std::runtime_error("posix_openpt");
        name = ::ptsname(master);
    }
    ~Pty()
    {
        if (slave >= 0)
            ::close(slave);
        ::close(master);
    }
    void holdLocked()
    {
        slave = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (slave < 0 || ::flock(slave, LOCK_EX | LOCK_NB) != 0)
            throw std::runtime_error("hold " + name);
    }
    int master = -1, slave = -1;
    std::string name;
};

} // namespace

TEST(PortOpenFailure, EachSystemAnswerIsSaidInTheOperatorsWords)
{
    struct Row {
        const char *name;
        int error;
        const char *device;
        const char *group;
        std::vector<std::string> holders;
        const char *text;
    };
    // clang-format off
    const Row rows[] = {
        {"opened after all", 0, "/dev/ttyUSB0", "dialout", {}, ""},
        {"no name", EINVAL, "", "", {}, "Последовательный порт не указан: выберите его в окне \"Настройки\"."},
        {"no such device", ENOENT, "/dev/ttyUSB0", "", {},
         "Устройство /dev/ttyUSB0 не найдено: адаптер не подключен или имя порта указано неверно."},
        {"node without hardware", ENXIO, "/dev/ttyS3", "dialout", {},
         "Устройство /dev/ttyS3 есть, но порта за ним нет: адаптер отключен или порт отсутствует."},
        {"driver gone", ENODEV, "/dev/ttyACM0", "dialout", {},
         "Устройство /dev/ttyACM0 есть, но порта за ним нет: адаптер отключен или порт отсутствует."},
        {"permission denied", EACCES, "/dev/ttyUSB0", "dialout", {},
         "Нет прав на устройство /dev/ttyUSB0 (группа dialout): добавьте пользователя в группу dialout и "
         "войдите заново."},
        {"permission of another group", EACCES, "/dev/ttyS0", "uucp", {},
         "Нет прав на устройство /dev/ttyS0 (группа uucp): добавьте пользователя в группу uucp и войдите заново."},
        {"node of root alone", EPERM, "/dev/ttyS0", "root", {},
         "Нет прав на устройство /dev/ttyS0 (группа root): добавьте пользователя в группу dialout и "
         "войдите заново."},
        {"group unknown", EACCES, "/dev/ttyS0", "", {},
         "Нет прав на устройство /dev/ttyS0: добавьте пользователя в группу dialout и войдите заново."},
        {"busy, holder known", EBUSY, "/dev/ttyUSB0", "dialout", {"minicom (PID 4242)"},
         "Устройство /dev/ttyUSB0 занято другой программой: minicom (PID 4242)."},
        {"lock held by two", EWOULDBLOCK, "/dev/ttyUSB0", "dialout", {"screen (PID 7)", "minicom (PID 4242)"},
         "Устройство /dev/ttyUSB0 занято другой программой: screen (PID 7), minicom (PID 4242)."},
        {"busy, holder hidden", EBUSY, "/dev/ttyUSB0", "dialout", {},
         "Устройство /dev/ttyUSB0 занято другой программой."},
        {"not a terminal", ENOTTY, "/tmp/x", "", {}, "/tmp/x не является последовательным портом."},
        {"a folder", EISDIR, "/dev/", "", {}, "/dev/ не является последовательным портом."},
        {"input/output error", EIO, "/dev/ttyUSB0", "dialout", {},
         "Ошибка ввода-вывода на устройстве /dev/ttyUSB0: адаптер неисправен или отключается."},
        {"too many files", EMFILE, "/dev/ttyUSB0", "dialout", {},
         "Устройство /dev/ttyUSB0 не открыто: открыто слишком много файлов."},
        {"link loop", ELOOP, "/dev/relay", "", {}, "Имя порта /dev/relay указано неверно."},
        {"anything else", EROFS, "/dev/ttyUSB0", "dialout", {},
         "Устройство /dev/ttyUSB0 не открыто. Диск доступен только для чтения."},
        {"anything unnamed", EXDEV, "/dev/ttyUSB0", "dialout", {},
         "Устройство /dev/ttyUSB0 не открыто. Системная ошибка 18."},
    };
    // clang-format on
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PortOpenFailureText({row.error, row.device, row.group, row.holders}), row.text);
    }
}

TEST(PortOpenFailure, DevicePathIsTheLibrarysLookUp)
{
    EXPECT_EQ(PortDevicePath("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(PortDevicePath("/dev/serial/by-id/usb-FTDI-if00"), "/dev/serial/by-id/usb-FTDI-if00");
    EXPECT_EQ(PortDevicePath("/tmp/orni"), "/tmp/orni");
}

TEST(PortOpenFailure, ProbeAsksTheSystemWhatIsWrong)
{
    TempDir dir;
    std::ofstream(dir.path / "plain") << "x";
    fs::create_directory(dir.path / "folder");
    struct Row {
        const char *name;
        std::string port;
        int error;
    };
    const Row rows[] = {
        {"no name", "", EINVAL},
        {"missing", (dir.path / "ttyUSB9").string(), ENOENT},
        {"a plain file", (dir.path / "plain").string(), ENOTTY},
        {"a folder", (dir.path / "folder").string(), EISDIR},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const PortOpenFailure f = ProbePortOpen(row.port);
        EXPECT_EQ(f.error, row.error);
        EXPECT_EQ(f.device, row.port);
    }

    // A terminal nobody holds opens: nothing to explain.
    Pty free;
    EXPECT_EQ(ProbePortOpen(free.name).error, 0);
}

TEST(PortOpenFailure, PermissionDeniedNamesTheDevicesGroup)
{
    TempDir dir;
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const fs::path locked = dir.path / "locked";
    std::ofstream(locked) << "x";
    fs::permissions(locked, fs::perms::none);
    auto probe = [&] {
        const PortOpenFailure f = ProbePortOpen(locked.string());
        return std::to_string(f.error) + " " + f.group + "\n" + PortOpenFailureText(f);
    };
    std::string got;
    if (::geteuid() != 0) {
        got = probe();
    } else {
        // Root opens any file: the probe runs in a child as a user without rights.
        int answer[2];
        ASSERT_EQ(::pipe(answer), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(answer[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            const std::string line = probe();
            ::_exit(::write(answer[1], line.data(), line.size()) == ssize_t(line.size()) ? 0 : 3);
        }
        ::close(answer[1]);
        char buf[512];
        for (ssize_t n; (n = ::read(answer[0], buf, sizeof buf)) > 0;)
            got.append(buf, size_t(n));
        ::close(answer[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    struct stat st {};
    ASSERT_EQ(::stat(locked.c_str(), &st), 0);
    const std::string group = ::getgrgid(st.st_gid) ? ::getgrgid(st.st_gid)->gr_name : "";
    ASSERT_FALSE(group.empty());
    EXPECT_EQ(got.substr(0, got.find('\n')), std::to_string(EACCES) + " " + group);
    EXPECT_NE(got.find("Нет прав на устройство " + locked.string() + " (группа " + group + "): добавьте пользователя"),
              std::string::npos)
        << got;
}

TEST(PortOpenFailure, BusyPortNamesTheProgramThatHoldsIt)
{
    Pty held;
    held.holdLocked();
    const PortOpenFailure f = ProbePortOpen(held.name);
    EXPECT_EQ(f.error, EWOULDBLOCK);
    const std::string self = "(PID " + std::to_string(::getpid()) + ")";
    ASSERT_EQ(f.holders.size(), 1u);
    EXPECT_NE(f.holders[0].find(self), std::string::npos) << f.holders[0];
    EXPECT_NE(PortOpenFailureText(f).find(self), std::string::npos);
}

TEST(PortOpenFailure, HoldersAreFoundThroughTheProcessesOpenFiles)
{
    TempDir proc;
    auto process = [&](const char *pid, const char *comm, std::vector<std::pair<const char *, const char *>> fds) {
        fs::create_directories(proc.path / pid / "fd");
        if (comm)
            std::ofstream(proc.path / pid / "comm") << comm << "\n";
        for (const auto &[fd, target] : fds)
            fs::create_symlink(target, proc.path / pid / "fd" / fd);
    };
    process("4242", "minicom", {{"0", "/dev/pts/3"}, {"3", "/dev/ttyUSB0"}});
    process("7", "screen", {{"5", "/dev/ttyUSB0"}});
    process("99", "bash", {{"0", "/dev/pts/3"}, {"1", "/dev/ttyUSB1"}});
    process("12", nullptr, {{"4", "/dev/ttyUSB0"}}); // gone meanwhile: no name left
    fs::create_directories(proc.path / "self" / "fd");
    fs::create_directories(proc.path / "55"); // fds not shown to us
    EXPECT_EQ(PortHolders("/dev/ttyUSB0", proc.path.string()),
              (std::vector<std::string>{"screen (PID 7)", "программа (PID 12)", "minicom (PID 4242)"}));
    EXPECT_TRUE(PortHolders("/dev/ttyACM0", proc.path.string()).empty());
}

TEST(PortOpenFailure, TheOpenBoxGetsTheReasonOnALineOfItsOwn)
{
    _tagSTRUCT_SETTINGS s = DefaultSettings();
    std::char_traits<char16_t>::copy(s.szPort, u"ttyUSB0", 8);
    FakeLink link;
    link.setFailureReason("Устройство /dev/ttyUSB0 занято другой программой.");
    struct Row {
        OpenLinkStep step;
        const char *text;
    } rows[] = {
        {OpenLinkStep::ComOpen, "COM - Невозможно открыть порт\r\nУстройство /dev/ttyUSB0 занято другой программой."},
        {OpenLinkStep::ComSetup, "COM - Невозможно настроить порт"},
    };
    for (const Row &row : rows) {
        const MessageBoxRequest m = ExplainedOpenLinkFailure(link, row.step, s);
        EXPECT_EQ(m.text, row.text);
        EXPECT_EQ(m.caption, "Ошибка");
        EXPECT_EQ(m.icon, MsgIcon::Error);
    }
    link.setFailureReason("");
    EXPECT_EQ(ExplainedOpenLinkFailure(link, OpenLinkStep::ComOpen, s).text, "COM - Невозможно открыть порт");
}
