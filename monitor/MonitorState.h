// MonitorState: the words shared between the window thread, the poll worker,
// the recorder and the other workers while a relay is monitored. Every word is
// atomic; the alarm list and its mask change together under one lock.
//
//   MonitorState st;
//   int32_t iF1 = st.snapshot.get(0);                 // lock-free, any thread
//   AlarmListCopy a = st.alarms.copy();               // consistent (mask, rows)
//   DayRecord r; FillRecordSample(st, r);             // recorder
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "history/recording/RecordFormat.h"

struct _tagSTRUCT_SETTINGS;

// The 49 measurement values, indexed by the rows of dll_nMeasureInfo.
// Beside them, the powers and cos φ of entries 34..48 at the resolution the
// power displays show them (the entries themselves are coarser).
class MeasurementSnapshot {
public:
    static constexpr int kSize = kMeasureCount;
    static constexpr int kFirstPower = 34;
    static constexpr int kPowerCount = kSize - kFirstPower;
    int32_t get(int i) const { return m_v[size_t(i)].load(std::memory_order_relaxed); }
    void set(int i, int32_t v) { m_v[size_t(i)].store(v, std::memory_order_relaxed); }
    // Entry 34 + k in VA, W, var or thousandths (cos φ), as block 141 computed it.
    int32_t powerFigure(int k) const { return m_power[size_t(k)].load(std::memory_order_relaxed); }
    void setPowerFigure(int k, int32_t v) { m_power[size_t(k)].store(v, std::memory_order_relaxed); }
    void clear();
    std::array<int32_t, kSize> copy() const;
    std::array<int32_t, kPowerCount> copyPowerFigures() const;

private:
    std::array<std::atomic<int32_t>, kSize> m_v{};
    std::array<std::atomic<int32_t>, kPowerCount> m_power{};
};

// The register blocks of a poll pass (the table is kPollBlocks of PollSchedule.h).
inline constexpr size_t kPollBlockCount = 10;
// Milliseconds of the steady clock, the time base of MonitorState::blockReadAt.
int64_t SteadyMilliseconds();

// One row of the alarm list, as the window shows it.
struct AlarmRow {
    int code = 0;         // alarm number = item data = bit of the mask
    std::string name;     // column 0
    std::string codeText; // column 1
    std::string value;    // column 2
    std::string time;     // column 3, "%H:%M:%S"
};

struct AlarmListCopy {
    uint32_t mask = 0;
    std::vector<AlarmRow> rows; // newest first
};

// The alarm list rows and activeAlarmMask. Changes happen inside edit(), which
// holds the lock, so a reader never sees a mask that disagrees with the rows.
// The mask is also mirrored in an atomic word for lock-free readers.
class AlarmList {
public:
    class Editor {
    public:
        uint32_t mask() const { return m_list.m_mask; }
        const std::vector<AlarmRow> &rows() const { return m_list.m_rows; }
        void insertTop(AlarmRow row); // does not touch the mask
        void removeCode(int code);    // every row of this alarm
        void clear();                 // rows and mask
        void setMaskBit(int code, bool on);
        void setMask(uint32_t mask);

    private:
        friend class AlarmList;
        explicit Editor(AlarmList &l) : m_list(l) {}
        AlarmList &m_list;
    };

    // Runs fn(Editor&) as one step; readers see the state before or after it.
    void edit(const std::function<void(Editor &)> &fn);
    AlarmListCopy copy() const;
    uint32_t mask() const { return m_maskMirror.load(std::memory_order_acquire); }

private:
    mutable std::mutex m_mutex;
    uint32_t m_mask = 0;
    std::vector<AlarmRow> m_rows;
    std::atomic<uint32_t> m_maskMirror{0};
};

// Shared state of one main window's monitoring.
struct MonitorState {
    MeasurementSnapshot snapshot;
    AlarmList alarms; // rows of 1046 and activeAlarmMask

    std::atomic<int32_t> pollingActive{0}; // process-wide: poll worker runs; clear = stop
    std::atomic<int32_t> connected{0};     // window: a device connection is open
    std::atomic<int32_t> linkOk{0};        // last block read succeeded
    std::atomic<int32_t> linkWatchdog{0};  // seconds still tolerated without a good read
    std::atomic<int32_t> firmwareVersion{0};
    std::atomic<float> linkSpeed{0.0f};        // registers per second
    std::atomic<int32_t> activityState{0};     // 0 idle, 1 no answer, 2 answering
    std::atomic<int32_t> connectionSeconds{0}; // connection clock, seconds since connect (mod 24 h)

    // Automatic reconnection (Reconnect.h): set while a lost link is being
    // opened again; the connection stays, its records carry link state 0.
    std::atomic<int32_t> linkDown{0};
    std::atomic<int64_t> nextAttemptMs{0};  // steady clock, ms; 0 while an attempt runs
    std::atomic<int64_t> lastGoodReadMs{0}; // steady clock, ms, of the last block read that succeeded

    // Copies of the settings the poll worker reads on every pass. The window
    // writes them (ApplyMonitorSettings, or directly when field 1048 changes).
    std::atomic<int32_t> deviceAddress{1};
    std::atomic<int32_t> offTemp1{0}, offTemp2{0}, offAnCurrent{0}, offAnVoltage{0};
    // Selections of the power selectors 1154, 1155, 1156 (-1 = none).
    std::array<std::atomic<int32_t>, 3> powerSelection{};

    // When each block of kPollBlocks was last read well in this connection
    // (SteadyMilliseconds); 0 while it has not been. Cleared at each connect.
    std::array<std::atomic<int64_t>, kPollBlockCount> blockReadAt{};

    // The state word (register 240) and the remote control mode (221) as last read.
    std::atomic<uint32_t> stateWord{0};
    std::atomic<int32_t> remoteControl{0};

    // Worker bookkeeping: the run that may still act on the display.
    std::atomic<uint32_t> runGeneration{0};
};

// Copies nDevAddr and the four channel-off flags into the state.
void ApplyMonitorSettings(MonitorState &state, const _tagSTRUCT_SETTINGS &settings);

// Fills link state, alarm mask and the 49 values of a recording sample; the
// time fields are the recorder's. A connection whose link is down records
// link state 0.
void FillRecordSample(const MonitorState &state, DayRecord &record);
