// A TCP stream of any content after a request, arriving in pieces: the
// frame picker must pass over what is not the reply, read only the bytes
// received, and copy only what the caller's buffer holds.
#include "Frames.h"
#include "ReplyChecks.h"

#include <cstring>
#include <memory>
#include <vector>

using namespace orni::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const FuzzRequest q = TakeRequest(in);
    const uint16_t id = in.u16();
    const TcpRequest req = q.write ? makeTcpWrite(id, q.slave, q.reg, int32_t(q.countOrValue))
                                   : makeTcpRead(id, q.slave, q.reg, q.countOrValue);
    std::unique_ptr<uint8_t[]> out(q.write ? nullptr : new uint8_t[q.outSize]);

    std::vector<uint8_t> stream;
    size_t offset = 0;
    while (in.left() > 0) {
        const uint8_t *piece;
        const size_t n = in.take(size_t(in.byte() % 40) + 1, &piece);
        // The receiver drops a piece that would fill the buffer.
        if (stream.size() + n < kReceiveBufferSize)
            stream.insert(stream.end(), piece, piece + n);
        for (;;) {
            // A copy of exactly the bytes received, so that a read past them is caught.
            std::unique_ptr<uint8_t[]> rx(new uint8_t[stream.size()]);
            if (!stream.empty())
                std::memcpy(rx.get(), stream.data(), stream.size());
            const size_t before = offset;
            uint32_t deviceError = 0;
            const int32_t r = scanTcpReply(rx.get(), stream.size(), offset, req, out.get(), q.outSize, &deviceError);
            CheckReplyResult(r, q.write, q.outSize, true);
            if (r == kSkipped) {
                FUZZ_CHECK(offset > before);
                continue;
            }
            FUZZ_CHECK(offset == before);
            if (r != kNeedMore)
                return 0;
            break;
        }
    }
    return 0;
}
