#include "MqttPublisher.h"

#include <MQTTAsync.h>

#include <algorithm>
#include <random>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Messages handed to the client and not yet acknowledged, at most.
constexpr size_t kMaxInFlight = 64;

MQTTAsync Client(void *p)
{
    return static_cast<MQTTAsync>(p);
}

bool SameAlarms(const std::vector<AlarmRow> &a, const std::vector<AlarmRow> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const AlarmRow &x, const AlarmRow &y) { return x.code == y.code; });
}

std::string ClientId(const std::string &name)
{
    std::random_device rd;
    char tail[32];
    std::snprintf(tail, sizeof tail, "-%d-%04x", int(::getpid()), unsigned(rd() & 0xFFFF));
    // Short enough for brokers that keep to the 23 characters of MQTT 3.1.
    std::string safe;
    for (const char c : name)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            safe += c;
    return "orni" + safe.substr(0, 8) + tail;
}

} // namespace

std::string MqttStatusText(const MqttStatus &s)
{
    const std::string retry = " — повтор через " + std::to_string(std::max(s.retryInSeconds, 1)) + " с";
    switch (s.state) {
    case MqttLinkState::Stopped: return "MQTT: выключено";
    case MqttLinkState::Connecting: return "MQTT: подключение к брокеру…";
    case MqttLinkState::Connected: return "MQTT: подключено";
    case MqttLinkState::Waiting: return "MQTT: нет связи с брокером" + retry;
    case MqttLinkState::Refused:
    case MqttLinkState::Untrusted: return "MQTT: " + s.cause;
    }
    return {};
}

MqttPublisher::MqttPublisher(MqttConfig config, Log log)
    : m_config(std::move(config)), m_log(std::move(log)), m_topics(MakeMqttTopics(m_config.root, m_config.name)),
      m_outbox(m_config.bufferLimit)
{
}

MqttPublisher::~MqttPublisher()
{
    stop();
}

bool MqttPublisher::start(std::string &why)
{
    MQTTAsync_createOptions co = MQTTAsync_createOptions_initializer;
    co.MQTTVersion = MQTTVERSION_3_1_1;
    MQTTAsync client = nullptr;
    const int rc = MQTTAsync_createWithOptions(&client, m_config.url.pahoUri().c_str(), ClientId(m_config.name).c_str(),
                                               MQTTCLIENT_PERSISTENCE_NONE, nullptr, &co);
    if (rc != MQTTASYNC_SUCCESS) {
        why = "MQTT: адрес брокера " + m_config.url.text() + " не принят (код " + std::to_string(rc) + ")";
        return false;
    }
    MQTTAsync_setCallbacks(client, this, &MqttPublisher::onConnectionLost, &MqttPublisher::onArrived, nullptr);
    m_client = client;
    if (!m_config.url.tls && !m_config.password.empty() && !IsLoopbackHost(m_config.url.host))
        m_log("MQTT: пароль передаётся брокеру " + m_config.url.host +
              " без шифрования (mqtt://); для защиты используйте mqtts://");
    {
        std::lock_guard lock(m_mutex);
        m_status.state = MqttLinkState::Connecting;
        m_stop = false;
    }
    m_thread = std::thread([this] { run(); });
    return true;
}

void MqttPublisher::stop(std::chrono::milliseconds bound)
{
    if (!m_thread.joinable()) {
        if (m_client) {
            MQTTAsync c = Client(m_client);
            MQTTAsync_destroy(&c);
            m_client = nullptr;
        }
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_stopBound = bound;
    }
    m_wake.notify_all();
    m_thread.join();
    MQTTAsync c = Client(m_client);
    MQTTAsync_destroy(&c);
    m_client = nullptr;
    std::lock_guard lock(m_mutex);
    m_status.state = MqttLinkState::Stopped;
}

void MqttPublisher::onReading(const LiveReadingPtr &reading)
{
    if (!reading)
        return;
    bool change = false;
    {
        std::lock_guard lock(m_mutex);
        // The thread is woken only for what goes out at once (a change of
        // the alarm list or of the link); the rest it takes at its interval,
        // so a pass costs the poll worker a pointer under a short lock.
        const LiveReading *before = m_newest.get();
        change = !before || reading->alarmMask != before->alarmMask || !SameAlarms(reading->alarms, before->alarms) ||
                 RelayAnswers(*reading) != RelayAnswers(*before) || reading->firmware != before->firmware;
        m_newest = reading;
        m_kick = m_kick || change;
    }
    if (change)
        m_wake.notify_one();
}

