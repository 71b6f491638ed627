#include "DisplayQueue.h"

#include <utility>

namespace {

constexpr uint32_t bitOf(DisplayKind kind)
{
    return 1u << unsigned(kind);
}

// Ordered operations in one drain are few (alarm rows, a reset); more than
// this only grows the vector once.
constexpr size_t kOrderedReserve = 64;

} // namespace

DisplayQueue::DisplayQueue()
{
    for (Buffer &b : m_buffers) {
        b.entries.reserve(size_t(kSlots) * (size_t(DisplayKind::ChartLevel) + 1));
        b.ordered.resize(kOrderedReserve);
    }
}

bool DisplayQueue::arm()
{
    return !std::exchange(m_armed, true);
}

bool DisplayQueue::armed() const
{
    std::lock_guard lock(m_mutex);
    return m_armed;
}

bool DisplayQueue::push(DisplayKind kind, int control, int a, int b, uint32_t level, std::string_view s)
{
    if (!Coalesces(kind))
        return pushOrdered(kind, control, a, s);
    int index;
    if (kind == DisplayKind::Title)
        index = kTitleSlot;
    else if (control >= kFirstControl && control <= kLastControl)
        index = control - kFirstControl;
    else
        return false;
    // Range and markers of a bar share one place in the order.
    const DisplayKind key = kind == DisplayKind::BarMarkers ? DisplayKind::BarRange : kind;

    std::lock_guard lock(m_mutex);
    Buffer &buf = *m_front;
    Slot &slot = buf.table[size_t(index)];
    if (!(slot.pending & bitOf(key))) {
        slot.pending |= bitOf(key);
        buf.entries.push_back({uint16_t(index), key, uint32_t(buf.orderedCount)});
        if (key == DisplayKind::BarRange)
            slot.barCount = 0;
    }
    switch (kind) {
    case DisplayKind::Text:
    case DisplayKind::Title: slot.text.assign(s); break;
    case DisplayKind::BarPosition: slot.barPosition = a; break;
    case DisplayKind::BarRange:
    case DisplayKind::BarMarkers: {
        // A bar places its markers by the range in effect when they are set,
        // so the two keep their order: new markers take only the range just
        // before them, a later range follows them.
        const RangeOrMarkers op{kind == DisplayKind::BarMarkers, a, b};
        if (slot.barCount > 0 && slot.bar[slot.barCount - 1].markers == op.markers) {
            slot.bar[slot.barCount - 1] = op;
        } else if (slot.barCount > 0 && op.markers) {
            slot.bar[0] = slot.bar[slot.barCount - 1];
            slot.bar[1] = op;
            slot.barCount = 2;
        } else {
            slot.bar[slot.barCount++] = op;
        }
        break;
    }
    case DisplayKind::Indicator: slot.indicator = a; break;
    case DisplayKind::Checked: slot.checked = a; break;
    case DisplayKind::Visible: slot.visible = a; break;
    case DisplayKind::Enabled: slot.enabled = a; break;
    case DisplayKind::Picture: slot.picture = a; break;
    case DisplayKind::ChartLevel: slot.level = level; break;
    default: break;
    }
    return arm();
}

bool DisplayQueue::pushOrdered(DisplayKind kind, int control, int a, std::string_view s, std::string_view s2)
{
    std::lock_guard lock(m_mutex);
    Buffer &buf = *m_front;
    if (buf.orderedCount == buf.ordered.size())
        buf.ordered.resize(buf.ordered.size() * 2);
    Ordered &o = buf.ordered[buf.orderedCount++];
    o.kind = kind;
    o.control = control;
    o.a = a;
    o.s.assign(s);
    o.s2.assign(s2);
    return arm();
}

bool DisplayQueue::takeFront()
{
    std::lock_guard lock(m_mutex);
    if (m_front->empty()) {
        m_armed = false;
        return false;
    }
    std::swap(m_front, m_back);
    return true;
}

void DisplayQueue::clearBack()
{
    Buffer &b = *m_back;
    for (const Entry &e : b.entries)
        b.table[e.slot].pending = 0;
    b.entries.clear();
    b.orderedCount = 0;
}

DisplayUpdate DisplayQueue::valueUpdate(DisplayKind kind, int control, const Slot &slot)
{
    DisplayUpdate u;
    u.kind = kind;
    u.control = control;
    switch (kind) {
    case DisplayKind::Text:
    case DisplayKind::Title: u.s = slot.text; break;
    case DisplayKind::BarPosition: u.a = slot.barPosition; break;
    case DisplayKind::Indicator: u.a = slot.indicator; break;
    case DisplayKind::Checked: u.a = slot.checked; break;
    case DisplayKind::Visible: u.a = slot.visible; break;
    case DisplayKind::Enabled: u.a = slot.enabled; break;
    case DisplayKind::Picture: u.a = slot.picture; break;
    case DisplayKind::ChartLevel: u.level = slot.level; break;
    default: break;
    }
    return u;
}

DisplayUpdate DisplayQueue::orderedUpdate(const Ordered &o)
{
    return DisplayUpdate{o.kind, o.control, o.a, 0, 0, o.s, o.s2};
}
