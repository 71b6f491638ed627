#include "BlockDecoder.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Format.h"
#include "ORNI415DLL.h"

namespace {

const std::string kAmp = " А";
const std::string kVolt = " В";
const std::string kSec = " сек";
const std::string kNo = "Нет";
const std::string kNoData = "Н.Д.";

std::string amps2(int32_t entry)
{
    return FormatFixed(float(entry) / 100.0f, 2) + kAmp;
}
std::string volts(int v)
{
    return FormatInt(v) + kVolt;
}
std::string seconds(int v)
{
    return FormatInt(v) + kSec;
}

// Float to int32 as a C cast truncates, saturating where the value would not fit.
int32_t truncInt(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= double(INT32_MAX))
        return INT32_MAX;
    if (v <= double(INT32_MIN))
        return INT32_MIN;
    return int32_t(v);
}

int32_t clamp32(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The largest current scale factor block 150 gives.
constexpr int kLargestScale = 100;

// Alarms whose value is a current, scaled like the current registers.
bool isCurrentAlarm(int n)
{
    return n == 0 || n == 2 || n == 4 || n == 5 || n == 6 || n == 7 || n == 11;
}

// Alarm bits of the inputs a channel-off flag takes out of measurement.
constexpr uint32_t kTemp1Bits = (1u << 8) | (1u << 19) | (1u << 20);
constexpr uint32_t kTemp2Bits = (1u << 9) | (1u << 21) | (1u << 22);
constexpr uint32_t kAnCurrentBits = 1u << 25;
constexpr uint32_t kAnVoltageBits = 1u << 26;

} // namespace

std::string PowerSelectorItem(int selection)
{
    // Rows 34.. of the measurement table: S, P, Q, then per phase S, P, Q and cos φ.
    constexpr int kFirstPowerRow = 34;
    if (selection < 0 || selection >= kPowerSelectorItems)
        return {};
    return Utf8FromUtf16(dll_nMeasureInfo[kFirstPowerRow + selection].szText);
}

uint32_t HeatingPercent(uint32_t heating)
{
    return std::min<uint32_t>(heating, 11000000u) * 100u / 1100000u;
}

void BlockDecoder::block100(const uint16_t r[10])
{
    static constexpr int texts[3] = {ctl::kPhaseCurrent1, ctl::kPhaseCurrent2, ctl::kPhaseCurrent3};
    static constexpr int bars[3] = {ctl::kBarCurrent1, ctl::kBarCurrent2, ctl::kBarCurrent3};
    for (int i = 0; i < 3; ++i) {
        const int32_t e = int32_t(r[i]) * m_k;
        m_state.snapshot.set(i, e);
        m_sink.setText(texts[i], amps2(e));
        m_sink.setBarPosition(bars[i], e);
    }
    m_state.snapshot.set(3, r[3]);
    m_sink.setText(ctl::kZeroSeqCurrent, FormatFixed(float(r[3]) / 10.0f, 1) + kAmp);
    m_sink.setBarPosition(ctl::kBarZeroSeqCurrent, r[3]);
    static constexpr int avg[6] = {ctl::kAvgCurrent1,    ctl::kAvgCurrent2,    ctl::kAvgCurrent3,
                                   ctl::kMaxAvgCurrent1, ctl::kMaxAvgCurrent2, ctl::kMaxAvgCurrent3};
    for (int i = 4; i < 10; ++i) {
        const int32_t e = int32_t(r[i]) * m_k;
        m_state.snapshot.set(i, e);
        m_sink.setText(avg[i - 4], amps2(e));
    }
}

void BlockDecoder::block110(const uint16_t r[10])
{
    int32_t e = int32_t(r[0]) * m_k;
    m_state.snapshot.set(10, e);
    m_sink.setText(ctl::kStartCurrent, amps2(e));
    e = int32_t(r[1]) * m_k;
    m_state.snapshot.set(11, e);
    m_sink.setText(ctl::kOverloadCurrent, amps2(e));
    m_state.snapshot.set(12, r[2]);
    m_sink.setText(ctl::kStartTime, seconds(r[2]));
    e = int32_t(r[3]) * m_k;
    m_state.snapshot.set(13, e);
    m_sink.setText(ctl::kNegSeqCurrent, amps2(e));
    m_sink.setBarPosition(ctl::kBarNegSeqCurrent, e);
    static constexpr int texts[6] = {ctl::kPhaseVoltage1, ctl::kPhaseVoltage2, ctl::kPhaseVoltage3,
                                     ctl::kLineVoltageAB, ctl::kLineVoltageBC, ctl::kLineVoltageCA};
    static constexpr int bars[6] = {ctl::kBarPhaseVoltage1, ctl::kBarPhaseVoltage2, ctl::kBarPhaseVoltage3,
                                    ctl::kBarLineAB,        ctl::kBarLineBC,        ctl::kBarLineCA};
    for (int i = 0; i < 6; ++i) {
        const uint16_t v = r[4 + i];
        m_state.snapshot.set(14 + i, v);
        m_sink.setText(texts[i], volts(v));
        m_sink.setBarPosition(bars[i], v);
    }
}

