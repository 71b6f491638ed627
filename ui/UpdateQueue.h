// Updates of the main window's controls waiting for the GUI thread. The poll
// worker can decode thousands of blocks a second; a control only needs its
// latest value, so a value update replaces a pending one for the same control
// and property in place, while list and one-off operations keep their order.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct DisplayOp {
    enum Kind : int {
        // latest value per (kind, control)
        Text, BarPosition, BarRange, BarMarkers, Indicator, Checked, Visible, Enabled, Picture,
        Title, Stale, ToolTip, ChartLevel,
        // ordered
        AlarmInsertTop, AlarmSetText, AlarmDeleteRows, AlarmClear, ChartReset, ChartRunning,
        Focus, Close, LinkRestored
    };
    Kind kind = Text;
    int control = 0;   // control number; item data for alarm operations
    int a = 0, b = 0;  // numbers of the operation
    uint32_t level = 0;
    std::string s, s2;

    bool coalesces() const { return kind <= ChartLevel; }
};

class UpdateQueue {
public:
    // True when the queue was empty before: the caller schedules one drain.
    bool push(DisplayOp op)
    {
        std::lock_guard lock(m_mutex);
        const bool wasEmpty = m_slots.empty();
        if (op.kind == DisplayOp::BarRange || op.kind == DisplayOp::BarMarkers) {
            // A bar places its markers by the range in effect when they are
            // set, so range and marker updates of one bar keep their order:
            // at most "range, markers, range" is ever pending.
            const auto key = std::make_pair(-1, op.control);
            const auto it = m_pending.find(key);
            if (it == m_pending.end()) {
                m_pending.emplace(key, m_slots.size());
                m_slots.push_back({std::move(op)});
                return wasEmpty;
            }
            auto &parts = m_slots[it->second];
            if (parts.back().kind == op.kind)
                parts.back() = std::move(op);
            else if (op.kind == DisplayOp::BarMarkers)
                parts = {parts.back(), std::move(op)};
            else
                parts.push_back(std::move(op));
            return false;
        }
        if (op.coalesces()) {
            const auto key = std::make_pair(int(op.kind), op.control);
            const auto it = m_pending.find(key);
            if (it != m_pending.end()) {
                m_slots[it->second].front() = std::move(op);
                return false;
            }
            m_pending.emplace(key, m_slots.size());
        }
        m_slots.push_back({std::move(op)});
        return wasEmpty;
    }

    std::vector<DisplayOp> takeAll()
    {
        std::vector<std::vector<DisplayOp>> taken;
        {
            std::lock_guard lock(m_mutex);
            m_pending.clear();
            taken = std::exchange(m_slots, {});
        }
        std::vector<DisplayOp> ops;
        ops.reserve(taken.size());
        for (auto &slot : taken)
            for (auto &op : slot)
                ops.push_back(std::move(op));
        return ops;
    }

    bool empty() const
    {
        std::lock_guard lock(m_mutex);
        return m_slots.empty();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::vector<DisplayOp>> m_slots;  // one op, or a bar's range/marker sequence
    std::map<std::pair<int, int>, size_t> m_pending;
};
