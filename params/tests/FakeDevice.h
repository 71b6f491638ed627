// A relay made of a register map, with failures injected per register.
#pragma once

#include "DeviceIo.h"

#include <cstdint>
#include <map>
#include <vector>

struct FakeDevice final : DeviceIo {
    struct Call {
        char kind;  // 'r' or 'w'
        int slave;
        int reg;
        int32_t value;
    };

    std::map<int, uint16_t> regs;
    std::map<int, int> failuresLeft;  // failed attempts still to come; -1: always
    std::vector<Call> calls;

    bool fails(int reg)
    {
        auto it = failuresLeft.find(reg);
        if (it == failuresLeft.end() || it->second == 0)
            return false;
        if (it->second > 0)
            --it->second;
        return true;
    }

    int read03(int slave, int firstReg, int count, uint8_t *buf, int bufSize) override
    {
        calls.push_back({'r', slave, firstReg, count});
        for (int i = 0; i < count; ++i)
            if (fails(firstReg + i))
                return -102;
        if (bufSize < 2 * count)
            return -7;
        for (int i = 0; i < count; ++i) {
            const uint16_t v = regs.count(firstReg + i) ? regs[firstReg + i] : 0;
            buf[2 * i] = uint8_t(v >> 8);
            buf[2 * i + 1] = uint8_t(v);
        }
        return 2 * count;
    }

    int write06(int slave, int reg, int32_t value) override
    {
        calls.push_back({'w', slave, reg, value});
        if (fails(reg))
            return -102;
        regs[reg] = uint16_t(value);
        return 1;
    }

    int attemptsAt(char kind, int reg) const
    {
        int n = 0;
        for (const Call &c : calls)
            n += c.kind == kind && c.reg == reg;
        return n;
    }
};
