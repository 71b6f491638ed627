#include "DisplaySink.h"

#include <algorithm>

void RecordingSink::record(Call c)
{
    m_calls.push_back(std::move(c));
}

int RecordingSink::lookup(const std::map<int, int> &m, int key, int fallback)
{
    auto it = m.find(key);
    return it == m.end() ? fallback : it->second;
}

void RecordingSink::setText(int control, const std::string &utf8)
{
    std::lock_guard lock(m_mutex);
    m_texts[control] = utf8;
    record({"text", control, 0, 0, utf8, {}});
}

void RecordingSink::setBarPosition(int control, int position)
{
    std::lock_guard lock(m_mutex);
    m_barPos[control] = position;
    record({"barPos", control, position, 0, {}, {}});
}

void RecordingSink::setBarRange(int control, int lower, int upper)
{
    std::lock_guard lock(m_mutex);
    m_barRange[control] = {lower, upper};
    record({"barRange", control, lower, upper, {}, {}});
}

void RecordingSink::setBarMarkers(int control, int high, int low)
{
    std::lock_guard lock(m_mutex);
    m_barMarkers[control] = {high, low};
    record({"barMarkers", control, high, low, {}, {}});
}

void RecordingSink::setIndicator(int control, bool on)
{
    std::lock_guard lock(m_mutex);
    m_leds[control] = on ? 1 : 0;
    record({"led", control, on ? 1 : 0, 0, {}, {}});
}

void RecordingSink::setChecked(int control, bool checked)
{
    std::lock_guard lock(m_mutex);
    m_checked[control] = checked ? 1 : 0;
    record({"checked", control, checked ? 1 : 0, 0, {}, {}});
}

void RecordingSink::setVisible(int control, bool visible)
{
    std::lock_guard lock(m_mutex);
    m_visible[control] = visible ? 1 : 0;
    record({"visible", control, visible ? 1 : 0, 0, {}, {}});
}

void RecordingSink::setEnabled(int control, bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_enabled[control] = enabled ? 1 : 0;
    record({"enabled", control, enabled ? 1 : 0, 0, {}, {}});
}

void RecordingSink::setPicture(int control, int pictureId)
{
    std::lock_guard lock(m_mutex);
    m_pictures[control] = pictureId;
    record({"picture", control, pictureId, 0, {}, {}});
}

void RecordingSink::setWindowTitle(const std::string &utf8)
{
    std::lock_guard lock(m_mutex);
    m_title = utf8;
    record({"title", 0, 0, 0, utf8, {}});
}

void RecordingSink::setChartLevel(int control, uint32_t level)
{
    std::lock_guard lock(m_mutex);
    m_chartLevel[control] = level;
    record({"chartLevel", control, int(level), 0, {}, {}});
}

void RecordingSink::alarmInsertTop(int itemData, const std::string &name, const std::string &code)
{
    std::lock_guard lock(m_mutex);
    AlarmRowView row;
    row.itemData = itemData;
    row.columns[0] = name;
    row.columns[1] = code;
    m_rows.insert(m_rows.begin(), row);
    record({"alarmInsert", itemData, 0, 0, name, code});
}

void RecordingSink::alarmSetText(int itemData, int column, const std::string &utf8)
{
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_rows.begin(), m_rows.end(),
                           [itemData](const AlarmRowView &r) { return r.itemData == itemData; });
    if (it != m_rows.end() && column >= 0 && column < 4)
        it->columns[column] = utf8;
    record({"alarmText", itemData, column, 0, utf8, {}});
}

void RecordingSink::alarmDeleteRows(int itemData)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_rows, [itemData](const AlarmRowView &r) { return r.itemData == itemData; });
    record({"alarmDelete", itemData, 0, 0, {}, {}});
}

void RecordingSink::alarmClear()
{
    std::lock_guard lock(m_mutex);
    m_rows.clear();
    record({"alarmClear", 0, 0, 0, {}, {}});
}

void RecordingSink::resetChart(int control)
{
    std::lock_guard lock(m_mutex);
    m_chartLevel[control] = 0;
    record({"chartReset", control, 0, 0, {}, {}});
}

void RecordingSink::setChartRunning(int control, bool running)
{
    std::lock_guard lock(m_mutex);
    record({"chartRunning", control, running ? 1 : 0, 0, {}, {}});
}

void RecordingSink::setFocus(int control)
{
    std::lock_guard lock(m_mutex);
    record({"focus", control, 0, 0, {}, {}});
}

void RecordingSink::closeMainWindow()
{
    std::lock_guard lock(m_mutex);
    record({"close", 0, 0, 0, {}, {}});
}

MsgResult RecordingSink::messageBox(const MessageBoxRequest &request)
{
    std::lock_guard lock(m_mutex);
    m_boxes.push_back(request);
    record({"messageBox", 0, int(request.icon), int(request.buttons), request.text, request.caption});
    if (!m_answers.empty()) {
        MsgResult a = m_answers.front();
        m_answers.erase(m_answers.begin());
        return a;
    }
    return m_defaultAnswer;
}

