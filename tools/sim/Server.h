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
    std::vector<int> moreAddresses; // answered besides the relay's own address
    // Replies leave when the request, the line's silence, the answer delay and
    // the reply would have taken their wire time, and on a pseudo-terminal a
    // request sent at another line setting than ours is not understood.
    bool linePace = false;
    bool gateway = false; // TCP: units nobody answers get exception 11, as from a gateway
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
    int tcpPort() const { return m_boundPort; }

    // Serves until quit, end of input or SIGTERM/SIGINT; returns the exit code.
    int run(Console *console);

    void setSilent(bool on)
    {
        m_silent = on;
        m_answersLeft = -1;
    }
    // Answers this many more requests, then falls silent (as `silent on`).
    void setSilentAfter(int answers) { m_answersLeft = answers; }
    void setException(int code) { m_exception = code; }
    void setDelay(int ms) { m_delayMs = ms; }
    // A two-wire RS-485 adapter that hears itself: every RTU request goes back
    // to the master before whatever the relay answers.
    void setEcho(bool on) { m_echo = on; }
    void dropClients();
    // The write requests served since the start or the last clear, in order:
    // register and value as received (at most the newest kWriteLogKept).
    static constexpr size_t kWriteLogKept = 10000;
    const std::vector<std::pair<int, int>> &writeLog() const { return m_writeLog; }
    void clearWriteLog() { m_writeLog.clear(); }
    void requestQuit() { m_quit = true; }
    // Requests answered since the start (replies and exceptions).
    long answered() const { return m_answered; }

    // Handles one complete request frame on ctx (exposed for the RTU framer).
    void dispatch(modbus_t *ctx, const uint8_t *req, int len, bool rtu);

private:
    std::string openTcp();
    std::string openRtu();
    void acceptClient();
    void serveClient(size_t index);
    void readRtu();
    void flushRtu(bool gapElapsed);
    bool answers(int slave) const;
    bool masterLineMatches() const;
    std::chrono::steady_clock::duration wireTime(double characters) const;

    ServerConfig m_cfg;
    Relay &m_relay;
    modbus_t *m_tcpCtx = nullptr;
    int m_listenFd = -1;
    int m_boundPort = 0;
    std::vector<int> m_clients;
    modbus_t *m_rtuCtx = nullptr;
    int m_rtuFd = -1;
    int m_ptySlaveFd = -1; // held open so the master never sees a hang-up
    std::string m_ptyTarget;
    std::vector<uint8_t> m_rtuBuf;
    std::chrono::steady_clock::time_point m_rtuLast{};
    std::chrono::steady_clock::time_point m_rtuFirst{}; // the first byte of what the buffer holds
    int m_signalFd = -1;

    std::vector<std::pair<int, int>> m_writeLog;
    bool m_silent = false;
    int m_answersLeft = -1; // -1: no silence pending
    int m_exception = 0;
    int m_delayMs = 0;
    bool m_echo = false;
    bool m_quit = false;
    long m_answered = 0;
    std::chrono::steady_clock::time_point m_quietUntil{}; // rebooting
};

} // namespace sim