void BlockDecoder::temperature(uint16_t v, bool off, int entry, int control, int brokenValue)
{
    int32_t value;
    std::string text;
    if (off) {
        value = 0;
        text = kNoData;
    } else if (v > 990 && v < 1010) {
        value = -80;
        text = "К.З.";
    } else if (v > 1990 && v < 2010) {
        value = brokenValue;
        text = "Обрыв";
    } else if (v > 4990 && v < 5010) {
        value = 0;
        text = "Откл.";
    } else {
        value = int16_t(v);
        text = FormatInt(value) + " *C";
    }
    m_state.snapshot.set(entry, value);
    m_sink.setText(control, text);
}

void BlockDecoder::block120(const uint16_t r[10])
{
    m_state.snapshot.set(20, r[0]);
    m_sink.setText(ctl::kPosSeqVoltage, volts(r[0]));
    m_state.snapshot.set(21, r[1]);
    m_sink.setText(ctl::kNegSeqVoltage, volts(r[1]));
    m_sink.setBarPosition(ctl::kBarNegSeqVoltage, r[1]);
    m_state.snapshot.set(22, r[2]);
    m_sink.setText(ctl::kZeroSeqVoltage, volts(r[2]));
    temperature(r[3], m_state.offTemp1.load() != 0, 23, ctl::kTemperature1, 200);
    temperature(r[4], m_state.offTemp2.load() != 0, 24, ctl::kTemperature2, 300);
    if (m_state.offAnCurrent.load()) {
        m_state.snapshot.set(25, 0);
        m_sink.setText(ctl::kAnalogCurrent, kNoData);
    } else {
        m_state.snapshot.set(25, r[5]);
        m_sink.setText(ctl::kAnalogCurrent, FormatFixed(float(r[5]) / 10.0f, 1) + " мА");
    }
    if (m_state.offAnVoltage.load()) {
        m_state.snapshot.set(26, 0);
        m_sink.setText(ctl::kAnalogVoltage, kNoData);
    } else {
        m_state.snapshot.set(26, r[6]);
        m_sink.setText(ctl::kAnalogVoltage, FormatFixed(float(r[6]) / 10.0f, 1) + kVolt);
    }
    m_state.snapshot.set(27, r[7]);
    m_state.snapshot.set(28, r[8]);
    m_sink.setText(ctl::kFrequency, FormatFixed(float(r[8]) / 10.0f, 1) + " Гц");
    m_state.snapshot.set(29, r[9]);
    m_sink.setText(ctl::kTimeToOverloadTrip, r[9] < 601 ? seconds(r[9]) : kNo);
}

void BlockDecoder::block141(const uint16_t r[6])
{
    int32_t c[3], p[3], q[3], s[3];
    for (int x = 0; x < 3; ++x) {
        // cos φ: first register is the low word; the pair is a signed 32-bit number.
        c[x] = int32_t(uint32_t(r[2 * x]) | (uint32_t(r[2 * x + 1]) << 16));
        const float u = float(m_state.snapshot.get(14 + x));
        const float i = float(m_state.snapshot.get(x)) / 100.0f;
        const float ui = u * i;
        p[x] = truncInt(double(ui * (float(c[x]) / 1000.0f)));
        if (p[x] < 0)
            p[x] = 0;
        // Words beyond ±46340 would overflow the square: they are far above 1000, so Q = 0.
        const int64_t c2 = int64_t(c[x]) * c[x];
        if (c2 > 1000000) {
            q[x] = 0;
        } else {
            const float root = std::sqrt(float(int32_t(1000000 - c2)));
            q[x] = truncInt(double(ui * (root / 1000.0f)));
            if (q[x] < 0)
                q[x] = 0;
        }
        s[x] = truncInt(std::sqrt(double(p[x]) * p[x] + double(q[x]) * q[x]));
        if (s[x] < 0)
            s[x] = 0;
    }
    const int32_t P = clamp32(int64_t(p[0]) + p[1] + p[2]);
    const int32_t Q = clamp32(int64_t(q[0]) + q[1] + q[2]);
    int32_t S = truncInt(std::sqrt(double(P) * P + double(Q) * Q));
    if (S < 0)
        S = 0;
    m_state.snapshot.set(34, S / 100);
    m_state.snapshot.set(35, P / 100);
    m_state.snapshot.set(36, Q / 100);
    for (int x = 0; x < 3; ++x) {
        m_state.snapshot.set(37 + x, s[x] / 100);
        m_state.snapshot.set(40 + x, p[x] / 100);
        m_state.snapshot.set(43 + x, q[x] / 100);
        m_state.snapshot.set(46 + x, c[x] / 10);
    }
    // In selector order, which is the order of entries 34..48.
    const int32_t figures[MeasurementSnapshot::kPowerCount] = {S,    P,    Q,    s[0], s[1], s[2], p[0], p[1],
                                                               p[2], q[0], q[1], q[2], c[0], c[1], c[2]};
    for (int k = 0; k < MeasurementSnapshot::kPowerCount; ++k)
        m_state.snapshot.setPowerFigure(k, figures[k]);
    powerTexts(figures);
}

