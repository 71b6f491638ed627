#include "MqttCli.h"

#include "app/SystemErrorText.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <ostream>
#include <unistd.h>

namespace {

// The whole file, at most `limit` bytes; false with errno set.
bool ReadSmallFile(const std::string &path, std::string &out, size_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            errno = e;
            return false;
        }
        if (n == 0)
            break;
        out.append(buf, size_t(n));
        if (out.size() > limit) {
            ::close(fd);
            errno = EFBIG;
            return false;
        }
    }
    ::close(fd);
    return true;
}

} // namespace

bool MqttConfigFromOptions(const MqttCliOptions &o, MqttConfig &out, std::ostream &err)
{
    out = MqttConfig{};
    if (o.url)
        out.url = *o.url;
    out.user = o.user.value_or("");
    if (o.passwordFile) {
        std::string text;
        if (!ReadSmallFile(*o.passwordFile, text, 64 * 1024)) {
            err << "Невозможно прочитать файл пароля MQTT \"" << *o.passwordFile << "\": " << SystemErrorText(errno)
                << "." << '\n';
            return false;
        }
        // The first line, as `echo secret > file` leaves it.
        text = text.substr(0, text.find_first_of("\r\n"));
        out.password = text;
    } else if (const char *env = std::getenv("ORNI_MQTT_PASSWORD")) { // NOLINT(concurrency-mt-unsafe)
        // Read before the command starts any thread.
        out.password = env;
    }
    if (o.caFile) {
        std::string text;
        if (!ReadSmallFile(*o.caFile, text, 4 * 1024 * 1024)) {
            err << "Невозможно прочитать файл удостоверяющего центра MQTT \"" << *o.caFile
                << "\": " << SystemErrorText(errno) << "." << '\n';
            return false;
        }
        out.caFile = *o.caFile;
    }
    out.root = o.root.value_or("orni415");
    out.interval = std::chrono::seconds(o.intervalSeconds.value_or(1));
    out.discovery = o.discovery.value_or(true);
    out.bufferLimit = size_t(o.buffer.value_or(10000));
    return true;
}

MqttConfig MqttConfigForRelay(const MqttConfig &base, const MqttCliOptions &options, int address)
{
    MqttConfig c = base;
    c.name = RelayTopicName(options.name.value_or(""), address);
    return c;
}

bool CommandPublisher::start(const MqttCliOptions &options, int address, ReadingHub &hub,
                             std::function<void(const std::string &)> log, std::ostream &err)
{
    if (!options.url)
        return true;
    MqttConfig base;
    if (!MqttConfigFromOptions(options, base, err))
        return false;
    auto publisher = std::make_unique<MqttPublisher>(MqttConfigForRelay(base, options, address), std::move(log));
    std::string why;
    if (!publisher->start(why)) {
        err << why << '\n';
        return false;
    }
    m_publisher = std::move(publisher);
    m_hub = &hub;
    hub.subscribe(m_publisher.get());
    return true;
}

void CommandPublisher::stop()
{
    if (m_hub)
        m_hub->unsubscribe(m_publisher.get());
    m_hub = nullptr;
    if (m_publisher)
        m_publisher->stop();
    m_publisher.reset();
}
