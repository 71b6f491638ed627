// orni415-sim: a simulated ОРНИ-415-07 relay for tests, demos and training.
// Serves Modbus TCP and/or Modbus RTU (a serial device or a pseudo-terminal it
// creates) and takes fault-injection commands on stdin.

#include "Console.h"
#include "Relay.h"
#include "Server.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

const char kUsage[] =
    "usage: orni415-sim [--tcp [HOST:]PORT] [--rtu DEVICE | --pty LINK] [options]\n"
    "  --tcp [HOST:]PORT   serve Modbus TCP (default 127.0.0.1:1502 when no link is given;\n"
    "                      port 0 picks a free one)\n"
    "  --rtu DEVICE        serve Modbus RTU on a serial device\n"
    "  --pty LINK          serve Modbus RTU on a new pseudo-terminal, LINK a symlink to it\n"
    "  --baud 9600|19200   --data 5..8   --parity none|odd|even   --stop 1|2\n"
    "  --addr N[,N...]     slave address 1..247 (default 1); several answer alike\n"
    "  --line-pace         RTU: reply only after the request, 3.5 characters, the delay and the\n"
    "                      reply took their wire time; on a pty ignore requests sent at another\n"
    "                      speed, parity or stop bits\n"
    "  --gateway           TCP: answer exception 11 for units that do not answer\n"
    "  --firmware V        firmware version in register 217, 0..65535 (default 31)\n"
    "  --demo              rated current, remote control and a running motor\n"
    "  --freeze            start with the live model stopped\n"
    "  --silent            start without answering requests\n"
    "  --exception C       answer every request with exception code C (1..11)\n"
    "  --no-stdin          do not read commands; run until SIGTERM\n"
    "stdin commands: set R V, get R, alarm N [V], clear N, silent on|off|after N, exception C|off,\n"
    "  delay MS, drop, echo on|off, motor start|stop, load PERCENT, freeze on|off,\n"
    "  keep R|off (writes to R acknowledged, old value kept), refuse R [C]|off (writes to R refused),\n"
    "  writes [clear] (the write requests served: R=V ...), ticks (the model's clock steps),\n"
    "  answered (requests answered), quit\n";

[[noreturn]] void usage(const std::string &why)
{
    std::fprintf(stderr, "orni415-sim: %s\n%s", why.c_str(), kUsage);
    std::exit(2);
}

bool parseInt(const std::string &s, long lo, long hi, long &out)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    sim::RelayConfig relayCfg;
    sim::ServerConfig srv;
    bool freeze = false, readStdin = true;
    int silentFlag = 0, exceptionFlag = 0;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(a + " needs a value");
            return argv[++i];
        };
        long n = 0;
        if (a == "--tcp") {
            std::string v = value();
            auto colon = v.rfind(':');
            std::string port = colon == std::string::npos ? v : v.substr(colon + 1);
            if (colon != std::string::npos)
                srv.tcpHost = v.substr(0, colon);
            if (!parseInt(port, 0, 65535, n) || srv.tcpHost.empty())
                usage("bad --tcp value '" + v + "'");
            srv.tcpPort = static_cast<int>(n);
            srv.tcp = true;
        } else if (a == "--rtu") {
            srv.rtuDevice = value();
            srv.pty = false;
        } else if (a == "--pty") {
            srv.rtuDevice = value();
            srv.pty = true;
        } else if (a == "--baud") {
            std::string v = value();
            if (v != "9600" && v != "19200")
                usage("--baud must be 9600 or 19200");
            srv.baud = std::stoi(v);
        } else if (a == "--data") {
            if (!parseInt(value(), 5, 8, n))
                usage("--data must be 5..8");
            srv.dataBits = static_cast<int>(n);
        } else if (a == "--parity") {
            std::string v = value();
            if (v == "none")
                srv.parity = 'N';
            else if (v == "odd")
                srv.parity = 'O';
            else if (v == "even")
                srv.parity = 'E';
            else
                usage("--parity must be none, odd or even");
        } else if (a == "--stop") {
            if (!parseInt(value(), 1, 2, n))
                usage("--stop must be 1 or 2");
            srv.stopBits = static_cast<int>(n);
        } else if (a == "--addr") {
            // One address, or several: "1,7,12" (the first is the relay's own).
            std::string list = value();
            srv.moreAddresses.clear();
            for (size_t at = 0;;) {
                const size_t comma = list.find(',', at);
                if (!parseInt(list.substr(at, comma - at), 1, 247, n))
                    usage("--addr must be 1..247, or a list of them: 1,7,12");
                if (at == 0)
                    relayCfg.address = static_cast<int>(n);
                else
                    srv.moreAddresses.push_back(static_cast<int>(n));
                if (comma == std::string::npos)
                    break;
                at = comma + 1;
            }
        } else if (a == "--line-pace") {
            srv.linePace = true;
        } else if (a == "--gateway") {
            srv.gateway = true;
        } else if (a == "--firmware") {
            if (!parseInt(value(), 0, 65535, n))
                usage("--firmware must be 0..65535");
            relayCfg.firmware = static_cast<int>(n);
        } else if (a == "--exception") {
            if (!parseInt(value(), 1, 11, n))
                usage("--exception must be 1..11");
            exceptionFlag = static_cast<int>(n);
        } else if (a == "--demo") {
            relayCfg.demo = true;
        } else if (a == "--freeze") {
            freeze = true;
        } else if (a == "--silent") {
            silentFlag = 1;
        } else if (a == "--no-stdin") {
            readStdin = false;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            usage("unknown argument '" + a + "'");
        }
    }
    if (!srv.tcp && srv.rtuDevice.empty())
        srv.tcp = true;

    std::signal(SIGPIPE, SIG_IGN);

    sim::Relay relay(relayCfg);
    relay.setFrozen(freeze);
    sim::Server server(srv, relay);
    server.setSilent(silentFlag != 0);
    server.setException(exceptionFlag);
    std::string err = server.open();
    if (!err.empty()) {
        std::fprintf(stderr, "orni415-sim: %s\n", err.c_str());
        return 1;
    }
    sim::Console console(relay, server);
    std::string ready = "READY";
    if (srv.tcp)
        ready += " tcp " + srv.tcpHost + ":" + std::to_string(server.tcpPort());
    if (!srv.rtuDevice.empty())
        ready += (srv.pty ? " pty " : " rtu ") + srv.rtuDevice;
    std::printf("%s\n", ready.c_str());
    std::fflush(stdout);

    int rc = server.run(readStdin ? &console : nullptr);
    server.close();
    return rc;
}
