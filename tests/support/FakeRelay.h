// A relay made of a register map behind DeviceIo, for tests of the core and
// the windows without a link. Registers never set read 0. Transactions can be
// made to fail per register, a number of times or until healed, and the whole
// relay can fall silent; a register can acknowledge writes and keep its old
// value, or refuse to be read back; every transaction is logged. Any thread
// may call it.
// Header-only; the test links orni_app for DeviceIo.
//
//   FakeRelay relay;
//   relay.set(217, 31);
//   relay.fail(160, ORNI_ERR_TIMEOUT, 2);    // the next two transactions on 160
//   ... run the code under test with `relay` as its DeviceIo ...
//   EXPECT_EQ(relay.attemptsAt('r', 160), 3);
#pragma once

#include "DeviceIo.h"
#include "ORNI415DLL.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

class FakeRelay final : public DeviceIo {
public:
    struct Call {
        char kind; // 'r' (function 03) or 'w' (function 06)
        int slave;
        int reg;       // the first register
        int count;     // registers asked for; 1 for a write
        int32_t value; // the value written; 0 for a read
    };

    void set(int reg, uint16_t v)
    {
        std::lock_guard lock(m_mutex);
        m_regs[reg] = v;
    }
    uint16_t get(int reg) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_regs.find(reg);
        return it == m_regs.end() ? 0 : it->second;
    }
    // A 32-bit word over two registers, low word first (cos φ) or, read the
    // other way round, high word first (heating).
    void setLowHigh(int reg, uint32_t v)
    {
        set(reg, uint16_t(v & 0xFFFF));
        set(reg + 1, uint16_t(v >> 16));
    }

    // Transactions that touch `reg` fail with `code`: the next `times` of them,
    // or every one until healed (times -1).
    void fail(int reg, int code, int times = -1)
    {
        std::lock_guard lock(m_mutex);
        m_failures[reg] = {code, times};
    }
    // Writes to `reg` are answered with the Modbus exception `code`
    // (ORNI_ERR_EXCEPTION, deviceError() then gives the code).
    void refuseWrites(int reg, uint32_t code)
    {
        std::lock_guard lock(m_mutex);
        m_refusals[reg] = code;
    }
    void heal(int reg)
    {
        std::lock_guard lock(m_mutex);
        m_failures.erase(reg);
        m_refusals.erase(reg);
    }
    // Reads that touch `reg` fail with `code`; writes to it still go through.
    void failReads(int reg, int code)
    {
        std::lock_guard lock(m_mutex);
        m_readFailures[reg] = code;
    }
    // Writes to `reg` are acknowledged and change nothing.
    void keepOldValue(int reg)
    {
        std::lock_guard lock(m_mutex);
        m_keptOld.insert(reg);
    }
    // Back to a relay of zeros that fails nothing, with an empty log.
    void reset()
    {
        std::lock_guard lock(m_mutex);
        m_regs.clear();
        m_failures.clear();
        m_readFailures.clear();
        m_keptOld.clear();
        m_refusals.clear();
        m_log.clear();
        m_silent.store(false);
        m_failCode.store(0);
        m_address.store(0);
    }
    // The relay answers at Modbus address `slave` only (0: at every address);
    // requests to another address go unanswered (ORNI_ERR_TIMEOUT), and a
    // write of register 212 that is not kept moves it.
    void setAddress(int slave) { m_address.store(slave); }
    // Every read fails with `code` (0: reads are answered again).
    void setFailCode(int code) { m_failCode.store(code); }
    // The most reads ever under way at once: more than 1 means two pollers.
    int mostReadsAtOnce() const { return m_mostInRead.load(); }
    // A silent relay answers no read (ORNI_ERR_TIMEOUT).
    void setSilent(bool s) { m_silent.store(s); }

    // Runs for every read, on the reading thread, after it is logged and
    // before it is answered; it may call the relay.
    void setOnRead(std::function<void(const Call &)> hook)
    {
        std::lock_guard lock(m_mutex);
        m_onRead = std::move(hook);
    }

    std::vector<Call> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    std::vector<Call> reads() const
    {
        std::vector<Call> out;
        for (const Call &c : calls())
            if (c.kind == 'r')
                out.push_back(c);
        return out;
    }
    size_t readCount() const { return reads().size(); }
    // Transactions of `kind` whose first register is `reg`.
    int attemptsAt(char kind, int reg) const
    {
        int n = 0;
        for (const Call &c : calls())
            n += c.kind == kind && c.reg == reg;
        return n;
    }
    void clearLog()
    {
        std::lock_guard lock(m_mutex);
        m_log.clear();
    }

    int read03(int slave, int firstReg, int count, uint8_t *buf, int bufSize) override
    {
        const InRead inRead(*this);
        const Call call{'r', slave, firstReg, count, 0};
        std::function<void(const Call &)> hook;
        {
            std::lock_guard lock(m_mutex);
            m_log.push_back(call);
            hook = m_onRead;
        }
        if (hook)
            hook(call);
        if (m_silent.load() || !answersAt(slave))
            return ORNI_ERR_TIMEOUT;
        if (const int code = m_failCode.load())
            return code;
        std::lock_guard lock(m_mutex);
        for (int i = 0; i < count; ++i) {
            if (const int code = failsLocked(firstReg + i))
                return code;
            if (const auto it = m_readFailures.find(firstReg + i); it != m_readFailures.end())
                return it->second;
        }
        if (bufSize < 2 * count)
            return ORNI_ERR_TOO_LONG;
        for (int i = 0; i < count; ++i) {
            const auto it = m_regs.find(firstReg + i);
            const uint16_t v = it == m_regs.end() ? 0 : it->second;
            buf[2 * i] = uint8_t(v >> 8);
            buf[2 * i + 1] = uint8_t(v & 0xFF);
        }
        return 2 * count;
    }

    int write06(int slave, int reg, int32_t value) override
    {
        std::lock_guard lock(m_mutex);
        m_log.push_back({'w', slave, reg, 1, value});
        if (!answersAt(slave))
            return ORNI_ERR_TIMEOUT;
        if (const int code = failsLocked(reg))
            return code;
        if (const auto it = m_refusals.find(reg); it != m_refusals.end()) {
            t_exception = it->second;
            return ORNI_ERR_EXCEPTION;
        }
        if (!m_keptOld.count(reg)) {
            m_regs[reg] = uint16_t(value);
            if (reg == 212 && m_address.load() != 0)
                m_address.store(int(uint16_t(value)));
        }
        return 1;
    }

    uint32_t deviceError() override { return t_exception; }

