#include "MonitorState.h"

#include "SettingsRecord.h"

#include <chrono>

void MeasurementSnapshot::clear()
{
    for (auto &v : m_v)
        v.store(0, std::memory_order_relaxed);
    for (auto &v : m_power)
        v.store(0, std::memory_order_relaxed);
}

std::array<int32_t, MeasurementSnapshot::kPowerCount> MeasurementSnapshot::copyPowerFigures() const
{
    std::array<int32_t, kPowerCount> out{};
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = m_power[i].load(std::memory_order_relaxed);
    return out;
}

int64_t SteadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::array<int32_t, MeasurementSnapshot::kSize> MeasurementSnapshot::copy() const
{
    std::array<int32_t, kSize> out{};
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = m_v[i].load(std::memory_order_relaxed);
    return out;
}

void AlarmList::Editor::insertTop(AlarmRow row)
{
    m_list.m_rows.insert(m_list.m_rows.begin(), std::move(row));
}

void AlarmList::Editor::removeCode(int code)
{
    std::erase_if(m_list.m_rows, [code](const AlarmRow &r) { return r.code == code; });
}

void AlarmList::Editor::clear()
{
    m_list.m_rows.clear();
    m_list.m_mask = 0;
}

void AlarmList::Editor::setMaskBit(int code, bool on)
{
    const uint32_t bit = uint32_t(1) << (code & 31);
    m_list.m_mask = on ? (m_list.m_mask | bit) : (m_list.m_mask & ~bit);
}

void AlarmList::Editor::setMask(uint32_t mask)
{
    m_list.m_mask = mask;
}

void AlarmList::edit(const std::function<void(Editor &)> &fn)
{
    std::lock_guard lock(m_mutex);
    Editor e(*this);
    fn(e);
    m_maskMirror.store(m_mask, std::memory_order_release);
}

AlarmListCopy AlarmList::copy() const
{
    std::lock_guard lock(m_mutex);
    return AlarmListCopy{m_mask, m_rows};
}

void ApplyMonitorSettings(MonitorState &state, const _tagSTRUCT_SETTINGS &s)
{
    state.deviceAddress.store(s.nDevAddr);
    state.offTemp1.store(s.bOffTemp1);
    state.offTemp2.store(s.bOffTemp2);
    state.offAnCurrent.store(s.bOffAnCurrent);
    state.offAnVoltage.store(s.bOffAnVoltage);
}

void FillRecordSample(const MonitorState &state, DayRecord &record)
{
    record.linkState = state.linkDown.load() ? 0 : uint8_t(state.connected.load() & 0xFF);
    record.alarmMask = state.alarms.mask();
    const auto values = state.snapshot.copy();
    for (int i = 0; i < kMeasureCount; ++i)
        record.values[i] = values[size_t(i)];
}
