// One relay on an MQTT broker: a ReadingListener on a monitor's hub that only
// queues, and a thread of its own that turns the readings and events into
// the status, state and event messages and hands them to the Paho MQTT C
// asynchronous client. The broker being away, slow or refusing never reaches
// the poll worker: the listener's calls take a short lock and return.
//
//   MqttConfig c;  c.url = url;  c.name = "addr1";
//   MqttPublisher pub(c, [](const std::string &line) { log(line); });
//   if (!pub.start(why)) ...;
//   monitor.readings().subscribe(&pub);
//   ...
//   monitor.readings().unsubscribe(&pub);  pub.stop();   // "offline", then disconnect
//
// The connection is the publisher's own: it connects, and after a loss or
// a refusal tries again on a capped back-off; after every connection it
// publishes the status, the discovery records and the last state again.
#pragma once

#include "MqttMessages.h"
#include "MqttOutbox.h"
#include "MqttUrl.h"
#include "ReadingHub.h"

#include <MQTTAsync.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct MqttConfig {
    MqttUrl url;
    std::string user;     // empty: anonymous
    std::string password; // never logged
    std::string caFile;   // TLS: the authority the server is checked against; empty: the system's
    std::string root = "orni415";
    std::string name = "addr1"; // the relay's topic name
    std::chrono::milliseconds interval{1000};
    bool discovery = true;
    size_t bufferLimit = 10000;
    // Bounds of the connection; tests shorten them.
    std::chrono::milliseconds connectTimeout{10000};
    int keepAliveSeconds = 10;
    std::chrono::milliseconds retryFirst{1000}, retryMax{30000};
};

// How the connection to the broker stands, for a status line.
enum class MqttLinkState { Stopped, Connecting, Connected, Waiting, Refused, Untrusted };

struct MqttStatus {
    MqttLinkState state = MqttLinkState::Stopped;
    int retryInSeconds = 0; // Waiting, Refused, Untrusted: the next attempt
    std::string cause;      // Refused, Untrusted, Waiting: why, in words
    uint64_t statesSent = 0, eventsSent = 0, connections = 0, attempts = 0;
    uint64_t droppedStates = 0, droppedEvents = 0;
    size_t buffered = 0;
};

// "MQTT: подключено", "MQTT: нет связи с брокером — повтор через 4 с",
// "MQTT: брокер отказал: неверное имя или пароль".
std::string MqttStatusText(const MqttStatus &s);

class MqttPublisher : public ReadingListener {
public:
    using Log = std::function<void(const std::string &)>;

    MqttPublisher(MqttConfig config, Log log);
    ~MqttPublisher() override;
    MqttPublisher(const MqttPublisher &) = delete;
    MqttPublisher &operator=(const MqttPublisher &) = delete;

    // Makes the client and starts the thread; false with why when the client
    // library refuses the settings.
    bool start(std::string &why);
    // Publishes "offline" and what is buffered while `bound` lasts, then disconnects.
    void stop(std::chrono::milliseconds bound = std::chrono::milliseconds(3000));

    void onReading(const LiveReadingPtr &reading) override;
    void onEvent(const RelayEvent &event) override;

    MqttStatus status() const;
    const MqttTopics &topics() const { return m_topics; }

private:
    struct InFlight {
        MqttMessage message;
        uint64_t order = 0; // send order, to put back in order
        bool keep = true;   // sent again after a lost connection (state, event)
    };

    void run();
    void process(std::chrono::steady_clock::time_point now);
    void connectNow(std::chrono::steady_clock::time_point now);
    void connectFailed(std::chrono::steady_clock::time_point now);
    void sendPending();
    bool send(MqttMessage m, bool keep);
    void count(MqttMessage::Kind kind); // under m_mutex
    void publishAfterConnect();
    void scheduleRetry(std::chrono::steady_clock::time_point now, MqttLinkState state, const std::string &cause);
    void tell(const std::string &causeKey, const std::string &line);
    void finish(std::chrono::milliseconds bound);

    static void onConnected(void *context, char *cause);
    static void onConnectionLost(void *context, char *cause);
    static int onArrived(void *context, char *topic, int topicLen, MQTTAsync_message *message);
    static void onConnectSuccess(void *context, MQTTAsync_successData *response);
    static void onConnectFailure(void *context, MQTTAsync_failureData *response);
    static void onSendSuccess(void *context, MQTTAsync_successData *response);
    static void onDisconnected(void *context, MQTTAsync_successData *response);
    static int onSslError(const char *text, size_t len, void *context);

    const MqttConfig m_config;
    const Log m_log;
    const MqttTopics m_topics;
    void *m_client = nullptr; // MQTTAsync
    std::thread m_thread;

    // Shared by the listener's calls (the poll worker), the client library's
    // callbacks and the thread; nobody calls the client library under it.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_kick = false, m_stop = false;
    std::chrono::milliseconds m_stopBound{3000};
    LiveReadingPtr m_newest;
    std::deque<RelayEvent> m_events;
    uint64_t m_eventsLost = 0; // beyond the bound before the thread took them
    bool m_connected = false, m_connecting = false, m_justConnected = false, m_failed = false, m_lost = false;
    bool m_disconnected = false;
    int m_failCode = 0; // the last failed connect's code (a CONNACK return code, or the library's)
    bool m_sslUntrusted = false;
    std::string m_sslText;
    std::map<int, InFlight> m_inFlight; // by the library's token
    std::set<int> m_doneEarly;          // acknowledged before their token was stored
    std::vector<InFlight> m_requeue;    // unacknowledged when the connection was lost
    uint64_t m_sendOrder = 0;
    MqttStatus m_status;
    std::chrono::steady_clock::time_point m_nextAttempt{};

    // The thread's own.
    MqttOutbox m_outbox;
    uint64_t m_droppedEventsIn = 0;
    LiveReadingPtr m_latest;
    bool m_answers = false, m_haveState = false;
    std::vector<AlarmRow> m_stateAlarms;
    uint32_t m_stateMask = 0;
    std::chrono::steady_clock::time_point m_lastStateAt{};
    uint64_t m_stateSeq = 0, m_eventSeq = 0;
    std::string m_lastStatePayload; // as last handed to the client
    std::string m_statusSent;       // the status word last published on this connection
    int m_discoveryFirmware = -1;   // firmware of the discovery last published on this connection
    std::chrono::milliseconds m_retryDelay{0};
    std::string m_toldCause; // the last cause told on the log
    bool m_everConnected = false;
};