private:
    bool answersAt(int slave) const
    {
        const int address = m_address.load();
        return address == 0 || address == slave;
    }

    // The exception code of this thread's latest refused write.
    static inline thread_local uint32_t t_exception = 0;

    // Counts the reads under way while it lives.
    class InRead {
    public:
        explicit InRead(FakeRelay &relay) : m_relay(relay)
        {
            const int now = ++m_relay.m_inRead;
            for (int most = m_relay.m_mostInRead.load();
                 now > most && !m_relay.m_mostInRead.compare_exchange_weak(most, now);) {}
        }
        ~InRead() { --m_relay.m_inRead; }
        InRead(const InRead &) = delete;
        InRead &operator=(const InRead &) = delete;

    private:
        FakeRelay &m_relay;
    };

    struct Failure {
        int code;
        int left; // -1: until healed
    };

    // The code this transaction on `reg` fails with, counting it; 0 when it does not.
    int failsLocked(int reg)
    {
        const auto it = m_failures.find(reg);
        if (it == m_failures.end() || it->second.left == 0)
            return 0;
        if (it->second.left > 0)
            --it->second.left;
        return it->second.code;
    }

    mutable std::mutex m_mutex;
    std::map<int, uint16_t> m_regs;
    std::map<int, Failure> m_failures;
    std::map<int, int> m_readFailures;
    std::set<int> m_keptOld;
    std::map<int, uint32_t> m_refusals;
    std::vector<Call> m_log;
    std::function<void(const Call &)> m_onRead;
    std::atomic<bool> m_silent{false};
    std::atomic<int> m_failCode{0};
    std::atomic<int> m_address{0};
    std::atomic<int> m_inRead{0}, m_mostInRead{0};
};
