#include "Console.h"

#include "Relay.h"
#include "Server.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace sim {

namespace {

// Decimal or 0x-prefixed hexadecimal.
bool number(const std::string &s, long lo, long hi, long &out)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 0);
    if (errno || *end || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

bool onOff(const std::string &s, bool &out)
{
    if (s == "on")
        out = true;
    else if (s == "off")
        out = false;
    else
        return false;
    return true;
}

} // namespace

std::string Console::handle(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string t; in >> t;)
        w.push_back(t);
    if (w.empty())
        return "ERR empty command";
    const std::string &cmd = w[0];
    auto args = [&](size_t lo, size_t hi) { return w.size() - 1 >= lo && w.size() - 1 <= hi; };
    long a = 0, b = 0;
    bool flag = false;

    if (cmd == "set") {
        if (!args(2, 2) || !number(w[1], 0, 65535, a))
            return "ERR usage: set REGISTER VALUE (register 0..65535)";
        if (!number(w[2], -32768, 65535, b))
            return "ERR value must be -32768..65535";
        m_relay.set(static_cast<int>(a), static_cast<uint16_t>(b));
        return "OK";
    }
    if (cmd == "get") {
        if (!args(1, 1) || !number(w[1], 0, 65535, a))
            return "ERR usage: get REGISTER (0..65535)";
        return "OK " + std::to_string(m_relay.get(static_cast<int>(a)));
    }
    if (cmd == "alarm") {
        if (!args(1, 2) || !number(w[1], 0, 31, a))
            return "ERR usage: alarm BIT [VALUE] (bit 0..31)";
        if (w.size() == 3 && !number(w[2], -32768, 65535, b))
            return "ERR value must be -32768..65535";
        std::string err = m_relay.raiseAlarm(static_cast<int>(a), static_cast<int>(b), w.size() == 3);
        return err.empty() ? "OK" : "ERR " + err;
    }
    if (cmd == "clear") {
        if (!args(1, 1))
            return "ERR usage: clear BIT|all";
        if (w[1] == "all") {
            m_relay.resetAlarms();
            return "OK";
        }
        if (!number(w[1], 0, 31, a))
            return "ERR usage: clear BIT|all (bit 0..31)";
        m_relay.clearAlarm(static_cast<int>(a));
        return "OK";
    }
    if (cmd == "silent") {
        if (args(2, 2) && w[1] == "after") {
            if (!number(w[2], 0, 1000000, a))
                return "ERR usage: silent after N (0..1000000 answers)";
            m_server.setSilentAfter(static_cast<int>(a));
            return "OK";
        }
        if (!args(1, 1) || !onOff(w[1], flag))
            return "ERR usage: silent on|off|after N";
        m_server.setSilent(flag);
        return "OK";
    }
    if (cmd == "exception") {
        if (args(1, 1) && w[1] == "off") {
            m_server.setException(0);
            return "OK";
        }
        if (!args(1, 1) || !number(w[1], 1, 11, a))
            return "ERR usage: exception CODE|off (code 1..11)";
        m_server.setException(static_cast<int>(a));
        return "OK";
    }
    if (cmd == "keep") {
        if (args(1, 1) && w[1] == "off") {
            m_relay.clearWriteFaults();
            return "OK";
        }
        if (!args(1, 1) || !number(w[1], 150, 230, a))
            return "ERR usage: keep REGISTER|off (register 150..230)";
        m_relay.keepOldValue(static_cast<int>(a), true);
        return "OK";
    }
    if (cmd == "refuse") {
        if (args(1, 1) && w[1] == "off") {
            m_relay.clearWriteFaults();
            return "OK";
        }
        b = 4; // slave device failure
        if (!args(1, 2) || !number(w[1], 150, 230, a) || (w.size() == 3 && !number(w[2], 1, 11, b)))
            return "ERR usage: refuse REGISTER [CODE]|off (register 150..230, code 1..11)";
        m_relay.refuseWrites(static_cast<int>(a), static_cast<int>(b));
        return "OK";
    }
    if (cmd == "writes") {
        if (args(1, 1) && w[1] == "clear") {
            m_server.clearWriteLog();
            return "OK";
        }
        if (!args(0, 0))
            return "ERR usage: writes [clear]";
        std::string out = "OK";
        for (const auto &[reg, value] : m_server.writeLog())
            out += " " + std::to_string(reg) + "=" + std::to_string(value);
        return out;
    }
    if (cmd == "answered") {
        if (!args(0, 0))
            return "ERR usage: answered";
        return "OK " + std::to_string(m_server.answered());
    }
    if (cmd == "delay") {
        if (!args(1, 1) || !number(w[1], 0, 10000, a))
            return "ERR usage: delay MILLISECONDS (0..10000)";
        m_server.setDelay(static_cast<int>(a));
        return "OK";
    }
    if (cmd == "echo") {
        if (!args(1, 1) || !onOff(w[1], flag))
            return "ERR usage: echo on|off";
        m_server.setEcho(flag);
        return "OK";
    }
    if (cmd == "drop") {
        if (!args(0, 0))
            return "ERR usage: drop";
        m_server.dropClients();
        return "OK";
    }
    if (cmd == "motor") {
        if (args(1, 1) && w[1] == "start") {
            std::string err = m_relay.startMotor(false);
            return err.empty() ? "OK" : "ERR " + err;
        }
        if (args(1, 1) && w[1] == "stop") {
            m_relay.stopMotor();
            return "OK";
        }
        return "ERR usage: motor start|stop";
    }
    if (cmd == "load") {
        if (!args(1, 1) || !number(w[1], 0, 1000, a))
            return "ERR usage: load PERCENT (of the rated current, 0..1000)";
        m_relay.setLoad(static_cast<int>(a));
        return "OK";
    }
    if (cmd == "freeze") {
        if (!args(1, 1) || !onOff(w[1], flag))
            return "ERR usage: freeze on|off";
        m_relay.setFrozen(flag);
        return "OK";
    }
    if (cmd == "ticks") {
        if (!args(0, 0))
            return "ERR usage: ticks";
        return "OK " + std::to_string(m_relay.ticks());
    }
    if (cmd == "quit") {
        m_server.requestQuit();
        return "OK";
    }
    return "ERR unknown command '" + cmd + "'";
}

} // namespace sim
