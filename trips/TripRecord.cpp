#include "TripRecord.h"

#include "MeasureScale.h"
#include "ORNI415DLL.h"
#include "monitor/Format.h"
#include "monitor/LiveReading.h"
#include "monitor/MeasureTexts.h"

#include <ctime>
#include <limits>

namespace {

// Phase or sequence component of each row, where the row has one.
constexpr const char *kPhases[kMeasureCount] = {
    "A",  "B",  "C",  "0", "A", "B", "C", "A", "B", "C", "",  "",  "",  "2", "A", "B", "C",
    "AB", "BC", "CA", "1", "2", "0", "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  "",
    "",   "",   "",   "A", "B", "C", "A", "B", "C", "A", "B", "C", "A", "B", "C",
};

// The step of each row as the panel shows it: currents to 0.01 A (the zero
// sequence current to 0.1 A), powers and cos φ to three decimals.
constexpr double kLiveResolution[kMeasureCount] = {
    0.01,  0.01,  0.01,  0.1,   0.01,  0.01,  0.01,  0.01,  0.01,  0.01,  0.01,  0.01,  1,     0.01,  1,     1,   1,
    1,     1,     1,     1,     1,     1,     1,     1,     0.1,   0.1,   1,     0.1,   1,     1,     1,     0.1, 1,
    0.001, 0.001, 0.001, 0.001, 0.001, 0.001, 0.001, 0.001, 0.001, 0.001, 0.001, 0.001, 0.001, 0.001, 0.001,
};

std::string LatinUnit(const char16_t *unit)
{
    static const struct {
        std::u16string_view ru;
        const char *latin;
    } kUnits[] = {{u"А", "A"},   {u"В", "V"},      {u"с", "s"}, {u"*С", "°C"},   {u"мА", "mA"},  {u"часы", "h"},
                  {u"Гц", "Hz"}, {u"МОм", "MOhm"}, {u"%", "%"}, {u"кВА", "kVA"}, {u"кВт", "kW"}, {u"кВАр", "kvar"}};
    const std::u16string_view u = unit ? unit : u"";
    for (const auto &e : kUnits)
        if (e.ru == u)
            return e.latin;
    return "-"; // cos φ has no unit
}

std::array<TripChannel, kMeasureCount> MakeChannels(bool live)
{
    std::array<TripChannel, kMeasureCount> out;
    for (int i = 0; i < kMeasureCount; ++i) {
        const _tagSTRUCT_MEASURE_INFO &info = dll_nMeasureInfo[i];
        TripChannel &c = out[size_t(i)];
        c.name = Utf8FromUtf16(info.szText);
        c.phase = kPhases[i];
        c.code = Utf8FromUtf16(info.szCode);
        c.unit = LatinUnit(info.szUnit);
        c.resolution = live ? kLiveResolution[i] : 1.0 / MeasureDivisor(i);
    }
    return out;
}

} // namespace

const std::array<TripChannel, kMeasureCount> &LiveTripChannels()
{
    static const auto channels = MakeChannels(true);
    return channels;
}

const std::array<TripChannel, kMeasureCount> &DayFileTripChannels()
{
    static const auto channels = MakeChannels(false);
    return channels;
}

std::string AlarmChannelCode(int bit)
{
    if (bit < 0 || bit >= kAlarmBitCount)
        return {};
    const std::string code = Utf8FromUtf16(dll_nErrInfo[bit].szCode);
    return code == "---" ? std::string() : code;
}

std::string AlarmChannelName(int bit)
{
    const std::string code = AlarmChannelCode(bit);
    if (code.empty())
        return "Резерв, бит " + std::to_string(bit);
    return code + " " + Utf8FromUtf16(dll_nErrInfo[bit].szText);
}

TripSample TripSampleFromReading(const LiveReading &r)
{
    TripSample s;
    s.wallMs = r.wallMs;
    const bool live = r.connected && r.linkUp;
    for (int i = 0; i < kMeasureCount; ++i) {
        float v = std::numeric_limits<float>::quiet_NaN();
        if (live) {
            if (const std::optional<double> n = MeasureTextNumber(r.measureTexts[size_t(i)]))
                v = float(*n);
        }
        s.values[size_t(i)] = v;
    }
    s.alarmMask = r.alarmMask;
    if (r.stateKnown) {
        if (r.stateWord & kStateMotorRelay)
            s.flags |= kTripMotorRelay;
        if (r.stateWord & kStateFunctionRelay)
            s.flags |= kTripFunctionRelay;
    }
    if (r.remoteControlKnown && r.remoteControl)
        s.flags |= kTripRemoteControl;
    return s;
}

int UtcOffsetMinutesAt(int64_t wallMs)
{
    const std::time_t t = std::time_t(wallMs / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    return int(tm.tm_gmtoff / 60);
}
