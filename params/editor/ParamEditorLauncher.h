// Button 1001: opens the parameter editor, in connected mode with the
// relay's version while the relay is polled, otherwise offline with the
// version the user picks. One editor at a time; a second press brings the
// open one forward.
//
//   ParamEditorLauncher editor(this, settings, state, LibraryDeviceIo());
//   connect(button1001, &QPushButton::clicked, [&] { editor.open(); });
#pragma once

#include "DeviceIo.h"
#include "MonitorState.h"
#include "SettingsRecord.h"

#include <QPointer>

#include <atomic>
#include <cstdint>
#include "ParamWriteCheck.h"

#include <functional>

class CFirmwareDlg;
class CSettDevDlg;
class QWidget;

class ParamEditorLauncher {
public:
    ParamEditorLauncher(QWidget *mainWindow, _tagSTRUCT_SETTINGS &settings, MonitorState &state, DeviceIo &io);
    ~ParamEditorLauncher(); // closes an open editor
    void open();            // button 1001, after the main window's password check
    // The relay answered again with firmware `version`: an editor open in
    // connected mode is told.
    void deviceFirmwareChanged(int32_t version);
    // The main window has ended: an open version choice goes, nothing being
    // chosen yet; an open editor stays until it closes.
    void mainWindowEnded();

    // An editor is open (paramEditorActive).
    bool active() const { return m_active.load() != 0; }
    // The open editor, or null.
    CSettDevDlg *editor() const { return m_editor; }

    // The open version choice of an offline start, or null.
    CFirmwareDlg *firmwareDialog() const { return m_firmware; }
    // Whether editors review their writes (the stored setting), asked at every write.
    void setWriteReview(std::function<bool()> enabled) { m_review = std::move(enabled); }
    // Called on this thread when an editor has written a relay address (212)
    // or speed (213) that the panel is to follow.
    void setLinkFollower(std::function<void(int32_t reg, int32_t value)> follow) { m_follow = std::move(follow); }
    // Told of every checked write, for the audit of settings changes.
    using WriteAudit = std::function<void(const std::vector<WrittenRegister> &, const std::string &backup, bool)>;
    void setWriteAudit(WriteAudit audit) { m_audit = std::move(audit); }

    // Tests: called with every editor right after it is made, before it shows.
    void setEditorSetup(std::function<void(CSettDevDlg &)> setup) { m_setup = std::move(setup); }

private:
    void showEditor(int32_t version, bool connected);
    static void bringForward(QWidget *window);

    QWidget *m_mainWindow;
    _tagSTRUCT_SETTINGS &m_settings;
    MonitorState &m_state;
    DeviceIo &m_io;
    QPointer<CSettDevDlg> m_editor;
    QPointer<CFirmwareDlg> m_firmware;
    std::atomic<int32_t> m_active{0};
    bool m_mainEnded = false;
    std::function<void(CSettDevDlg &)> m_setup;
    std::function<bool()> m_review;
    std::function<void(int32_t, int32_t)> m_follow;
    WriteAudit m_audit;
};
