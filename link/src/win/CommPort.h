// The Win32 serial-port calls the library makes, behind one small interface
// so that the RTU transaction and the set-up can be tested without a COM port.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orni::link {

class CommPort {
public:
    virtual ~CommPort() = default;
    virtual bool purge(DWORD flags) = 0;                                  // PurgeComm
    virtual bool write(const uint8_t *p, DWORD size, DWORD *written) = 0; // WriteFile
    virtual bool status(DWORD *errors, DWORD *queued) = 0;                // ClearCommError
    virtual bool read(uint8_t *p, DWORD size, DWORD *got) = 0;            // ReadFile
    virtual bool setBreak(bool on) = 0;                                   // SetCommBreak, ClearCommBreak
    virtual bool getState(DCB *dcb) = 0;                                  // GetCommState
    virtual bool setState(const DCB &dcb) = 0;                            // SetCommState
    virtual bool getTimeouts(COMMTIMEOUTS *t) = 0;                        // GetCommTimeouts
    virtual bool setTimeouts(const COMMTIMEOUTS &t) = 0;                  // SetCommTimeouts
    virtual bool setQueues(DWORD in, DWORD out) = 0;                      // SetupComm
};

// Opens "\\.\NAME" for reading and writing, unshared; nullptr when refused.
using CommPortOpener = std::function<std::unique_ptr<CommPort>(const std::wstring &path)>;

namespace testing {
// Replaces how COM_Open opens a port (an empty opener restores CreateFileW).
void setCommPortOpener(CommPortOpener opener);
} // namespace testing

} // namespace orni::link
