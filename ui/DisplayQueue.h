// Updates of the main window's controls waiting for the GUI thread.
//
// The poll worker can decode thousands of blocks a second, and an eye needs
// some 25 pictures a second: a control only needs its latest value, so a
// value update replaces a pending one for the same control and property
// where it stands, while list and one-off operations keep their order. The
// GUI thread takes everything at a bounded rate.
//
// Steady state allocates nothing: the latest values live in a fixed table
// with a flag per control and property, texts are copied into strings that
// keep their capacity, and the ordered operations go into a vector that is
// reused. Two such tables take turns: the worker fills one while the GUI
// thread applies the other, so nobody waits on the painting.
//
//   worker:      if (queue.setText(ctl::kStatusText, "Подключен")) wake the GUI thread;
//   GUI thread:  if (!queue.drain([&](const DisplayUpdate &u) { ... })) stop draining;
//
// A push returns true when the queue was idle: the caller schedules a drain.
// A drain that finds nothing makes the queue idle again, so that the next
// push asks for a drain of its own.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// clang-format off
enum class DisplayKind : uint8_t {
    // latest value per control and kind
    Text, BarPosition, BarRange, BarMarkers, Indicator, Checked, Visible, Enabled, Picture, Title, ChartLevel,
    // ordered
    AlarmInsertTop, AlarmSetText, AlarmDeleteRows, AlarmClear, ChartReset, ChartRunning, Focus, Close,
    // ordered, rare: the link lost and back (Stale: a; ToolTip: control, s;
    // LinkRestored: a the firmware before, control the firmware after)
    Stale, ToolTip, LinkRestored
};
// clang-format on

inline bool Coalesces(DisplayKind kind)
{
    return kind <= DisplayKind::ChartLevel;
}

// One update handed to the GUI thread. The texts stay valid during the call only.
struct DisplayUpdate {
    DisplayKind kind = DisplayKind::Text;
    int control = 0;  // control number; item data for alarm operations; 0 for the title
    int a = 0, b = 0; // numbers of the operation
    uint32_t level = 0;
    std::string_view s, s2;
};

class DisplayQueue {
public:
    // Value updates address the form's controls by number.
    static constexpr int kFirstControl = 1000;
    static constexpr int kLastControl = 1199;

    DisplayQueue();
    DisplayQueue(const DisplayQueue &) = delete;
    DisplayQueue &operator=(const DisplayQueue &) = delete;

    // Value updates (Text, Title: s; ChartLevel: level; the others: a, b).
    // A control outside the form is ignored.
    bool push(DisplayKind kind, int control, int a = 0, int b = 0, uint32_t level = 0, std::string_view s = {});
    // Ordered operations.
    bool pushOrdered(DisplayKind kind, int control, int a = 0, std::string_view s = {}, std::string_view s2 = {});

    // GUI thread: hands every pending update to apply(const DisplayUpdate &),
    // in order, outside the lock. False when nothing was pending; the queue is
    // then idle. A drain started from inside apply (the close procedure run by
    // a Close update drains too) is deferred to the end of the running one.
    template <typename Apply>
    bool drain(Apply &&apply)
    {
        if (m_applying) {
            m_drainAgain = true;
            return false;
        }
        bool any = false;
        do {
            m_drainAgain = false;
            if (!takeFront())
                break;
            any = true;
            m_applying = true;
            replay(apply);
            m_applying = false;
            clearBack();
        } while (m_drainAgain);
        return any;
    }

    // True while a drain has been asked for and not yet found the queue empty.
    bool armed() const;

private:
    static constexpr int kSlots = kLastControl - kFirstControl + 2; // the title last
    static constexpr int kTitleSlot = kSlots - 1;

    // A bar's range and marker updates in call order: at most "range, markers, range".
    struct RangeOrMarkers {
        bool markers = false;
        int a = 0, b = 0;
    };
    struct Slot {
        uint32_t pending = 0; // a bit per value kind
        std::string text;
        int barPosition = 0, indicator = 0, checked = 0, visible = 0, enabled = 0, picture = 0;
        uint32_t level = 0;
        std::array<RangeOrMarkers, 3> bar{};
        uint8_t barCount = 0;
    };
    // A pending value in the order of its first push; `before` ordered
    // operations were pushed ahead of it.
    struct Entry {
        uint16_t slot;
        DisplayKind kind;
        uint32_t before;
    };
    struct Ordered {
        DisplayKind kind = DisplayKind::AlarmClear;
        int control = 0, a = 0;
        std::string s, s2;
    };
    struct Buffer {
        std::array<Slot, kSlots> table;
        std::vector<Entry> entries;
        std::vector<Ordered> ordered; // reused: only the first orderedCount are pending
        size_t orderedCount = 0;
        bool empty() const { return entries.empty() && orderedCount == 0; }
    };

    bool arm(); // under the lock: true when the queue was idle
    bool takeFront();
    void clearBack();

    template <typename Apply>
    void replay(Apply &apply)
    {
        const Buffer &b = *m_back;
        size_t o = 0;
        for (const Entry &e : b.entries) {
            for (; o < b.orderedCount && o < e.before; ++o)
                apply(orderedUpdate(b.ordered[o]));
            const Slot &slot = b.table[e.slot];
            const int control = e.slot == kTitleSlot ? 0 : kFirstControl + e.slot;
            if (e.kind == DisplayKind::BarRange) {
                for (uint8_t i = 0; i < slot.barCount; ++i) {
                    const RangeOrMarkers &rm = slot.bar[i];
                    apply(DisplayUpdate{
                        rm.markers ? DisplayKind::BarMarkers : DisplayKind::BarRange, control, rm.a, rm.b, 0, {}, {}});
                }
                continue;
            }
            apply(valueUpdate(e.kind, control, slot));
        }
        for (; o < b.orderedCount; ++o)
            apply(orderedUpdate(b.ordered[o]));
    }

    static DisplayUpdate valueUpdate(DisplayKind kind, int control, const Slot &slot);
    static DisplayUpdate orderedUpdate(const Ordered &o);

    mutable std::mutex m_mutex;
    Buffer m_buffers[2];
    Buffer *m_front = &m_buffers[0]; // filled under the lock
    Buffer *m_back = &m_buffers[1];  // applied by the GUI thread
    bool m_armed = false;
    bool m_applying = false;   // GUI thread only
    bool m_drainAgain = false; // GUI thread only
};
