// Register values of any content, as a relay may answer them: the live
// display's block decoding and the alarm journal's read must take every value
// and every short or failed reply.
#include "AlarmJournal.h"
#include "BlockDecoder.h"
#include "DisplaySink.h"
#include "FuzzInput.h"
#include "MonitorState.h"

#include <cstring>

namespace {

// Answers each read from the input: a failure code, or up to the registers
// asked for (a relay may send fewer), never more than the caller's buffer.
class FuzzRelay : public DeviceIo {
public:
    explicit FuzzRelay(FuzzInput &in) : m_in(in) {}

    int read03(int, int, int count, uint8_t *buf, int bufSize) override
    {
        const uint8_t how = m_in.byte();
        if (how < 16)
            return -102 - (how % 6);
        int n = how % 2 ? count * 2 : how % (count * 2 + 1);
        if (n > bufSize)
            n = bufSize;
        const uint8_t *bytes;
        n = int(m_in.take(size_t(n), &bytes));
        if (n > 0)
            std::memcpy(buf, bytes, size_t(n));
        return n;
    }
    int write06(int, int, int32_t) override { return 1; }

private:
    FuzzInput &m_in;
};

template <size_t N>
void TakeRegisters(FuzzInput &in, uint16_t (&r)[N])
{
    for (uint16_t &w : r)
        w = in.u16();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    FuzzRelay relay(in);

    MonitorState state;
    state.offTemp1 = in.byte() & 1;
    state.offTemp2 = in.byte() & 1;
    state.offAnCurrent = in.byte() & 1;
    state.offAnVoltage = in.byte() & 1;
    RecordingSink sink;
    BlockDecoder decoder(state, sink);
    const AlarmValueReader reader{[&](int reg) -> std::optional<uint16_t> {
                                      uint8_t buf[2] = {};
                                      if (relay.read03(1, reg, 1, buf, 2) < 2)
                                          return std::nullopt;
                                      return uint16_t(buf[0] << 8 | buf[1]);
                                  },
                                  [&] { return in.byte() == 0xFF; }};

    // A run of polls in the order the input picks, until it runs out or
    // asks for the journal.
    for (bool more = true; more && in.left() > 0;) {
        uint16_t r10[10], r6[6], r5[5], r4[4], r3[3], r2[2];
        switch (in.byte() % 11) {
        case 0:
            TakeRegisters(in, r10);
            decoder.block100(r10);
            break;
        case 1:
            TakeRegisters(in, r10);
            decoder.block110(r10);
            break;
        case 2:
            TakeRegisters(in, r10);
            decoder.block120(r10);
            break;
        case 3:
            TakeRegisters(in, r6);
            decoder.block141(r6);
            break;
        case 4:
            TakeRegisters(in, r5);
            decoder.block130(r5);
            break;
        case 5:
            TakeRegisters(in, r3);
            decoder.block240(r3, reader);
            break;
        case 6:
            TakeRegisters(in, r4);
            decoder.block150(r4);
            break;
        case 7:
            TakeRegisters(in, r4);
            decoder.block177(r4);
            break;
        case 8:
            TakeRegisters(in, r2);
            decoder.block187(r2);
            break;
        case 9: decoder.block221(in.u16()); break;
        default: more = false; break;
        }
    }

    AlarmJournal journal;
    ReadAlarmJournal(relay, 1, {}, journal);
    return 0;
}