bool RecordingSink::askPassword(int askBit)
{
    std::lock_guard lock(m_mutex);
    record({"password", askBit, m_passwordOk ? 1 : 0, 0, {}, {}});
    return m_passwordOk;
}

void RecordingSink::setValuesStale(bool stale)
{
    std::lock_guard lock(m_mutex);
    m_stale = stale ? 1 : 0;
    record({"stale", 0, m_stale, 0, {}, {}});
}

void RecordingSink::setToolTip(int control, const std::string &utf8)
{
    std::lock_guard lock(m_mutex);
    m_tips[control] = utf8;
    record({"tip", control, 0, 0, utf8, {}});
}

void RecordingSink::linkLost(const LinkOutage &outage)
{
    std::lock_guard lock(m_mutex);
    m_losses.push_back(outage);
    record({"lost", 0, int(outage.cause), 0, {}, {}});
}

void RecordingSink::linkEvent(const std::string &utf8)
{
    std::lock_guard lock(m_mutex);
    m_linkEvents.push_back(utf8);
    record({"linkEvent", 0, 0, 0, utf8, {}});
}

void RecordingSink::linkRestored(const LinkOutage &outage)
{
    std::lock_guard lock(m_mutex);
    m_restorations.push_back(outage);
    record({"restored", 0, outage.firmwareBefore, outage.firmwareAfter, {}, {}});
}

void RecordingSink::queueAnswer(MsgResult answer)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back(answer);
}

void RecordingSink::setDefaultAnswer(MsgResult answer)
{
    std::lock_guard lock(m_mutex);
    m_defaultAnswer = answer;
}

void RecordingSink::setPasswordAnswer(bool ok)
{
    std::lock_guard lock(m_mutex);
    m_passwordOk = ok;
}

std::vector<RecordingSink::Call> RecordingSink::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<MessageBoxRequest> RecordingSink::messageBoxes() const
{
    std::lock_guard lock(m_mutex);
    return m_boxes;
}

std::map<int, std::string> RecordingSink::lastTexts() const
{
    std::lock_guard lock(m_mutex);
    return m_texts;
}

std::string RecordingSink::lastText(int control) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_texts.find(control);
    return it == m_texts.end() ? std::string() : it->second;
}

bool RecordingSink::hasText(int control) const
{
    std::lock_guard lock(m_mutex);
    return m_texts.count(control) != 0;
}

int RecordingSink::barPosition(int control, int fallback) const
{
    std::lock_guard lock(m_mutex);
    return lookup(m_barPos, control, fallback);
}

std::pair<int, int> RecordingSink::barRange(int control) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_barRange.find(control);
    return it == m_barRange.end() ? std::pair{-1, -1} : it->second;
}

std::pair<int, int> RecordingSink::barMarkers(int control) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_barMarkers.find(control);
    return it == m_barMarkers.end() ? std::pair{-1, -1} : it->second;
}

int RecordingSink::indicator(int control) const
{
    std::lock_guard lock(m_mutex);
    return lookup(m_leds, control, -1);
}

int RecordingSink::checked(int control) const
{
    std::lock_guard lock(m_mutex);
    return lookup(m_checked, control, -1);
}

int RecordingSink::visible(int control) const
{
    std::lock_guard lock(m_mutex);
    return lookup(m_visible, control, -1);
}

int RecordingSink::enabled(int control) const
{
    std::lock_guard lock(m_mutex);
    return lookup(m_enabled, control, -1);
}

int RecordingSink::picture(int control) const
{
    std::lock_guard lock(m_mutex);
    return lookup(m_pictures, control, -1);
}

std::string RecordingSink::windowTitle() const
{
    std::lock_guard lock(m_mutex);
    return m_title;
}

int64_t RecordingSink::chartLevel(int control) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_chartLevel.find(control);
    return it == m_chartLevel.end() ? -1 : it->second;
}

int RecordingSink::stale() const
{
    std::lock_guard lock(m_mutex);
    return m_stale;
}

std::string RecordingSink::toolTip(int control) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_tips.find(control);
    return it == m_tips.end() ? std::string() : it->second;
}

std::vector<std::string> RecordingSink::linkEvents() const
{
    std::lock_guard lock(m_mutex);
    return m_linkEvents;
}

std::vector<LinkOutage> RecordingSink::losses() const
{
    std::lock_guard lock(m_mutex);
    return m_losses;
}

std::vector<LinkOutage> RecordingSink::restorations() const
{
    std::lock_guard lock(m_mutex);
    return m_restorations;
}

std::vector<RecordingSink::AlarmRowView> RecordingSink::alarmRows() const
{
    std::lock_guard lock(m_mutex);
    return m_rows;
}

void RecordingSink::clear()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
    m_boxes.clear();
    m_texts.clear();
    m_barPos.clear();
    m_leds.clear();
    m_checked.clear();
    m_visible.clear();
    m_enabled.clear();
    m_pictures.clear();
    m_barRange.clear();
    m_barMarkers.clear();
    m_chartLevel.clear();
    m_title.clear();
    m_stale = -1;
    m_tips.clear();
    m_linkEvents.clear();
    m_losses.clear();
    m_restorations.clear();
    m_rows.clear();
}
