// The link's open/close side of the library, behind an interface so that the
// connect command and the poll worker can be driven by a fake link in tests.
// Results are the library's codes (0 = success).
#pragma once

#include <cstdint>
#include <string>

class DeviceLink {
public:
    virtual ~DeviceLink() = default;
    virtual void setIOTimeout(uint32_t ms) = 0;
    virtual int tcpOpen(const std::u16string &host, uint32_t port) = 0;
    virtual int tcpClose() = 0;
    virtual bool tcpIsOpen() = 0;
    virtual int comOpen(const std::u16string &port) = 0;
    virtual int comSetup(uint32_t baudIdx, uint32_t dataBitsIdx, uint32_t parityIdx, uint32_t stopBitsIdx) = 0;
    virtual int comClose() = 0;
    virtual bool comIsOpen() = 0;
    // Why comOpen of this port failed, in the operator's words (one line), or
    // empty when nothing more is known. Asked right after the failure.
    virtual std::string comOpenFailureReason(const std::u16string &port) = 0;
};

// The process-wide link of ORNI415DLL.
DeviceLink &LibraryDeviceLink();
