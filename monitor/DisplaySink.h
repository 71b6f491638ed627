// DisplaySink: the only way the monitoring core talks to the main window.
//
// Every control update and every user message of the connect command, the poll
// worker and the link watchdog goes through this interface, addressed by the
// control numbers of the main window's form (see namespace ctl below).
//
// Calls come from the window thread AND from the poll worker. The window's
// implementation is expected to coalesce:
//   - value calls (setText, setBar*, setIndicator, setChecked, setVisible,
//     setEnabled, setPicture, setWindowTitle, setChartLevel) are "latest value
//     per control": a later call for the same control and property replaces an
//     earlier one that has not been drawn yet;
//     except that setBarRange and setBarMarkers of one bar keep their call order
//     (a bar computes its marker pixels with the range in effect when the
//     markers are set, and does not recompute them at a later range change);
//   - alarm-list calls (alarm*) and one-off actions (resetChart,
//     setChartRunning, setFocus, closeMainWindow) are applied in call order;
//   - messageBox and askPassword block the caller until the user answers; a
//     box comes up over everything asked before it.
// The window may show the updates at a bounded rate (MainWindowSink: at most
// every 40 ms while they keep coming), so the worker never waits for painting.
// All non-blocking calls must return promptly (queue and go): the worker calls
// them while it holds the alarm-list lock and its decoding lock.
//
//   class MainWindowSink : public DisplaySink { ... };  // GUI thread drains a queue
//   RecordingSink rec;                                  // tests and the CLI
//   rec.setText(ctl::kPhaseCurrent1, "12.50 А");
//   rec.lastText(ctl::kPhaseCurrent1) == "12.50 А"
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Control numbers of the main window's form.
namespace ctl {
// Labels (texts)
inline constexpr int kPhaseCurrent1 = 1061, kPhaseCurrent2 = 1062, kPhaseCurrent3 = 1063;
inline constexpr int kZeroSeqCurrent = 1064;
inline constexpr int kAvgCurrent1 = 1065, kAvgCurrent2 = 1066, kAvgCurrent3 = 1067;
inline constexpr int kAvgTime = 1068;
inline constexpr int kMaxAvgCurrent1 = 1069, kMaxAvgCurrent2 = 1070, kMaxAvgCurrent3 = 1071;
inline constexpr int kStartCurrent = 1072, kOverloadCurrent = 1073, kNegSeqCurrent = 1074;
inline constexpr int kLineVoltageAB = 1075, kLineVoltageBC = 1076, kLineVoltageCA = 1077;
inline constexpr int kZeroSeqVoltage = 1078;
inline constexpr int kConnectionClock = 1079, kBaudText = 1080, kStatusText = 1081;
inline constexpr int kPhaseVoltage1 = 1083, kPhaseVoltage2 = 1084, kPhaseVoltage3 = 1085;
inline constexpr int kPosSeqVoltage = 1086, kNegSeqVoltage = 1087;
inline constexpr int kTimeToRestart = 1088, kStartTime = 1089, kTimeToOverloadTrip = 1090;
inline constexpr int kWaitAfterOverload = 1091;
inline constexpr int kTemperature1 = 1092, kTemperature2 = 1093;
inline constexpr int kAnalogCurrent = 1094, kAnalogVoltage = 1095, kFrequency = 1096;
inline constexpr int kInsulation = 1097, kHeatingText = 1101;
inline constexpr int kPowerText1 = 1157, kPowerText2 = 1158, kPowerText3 = 1159;
// Bars (position, range, markers)
inline constexpr int kBarCurrent1 = 1035, kBarCurrent2 = 1036, kBarCurrent3 = 1037;
inline constexpr int kBarZeroSeqCurrent = 1038, kBarNegSeqCurrent = 1039;
inline constexpr int kBarLineAB = 1040, kBarLineBC = 1041, kBarLineCA = 1042;
inline constexpr int kBarNegSeqVoltage = 1043;
inline constexpr int kBarPhaseVoltage1 = 1044, kBarPhaseVoltage2 = 1052, kBarPhaseVoltage3 = 1053;
inline constexpr int kBarTimeToRestart = 1045;
// Indicators (on/off)
inline constexpr int kLedRmkup = 1056, kLedMotorRelay = 1057, kLedFunctionRelay = 1058;
inline constexpr int kLedAlarm = 1059, kLedAutoRestart = 1152, kLedRemote = 1153;
inline constexpr int kLedExternalInput = 1160;
// Radio buttons (display only)
inline constexpr int kRadioSignalRelay = 1016, kRadioTimeRelay = 1017, kRadioStarDelta = 1047;
// Buttons and pictures
inline constexpr int kButtonSettings = 1000, kButtonConnect = 1051;
inline constexpr int kButtonStart = 1104, kButtonReset = 1105, kButtonStop = 1163;
inline constexpr int kButtonJournal = 1166, kMotorPicture = 1165;
inline constexpr int kActivityPicture = 1082;
// Other
inline constexpr int kAlarmList = 1046, kHeatingChart = 1100;
inline constexpr int kPowerSelector1 = 1154, kPowerSelector2 = 1155, kPowerSelector3 = 1156;
// The window's own, which the core leaves alone (every number of the form is named here once)
inline constexpr int kButtonParameters = 1001, kAddressField = 1048, kButtonExit = 1049, kButtonAbout = 1050;
inline constexpr int kClockText = 1060, kButtonHistory = 1117, kClockPicture = 1123;
// Not on the original form, numbered above it: the link-state group (its tip
// tells the last outage) and, while a lost link is tried again, the lines
// under it: when the next attempt comes and how old the values on screen are.
inline constexpr int kLinkStateGroup = 1198, kOutageText = 1199;
} // namespace ctl

