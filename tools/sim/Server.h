// The relay's links: Modbus TCP for several clients and Modbus RTU on a serial
// device or a pseudo-terminal, served from one poll loop with the console and
// the model's clock.
#pragma once

#include "Relay.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <modbus/modbus.h>

namespace sim {

class Console;

struct ServerConfig {
    bool tcp = false;
    std::string tcpHost = "127.0.0.1";
    int tcpPort = 1502;
    std::string rtuDevice; // device, or the symlink to make when pty is set
    bool pty = false;
    int baud = 9600;
    int dataBits = 8;
    char parity = 'N';
    int stopBits = 2;
};

class Server {
public:
    Server(const ServerConfig &cfg, Relay &relay);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Opens the links; an empty string on success, else what failed.
    std::string open();
    void close();
    int tcpPort() const { return boundPort_; }

    // Serves until quit, end of input or SIGTERM/SIGINT; returns the exit code.
    int run(Console *console);

    void setSilent(bool on)
    {
        silent_ = on;
        answersLeft_ = -1;
    }
    // Answers this many more requests, then falls silent (as `silent on`).
    void setSilentAfter(int answers) { answersLeft_ = answers; }
    void setException(int code) { exception_ = code; }
    void setDelay(int ms) { delayMs_ = ms; }
    void dropClients();
    // The write requests served since the start or the last clear, in order:
    // register and value as received (at most the newest kWriteLogKept).
    static constexpr size_t kWriteLogKept = 10000;
    const std::vector<std::pair<int, int>> &writeLog() const { return writeLog_; }
    void clearWriteLog() { writeLog_.clear(); }
    void requestQuit() { quit_ = true; }

    // Handles one complete request frame on ctx (exposed for the RTU framer).
    void dispatch(modbus_t *ctx, const uint8_t *req, int len, bool rtu);

private:
    std::string openTcp();
    std::string openRtu();
    void acceptClient();
    void serveClient(size_t index);
    void readRtu();
    void flushRtu(bool gapElapsed);

    ServerConfig cfg_;
    Relay &relay_;
    modbus_t *tcpCtx_ = nullptr;
    int listenFd_ = -1;
    int boundPort_ = 0;
    std::vector<int> clients_;
    modbus_t *rtuCtx_ = nullptr;
    int rtuFd_ = -1;
    int ptySlaveFd_ = -1; // held open so the master never sees a hang-up
    std::string ptyTarget_;
    std::vector<uint8_t> rtuBuf_;
    std::chrono::steady_clock::time_point rtuLast_{};
    int signalFd_ = -1;

    std::vector<std::pair<int, int>> writeLog_;
    bool silent_ = false;
    int answersLeft_ = -1;  // -1: no silence pending
    int exception_ = 0;
    int delayMs_ = 0;
    bool quit_ = false;
    std::chrono::steady_clock::time_point quietUntil_{}; // rebooting
};

} // namespace sim
