// The panel's publisher: it publishes while the relay is connected and the
// settings ask for it, and starts afresh when the settings change. Driven
// from one thread (the window's one-second timer and the settings window).
//
//   FollowingPublisher pub;
//   every second:  pub.follow(enabled && connected, config, monitor.readings());
//   status line:   MqttStatusText(pub.status())
#pragma once

#include "MqttPublisher.h"

#include <chrono>
#include <memory>
#include <string>

class FollowingPublisher {
public:
    explicit FollowingPublisher(MqttPublisher::Log log = {}) : m_log(std::move(log)) {}
    ~FollowingPublisher() { stop(); }
    FollowingPublisher(const FollowingPublisher &) = delete;
    FollowingPublisher &operator=(const FollowingPublisher &) = delete;

    // Starts, stops or restarts the publisher so that it runs exactly when
    // `want`, with `config`, on `hub`.
    void follow(bool want, const MqttConfig &config, ReadingHub &hub);
    // Leaves the hub and says "offline", waiting at most `bound` for the broker.
    void stop(std::chrono::milliseconds bound = std::chrono::milliseconds(1000));

    bool running() const { return m_publisher != nullptr; }
    // Stopped when not running.
    MqttStatus status() const;

private:
    static std::string Key(const MqttConfig &c);

    MqttPublisher::Log m_log;
    std::unique_ptr<MqttPublisher> m_publisher;
    ReadingHub *m_hub = nullptr;
    std::string m_key;
};