std::string PowerText(int selection, int32_t figure)
{
    if (selection < 0 || selection >= MeasurementSnapshot::kPowerCount)
        return {};
    static const char *const units[4] = {" кВА", " кВт", " кВАр", ""};
    // 0..2 the totals S, P, Q; then S, P, Q and cos φ by phase, three each.
    const int kind = selection < 3 ? selection : (selection - 3) / 3;
    return FormatFixed(float(figure) / 1000.0f, 3) + units[kind];
}

void BlockDecoder::powerTexts(const int32_t figures[MeasurementSnapshot::kPowerCount])
{
    static constexpr int texts[3] = {ctl::kPowerText1, ctl::kPowerText2, ctl::kPowerText3};
    for (int j = 0; j < 3; ++j) {
        const int sel = m_state.powerSelection[size_t(j)].load();
        const bool chosen = sel >= 0 && sel < MeasurementSnapshot::kPowerCount;
        m_sink.setText(texts[j], chosen ? PowerText(sel, figures[sel]) : std::string());
    }
}

void BlockDecoder::block130(const uint16_t r[5])
{
    m_state.snapshot.set(30, r[0]);
    m_sink.setText(ctl::kTimeToRestart, r[0] >= 900 ? kNo : seconds(r[0]));
    m_sink.setBarPosition(ctl::kBarTimeToRestart, r[0] >= 900 ? 0 : r[0]);
    m_state.snapshot.set(31, r[1]);
    m_sink.setText(ctl::kWaitAfterOverload, r[1] < 901 ? seconds(r[1]) : kNo);
    m_state.snapshot.set(32, r[2]);
    m_sink.setText(ctl::kInsulation, FormatFixed(float(r[2]) / 10.0f, 1) + " МОм");
    const uint32_t heating = (uint32_t(r[3]) << 16) | r[4];
    m_sink.setChartLevel(ctl::kHeatingChart, heating);
    const uint32_t percent = HeatingPercent(heating);
    m_state.snapshot.set(33, int32_t(percent));
    m_sink.setText(ctl::kHeatingText, FormatInt(percent) + "%");
}

std::string AlarmValueText(int n, uint16_t raw, int k)
{
    const _tagSTRUCT_ERR_INFO &info = dll_nErrInfo[n];
    if (info.nReg == 0)
        return kNo;
    int64_t x = raw;
    if (isCurrentAlarm(n))
        x *= k;
    const std::string unit = Utf8FromUtf16(info.szUnit);
    if (info.nDiv > 0)
        return FormatFixed(float(x) / float(info.nDiv), 2) + " " + unit;
    return FormatInt(x) + " " + unit;
}

std::vector<std::string> LongestAlarmValueTexts()
{
    std::vector<std::string> texts{kNo, "err"};
    for (int n = 0; n < 32; ++n)
        if (dll_nErrInfo[n].nReg != 0)
            texts.push_back(AlarmValueText(n, UINT16_MAX, kLargestScale));
    return texts;
}

std::string BlockDecoder::alarmValueText(int n, const AlarmValueReader &reader)
{
    if (dll_nErrInfo[n].nReg == 0)
        return kNo;
    const std::optional<uint16_t> v = reader.read ? reader.read(dll_nErrInfo[n].nReg) : std::nullopt;
    if (!v)
        return "err";
    return AlarmValueText(n, *v, m_k);
}

