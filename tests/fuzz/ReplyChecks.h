// What any reply check may answer, whatever bytes came.
#pragma once

#include "FuzzInput.h"
#include "LinkState.h"
#include "ORNI415DLL.h"

using orni::link::kNeedMore;
using orni::link::kSkipped;

inline void CheckReplyResult(int32_t r, bool write, uint32_t outSize, bool tcp)
{
    if (r >= 0 && r != kNeedMore && r != kSkipped) {
        FUZZ_CHECK(write ? r == 1 : uint32_t(r) <= outSize);
        return;
    }
    FUZZ_CHECK(r == kNeedMore || (tcp && r == kSkipped) || r == ORNI_ERR_FOREIGN || r == ORNI_ERR_EXCEPTION ||
               r == ORNI_ERR_TOO_LONG || r == ORNI_ERR_ECHO || (!tcp && r == ORNI_ERR_CRC));
}

// The request the reply answers: kind, slave (sometimes beyond a byte, as a
// caller may pass), register, count or value; and the caller's buffer size.
struct FuzzRequest {
    bool write;
    uint32_t slave;
    uint32_t reg;
    uint32_t countOrValue;
    uint32_t outSize;
};

inline FuzzRequest TakeRequest(FuzzInput &in)
{
    FuzzRequest q;
    const uint8_t flags = in.byte();
    q.write = flags & 1;
    q.slave = (flags & 2) ? in.u32() : in.byte();
    q.reg = in.u16();
    q.countOrValue = in.u16();
    q.outSize = q.write ? 0 : in.u16() % 300;
    return q;
}
