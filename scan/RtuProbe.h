// The serial half of the scan: a port of its own, opened as the link opens
// one (exclusive, no controlling terminal) but with waits to the microsecond,
// and a read of register 217 that tells silence, a reply and a garbled
// answer apart.
#pragma once

#include "LineScan.h"

#include <cstdint>
#include <string>
#include <vector>

enum class ProbeAnswer {
    Silent,  // nothing within the wait
    Reply,   // a well-formed reply (firmware, or an exception)
    Garbled, // bytes that make no frame of this address: something is there
    Failed   // the port failed
};

struct ProbeResult {
    ProbeAnswer answer = ProbeAnswer::Silent;
    std::optional<int> firmware; // a read reply of one register
    // A well-formed reply of another address came instead (Garbled): the
    // late answer of the address asked before.
    std::optional<int> otherAddress;
    std::optional<int> otherFirmware;
};

class RtuProbe {
public:
    RtuProbe() = default;
    ~RtuProbe() { close(); }
    RtuProbe(const RtuProbe &) = delete;
    RtuProbe &operator=(const RtuProbe &) = delete;

    // errno on failure, 0 when open.
    int open(const std::string &path);
    bool setup(const LineSetting &s);
    // Asks `address` for register 217 and waits as `t` says; `stopFd`
    // readable ends the wait (Silent).
    ProbeResult ask(int address, const LineTiming &t, int stopFd);
    // What came after the wait for `address` had ended, looked for until
    // `wait` passes: Reply when it is that address's answer, late.
    ProbeResult late(int address, std::chrono::microseconds wait, int stopFd);
    void close();

private:
    int m_fd = -1;
    bool m_pseudo = false;
};

// The RTU frame reading one register.
std::vector<uint8_t> RtuReadRequest(int address, int reg);

// What a reply to RtuReadRequest(address, ...) holds: Reply (firmware set for
// a one-register read), Garbled, or Silent for an empty buffer. `complete`
// is false while more bytes could still make it a frame.
ProbeResult JudgeReply(const std::vector<uint8_t> &bytes, int address, bool &complete);