void MqttPublisher::onEvent(const RelayEvent &event)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_events.size() >= m_config.bufferLimit) {
            m_events.pop_front();
            ++m_eventsLost;
        }
        m_events.push_back(event);
        m_kick = true;
    }
    m_wake.notify_one();
}

MqttStatus MqttPublisher::status() const
{
    std::lock_guard lock(m_mutex);
    MqttStatus s = m_status;
    if (s.state == MqttLinkState::Waiting || s.state == MqttLinkState::Refused || s.state == MqttLinkState::Untrusted) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_nextAttempt - Clock::now());
        s.retryInSeconds = int(std::max<int64_t>(1, (left.count() + 999) / 1000));
    }
    return s;
}

void MqttPublisher::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        lock.unlock();
        const Clock::time_point now = Clock::now();
        process(now);
        lock.lock();
        Clock::time_point wakeAt = now + 1s;
        if (m_haveState)
            wakeAt = std::min(wakeAt, m_lastStateAt + m_config.interval);
        if (!m_connected && !m_connecting)
            wakeAt = std::min(wakeAt, m_nextAttempt);
        m_wake.wait_until(lock, wakeAt, [&] { return m_stop || m_kick; });
        m_kick = false;
    }
    const auto bound = m_stopBound;
    lock.unlock();
    process(Clock::now());
    finish(bound);
}

void MqttPublisher::process(Clock::time_point now)
{
    LiveReadingPtr newest;
    std::deque<RelayEvent> events;
    std::vector<InFlight> requeue;
    bool connected = false, connecting = false, justConnected = false, failed = false, lost = false;
    uint64_t eventsLost = 0;
    {
        std::lock_guard lock(m_mutex);
        newest = m_newest;
        events.swap(m_events);
        requeue.swap(m_requeue);
        eventsLost = std::exchange(m_eventsLost, 0);
        connected = m_connected;
        connecting = m_connecting;
        justConnected = std::exchange(m_justConnected, false);
        failed = std::exchange(m_failed, false);
        lost = std::exchange(m_lost, false);
    }
    if (eventsLost)
        m_droppedEventsIn += eventsLost;

    // What came in, as messages, in the order it came.
    for (const RelayEvent &e : events)
        if (std::optional<std::string> json = EventJson(e, m_eventSeq + 1)) {
            ++m_eventSeq;
            MqttMessage m;
            m.kind = MqttMessage::Kind::Event;
            m.topic = m_topics.event;
            m.payload = std::move(*json);
            m_outbox.push(std::move(m));
        }
    if (newest)
        m_latest = newest;
    if (m_latest) {
        const LiveReading &r = *m_latest;
        const bool answers = RelayAnswers(r);
        const bool due = !m_haveState || answers != m_answers || r.alarmMask != m_stateMask ||
                         !SameAlarms(r.alarms, m_stateAlarms) || now - m_lastStateAt >= m_config.interval;
        if (due) {
            MqttMessage m;
            m.kind = MqttMessage::Kind::State;
            m.topic = m_topics.state;
            m.retained = true;
            m.payload = StateJson(r, answers, ++m_stateSeq);
            m_outbox.push(std::move(m));
            m_haveState = true;
            m_answers = answers;
            m_stateMask = r.alarmMask;
            m_stateAlarms = r.alarms;
            m_lastStateAt = now;
        }
    }

    // The connection.
    if (!requeue.empty()) {
        std::sort(requeue.begin(), requeue.end(),
                  [](const InFlight &a, const InFlight &b) { return a.order < b.order; });
        std::vector<MqttMessage> back;
        back.reserve(requeue.size());
        for (InFlight &f : requeue)
            back.push_back(std::move(f.message));
        m_outbox.putBack(std::move(back));
    }
    if (lost) {
        m_statusSent.clear();
        m_discoveryFirmware = -1;
        tell("lost", "MQTT: связь с брокером " + m_config.url.text() + " потеряна");
        scheduleRetry(now, MqttLinkState::Waiting, "нет связи с брокером");
    }
    if (failed)
        connectFailed(now);
    if (justConnected) {
        m_retryDelay = 0ms;
        m_statusSent.clear();
        m_discoveryFirmware = -1;
        tell("connected", "MQTT: подключено к брокеру " + m_config.url.text());
        publishAfterConnect();
    }
    {
        std::lock_guard lock(m_mutex);
        connected = m_connected;
        connecting = m_connecting;
    }
    if (!connected && !connecting && now >= m_nextAttempt)
        connectNow(now);
    if (connected) {
        const std::string word = m_latest && m_answers ? kStatusOnline : kStatusNoLink;
        if (word != m_statusSent) {
            MqttMessage m;
            m.topic = m_topics.status;
            m.payload = word;
            m.retained = true;
            if (send(std::move(m), false))
                m_statusSent = word;
        }
        const int firmware = m_latest ? m_latest->firmware : 0;
        if (m_config.discovery && firmware != 0 && firmware != m_discoveryFirmware) {
            bool all = true;
            for (MqttMessage &m : DiscoveryMessages(m_topics, m_config.name, firmware))
                all = send(std::move(m), false) && all;
            if (all)
                m_discoveryFirmware = firmware;
        }
        sendPending();
    }
    std::lock_guard lock(m_mutex);
    m_status.buffered = m_outbox.size();
    m_status.droppedStates = m_outbox.droppedStates();
    m_status.droppedEvents = m_outbox.droppedEvents() + m_droppedEventsIn;
}