// Pictures of the activity control 1082.
namespace pic {
inline constexpr int kIdle = 138, kAnswering = 137, kNoAnswer = 139;
} // namespace pic

// Columns of the alarm list 1046.
enum AlarmColumn : int { kColName = 0, kColCode = 1, kColValue = 2, kColTime = 3 };

#include "app/MessageKinds.h"
#include "Reconnect.h"

class DisplaySink {
public:
    virtual ~DisplaySink() = default;

    // --- latest value per control -------------------------------------------------
    virtual void setText(int control, const std::string &utf8) = 0;
    virtual void setBarPosition(int control, int position) = 0;
    virtual void setBarRange(int control, int lower, int upper) = 0;
    virtual void setBarMarkers(int control, int high, int low) = 0; // 0 = no marker
    virtual void setIndicator(int control, bool on) = 0;
    virtual void setChecked(int control, bool checked) = 0; // radio/check buttons
    virtual void setVisible(int control, bool visible) = 0;
    virtual void setEnabled(int control, bool enabled) = 0;
    virtual void setPicture(int control, int pictureId) = 0; // 1082: pic::*
    virtual void setWindowTitle(const std::string &utf8) = 0;
    // The heating chart takes the raw 32-bit heating word as its new level.
    virtual void setChartLevel(int control, uint32_t level) = 0;

    // --- ordered operations -------------------------------------------------------
    // Alarm list 1046. Rows are addressed by their item data (the alarm number);
    // alarmSetText changes the topmost row with that item data.
    virtual void alarmInsertTop(int itemData, const std::string &name, const std::string &code) = 0;
    virtual void alarmSetText(int itemData, int column, const std::string &utf8) = 0;
    virtual void alarmDeleteRows(int itemData) = 0; // every row with this item data
    virtual void alarmClear() = 0;
    virtual void resetChart(int control) = 0;                    // empty the scrolling trace
    virtual void setChartRunning(int control, bool running) = 0; // its 300 ms timer
    virtual void setFocus(int control) = 0;
    // Run the window's close procedure without its question (the program ends).
    virtual void closeMainWindow() = 0;

    // --- automatic reconnection (defaults do nothing) ------------------------------
    // Latest value: the measured values on screen are kept but not live.
    virtual void setValuesStale(bool /*stale*/) {}
    // Latest value per control: its tool tip.
    virtual void setToolTip(int /*control*/, const std::string & /*utf8*/) {}
    // Ordered: the link was found lost and is tried again (`outage` so far).
    virtual void linkLost(const LinkOutage & /*outage*/) {}
    // Ordered: one line of the link's story (an attempt that failed and why,
    // back again after how long) for a log.
    virtual void linkEvent(const std::string & /*utf8*/) {}
    // Ordered: the link is back after `outage` (its length and firmware).
    virtual void linkRestored(const LinkOutage & /*outage*/) {}

    // --- blocking -------------------------------------------------------------------
    // Shows a modal box and returns the button pressed (None when it could not be
    // shown, e.g. the window is gone). From a worker thread it blocks until answered.
    virtual MsgResult messageBox(const MessageBoxRequest &request) = 0;
    // The password prompt guarding an action (askBit: the action's flag). True: go on.
    virtual bool askPassword(int askBit) = 0;
    // Called repeatedly by a window-thread caller that waits for the poll worker
    // (bounded): the window answers here any blocking request the worker has
    // pending, so that such a wait never deadlocks.
    virtual void serviceWhileWaiting() {}
};

// Shows nothing and answers no box: the base of a sink that keeps only part
// of what it is told, overriding just that part.
class NullDisplaySink : public DisplaySink {
public:
    void setText(int, const std::string &) override {}
    void setBarPosition(int, int) override {}
    void setBarRange(int, int, int) override {}
    void setBarMarkers(int, int, int) override {}
    void setIndicator(int, bool) override {}
    void setChecked(int, bool) override {}
    void setVisible(int, bool) override {}
    void setEnabled(int, bool) override {}
    void setPicture(int, int) override {}
    void setWindowTitle(const std::string &) override {}
    void setChartLevel(int, uint32_t) override {}
    void alarmInsertTop(int, const std::string &, const std::string &) override {}
    void alarmSetText(int, int, const std::string &) override {}
    void alarmDeleteRows(int) override {}
    void alarmClear() override {}
    void resetChart(int) override {}
    void setChartRunning(int, bool) override {}
    void setFocus(int) override {}
    void closeMainWindow() override {}
    MsgResult messageBox(const MessageBoxRequest &) override { return MsgResult::None; }
    bool askPassword(int) override { return false; }
};

