// The relay's command line on stdin: one command a line, one reply line each.
#pragma once

#include <string>

namespace sim {

class Relay;
class Server;

class Console {
public:
    Console(Relay &relay, Server &server) : relay_(relay), server_(server) {}
    // Runs one command line and returns its reply, "OK..." or "ERR <reason>".
    std::string handle(const std::string &line);

private:
    Relay &relay_;
    Server &server_;
};

} // namespace sim
