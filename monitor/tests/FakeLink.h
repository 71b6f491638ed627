// A fake link (open, set up and close as DeviceLink offers them) that logs
// every call, for the monitor's connect tests.
#pragma once

#include "DeviceLink.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class FakeLink : public DeviceLink {
public:
    std::atomic<int> tcpOpenResult{0}, comOpenResult{0}, comSetupResult{0};
    std::atomic<bool> tcpOpenFlag{false}, comOpenFlag{false};
    std::atomic<uint32_t> ioTimeout{0};

    std::vector<std::string> calls() const
    {
        std::lock_guard l(m_mutex);
        return m_log;
    }

    void setIOTimeout(uint32_t ms) override
    {
        ioTimeout = ms;
        add("timeout " + std::to_string(ms));
    }
    int tcpOpen(const std::u16string &host, uint32_t port) override
    {
        add("tcpOpen " + std::string(host.begin(), host.end()) + ":" + std::to_string(port));
        if (tcpOpenResult == 0)
            tcpOpenFlag = true;
        return tcpOpenResult;
    }
    int tcpClose() override
    {
        add("tcpClose");
        tcpOpenFlag = false;
        return 0;
    }
    bool tcpIsOpen() override { return tcpOpenFlag; }
    int comOpen(const std::u16string &port) override
    {
        add("comOpen " + std::string(port.begin(), port.end()));
        if (comOpenResult == 0)
            comOpenFlag = true;
        return comOpenResult;
    }
    int comSetup(uint32_t b, uint32_t d, uint32_t p, uint32_t s) override
    {
        add("comSetup " + std::to_string(b) + " " + std::to_string(d) + " " + std::to_string(p) + " " +
            std::to_string(s));
        return comSetupResult;
    }
    int comClose() override
    {
        add("comClose");
        comOpenFlag = false;
        return 0;
    }
    bool comIsOpen() override { return comOpenFlag; }
    std::string comOpenFailureReason(const std::u16string &) override
    {
        std::lock_guard l(m_mutex);
        return m_failureReason;
    }
    void setFailureReason(std::string reason)
    {
        std::lock_guard l(m_mutex);
        m_failureReason = std::move(reason);
    }

private:
    std::string m_failureReason;
    void add(std::string s)
    {
        std::lock_guard l(m_mutex);
        m_log.push_back(std::move(s));
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_log;
};
