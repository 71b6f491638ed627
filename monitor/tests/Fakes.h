// A fake relay (register map behind DeviceIo) and a fake link for the monitor's tests.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DeviceIo.h"
#include "DeviceLink.h"

class FakeRelay : public DeviceIo {
public:
    struct Read {
        int slave, first, count;
    };

    void set(int reg, uint16_t v)
    {
        std::lock_guard l(m_mutex);
        m_regs[reg] = v;
    }
    // 32-bit words: low word first (cos φ) or high word first (heating).
    void setLowHigh(int reg, uint32_t v)
    {
        set(reg, uint16_t(v & 0xFFFF));
        set(reg + 1, uint16_t(v >> 16));
    }
    void failRegister(int reg, bool fail = true)
    {
        std::lock_guard l(m_mutex);
        if (fail)
            m_failing.insert(reg);
        else
            m_failing.erase(reg);
    }
    void setSilent(bool s) { m_silent.store(s); }
    // Every read fails with this code (0: reads are answered).
    void setFailCode(int code) { m_failCode.store(code); }
    // The most reads that were ever under way at once: more than 1 means two pollers.
    int mostReadsAtOnce() const { return m_maxInRead.load(); }
    std::vector<Read> reads() const
    {
        std::lock_guard l(m_mutex);
        return m_log;
    }
    size_t readCount() const
    {
        std::lock_guard l(m_mutex);
        return m_log.size();
    }
    void clearLog()
    {
        std::lock_guard l(m_mutex);
        m_log.clear();
    }
    // Runs once per read, after it is logged and before it is answered.
    std::function<void(const Read &)> onRead;

    int read03(int slave, int first, int count, uint8_t *buf, int bufSize) override
    {
        struct Busy {
            FakeRelay &m_relay;
            explicit Busy(FakeRelay &relay) : m_relay(relay)
            {
                const int now = ++m_relay.m_inRead;
                for (int most = m_relay.m_maxInRead.load();
                     now > most && !m_relay.m_maxInRead.compare_exchange_weak(most, now);) {
                }
            }
            ~Busy() { --m_relay.m_inRead; }
        } busy(*this);
        Read r{slave, first, count};
        std::function<void(const Read &)> hook;
        {
            std::lock_guard l(m_mutex);
            m_log.push_back(r);
            hook = onRead;
        }
        if (hook)
            hook(r);
        if (m_silent.load())
            return -102;
        if (const int code = m_failCode.load())
            return code;
        std::lock_guard l(m_mutex);
        if (count * 2 > bufSize)
            return -7;
        for (int k = 0; k < count; ++k) {
            if (m_failing.count(first + k))
                return -103;
            const uint16_t v = m_regs.count(first + k) ? m_regs[first + k] : 0;
            buf[2 * k] = uint8_t(v >> 8);
            buf[2 * k + 1] = uint8_t(v & 0xFF);
        }
        return count * 2;
    }
    int write06(int, int reg, int32_t value) override
    {
        set(reg, uint16_t(value));
        return 1;
    }

private:
    mutable std::mutex m_mutex;
    std::map<int, uint16_t> m_regs;
    std::set<int> m_failing;
    std::vector<Read> m_log;
    std::atomic<bool> m_silent{false};
    std::atomic<int> m_failCode{0};
    std::atomic<int> m_inRead{0}, m_maxInRead{0};
};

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

// Waits up to `bound` for cond(); true when it held.
inline bool WaitFor(const std::function<bool()> &cond, std::chrono::milliseconds bound = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
