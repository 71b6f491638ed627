// Decoding of the relay's register blocks into the snapshot, the display and
// the alarm list. One decoder per run of the poll worker: it holds the run's
// current scale factor, the rated-current flag and the auto-restart delays.
//
//   BlockDecoder dec(state, sink);
//   uint16_t r[10] = {...};            // registers 100..109
//   dec.block100(r);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DisplaySink.h"
#include "MonitorState.h"

// Alarm value reads and the stop test that block 240 needs while it decodes.
struct AlarmValueReader {
    // Reads one holding register; nullopt on failure.
    std::function<std::optional<uint16_t>(int reg)> read;
    // True when the worker has been asked to stop.
    std::function<bool()> stopRequested;
};

// The power selectors 1154, 1155, 1156 offer the names of the measurement
// rows of the powers and cos φ, in the order of the selection numbers that
// the decoding of block 141 understands.
inline constexpr int kPowerSelectorItems = 15;
std::string PowerSelectorItem(int selection); // UTF-8; "" outside 0..14

// Value text of alarm n's row from its register's value x (unsigned) and the
// current scale factor k (1, 10 or 100): "%.2f %s" with a divisor, else
// "%d %s"; "Нет" for an alarm without a value register.
std::string AlarmValueText(int n, uint16_t x, int k);
// The widest texts the value column of the alarm list can hold: every alarm's
// text at the largest register value and scale factor, "err" and "Нет".
std::vector<std::string> LongestAlarmValueTexts();

// Percentage of the heating word, as the heating chart reports it (1100000 = 100 %, at most 1000 %).
uint32_t HeatingPercent(uint32_t heating);

// Text of a power display for selector position `selection` (0..14, the
// order of entries 34..48) and that entry's power figure; empty otherwise.
std::string PowerText(int selection, int32_t figure);

class BlockDecoder {
public:
    BlockDecoder(MonitorState &state, DisplaySink &sink) : m_state(state), m_sink(sink) {}

    void block100(const uint16_t r[10]);
    void block110(const uint16_t r[10]);
    void block120(const uint16_t r[10]);
    void block141(const uint16_t r[6]);
    void block130(const uint16_t r[5]);
    // State bits and alarm list. False when the worker must return at once
    // (asked to stop during an alarm value read).
    bool block240(const uint16_t r[3], const AlarmValueReader &reader);
    void block150(const uint16_t r[4]);
    void block177(const uint16_t r[4]);
    void block187(const uint16_t r[2]);
    void block221(uint16_t dUd);

    int scale() const { return m_k; }
    bool noRatedCurrent() const { return m_noRatedCurrent; }

private:
    void temperature(uint16_t v, bool off, int entry, int control, int brokenValue);
    void powerTexts(const int32_t figures[MeasurementSnapshot::kPowerCount]);
    std::string alarmValueText(int n, const AlarmValueReader &reader);

    MonitorState &m_state;
    DisplaySink &m_sink;
    int m_k = 1;
    bool m_noRatedCurrent = false;
    int m_atn = 0, m_att = 0;
};
