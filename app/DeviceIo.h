// The two transactions the panel needs, behind an interface so that the core
// can be driven by a fake relay in tests. Results are the library's codes.
#pragma once

#include <cstdint>

class DeviceIo {
public:
    virtual ~DeviceIo() = default;
    // Bytes copied (two per register, high byte first) or a negative code.
    virtual int read03(int slave, int firstReg, int count, uint8_t *buf, int bufSize) = 0;
    // 1 when the device confirmed the write, or a negative code.
    virtual int write06(int slave, int reg, int32_t value) = 0;
    // The Modbus exception code of the latest transaction that ended with
    // ORNI_ERR_EXCEPTION, read right after it; 0 when not known. The library
    // keeps one code for the process, so a transaction of another thread in
    // between can take it away.
    virtual uint32_t deviceError() { return 0; }
};

// The process-wide link of ORNI415DLL.
DeviceIo &LibraryDeviceIo();
