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
        std::lock_guard l(m);
        regs[reg] = v;
    }
    // 32-bit words: low word first (cos φ) or high word first (heating).
    void setLowHigh(int reg, uint32_t v)
    {
        set(reg, uint16_t(v & 0xFFFF));
        set(reg + 1, uint16_t(v >> 16));
    }
    void failRegister(int reg, bool fail = true)
    {
        std::lock_guard l(m);
        if (fail)
            failing.insert(reg);
        else
            failing.erase(reg);
    }
    void setSilent(bool s) { silent.store(s); }
    // Every read fails with this code (0: reads are answered).
    void setFailCode(int code) { failCode.store(code); }
    // The most reads that were ever under way at once: more than 1 means two pollers.
    int mostReadsAtOnce() const { return maxInRead.load(); }
    std::vector<Read> reads() const
    {
        std::lock_guard l(m);
        return log;
    }
    size_t readCount() const
    {
        std::lock_guard l(m);
        return log.size();
    }
    void clearLog()
    {
        std::lock_guard l(m);
        log.clear();
    }
    // Runs once per read, after it is logged and before it is answered.
    std::function<void(const Read &)> onRead;

    int read03(int slave, int first, int count, uint8_t *buf, int bufSize) override
    {
        struct Busy {
            FakeRelay &f;
            explicit Busy(FakeRelay &fr) : f(fr)
            {
                const int now = ++f.inRead;
                for (int most = f.maxInRead.load(); now > most && !f.maxInRead.compare_exchange_weak(most, now);) {
                }
            }
            ~Busy() { --f.inRead; }
        } busy(*this);
        Read r{slave, first, count};
        std::function<void(const Read &)> hook;
        {
            std::lock_guard l(m);
            log.push_back(r);
            hook = onRead;
        }
        if (hook)
            hook(r);
        if (silent.load())
            return -102;
        if (const int code = failCode.load())
            return code;
        std::lock_guard l(m);
        if (count * 2 > bufSize)
            return -7;
        for (int k = 0; k < count; ++k) {
            if (failing.count(first + k))
                return -103;
            const uint16_t v = regs.count(first + k) ? regs[first + k] : 0;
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
    mutable std::mutex m;
    std::map<int, uint16_t> regs;
    std::set<int> failing;
    std::vector<Read> log;
    std::atomic<bool> silent{false};
    std::atomic<int> failCode{0};
    std::atomic<int> inRead{0}, maxInRead{0};
};

class FakeLink : public DeviceLink {
public:
    std::atomic<int> tcpOpenResult{0}, comOpenResult{0}, comSetupResult{0};
    std::atomic<bool> tcpOpenFlag{false}, comOpenFlag{false};
    std::atomic<uint32_t> ioTimeout{0};

    std::vector<std::string> calls() const
    {
        std::lock_guard l(m);
        return log;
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
        std::lock_guard l(m);
        return failureReason;
    }
    void setFailureReason(std::string reason)
    {
        std::lock_guard l(m);
        failureReason = std::move(reason);
    }

private:
    std::string failureReason;
    void add(std::string s)
    {
        std::lock_guard l(m);
        log.push_back(std::move(s));
    }
    mutable std::mutex m;
    std::vector<std::string> log;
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