void MqttPublisher::publishAfterConnect()
{
    // The broker may have lost what it retained; the last state goes again
    // unless a newer one waits.
    if (!m_outbox.hasState() && !m_lastStatePayload.empty()) {
        MqttMessage m;
        m.topic = m_topics.state;
        m.payload = m_lastStatePayload;
        m.retained = true;
        send(std::move(m), false);
    }
}

void MqttPublisher::connectNow(Clock::time_point now)
{
    MQTTAsync_connectOptions o = MQTTAsync_connectOptions_initializer;
    o.keepAliveInterval = m_config.keepAliveSeconds;
    o.cleansession = 1;
    o.connectTimeout = int(std::max<int64_t>(1, (m_config.connectTimeout.count() + 999) / 1000));
    o.MQTTVersion = MQTTVERSION_3_1_1;
    o.automaticReconnect = 0;
    o.onSuccess = &MqttPublisher::onConnectSuccess;
    o.onFailure = &MqttPublisher::onConnectFailure;
    o.context = this;
    MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
    will.topicName = m_topics.status.c_str();
    will.message = kStatusOffline;
    will.retained = 1;
    will.qos = 1;
    o.will = &will;
    if (!m_config.user.empty())
        o.username = m_config.user.c_str();
    if (!m_config.password.empty())
        o.password = m_config.password.c_str();
    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    if (m_config.url.tls) {
        ssl.trustStore = m_config.caFile.empty() ? nullptr : m_config.caFile.c_str();
        ssl.enableServerCertAuth = 1;
        ssl.verify = 1;
        ssl.ssl_error_cb = &MqttPublisher::onSslError;
        ssl.ssl_error_context = this;
        o.ssl = &ssl;
    }
    {
        std::lock_guard lock(m_mutex);
        m_connecting = true;
        ++m_status.attempts;
        m_sslUntrusted = false;
        m_sslText.clear();
        if (m_status.state != MqttLinkState::Refused && m_status.state != MqttLinkState::Untrusted &&
            m_status.state != MqttLinkState::Waiting)
            m_status.state = MqttLinkState::Connecting;
    }
    const int rc = MQTTAsync_connect(Client(m_client), &o);
    if (rc != MQTTASYNC_SUCCESS) {
        {
            std::lock_guard lock(m_mutex);
            m_connecting = false;
            m_failCode = rc;
        }
        connectFailed(now);
    }
}

