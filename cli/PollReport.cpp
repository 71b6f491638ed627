#include "PollReport.h"

#include "Format.h"
#include "ORNI415DLL.h"

#include "MeasureTexts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

PollResult CollectPollResult(const MonitorState &state, const std::map<int, std::string> &texts, bool lastPassRead)
{
    PollResult r;
    r.time = IsoLocalTime(std::time(nullptr));
    r.address = state.deviceAddress.load() & 0xFF;
    r.firmware = state.firmwareVersion.load();
    r.snapshot = state.snapshot.copy();
    r.alarms = state.alarms.copy();
    r.texts = texts;
    for (int i = 0; i < kMeasureCount; ++i)
        r.measureTexts[size_t(i)] = MeasureText(i, texts, state.snapshot);
    r.connected = state.connected.load() != 0 && lastPassRead;
    const int64_t now = SteadyMilliseconds();
    for (size_t i = 0; i < kPollBlocks.size(); ++i)
        if (const int64_t at = state.blockReadAt[i].load(); at > 0)
            r.blockAgeMs[i] = std::max<int64_t>(0, now - at);
    return r;
}

std::string PollJson(const PollResult &r)
{
    std::string out = "{\"firmware\":" + FormatInt(r.firmware) + ",\"snapshot\":[";
    for (size_t i = 0; i < r.snapshot.size(); ++i) {
        if (i)
            out += ',';
        out += FormatInt(r.snapshot[i]);
    }
    out += "],\"alarmMask\":" + FormatInt(r.alarms.mask) + ",\"alarms\":[";
    bool first = true;
    for (const AlarmRow &row : r.alarms.rows) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"n\":" + FormatInt(row.code) + ",\"code\":" + JsonString(row.codeText) +
               ",\"name\":" + JsonString(row.name) + ",\"value\":" + JsonString(row.value) + "}";
    }
    out += "],\"time\":" + JsonString(r.time) + ",\"address\":" + FormatInt(r.address);
    out += ",\"connected\":" + std::string(r.connected ? "true" : "false") + ",\"blocks\":[";
    for (size_t i = 0; i < kPollBlocks.size(); ++i) {
        if (i)
            out += ',';
        out += "{\"first\":" + FormatInt(kPollBlocks[i].first) + ",\"count\":" + FormatInt(kPollBlocks[i].count) +
               ",\"ageMs\":" + (r.blockAgeMs[i] ? FormatInt(*r.blockAgeMs[i]) : std::string("null")) + "}";
    }
    out += "],\"measures\":[";
    for (int i = 0; i < kMeasureCount; ++i) {
        const _tagSTRUCT_MEASURE_INFO &m = dll_nMeasureInfo[i];
        const std::string &text = r.measureTexts[size_t(i)];
        // A row whose block was not read in this connection has no value yet.
        const int block = PollBlockIndex(MeasureBlockFirst(i));
        const std::optional<double> value = block >= 0 && !r.blockAgeMs[size_t(block)] ? std::nullopt
                                                                                       : MeasureTextNumber(text);
        if (i)
            out += ',';
        out += "{\"index\":" + FormatInt(i) + ",\"name\":" + JsonString(Utf8FromUtf16(m.szText)) +
               ",\"code\":" + JsonString(Utf8FromUtf16(m.szCode)) + ",\"unit\":" + JsonString(Utf8FromUtf16(m.szUnit)) +
               ",\"value\":" + (value ? JsonNumber(*value) : "null") + ",\"text\":" + JsonString(text) + "}";
    }
    out += "],\"texts\":{";
    first = true;
    for (const auto &[control, text] : r.texts) {
        if (!first)
            out += ',';
        first = false;
        out += JsonString(FormatInt(control)) + ":" + JsonString(text);
    }
    out += "},\"link\":" + LinkJson(r.link, r.ioTimeoutMs) + "}";
    return out;
}

namespace {

std::string JsonMs(int64_t us)
{
    return us < 0 ? "null" : FormatFixed(float(double(us) / 1000.0), 3);
}

std::string PeriodJson(const LinkPeriod &p, std::optional<uint64_t> durationUs)
{
    const LinkCounts &c = p.counts;
    auto n = [](uint64_t v) { return FormatInt(int64_t(v)); };
    std::string out = "{";
    if (durationUs)
        out += "\"durationMs\":" + n(*durationUs / 1000) + ",";
    out += "\"requests\":" + n(c.requests) + ",\"replies\":" + n(c.replies) + ",\"timeouts\":" + n(c.timeouts) +
           ",\"crcErrors\":" + n(c.crcErrors) + ",\"exceptions\":{";
    bool first = true;
    for (size_t code = 0; code < c.exceptions.size(); ++code) {
        if (c.exceptions[code] == 0)
            continue;
        char key[8];
        std::snprintf(key, sizeof key, "%02X", unsigned(code));
        out += std::string(first ? "" : ",") + JsonString(key) + ":" + n(c.exceptions[code]);
        first = false;
    }
    out += "},\"foreign\":" + n(c.foreign) + ",\"short\":" + n(c.shortFrames) + ",\"echoes\":" + n(c.echoes) +
           ",\"otherErrors\":" + n(c.otherErrors) + ",\"rttMedianMs\":" + JsonMs(p.rtt.medianUs) +
           ",\"rttP99Ms\":" + JsonMs(p.rtt.p99Us) + ",\"rttMaxMs\":" + JsonMs(p.rtt.maxUs) + "}";
    return out;
}

} // namespace

std::string LinkJson(const LinkStatistics &st, int ioTimeoutMs)
{
    const std::optional<int64_t> suggested = SuggestedTimeoutMs(st.sinceConnect.rtt);
    const bool echo = st.sinceConnect.counts.echoes != 0 || st.lastMinute.counts.echoes != 0;
    return "{\"timeoutMs\":" + FormatInt(ioTimeoutMs) +
           ",\"suggestedTimeoutMs\":" + (suggested ? FormatInt(*suggested) : std::string("null")) +
           ",\"reconnects\":" + FormatInt(int64_t(st.reconnects)) + ",\"outages\":" + FormatInt(int64_t(st.outages)) +
           ",\"echo\":" + (echo ? "true" : "false") +
           ",\"sinceConnect\":" + PeriodJson(st.sinceConnect, st.sessionSpanUs) +
           ",\"lastMinute\":" + PeriodJson(st.lastMinute, std::nullopt) + "}";
}

std::string PollTable(const PollResult &r)
{
    std::string out = "Версия прошивки: " + FormatInt(r.firmware) + "\n\nИзмерения:\n";
    for (int i = 0; i < kMeasureCount; ++i) {
        const _tagSTRUCT_MEASURE_INFO &m = dll_nMeasureInfo[i];
        char num[8];
        std::snprintf(num, sizeof num, "%2d  ", i);
        out += num + Utf8FromUtf16(m.szText) + ": " + r.measureTexts[size_t(i)] + "\n";
    }
    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%08X", unsigned(r.alarms.mask));
    out += std::string("\nАварии (маска ") + mask + "):\n";
    if (r.alarms.rows.empty())
        out += "  нет\n";
    for (const AlarmRow &row : r.alarms.rows) {
        out += "  " + FormatInt(row.code) + "  " + row.codeText + "  " + row.name;
        if (!row.value.empty())
            out += "  " + row.value;
        if (!row.time.empty())
            out += "  " + row.time;
        out += "\n";
    }
    return out;
}
