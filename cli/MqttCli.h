// The broker options of `publish` and `record --mqtt` as a publisher's
// settings: the password from its file or ORNI_MQTT_PASSWORD, the authority
// file checked, the relay's topic name from its address.
//
//   MqttConfig base;
//   if (!MqttConfigFromOptions(inv.mqtt, base, err)) return 1;  // a file that cannot be read
//   MqttConfig one = ForRelay(base, inv.mqtt, 3);                  // name "addr3"
#pragma once

#include "CliOptions.h"
#include "MqttPublisher.h"

#include <functional>
#include <iosfwd>
#include <memory>

bool MqttConfigFromOptions(const MqttCliOptions &options, MqttConfig &out, std::ostream &err);
MqttConfig MqttConfigForRelay(const MqttConfig &base, const MqttCliOptions &options, int address);

// The publisher of a command whose broker options are optional (record):
// nothing without --mqtt. Declared after the monitor whose hub it listens
// to, so that it leaves the hub first.
class CommandPublisher {
public:
    CommandPublisher() = default;
    ~CommandPublisher() { stop(); }
    CommandPublisher(const CommandPublisher &) = delete;
    CommandPublisher &operator=(const CommandPublisher &) = delete;

    // False, with the message on `err`, when a file cannot be read or the
    // client library refuses; true (doing nothing) without --mqtt.
    bool start(const MqttCliOptions &options, int address, ReadingHub &hub,
               std::function<void(const std::string &)> log, std::ostream &err);
    // Leaves the hub and publishes "offline".
    void stop();

private:
    ReadingHub *m_hub = nullptr;
    std::unique_ptr<MqttPublisher> m_publisher;
};
