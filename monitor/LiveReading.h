// What the relay said in one pass of the poll worker, as one immutable value:
// the measurements with the texts the panel shows for them, the state word,
// the alarm list, and the state of the link. Every consumer that is not the
// main window (the broker publisher, the event journal, the trip capture)
// reads these instead of the window's controls.
//
//   hub.subscribe(&listener);                  // ReadingHub.h
//   void onReading(const LiveReadingPtr &r) { if (r->linkUp) use(r->values[0]); }
#pragma once

#include "MonitorState.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Bits of the state word (register 240) that consumers read.
inline constexpr uint16_t kStateAlarm = 0x01, kStateMotorRelay = 0x02, kStateFunctionRelay = 0x04;

struct LiveReading {
    uint64_t seq = 0;           // rises by one per reading of a monitor
    int64_t wallMs = 0;         // system clock, ms since the epoch, at the end of the pass
    int64_t steadyMs = 0;       // steady clock (SteadyMilliseconds) at the end of the pass
    int address = 0;            // the relay's Modbus address
    int firmware = 0;           // 0: not identified
    bool connected = false;     // a connection is open (it may be in an outage)
    bool linkUp = false;        // this pass read the relay: the values are live
    bool outage = false;        // a lost link is being tried again
    int64_t lastGoodWallMs = 0; // system clock of the last good read; 0 none in this connection

    std::array<int32_t, kMeasureCount> values{};         // MeasurementSnapshot, row order
    std::array<std::string, kMeasureCount> measureTexts; // what the panel shows for each row
    bool stateKnown = false;                             // block 240 was read in this connection
    uint16_t stateWord = 0;                              // register 240
    bool remoteControlKnown = false;
    bool remoteControl = false; // register 221 non-zero
    uint32_t alarmMask = 0;
    std::vector<AlarmRow> alarms; // newest first

    bool motorRunning() const { return stateKnown && (stateWord & kStateMotorRelay) != 0; }
};

using LiveReadingPtr = std::shared_ptr<const LiveReading>;
