// What broker tests share: a Mosquitto of their own on free loopback ports
// with a generated configuration, a subscriber that keeps what arrives, and
// a certificate authority made with openssl. Header-only; the subscriber
// needs Paho linked (libpaho-mqtt3as, as orni_publish links it).
//
//   MosquittoProcess broker(dir, {"allow_anonymous true"});            // one anonymous listener
//   MqttTestSubscriber sub(broker.port());                             // subscribes to "#"
//   ASSERT_TRUE(sub.waitFor([](auto &all) { return !all.empty(); }));
//
// Listener 0 is always anonymous (the test's own subscriber uses it); the
// others carry the given lines (a password file, TLS). `persistent` keeps
// sessions and retained messages over a restart.
#pragma once

#include <MQTTAsync.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

// A loopback port nobody listens on now.
inline int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline bool LoopbackPortAccepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

class MosquittoProcess {
public:
    // listeners[i]: the lines of listener i+1 (listener 0 is the anonymous one).
    MosquittoProcess(std::string dir, std::vector<std::string> listeners = {}, bool persistent = false)
        : m_dir(std::move(dir)), m_persistent(persistent)
    {
        m_ports.push_back(FreeLoopbackPort());
        for (size_t i = 0; i < listeners.size(); ++i)
            m_ports.push_back(FreeLoopbackPort());
        std::ofstream conf(m_dir + "/mosquitto.conf");
        conf << "per_listener_settings true\n"
             << "user " << (::getuid() == 0 ? "root" : "nobody") << "\n"
             << "log_dest file " << m_dir << "/mosquitto.log\n"
             << "log_type all\n"
             << "max_queued_messages 100000\n"
             << "persistence " << (persistent ? "true" : "false") << "\n";
        if (persistent)
            conf << "persistence_location " << m_dir << "/\n";
        conf << "listener " << m_ports[0] << " 127.0.0.1\nallow_anonymous true\n";
        for (size_t i = 0; i < listeners.size(); ++i)
            conf << "listener " << m_ports[i + 1] << " 127.0.0.1\n" << listeners[i] << "\n";
        conf.close();
        start();
    }
    ~MosquittoProcess() { stop(SIGKILL); }
    MosquittoProcess(const MosquittoProcess &) = delete;
    MosquittoProcess &operator=(const MosquittoProcess &) = delete;

    int port(size_t listener = 0) const { return m_ports.at(listener); }
    std::string url(size_t listener = 0, bool tls = false) const
    {
        return std::string(tls ? "mqtts" : "mqtt") + "://127.0.0.1:" + std::to_string(port(listener));
    }
    bool running() const { return m_pid > 0; }

    // Starts it on the same ports; throws when it does not listen within 10 s.
    void start()
    {
        std::vector<std::string> args = {"/usr/sbin/mosquitto", "-c", m_dir + "/mosquitto.conf"};
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Its own log goes to the file; what it says on the terminal (a warning
        // about running as root) is no test's business.
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const int rc = ::posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            m_pid = -1;
            throw std::runtime_error("cannot start mosquitto");
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (const int p : m_ports)
            while (!LoopbackPortAccepts(p)) {
                int st = 0;
                if (::waitpid(m_pid, &st, WNOHANG) == m_pid) {
                    m_pid = -1;
                    throw std::runtime_error("mosquitto ended at start; see " + m_dir + "/mosquitto.log");
                }
                if (std::chrono::steady_clock::now() > deadline)
                    throw std::runtime_error("mosquitto does not listen within 10 s");
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
    }
    // SIGTERM: a clean end (a persistent broker saves its sessions); SIGKILL: gone at once.
    void stop(int sig = SIGTERM)
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, sig);
        int st = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::waitpid(m_pid, &st, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &st, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_pid = -1;
    }

private:
    std::string m_dir;
    bool m_persistent;
    std::vector<int> m_ports;
    pid_t m_pid = -1;
};

struct MqttReceived {
    std::string topic, payload;
    bool retained = false;
    std::chrono::steady_clock::time_point at{}; // when it arrived
};

// Subscribes to `filter` at QoS 1 and keeps every message. With a client
// id, its session outlives a restart of a persistent broker (and it comes
// back by itself), so nothing published meanwhile passes it by.
class MqttTestSubscriber {
public:
    explicit MqttTestSubscriber(int port, std::string filter = "#", std::string clientId = {})
        : m_filter(std::move(filter))
    {
        const bool persistent = !clientId.empty();
        if (clientId.empty())
            clientId = "test-sub-" + std::to_string(::getpid()) + "-" +
                       std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFFFF);
        const std::string uri = "tcp://127.0.0.1:" + std::to_string(port);
        MQTTAsync_create(&m_client, uri.c_str(), clientId.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr);
        MQTTAsync_setCallbacks(m_client, this, nullptr, &MqttTestSubscriber::arrived, nullptr);
        MQTTAsync_setConnected(m_client, this, &MqttTestSubscriber::connected);
        MQTTAsync_connectOptions o = MQTTAsync_connectOptions_initializer;
        o.cleansession = persistent ? 0 : 1;
        o.keepAliveInterval = 5;
        o.automaticReconnect = 1;
        o.minRetryInterval = 1;
        o.maxRetryInterval = 1;
        o.MQTTVersion = MQTTVERSION_3_1_1;
        MQTTAsync_connect(m_client, &o);
        if (!waitSubscribed())
            throw std::runtime_error("the test subscriber could not subscribe");
    }
    ~MqttTestSubscriber()
    {
        MQTTAsync_disconnectOptions d = MQTTAsync_disconnectOptions_initializer;
        d.timeout = 500;
        MQTTAsync_disconnect(m_client, &d);
        MQTTAsync_destroy(&m_client);
    }
    MqttTestSubscriber(const MqttTestSubscriber &) = delete;
    MqttTestSubscriber &operator=(const MqttTestSubscriber &) = delete;

