#include "AlarmJournal.h"

#include "CFormat.h"
#include "Cp1251.h"
#include "ORNI415DLL.h"

namespace {

constexpr int kPauseMs = 30;
constexpr size_t kTextLimit = 127;
constexpr int kReadBufferSize = 50;

std::string Limit(std::string s)
{
    if (s.size() > kTextLimit)
        s.resize(kTextLimit);
    return s;
}

bool IsCurrentAlarm(int32_t code)
{
    switch (code) {
    case 0:
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
    case 11: return true;
    default: return false;
    }
}

// Reads count registers; false when the library reports less than one byte.
bool Read(DeviceIo &io, int slave, int32_t reg, int count, uint16_t *words)
{
    uint8_t buf[kReadBufferSize] = {};
    if (io.read03(slave, reg, count, buf, kReadBufferSize) < 1)
        return false;
    for (int i = 0; i < count; ++i)
        words[i] = uint16_t((buf[2 * i] << 8) | buf[2 * i + 1]);
    return true;
}

} // namespace

std::array<int, kJournalSlots> JournalSlotOrder(uint32_t p)
{
    std::array<int, kJournalSlots> order{};
    uint32_t j = p;
    for (int i = 0; i < kJournalSlots; ++i) {
        j = j + 1 >= kJournalSlots ? 0 : j + 1;
        order[size_t(i)] = int(j);
    }
    return order;
}

int JournalCurrentScale(bool readOk, uint16_t transformerInUse, uint16_t ratedCurrent)
{
    if (!readOk || transformerInUse == 0)
        return 1;
    return ratedCurrent > 100 ? 100 : 10;
}

std::string JournalValueText(int32_t code, uint16_t raw, int scale)
{
    if (raw == kJournalNoValue)
        return "------";
    const _tagSTRUCT_ERR_INFO &info = dll_nErrInfo[code];
    const std::string unit = Utf16ToCp1251(info.szUnit ? info.szUnit : u"");
    if (info.nDiv < 1)
        return CFormat("%d %s", int(raw), unit.c_str());
    if (IsCurrentAlarm(code)) {
        const float v = float(raw) * float(scale) / float(info.nDiv);
        return CFormat("%.2f %s", double(v), unit.c_str());
    }
    const float v = float(raw) / float(info.nDiv);
    return CFormat("%.1f %s", double(v), unit.c_str());
}

std::string JournalTimeText(uint32_t powerOnMinutes, int32_t alarmMinutes)
{
    if (alarmMinutes >= kJournalNoTime)
        return Utf8ToCp1251("-- ч : -- м");
    // Unsigned as the text shows it: an alarm "after" the present wraps round.
    const uint32_t elapsed = powerOnMinutes - uint32_t(alarmMinutes);
    return Utf8ToCp1251(CFormat("%.2u ч : %.2u м", elapsed / 60, elapsed % 60));
}

AlarmJournalEntry DecodeJournalSlot(const uint16_t words[4], uint32_t powerOnMinutes, int scale)
{
    AlarmJournalEntry e;
    const int32_t code = words[0];
    if (code >= 32)
        return e;
    const _tagSTRUCT_ERR_INFO &info = dll_nErrInfo[code];
    e.code = code;
    e.name = Limit(Utf16ToCp1251(info.szText ? info.szText : u""));
    e.value = Limit(JournalValueText(code, words[1], scale));
    const int32_t t = int32_t((uint32_t(words[2]) << 16) | words[3]);
    e.time = Limit(JournalTimeText(powerOnMinutes, t));
    return e;
}

JournalReadStatus ReadAlarmJournal(DeviceIo &io, int slave, const std::function<void(int ms)> &pause, AlarmJournal &out)
{
    auto rest = [&] {
        if (pause)
            pause(kPauseMs);
    };
    out = AlarmJournal{};
    uint16_t w[4] = {};

    const uint32_t p = Read(io, slave, kJournalPositionReg, 1, w) ? w[0] : 0;
    rest();

    if (!Read(io, slave, int32_t(dll_nVerDevAdr), 1, w) || w[0] < kJournalMinFirmware)
        return JournalReadStatus::Unsupported;
    out.firmware = w[0];
    rest();

    out.powerOnMinutes = Read(io, slave, kPowerOnTimeReg, 2, w) ? uint32_t(w[0]) * 65536u + w[1] : 0;
    rest();

    const bool scaleOk = Read(io, slave, kCurrentTransformerReg, 2, w);
    out.scale = JournalCurrentScale(scaleOk, w[0], w[1]);
    rest();

    const auto order = JournalSlotOrder(p);
    for (int i = 0; i < kJournalSlots; ++i) {
        AlarmJournalEntry &e = out.entries[size_t(i)];
        e = AlarmJournalEntry{};
        if (Read(io, slave, kJournalFirstSlotReg + 4 * order[size_t(i)], 4, w))
            e = DecodeJournalSlot(w, out.powerOnMinutes, out.scale);
        rest();
    }
    return JournalReadStatus::Ok;
}