void MqttPublisher::connectFailed(Clock::time_point now)
{
    int code = 0;
    bool untrusted = false;
    std::string sslText;
    {
        std::lock_guard lock(m_mutex);
        code = m_failCode;
        untrusted = m_sslUntrusted;
        sslText = m_sslText;
    }
    const bool credentials = !m_config.user.empty() || !m_config.password.empty();
    std::string key, cause;
    MqttLinkState state = MqttLinkState::Refused;
    if (untrusted) {
        key = "untrusted";
        cause = "сертификат брокера не признан" + (sslText.empty() ? std::string() : " (" + sslText + ")");
        state = MqttLinkState::Untrusted;
    } else if (code == 4 || (code == 5 && credentials)) {
        key = "auth";
        cause = "брокер отказал: неверное имя или пароль";
    } else if (code == 5) {
        key = "denied";
        cause = "брокер отказал: нет прав на подключение (нужны имя и пароль?)";
    } else if (code == 2) {
        key = "clientid";
        cause = "брокер отказал: идентификатор клиента не принят";
    } else if (code == 1) {
        key = "version";
        cause = "брокер отказал: версия протокола MQTT 3.1.1 не поддерживается";
    } else {
        key = "unreachable";
        cause = "нет связи с брокером";
        state = MqttLinkState::Waiting;
    }
    scheduleRetry(now, state, cause);
    const int seconds = int((m_retryDelay.count() + 999) / 1000);
    tell(key, "MQTT " + m_config.url.text() + ": " + cause + "; повтор через " + std::to_string(seconds) + " с");
}

void MqttPublisher::scheduleRetry(Clock::time_point now, MqttLinkState state, const std::string &cause)
{
    m_retryDelay = m_retryDelay.count() == 0 ? m_config.retryFirst : std::min(m_retryDelay * 2, m_config.retryMax);
    std::lock_guard lock(m_mutex);
    m_nextAttempt = now + m_retryDelay;
    m_status.state = state;
    m_status.cause = cause;
}

void MqttPublisher::tell(const std::string &causeKey, const std::string &line)
{
    if (causeKey == m_toldCause)
        return;
    // A connection after nothing went wrong is said only the first time.
    if (causeKey == "connected" && m_toldCause.empty() && m_everConnected)
        return;
    m_toldCause = causeKey == "connected" ? std::string() : causeKey;
    m_everConnected = m_everConnected || causeKey == "connected";
    m_log(line);
}

void MqttPublisher::sendPending()
{
    while (!m_outbox.empty()) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_connected || m_inFlight.size() >= kMaxInFlight)
                return;
        }
        MqttMessage m = m_outbox.take();
        const bool state = m.kind == MqttMessage::Kind::State;
        std::string payload = state ? m.payload : std::string();
        if (!send(m, true)) {
            m_outbox.putBack({std::move(m)});
            return;
        }
        if (state)
            m_lastStatePayload = std::move(payload);
    }
}

bool MqttPublisher::send(MqttMessage m, bool keep)
{
    MQTTAsync_responseOptions ro = MQTTAsync_responseOptions_initializer;
    ro.onSuccess = &MqttPublisher::onSendSuccess;
    ro.context = this;
    MQTTAsync_message pm = MQTTAsync_message_initializer;
    pm.payload = m.payload.data();
    pm.payloadlen = int(m.payload.size());
    pm.qos = m.qos;
    pm.retained = m.retained ? 1 : 0;
    const int rc = MQTTAsync_sendMessage(Client(m_client), m.topic.c_str(), &pm, &ro);
    if (rc != MQTTASYNC_SUCCESS)
        return false;
    std::lock_guard lock(m_mutex);
    if (m_doneEarly.erase(ro.token)) {
        count(m.kind);
        return true;
    }
    InFlight f;
    f.order = ++m_sendOrder;
    f.keep = keep;
    f.message = std::move(m);
    m_inFlight[ro.token] = std::move(f);
    return true;
}

void MqttPublisher::count(MqttMessage::Kind kind)
{
    if (kind == MqttMessage::Kind::State)
        ++m_status.statesSent;
    else if (kind == MqttMessage::Kind::Event)
        ++m_status.eventsSent;
}

