#include "MeasureTexts.h"

#include "BlockDecoder.h"
#include "DisplaySink.h"
#include "Format.h"
#include "ORNI415DLL.h"

#include <charconv>

namespace {

// Labels of rows 0..33 in row order; -1 where the window shows no label.
constexpr int kRowControls[MeasurementSnapshot::kFirstPower] = {
    ctl::kPhaseCurrent1,  ctl::kPhaseCurrent2,      ctl::kPhaseCurrent3,  ctl::kZeroSeqCurrent,
    ctl::kAvgCurrent1,    ctl::kAvgCurrent2,        ctl::kAvgCurrent3,    ctl::kMaxAvgCurrent1,
    ctl::kMaxAvgCurrent2, ctl::kMaxAvgCurrent3,     ctl::kStartCurrent,   ctl::kOverloadCurrent,
    ctl::kStartTime,      ctl::kNegSeqCurrent,      ctl::kPhaseVoltage1,  ctl::kPhaseVoltage2,
    ctl::kPhaseVoltage3,  ctl::kLineVoltageAB,      ctl::kLineVoltageBC,  ctl::kLineVoltageCA,
    ctl::kPosSeqVoltage,  ctl::kNegSeqVoltage,      ctl::kZeroSeqVoltage, ctl::kTemperature1,
    ctl::kTemperature2,   ctl::kAnalogCurrent,      ctl::kAnalogVoltage,  -1,
    ctl::kFrequency,      ctl::kTimeToOverloadTrip, ctl::kTimeToRestart,  ctl::kWaitAfterOverload,
    ctl::kInsulation,     ctl::kHeatingText,
};

} // namespace

int MeasureTextControl(int row)
{
    if (row < 0 || row >= MeasurementSnapshot::kFirstPower)
        return -1;
    return kRowControls[row];
}

int MeasureBlockFirst(int row)
{
    if (row < 0 || row >= MeasurementSnapshot::kSize)
        return 0;
    if (row >= MeasurementSnapshot::kFirstPower)
        return 141; // powers and cos φ come from block 141
    return row < 30 ? 100 + row / 10 * 10 : 130;
}

std::string MeasureText(int row, const std::map<int, std::string> &controlTexts, const MeasurementSnapshot &snapshot)
{
    if (row >= MeasurementSnapshot::kFirstPower && row < MeasurementSnapshot::kSize) {
        const int k = row - MeasurementSnapshot::kFirstPower;
        return PowerText(k, snapshot.powerFigure(k));
    }
    const int control = MeasureTextControl(row);
    if (control < 0) {
        if (row < 0 || row >= MeasurementSnapshot::kSize)
            return {};
        return FormatInt(snapshot.get(row)) + " " + Utf8FromUtf16(dll_nMeasureInfo[row].szUnit);
    }
    const auto it = controlTexts.find(control);
    return it == controlTexts.end() ? std::string() : it->second;
}

std::optional<double> MeasureTextNumber(std::string_view text)
{
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end == text.data())
        return std::nullopt;
    return v;
}
