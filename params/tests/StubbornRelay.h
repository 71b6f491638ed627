// A fake relay that acknowledges writes to some registers and keeps their old
// value, and will not let some registers be read back.
#pragma once

#include "FakeDevice.h"

#include <set>

struct StubbornRelay final : DeviceIo {
    FakeDevice regs;
    std::set<int> keepsOldValue;
    std::set<int> refusesReads;

    int read03(int slave, int firstReg, int count, uint8_t *buf, int bufSize) override
    {
        if (refusesReads.count(firstReg)) {
            regs.calls.push_back({'r', slave, firstReg, count});
            return -102;
        }
        return regs.read03(slave, firstReg, count, buf, bufSize);
    }
    int write06(int slave, int reg, int32_t value) override
    {
        if (keepsOldValue.count(reg)) {
            regs.calls.push_back({'w', slave, reg, value});
            return 1;
        }
        return regs.write06(slave, reg, value);
    }
};