void MqttPublisher::finish(std::chrono::milliseconds bound)
{
    const Clock::time_point deadline = Clock::now() + bound;
    bool connected = false;
    {
        std::lock_guard lock(m_mutex);
        connected = m_connected;
    }
    if (connected) {
        MqttMessage m;
        m.topic = m_topics.status;
        m.payload = kStatusOffline;
        m.retained = true;
        send(std::move(m), false);
        // What is buffered goes out while the bound lasts.
        std::unique_lock lock(m_mutex);
        while (m_connected && Clock::now() < deadline && (!m_inFlight.empty() || !m_outbox.empty())) {
            lock.unlock();
            sendPending();
            lock.lock();
            m_wake.wait_until(lock, std::min(deadline, Clock::now() + 20ms));
        }
        lock.unlock();
        MQTTAsync_disconnectOptions d = MQTTAsync_disconnectOptions_initializer;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        d.timeout = int(std::clamp<int64_t>(left.count(), 100, 1000));
        d.onSuccess = &MqttPublisher::onDisconnected;
        d.context = this;
        if (MQTTAsync_disconnect(Client(m_client), &d) == MQTTASYNC_SUCCESS) {
            lock.lock();
            m_wake.wait_until(lock, Clock::now() + std::chrono::milliseconds(d.timeout + 200),
                              [&] { return m_disconnected; });
        }
    }
}

void MqttPublisher::onConnected(void *, char *) {}

void MqttPublisher::onConnectionLost(void *context, char *)
{
    auto *self = static_cast<MqttPublisher *>(context);
    {
        std::lock_guard lock(self->m_mutex);
        self->m_connected = false;
        self->m_connecting = false;
        self->m_lost = true;
        for (auto &[token, f] : self->m_inFlight)
            if (f.keep)
                self->m_requeue.push_back(std::move(f));
        self->m_inFlight.clear();
        self->m_doneEarly.clear();
        self->m_kick = true;
    }
    self->m_wake.notify_all();
}

int MqttPublisher::onArrived(void *, char *topic, int, MQTTAsync_message *message)
{
    // Nothing is subscribed; whatever comes is let go.
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topic);
    return 1;
}

void MqttPublisher::onConnectSuccess(void *context, MQTTAsync_successData *)
{
    auto *self = static_cast<MqttPublisher *>(context);
    {
        std::lock_guard lock(self->m_mutex);
        self->m_connected = true;
        self->m_connecting = false;
        self->m_justConnected = true;
        self->m_doneEarly.clear();
        self->m_status.state = MqttLinkState::Connected;
        self->m_status.cause.clear();
        ++self->m_status.connections;
        self->m_kick = true;
    }
    self->m_wake.notify_all();
}

void MqttPublisher::onConnectFailure(void *context, MQTTAsync_failureData *response)
{
    auto *self = static_cast<MqttPublisher *>(context);
    {
        std::lock_guard lock(self->m_mutex);
        self->m_connecting = false;
        self->m_failed = true;
        self->m_failCode = response ? response->code : -1;
        self->m_kick = true;
    }
    self->m_wake.notify_all();
}

void MqttPublisher::onSendSuccess(void *context, MQTTAsync_successData *response)
{
    auto *self = static_cast<MqttPublisher *>(context);
    if (!response)
        return;
    {
        std::lock_guard lock(self->m_mutex);
        const auto it = self->m_inFlight.find(response->token);
        if (it == self->m_inFlight.end()) {
            self->m_doneEarly.insert(response->token);
        } else {
            self->count(it->second.message.kind);
            self->m_inFlight.erase(it);
        }
        self->m_kick = true;
    }
    self->m_wake.notify_all();
}

void MqttPublisher::onDisconnected(void *context, MQTTAsync_successData *)
{
    auto *self = static_cast<MqttPublisher *>(context);
    {
        std::lock_guard lock(self->m_mutex);
        self->m_disconnected = true;
    }
    self->m_wake.notify_all();
}

int MqttPublisher::onSslError(const char *text, size_t len, void *context)
{
    auto *self = static_cast<MqttPublisher *>(context);
    const std::string line(text, len);
    std::lock_guard lock(self->m_mutex);
    if (line.find("certificate verify failed") != std::string::npos || line.find("certificate") != std::string::npos) {
        self->m_sslUntrusted = true;
        self->m_sslText = "certificate verify failed";
    }
    return 0;
}
