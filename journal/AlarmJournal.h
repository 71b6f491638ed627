// Reading the relay's five-entry alarm journal and decoding its slots. Texts
// of the entries are Windows-1251 bytes, as the report carries them.
#pragma once

#include "DeviceIo.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

inline constexpr int kJournalSlots = 5;
inline constexpr int32_t kJournalPositionReg = 147;
inline constexpr int32_t kJournalFirstSlotReg = 243;
inline constexpr int32_t kPowerOnTimeReg = 98;         // 98 high word, 99 low word, minutes
inline constexpr int32_t kCurrentTransformerReg = 150; // 150 in use, 151 rated current
inline constexpr uint32_t kJournalMinFirmware = 15;
// A raw value of 10000 means the alarm carries no value.
inline constexpr uint16_t kJournalNoValue = 10000;
// A power-on time from here on means the time of the alarm is unknown.
inline constexpr int32_t kJournalNoTime = 5000000;

struct AlarmJournalEntry {
    std::string name; // at most 127 bytes
    std::string time;
    std::string value;
    int32_t code = -1; // -1: the entry gives no row
};

struct AlarmJournal {
    uint32_t firmware = 0;
    uint32_t powerOnMinutes = 0;                          // N
    int scale = 1;                                        // K
    std::array<AlarmJournalEntry, kJournalSlots> entries; // in read order
};

// Slot numbers in read order from journal position p: p+1, p+2, ... modulo 5,
// slot p last; a position beyond 4 reads 0..4.
std::array<int, kJournalSlots> JournalSlotOrder(uint32_t p);
// The current scale K from registers 150 and 151 (1 when they could not be read).
int JournalCurrentScale(bool readOk, uint16_t transformerInUse, uint16_t ratedCurrent);
// Value text of an alarm's raw value: "------", "%d %s", "%.2f %s" or "%.1f %s".
std::string JournalValueText(int32_t code, uint16_t raw, int scale);
// Time since the alarm: "%.2u ч : %.2u м", or "-- ч : -- м" when unknown.
std::string JournalTimeText(uint32_t powerOnMinutes, int32_t alarmMinutes);
// One slot's four words; code -1 when the code is not an alarm of the table.
AlarmJournalEntry DecodeJournalSlot(const uint16_t words[4], uint32_t powerOnMinutes, int scale);

enum class JournalReadStatus {
    Ok,
    Unsupported, // firmware unread or older than the journal
};

// Reads the journal in order with a pause of 30 ms after each transaction
// (pause may be empty in tests). Failed reads of the position, the power-on
// time and the scale registers give 0, 0 and 1; failed slots give no row.
JournalReadStatus ReadAlarmJournal(DeviceIo &io, int slave, const std::function<void(int ms)> &pause,
                                   AlarmJournal &out);
