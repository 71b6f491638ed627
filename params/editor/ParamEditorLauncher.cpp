#include "ParamEditorLauncher.h"

#include "CFirmwareDlg.h"
#include "CSettDevDlg.h"
#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

// Centred over the main window and kept on its screen, so a window opened from
// a main window near a screen edge is not placed partly off-screen.
void PlaceOver(QWidget *window, const QWidget *mainWindow)
{
    if (!mainWindow)
        return;
    const QScreen *screen = mainWindow->screen() ? mainWindow->screen() : QGuiApplication::primaryScreen();
    window->resize(BoundedToScreen(window->size(), screen));
    QRect r(QPoint(0, 0), window->size());
    r.moveCenter(mainWindow->frameGeometry().center());
    if (screen) {
        const QRect area = screen->availableGeometry();
        r.moveLeft(std::max(area.left(), std::min(r.left(), area.right() - r.width() + 1)));
        r.moveTop(std::max(area.top(), std::min(r.top(), area.bottom() - r.height() + 1)));
    }
    window->move(r.topLeft());
}

} // namespace

ParamEditorLauncher::ParamEditorLauncher(QWidget *mainWindow, _tagSTRUCT_SETTINGS &settings, MonitorState &state,
                                         DeviceIo &io)
    : m_mainWindow(mainWindow), m_settings(settings), m_state(state), m_io(io)
{
}

ParamEditorLauncher::~ParamEditorLauncher()
{
    // The program is closing: the editor goes without its question.
    delete m_firmware.data();
    delete m_editor.data();
    m_active = 0;
}

void ParamEditorLauncher::mainWindowEnded()
{
    // The main window's link has gone with it: an editor left open keeps its
    // files but no longer offers the relay.
    m_mainEnded = true;
    if (m_editor)
        m_editor->refreshDeviceButtons();
    if (!m_firmware)
        return;
    delete m_firmware.data();
    if (!m_editor)
        m_active = 0;
}

void ParamEditorLauncher::bringForward(QWidget *window)
{
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    window->setFocus(Qt::ActiveWindowFocusReason);
}

void ParamEditorLauncher::open()
{
    if (m_active) {
        if (m_editor)
            bringForward(m_editor);
        else if (m_firmware)
            bringForward(m_firmware);
        return;
    }
    m_active = 1;

    // The mode is fixed now; connecting or disconnecting later does not change it.
    if (m_state.pollingActive.load() != 0) {
        showEditor(m_state.firmwareVersion.load(), true);
        return;
    }
    // The version choice has no owner and does not block the main window,
    // which keeps working while the editor side waits for the answer.
    auto *choice = new CFirmwareDlg;
    choice->setAttribute(Qt::WA_DeleteOnClose);
    m_firmware = choice;
    QObject::connect(choice, &QDialog::accepted, choice,
                     [this, choice] { showEditor(choice->chosenVersion(), false); });
    choice->adjustSize();
    PlaceOver(choice, m_mainWindow);
    choice->show();
    choice->raise();
    choice->activateWindow();
}

void ParamEditorLauncher::deviceFirmwareChanged(int32_t version)
{
    if (m_editor)
        m_editor->deviceVersionChanged(version);
}

void ParamEditorLauncher::showEditor(int32_t version, bool connected)
{
    // Without an owner, as a window of its own: it can go behind the main
    // window and be brought forward by the button.
    auto *dlg = new CSettDevDlg(version, connected, m_settings, m_io);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    m_editor = dlg;
    QObject::connect(dlg, &QObject::destroyed, dlg, [this] { m_active = 0; });
    dlg->setWriteReview(m_review);
    if (connected)
        dlg->setLinkProbe([this] { return !m_mainEnded && m_state.connected.load() != 0; });
    QObject::connect(dlg, &CSettDevDlg::paramsWritten, dlg,
                     [this](const std::vector<WrittenRegister> &rows, const std::string &backup, bool confirmed) {
                         if (m_audit)
                             m_audit(rows, backup, confirmed);
                     });
    QObject::connect(dlg, &CSettDevDlg::linkFollowed, dlg, [this](int32_t reg, int32_t value) {
        if (m_follow)
            m_follow(reg, value);
    });
    if (m_setup)
        m_setup(*dlg);
    PlaceOver(dlg, m_mainWindow);
    dlg->show();
    dlg->raise();
    dlg->activateWindow();
}
