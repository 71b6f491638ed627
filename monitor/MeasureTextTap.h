// A display sink in front of another: passes every call on, and keeps the
// latest text of each control so that a reading can carry what the panel
// shows for each measurement, whatever sink the monitor was given.
#pragma once

#include "DisplaySink.h"

#include <map>
#include <mutex>
#include <string>

class MeasureTextTap : public DisplaySink {
public:
    explicit MeasureTextTap(DisplaySink &inner) : m_inner(inner) {}

    std::map<int, std::string> texts() const
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

    void setText(int control, const std::string &utf8) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_texts[control] = utf8;
        }
        m_inner.setText(control, utf8);
    }
    void setBarPosition(int c, int p) override { m_inner.setBarPosition(c, p); }
    void setBarRange(int c, int lo, int hi) override { m_inner.setBarRange(c, lo, hi); }
    void setBarMarkers(int c, int hi, int lo) override { m_inner.setBarMarkers(c, hi, lo); }
    void setIndicator(int c, bool on) override { m_inner.setIndicator(c, on); }
    void setChecked(int c, bool on) override { m_inner.setChecked(c, on); }
    void setVisible(int c, bool on) override { m_inner.setVisible(c, on); }
    void setEnabled(int c, bool on) override { m_inner.setEnabled(c, on); }
    void setPicture(int c, int id) override { m_inner.setPicture(c, id); }
    void setWindowTitle(const std::string &t) override { m_inner.setWindowTitle(t); }
    void setChartLevel(int c, uint32_t level) override { m_inner.setChartLevel(c, level); }
    void alarmInsertTop(int d, const std::string &name, const std::string &code) override
    {
        m_inner.alarmInsertTop(d, name, code);
    }
    void alarmSetText(int d, int column, const std::string &t) override { m_inner.alarmSetText(d, column, t); }
    void alarmDeleteRows(int d) override { m_inner.alarmDeleteRows(d); }
    void alarmClear() override { m_inner.alarmClear(); }
    void resetChart(int c) override { m_inner.resetChart(c); }
    void setChartRunning(int c, bool running) override { m_inner.setChartRunning(c, running); }
    void setFocus(int c) override { m_inner.setFocus(c); }
    void closeMainWindow() override { m_inner.closeMainWindow(); }
    void setValuesStale(bool stale) override { m_inner.setValuesStale(stale); }
    void setToolTip(int c, const std::string &t) override { m_inner.setToolTip(c, t); }
    void linkLost(const LinkOutage &o) override { m_inner.linkLost(o); }
    void linkEvent(const std::string &t) override { m_inner.linkEvent(t); }
    void linkRestored(const LinkOutage &o) override { m_inner.linkRestored(o); }
    MsgResult messageBox(const MessageBoxRequest &r) override { return m_inner.messageBox(r); }
    bool askPassword(int bit) override { return m_inner.askPassword(bit); }
    void serviceWhileWaiting() override { m_inner.serviceWhileWaiting(); }

private:
    DisplaySink &m_inner;
    mutable std::mutex m_mutex;
    std::map<int, std::string> m_texts;
};
