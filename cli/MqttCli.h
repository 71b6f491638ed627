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

#include <iosfwd>

bool MqttConfigFromOptions(const MqttCliOptions &options, MqttConfig &out, std::ostream &err);
MqttConfig MqttConfigForRelay(const MqttConfig &base, const MqttCliOptions &options, int address);
