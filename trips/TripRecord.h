// What a trip capture (or a converted piece of a day file) holds before it is
// written: one sample per poll pass or record, with its time, the measurements
// in their units (NaN where there is no number) and the switching channels,
// and the channel table that says what each measurement is called, where it
// belongs and how fine it is.
//
//     TripRecord rec;  rec.address = 1;  rec.triggerMs = trip.timeMs;
//     rec.samples.push_back(TripSampleFromReading(*reading));
//     ComtradeFiles f = BuildComtrade(rec, ComtradeFormat::Binary);   // Comtrade.h
#pragma once

#include "history/recording/RecordFormat.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

struct LiveReading;

// Switching channels besides the 32 alarm bits.
inline constexpr uint8_t kTripMotorRelay = 0x01, kTripFunctionRelay = 0x02, kTripRemoteControl = 0x04;
inline constexpr int kAlarmBitCount = 32;

struct TripSample {
    int64_t wallMs = 0; // system clock, ms since the epoch
    // In the channel's unit; NaN where the relay gave no number (a word such
    // as "Нет", a block not read yet, a pass that did not reach the relay).
    std::array<float, kMeasureCount> values{};
    uint32_t alarmMask = 0;
    uint8_t flags = 0; // kTripMotorRelay | kTripFunctionRelay | kTripRemoteControl
};

// One row of the measurement table as an analog channel.
struct TripChannel {
    std::string name;      // the row's full name (UTF-8)
    std::string phase;     // "A", "B", "C", "AB", "0", "1", "2" or empty
    std::string code;      // the row's code ("iF1"), empty for the powers
    std::string unit;      // "A", "V", "%", "°C", "mA", "Hz", "MOhm", "kVA", "kW", "kvar", "s", "h", "-"
    double resolution = 1; // the smallest step the values take
};

// The 49 rows, with the resolution the panel shows them in.
const std::array<TripChannel, kMeasureCount> &LiveTripChannels();
// The same rows at the resolution the day files keep them in.
const std::array<TripChannel, kMeasureCount> &DayFileTripChannels();

// "Ai^ Максимальный ток фазы", or "Резерв, бит 27" for an unused bit.
std::string AlarmChannelName(int bit);
// The alarm's code ("Ai^"), empty for an unused bit.
std::string AlarmChannelCode(int bit);

struct TripRecord {
    int address = 1;
    int firmware = 0;       // 0: unknown
    int64_t triggerMs = 0;  // the trip (system clock); 0: none (a converted day file)
    bool stateKnown = true; // false: the motor relay, functional relay and remote control are not in the source
    // Local time's offset from UTC at the trigger (or the first sample), in minutes.
    int utcOffsetMinutes = 0;
    std::array<TripChannel, kMeasureCount> channels = LiveTripChannels();
    std::vector<TripSample> samples; // time order

    // The alarm that triggered (for the header and the report).
    int alarmBit = -1;
    std::string alarmCode, alarmName, alarmValue;
    std::vector<int64_t> laterTripsMs; // trips that extended the capture
    std::string settingsFile;          // the parameter file in force (the newest backup); empty when none
};

// The sample of one poll pass: numbers from what the panel shows.
TripSample TripSampleFromReading(const LiveReading &r);

// Seconds east of UTC of the local time at `wallMs`.
int UtcOffsetMinutesAt(int64_t wallMs);
