// The relay's command line on stdin: one command a line, one reply line each.
#pragma once

#include <string>

namespace sim {

class Relay;
class Server;

class Console {
public:
    Console(Relay &relay, Server &server) : m_relay(relay), m_server(server) {}
    // Runs one command line and returns its reply, "OK..." or "ERR <reason>".
    std::string handle(const std::string &line);

private:
    Relay &m_relay;
    Server &m_server;
};

} // namespace sim