// Test double and CLI sink: records every call in order and keeps the latest
// state per control. Thread-safe. messageBox answers from a script (FIFO), else
// with `defaultAnswer`; askPassword answers `passwordAnswer`.
class RecordingSink : public DisplaySink {
public:
    struct Call {
        std::string op;   // "text", "barPos", "barRange", "barMarkers", "led", "checked", "visible",
                          // "enabled", "picture", "title", "chartLevel", "alarmInsert", "alarmText",
                          // "alarmDelete", "alarmClear", "chartReset", "chartRunning", "focus",
                          // "close", "messageBox", "password", "stale", "tip", "lost", "linkEvent",
                          // "restored"
        int control = 0;  // control number, or item data for alarm operations
        int a = 0, b = 0; // numbers of the call (position; lower/upper; high/low; on; column...)
        std::string s;    // text of the call (message box: its text)
        std::string s2;   // second text (alarm code; message box caption)
    };
    struct AlarmRowView {
        int itemData = 0;
        std::string columns[4];
    };

    void setText(int control, const std::string &utf8) override;
    void setBarPosition(int control, int position) override;
    void setBarRange(int control, int lower, int upper) override;
    void setBarMarkers(int control, int high, int low) override;
    void setIndicator(int control, bool on) override;
    void setChecked(int control, bool checked) override;
    void setVisible(int control, bool visible) override;
    void setEnabled(int control, bool enabled) override;
    void setPicture(int control, int pictureId) override;
    void setWindowTitle(const std::string &utf8) override;
    void setChartLevel(int control, uint32_t level) override;
    void alarmInsertTop(int itemData, const std::string &name, const std::string &code) override;
    void alarmSetText(int itemData, int column, const std::string &utf8) override;
    void alarmDeleteRows(int itemData) override;
    void alarmClear() override;
    void resetChart(int control) override;
    void setChartRunning(int control, bool running) override;
    void setFocus(int control) override;
    void closeMainWindow() override;
    MsgResult messageBox(const MessageBoxRequest &request) override;
    bool askPassword(int askBit) override;
    void setValuesStale(bool stale) override;
    void setToolTip(int control, const std::string &utf8) override;
    void linkLost(const LinkOutage &outage) override;
    void linkEvent(const std::string &utf8) override;
    void linkRestored(const LinkOutage &outage) override;

    // Script and answers.
    void queueAnswer(MsgResult answer);
    void setDefaultAnswer(MsgResult answer);
    void setPasswordAnswer(bool ok);

    // Read-outs (copies, safe from any thread).
    std::vector<Call> calls() const;
    std::vector<MessageBoxRequest> messageBoxes() const;
    std::map<int, std::string> lastTexts() const;
    std::string lastText(int control) const; // "" when never set
    bool hasText(int control) const;
    int barPosition(int control, int fallback = -1) const;
    std::pair<int, int> barRange(int control) const;   // {-1,-1} when never set
    std::pair<int, int> barMarkers(int control) const; // {-1,-1} when never set
    int indicator(int control) const;                  // -1 never set, else 0/1
    int checked(int control) const;
    int visible(int control) const;
    int enabled(int control) const;
    int picture(int control) const;
    std::string windowTitle() const;
    int64_t chartLevel(int control) const; // -1 when never set
    int stale() const;                     // -1 never set, else 0/1
    std::string toolTip(int control) const;
    std::vector<std::string> linkEvents() const;
    std::vector<LinkOutage> losses() const;
    std::vector<LinkOutage> restorations() const;
    std::vector<AlarmRowView> alarmRows() const; // top (newest) first
    void clear();                                // forget calls and state

private:
    void record(Call c);
    static int lookup(const std::map<int, int> &m, int key, int fallback);

    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::vector<MessageBoxRequest> m_boxes;
    std::map<int, std::string> m_texts;
    std::map<int, int> m_barPos, m_leds, m_checked, m_visible, m_enabled, m_pictures;
    std::map<int, std::pair<int, int>> m_barRange, m_barMarkers;
    std::map<int, int64_t> m_chartLevel;
    std::string m_title;
    int m_stale = -1;
    std::map<int, std::string> m_tips;
    std::vector<std::string> m_linkEvents;
    std::vector<LinkOutage> m_losses;
    std::vector<LinkOutage> m_restorations;
    std::vector<AlarmRowView> m_rows;
    std::vector<MsgResult> m_answers;
    MsgResult m_defaultAnswer = MsgResult::Ok;
    bool m_passwordOk = true;
};
