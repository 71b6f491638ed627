// Button 1166: asks for the report's file name, then reads the alarm journal
// on a worker thread (over the polling link, or a link of its own when nobody
// polls), writes the report and offers to open it. One job at a time.
//
//   JournalLauncher journal(this, settings, state, LibraryDeviceIo());
//   connect(button1166, &QPushButton::clicked, [&] { journal.run(); });
#pragma once

#include "DeviceIo.h"
#include "MonitorState.h"
#include "SettingsRecord.h"

#include <QString>

#include <atomic>
#include <functional>
#include <thread>

class QWidget;

class JournalLauncher {
public:
    JournalLauncher(QWidget *mainWindow, _tagSTRUCT_SETTINGS &settings, MonitorState &state, DeviceIo &io);
    ~JournalLauncher();              // waits (bounded) for a running job
    void run();                      // button 1166

    // A job runs (alarmJournalBusy).
    bool busy() const { return m_busy.load() != 0; }

    // Tests: the save dialog (returns the path, empty when cancelled) and
    // the viewer launch.
    void setFileChooser(std::function<QString()> chooser) { m_chooser = std::move(chooser); }
    void setViewer(std::function<void(const QString &path)> viewer) { m_viewer = std::move(viewer); }
    // Tests: the job's pause between transactions.
    void setPause(std::function<void(int ms)> pause) { m_pause = std::move(pause); }

private:
    void job(_tagSTRUCT_SETTINGS settings, bool ownLink, std::string path);

    [[maybe_unused]] QWidget *m_mainWindow;
    _tagSTRUCT_SETTINGS &m_settings;
    MonitorState &m_state;
    DeviceIo &m_io;
    std::function<QString()> m_chooser;
    std::function<void(const QString &)> m_viewer;
    std::function<void(int)> m_pause;
    std::atomic<int32_t> m_busy{0};
    std::atomic<bool> m_jobDone{true};
    std::thread m_worker;
};

// The save dialog of the report: "event_orni.html" proposed, HTML filter.
QString ChooseJournalFile();
