#include "FollowingPublisher.h"

std::string FollowingPublisher::Key(const MqttConfig &c)
{
    // Every field that makes another connection or other topics.
    const char sep = '\x1f';
    return c.url.text() + sep + c.user + sep + c.password + sep + c.caFile + sep + c.root + sep + c.name + sep +
           std::to_string(c.interval.count()) + sep + (c.discovery ? "1" : "0") + sep + std::to_string(c.bufferLimit);
}

void FollowingPublisher::follow(bool want, const MqttConfig &config, ReadingHub &hub)
{
    const std::string key = want ? Key(config) : std::string();
    if (m_publisher && (!want || key != m_key || &hub != m_hub))
        stop();
    if (!want || m_publisher)
        return;
    auto p = std::make_unique<MqttPublisher>(
        config, m_log ? m_log : [](const std::string &) {});
    std::string why;
    if (!p->start(why)) {
        if (m_log)
            m_log(why);
        return;
    }
    m_publisher = std::move(p);
    m_hub = &hub;
    m_key = key;
    hub.subscribe(m_publisher.get());
}

void FollowingPublisher::stop(std::chrono::milliseconds bound)
{
    if (!m_publisher)
        return;
    m_hub->unsubscribe(m_publisher.get());
    m_publisher->stop(bound);
    m_publisher.reset();
    m_hub = nullptr;
    m_key.clear();
}

MqttStatus FollowingPublisher::status() const
{
    return m_publisher ? m_publisher->status() : MqttStatus{};
}
