// The broker's address as the user gives it: mqtt://HOST[:PORT] (1883) or
// mqtts://HOST[:PORT] (8883, TLS). A password never rides in the address.
//
//   MqttUrl u;  std::string why;
//   if (!ParseMqttUrl("mqtts://broker.local", u, why)) usage(why);
//   u.pahoUri();   // "ssl://broker.local:8883"
#pragma once

#include <string>

struct MqttUrl {
    bool tls = false;
    std::string host; // without brackets for IPv6
    int port = 1883;
    std::string user; // "mqtt://user@host": a user name without a password

    // The form the client library takes: "tcp://host:1883", "ssl://[::1]:8883".
    std::string pahoUri() const;
    // As the user wrote it, without user: "mqtt://host:1883".
    std::string text() const;
};

// False with a reason (Russian, for a usage error) for anything else,
// a password in the address included.
bool ParseMqttUrl(const std::string &text, MqttUrl &out, std::string &why);

// True for "localhost" and the loopback addresses (127.0.0.0/8, ::1): what
// travels there does not leave the machine.
bool IsLoopbackHost(const std::string &host);
