// Button 1166: asks for the report's file name, then reads the alarm journal
// on a worker thread (over the polling link, or a link of its own when nobody
// polls), writes the report and offers to open it. One job at a time. The
// settings, state and device interface must outlive the launcher.
//
//   JournalLauncher journal(this, settings, state, LibraryDeviceIo());
//   connect(button1166, &QPushButton::clicked, [&] { journal.run(); });
#pragma once

#include "DeviceIo.h"
#include "MonitorState.h"
#include "SettingsRecord.h"

#include "WorkerJob.h"

#include <QString>

#include <functional>
#include <string>

class QWidget;

class JournalLauncher {
public:
    // The viewer opens only while mainWindow (when given) exists.
    JournalLauncher(QWidget *mainWindow, _tagSTRUCT_SETTINGS &settings, MonitorState &state, DeviceIo &io);
    // A running job is asked to stop (it shows nothing more), waited for
    // (bounded) and joined.
    ~JournalLauncher();
    void run(); // button 1166

    // The file choice is open or a job runs (alarmJournalBusy).
    bool busy() const { return m_choosing || m_job.busy(); }

    // Tests: the save dialog (returns the path, empty when cancelled) and
    // the viewer launch.
    void setFileChooser(std::function<QString()> chooser) { m_chooser = std::move(chooser); }
    void setViewer(std::function<void(const QString &path)> viewer) { m_viewer = std::move(viewer); }
    // Tests: the job's pause between transactions.
    void setPause(std::function<void(int ms)> pause) { m_pause = std::move(pause); }

private:
    _tagSTRUCT_SETTINGS &m_settings;
    MonitorState &m_state;
    DeviceIo &m_io;
    std::function<QString()> m_chooser;
    std::function<void(const QString &)> m_viewer;
    std::function<void(int)> m_pause;
    bool m_choosing = false;
    WorkerJob m_job;
};

// The save dialog of the report: "event_orni.html" proposed, HTML filter.
QString ChooseJournalFile();
