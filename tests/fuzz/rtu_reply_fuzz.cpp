// Serial replies of any content, arriving in pieces as the port hands them
// over: each check after a piece reads only the bytes received and copies
// only what the caller's buffer holds.
#include "Frames.h"
#include "ReplyChecks.h"

#include <cstring>
#include <memory>

using namespace orni::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const FuzzRequest q = TakeRequest(in);
    const RtuRequest req = q.write ? makeRtuWrite(q.slave, q.reg, int32_t(q.countOrValue))
                                   : makeRtuRead(q.slave, q.reg, q.countOrValue);
    // Exactly the caller's size, so that a copy past it is caught.
    std::unique_ptr<uint8_t[]> out(q.write ? nullptr : new uint8_t[q.outSize]);

    auto reply = std::make_unique<RtuReply>();
    while (in.left() > 0) {
        const uint8_t *piece;
        const size_t n = in.take(size_t(in.byte() % 40) + 1, &piece);
        if (!reply->fits(n))
            return 0; // the link reports an overflow
        std::memcpy(reply->tail(), piece, n);
        reply->grow(n);
        uint32_t deviceError = 0;
        const int32_t r = reply->check(req, out.get(), q.outSize, &deviceError);
        CheckReplyResult(r, q.write, q.outSize, false);
        if (r != kNeedMore)
            return 0;
    }
    return 0;
}