    std::vector<MqttReceived> all() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    // The messages on one topic, in order.
    std::vector<MqttReceived> on(const std::string &topic) const
    {
        std::vector<MqttReceived> out;
        for (MqttReceived &m : all())
            if (m.topic == topic)
                out.push_back(std::move(m));
        return out;
    }
    // `seen` gets what came so far; it must not call back into the subscriber.
    bool waitFor(const std::function<bool(const std::vector<MqttReceived> &)> &seen,
                 std::chrono::milliseconds bound = std::chrono::seconds(20)) const
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, bound, [&] { return seen(m_messages); });
    }
    bool waitSubscribed(std::chrono::milliseconds bound = std::chrono::seconds(20))
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, bound, [&] { return m_subscriptions > 0; });
    }

private:
    static void connected(void *context, char *)
    {
        auto *self = static_cast<MqttTestSubscriber *>(context);
        MQTTAsync_responseOptions ro = MQTTAsync_responseOptions_initializer;
        ro.context = self;
        ro.onSuccess = [](void *c, MQTTAsync_successData *) {
            auto *s = static_cast<MqttTestSubscriber *>(c);
            std::lock_guard lock(s->m_mutex);
            ++s->m_subscriptions;
            s->m_cv.notify_all();
        };
        MQTTAsync_subscribe(self->m_client, self->m_filter.c_str(), 1, &ro);
    }
    static int arrived(void *context, char *topic, int topicLen, MQTTAsync_message *m)
    {
        auto *self = static_cast<MqttTestSubscriber *>(context);
        MqttReceived r;
        r.topic = topicLen > 0 ? std::string(topic, size_t(topicLen)) : std::string(topic);
        r.payload.assign(static_cast<const char *>(m->payload), size_t(m->payloadlen));
        r.retained = m->retained != 0;
        r.at = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(self->m_mutex);
            self->m_messages.push_back(std::move(r));
            self->m_cv.notify_all();
        }
        MQTTAsync_freeMessage(&m);
        MQTTAsync_free(topic);
        return 1;
    }

    std::string m_filter;
    MQTTAsync m_client = nullptr;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<MqttReceived> m_messages;
    int m_subscriptions = 0;
};

// A certificate authority and a server certificate for 127.0.0.1 and
// localhost signed by it, made with openssl in `dir`: ca.crt, server.crt,
// server.key. False when openssl failed.
inline bool MakeTestCertificates(const std::string &dir, const std::string &prefix = "")
{
    const std::string d = dir + "/" + prefix;
    std::ofstream(d + "san.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    const std::string cmd = "cd '" + dir +
                            "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Test CA " + prefix +
                            "' -keyout " + prefix + "ca.key -out " + prefix + "ca.crt >/dev/null 2>&1 && " +
                            "openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout " + prefix +
                            "server.key -out " + prefix + "server.csr >/dev/null 2>&1 && " + "openssl x509 -req -in " +
                            prefix + "server.csr -CA " + prefix + "ca.crt -CAkey " + prefix +
                            "ca.key -CAcreateserial -days 2 -extfile " + prefix + "san.ext -out " + prefix +
                            "server.crt >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}