bool BlockDecoder::block240(const uint16_t r[3], const AlarmValueReader &reader)
{
    const uint16_t state = r[0];
    m_state.stateWord.store(state);
    m_sink.setIndicator(ctl::kLedRmkup, (state & 0x40) != 0);
    m_sink.setIndicator(ctl::kLedMotorRelay, (state & 0x02) != 0);
    m_sink.setIndicator(ctl::kLedFunctionRelay, (state & 0x04) != 0);
    m_sink.setIndicator(ctl::kLedAutoRestart, (state & 0x08) != 0);

    const uint32_t w = uint32_t(r[1]) | (uint32_t(r[2]) << 16);
    const bool off1 = m_state.offTemp1.load() != 0, off2 = m_state.offTemp2.load() != 0;
    const bool offI = m_state.offAnCurrent.load() != 0, offU = m_state.offAnVoltage.load() != 0;
    const bool external = (off1 && (w & kTemp1Bits)) || (off2 && (w & kTemp2Bits)) || (offI && (w & kAnCurrentBits)) ||
                          (offU && (w & kAnVoltageBits)) || (state & 0x80);
    m_sink.setIndicator(ctl::kLedExternalInput, external);

    const int mode = (state >> 4) & 3;
    m_sink.setChecked(ctl::kRadioSignalRelay, mode == 0);
    m_sink.setChecked(ctl::kRadioTimeRelay, mode == 1);
    m_sink.setChecked(ctl::kRadioStarDelta, mode == 2);

    const bool alarmState = (state & 0x01) != 0;
    if (!alarmState && !m_noRatedCurrent) {
        m_sink.setIndicator(ctl::kLedAlarm, false);
        m_state.alarms.edit([&](AlarmList::Editor &e) {
            if (e.mask() != 0) {
                e.clear();
                m_sink.alarmClear();
            }
        });
        m_sink.setBarRange(ctl::kBarTimeToRestart, 0, m_att);
        return true;
    }

    uint32_t wm = w;
    if (off1)
        wm &= ~kTemp1Bits;
    if (off2)
        wm &= ~kTemp2Bits;
    if (offI)
        wm &= ~kAnCurrentBits;
    if (offU)
        wm &= ~kAnVoltageBits;
    m_sink.setIndicator(ctl::kLedAlarm, alarmState && wm != 0);
    if (m_noRatedCurrent)
        wm |= 1u << 31;

    const uint32_t d = m_state.alarms.mask() ^ wm;
    for (int n = 0; n < 32; ++n) {
        const uint32_t bit = 1u << n;
        if (!(d & bit))
            continue;
        if (wm & bit) {
            // The value is read before the row goes in, so that the row and its
            // mask bit appear together; a stop during the read adds nothing.
            const std::string value = alarmValueText(n, reader);
            if (reader.stopRequested && reader.stopRequested())
                return false;
            const std::string name = Utf8FromUtf16(dll_nErrInfo[n].szText);
            const std::string code = Utf8FromUtf16(dll_nErrInfo[n].szCode);
            const std::string time = LocalTimeText();
            m_state.alarms.edit([&](AlarmList::Editor &e) {
                if (e.mask() & bit)
                    return;
                e.insertTop(AlarmRow{n, name, code, value, time});
                e.setMaskBit(n, true);
                m_sink.alarmInsertTop(n, name, code);
                m_sink.alarmSetText(n, kColValue, value);
                m_sink.alarmSetText(n, kColTime, time);
            });
        } else {
            m_state.alarms.edit([&](AlarmList::Editor &e) {
                e.removeCode(n);
                e.setMaskBit(n, false);
                m_sink.alarmDeleteRows(n);
            });
        }
    }
    m_sink.setBarRange(ctl::kBarTimeToRestart, 0, (r[1] & 0x20) ? m_atn : m_att);
    return true;
}

void BlockDecoder::block150(const uint16_t r[4])
{
    if (r[0] == 0)
        m_k = 1;
    else
        m_k = r[1] > 100 ? kLargestScale : 10;
    if (r[2] != 0) {
        const int rated = r[2];
        for (int bar : {ctl::kBarCurrent1, ctl::kBarCurrent2, ctl::kBarCurrent3}) {
            m_sink.setBarRange(bar, 0, rated * 15);
            m_sink.setBarMarkers(bar, rated * 10, 0);
        }
        m_sink.setBarRange(ctl::kBarNegSeqCurrent, 0, rated * 15);
        m_noRatedCurrent = false;
    } else {
        m_noRatedCurrent = true;
    }
    m_sink.setText(ctl::kAvgTime, seconds(r[3]));
}

void BlockDecoder::block177(const uint16_t r[4])
{
    for (int bar : {ctl::kBarLineAB, ctl::kBarLineBC, ctl::kBarLineCA})
        m_sink.setBarMarkers(bar, r[3], r[0]);
}

void BlockDecoder::block187(const uint16_t r[2])
{
    m_atn = r[0];
    m_att = r[1];
}

void BlockDecoder::block221(uint16_t dUd)
{
    // The window skips the change when the control already is in that state;
    // the sink coalesces, so repeating the state is harmless.
    const bool remote = dUd != 0;
    m_state.remoteControl.store(remote ? 1 : 0);
    m_sink.setVisible(ctl::kMotorPicture, !remote);
    m_sink.setVisible(ctl::kButtonStart, remote);
    m_sink.setVisible(ctl::kButtonStop, remote);
    m_sink.setIndicator(ctl::kLedRemote, remote);
}
