#include "Startup.h"

#include "Autostart.h"
#include "CommandLine.h"
#include "MessageBox.h"
#include "PasswordAskFlags.h"
#include "PasswordDlg.h"
#include "ProgramPaths.h"
#include "StartupTexts.h"

bool RunStartup(const QStringList &args, StartupState &state, const CInitialDlg::Options &splash)
{
    const QString title = QString::fromLatin1(kAppTitle);
    state.debug = false;
    state.exitStatus = 0;
    state.refused = false;
    const StartMode mode = ParseCommandLine(args);
    if (mode == StartMode::Usage) {
        ShowMessageBox(nullptr, UsageText(), title, MsgIcon::Information);
        state.exitStatus = kExitUsage;
        return false;
    }
    state.debug = mode == StartMode::Debug;

    // A lock that cannot be made at all does not stop the start.
    if (state.lock.acquire() == SingleInstanceLock::Busy && mode != StartMode::Copy) {
        ShowMessageBox(nullptr, QString::fromUtf8(kSecondCopyText), title, MsgIcon::Error);
        state.exitStatus = kExitNotStarted;
        return false;
    }

    state.store.load(state.settings);

    const AutostartResult autostart = ApplyAutostart(state.settings.bAutoStart != 0, ProgramFilePath());
    if (autostart != AutostartResult::Ok) {
        ShowMessageBox(nullptr, AutostartWarningText(autostart), QString::fromUtf8(kErrorCaption), MsgIcon::Warning);
    }

    CInitialDlg splashDlg(splash);
    if (splashDlg.exec() != QDialog::Accepted || !GuardAction(state.settings, kAskAtStartup)) {
        state.lock.release();
        state.exitStatus = kExitNotStarted;
        state.refused = true;
        return false;
    }
    return true;
}
