#include "DisplayCheck.h"

#include <QDir>
#include <QLibraryInfo>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// An X server that neither accepts nor refuses is given up after this long.
constexpr std::chrono::seconds kDisplayWait{5};

std::string Env(const char *name)
{
    const char *v = std::getenv(name); // NOLINT(concurrency-mt-unsafe): before the application and its threads
    return v ? std::string(v) : std::string();
}

// The platforms Qt would try, in its order: "-platform NAME" on the command
// line, else QT_QPA_PLATFORM, else Wayland in a Wayland session and X11.
std::vector<std::string> PlatformNames(int argc, char **argv)
{
    std::string platform;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            platform = argv[i + 1];
    if (platform.empty())
        platform = Env("QT_QPA_PLATFORM");
    if (platform.empty())
        platform = !Env("WAYLAND_DISPLAY").empty() || Env("XDG_SESSION_TYPE") == "wayland" ? "wayland;xcb" : "xcb";
    std::vector<std::string> names;
    size_t from = 0;
    while (from <= platform.size()) {
        size_t end = platform.find(';', from);
        if (end == std::string::npos)
            end = platform.size();
        std::string entry = platform.substr(from, end - from);
        entry = entry.substr(0, entry.find(':')); // the plugin's options follow a colon
        if (!entry.empty())
            names.push_back(entry);
        from = end + 1;
    }
    return names;
}

// Connects to the X display as Qt's xcb plugin will (with the user's
// authority), on a thread of its own so that a display that hangs is given up.
std::string XDisplayProblem()
{
    const std::string display = Env("DISPLAY");
    if (display.empty())
        return "дисплей X11 не указан (переменная DISPLAY не задана)";
    const std::string named = "дисплей X11 \"" + display + "\"";
    void *xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb)
        return named + ": библиотека libxcb не найдена";
    using Connect = void *(*)(const char *, int *);
    using HasError = int (*)(void *);
    using Disconnect = void (*)(void *);
    const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    if (!connect || !hasError || !disconnect)
        return named + ": библиотека libxcb не подходит";

    struct Attempt {
        std::mutex m;
        std::condition_variable done;
        bool finished = false;
        bool ok = false;
    };
    auto attempt = std::make_shared<Attempt>();
    std::thread([attempt, display, connect, hasError, disconnect] {
        void *c = connect(display.c_str(), nullptr);
        const bool ok = c && hasError(c) == 0;
        if (c)
            disconnect(c);
        std::lock_guard lock(attempt->m);
        attempt->finished = true;
        attempt->ok = ok;
        attempt->done.notify_all();
    }).detach(); // a hung connection ends with the process
    std::unique_lock lock(attempt->m);
    if (!attempt->done.wait_for(lock, kDisplayWait, [&] { return attempt->finished; }))
        return named + ": X-сервер не ответил за " + std::to_string(kDisplayWait.count()) + " с";
    // libxcb stays loaded: Qt's plugin uses it next.
    return attempt->ok ? std::string() : named + ": X-сервер недоступен или отказал в доступе";
}

bool WaylandPluginPresent()
{
    if (!Env("QT_QPA_PLATFORM_PLUGIN_PATH").empty() || !Env("QT_PLUGIN_PATH").empty())
        return true; // plugins elsewhere: let Qt look
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    return !platforms.entryList({QStringLiteral("libqwayland*")}, QDir::Files).isEmpty();
}

std::string WaylandDisplayProblem()
{
    std::string name = Env("WAYLAND_DISPLAY");
    if (name.empty())
        name = "wayland-0";
    const std::string named = "дисплей Wayland \"" + name + "\"";
    std::string path = name;
    if (name.front() != '/') {
        const std::string runtime = Env("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return named + ": переменная XDG_RUNTIME_DIR не задана";
        path = runtime + "/" + name;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return named + ": слишком длинный путь";
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        return named + ": композитор не отвечает";
    if (!WaylandPluginPresent())
        return named + ": модуль Wayland для Qt не установлен";
    return {};
}

std::string NoDisplayText(const std::string &reasons)
{
    return "CPL_ORNI415-07: невозможно открыть дисплей — " + reasons +
           ".\nПанель работает только на графическом экране: запустите её в сеансе X11 или Wayland "
           "либо укажите дисплей в переменной DISPLAY.\n";
}

QtMessageHandler g_previousHandler = nullptr;

void FatalStartHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg) {
        const std::string display = Env("DISPLAY");
        std::string why = display.empty() ? std::string("дисплей не указан") : "дисплей \"" + display + "\"";
        why += ": " + message.section(QLatin1Char('\n'), 0, 0).toStdString();
        const std::string text = NoDisplayText(why);
        [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        ::_exit(1);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

} // namespace

std::string DisplayProblem(int argc, char **argv)
{
    std::string reasons;
    for (const std::string &platform : PlatformNames(argc, argv)) {
        std::string why;
        if (platform == "xcb")
            why = XDisplayProblem();
        else if (platform.rfind("wayland", 0) == 0)
            why = WaylandDisplayProblem();
        if (why.empty())
            return {}; // offscreen, vnc, eglfs and the like need no display of ours
        reasons += (reasons.empty() ? "" : "; ") + why;
    }
    return reasons.empty() ? std::string() : NoDisplayText(reasons);
}

void GuardPlatformStart(bool guard)
{
    if (guard)
        g_previousHandler = qInstallMessageHandler(FatalStartHandler);
    else
        qInstallMessageHandler(g_previousHandler);
}
