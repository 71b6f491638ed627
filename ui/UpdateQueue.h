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
        Title, ChartLevel,
        // ordered
        AlarmInsertTop, AlarmSetText, AlarmDeleteRows, AlarmClear, ChartReset, ChartRunning,
        Focus, Close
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
        const bool wasEmpty = m_ops.empty();
        if (op.coalesces()) {
            const auto key = std::make_pair(int(op.kind), op.control);
            const auto it = m_pending.find(key);
            if (it != m_pending.end()) {
                m_ops[it->second] = std::move(op);
                return false;
            }
            m_pending.emplace(key, m_ops.size());
        }
        m_ops.push_back(std::move(op));
        return wasEmpty;
    }

    std::vector<DisplayOp> takeAll()
    {
        std::lock_guard lock(m_mutex);
        m_pending.clear();
        return std::exchange(m_ops, {});
    }

    bool empty() const
    {
        std::lock_guard lock(m_mutex);
        return m_ops.empty();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<DisplayOp> m_ops;
    std::map<std::pair<int, int>, size_t> m_pending;
};
