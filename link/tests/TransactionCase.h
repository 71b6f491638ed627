// One scripted transaction and what it must end with; the same table shape
// serves the serial and the TCP transports.
#pragma once

#include "ORNI415DLL.h"
#include "ScriptedPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

struct TransactionCase {
    const char *name;
    peer::ScriptedPeer::Script script;
    bool write;
    uint32_t bufSize;
    uint32_t timeoutMs;
    int32_t result;
    uint32_t deviceError;
};

inline void PrintTo(const TransactionCase &c, std::ostream *os)
{
    *os << c.name;
}

// Runs the case on the open link against `relay` and checks its result, the
// device error and the data copied.
inline void RunTransactionCase(const TransactionCase &c, peer::ScriptedPeer &relay)
{
    relay.setScript(c.script);
    DLL_SetIOTimeout(c.timeoutMs);
    uint8_t buf[64] = {};
    const int32_t value = 0x1234;
    const auto start = std::chrono::steady_clock::now();
    const int32_t r = c.write ? MODBUS_Write06(1, 200, &value) : MODBUS_Read03(1, 100, 10, buf, c.bufSize);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r, c.result);
    if (r == ORNI_ERR_TIMEOUT) {
        EXPECT_GE(waited, std::chrono::milliseconds(c.timeoutMs)) << "a time-out waits the whole I/O time-out";
    }
    EXPECT_EQ(MODBUS_GetDeviceError(), c.deviceError);
    if (!c.write && r > 0) {
        EXPECT_EQ(peer::Bytes(buf, buf + r), peer::registers(r / 2));
    }
}
