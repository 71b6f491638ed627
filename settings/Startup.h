// The program's start-up before its main window, in this order: the command
// line, the single running copy, the stored settings, the session autostart
// entry, the splash with its screen check and working folders, and the
// start-up password.
//
//   int main(int argc, char **argv) {
//       QApplication qapp(argc, argv);
//       StartupState state;                       // lives for the whole run
//       if (!RunStartup(qapp.arguments(), state))
//           return state.exitStatus;
//       ...run the main window with state.settings...
//   }                                             // the lock is released here
#pragma once

#include "InitialDlg.h"
#include "SettingsRecord.h"
#include "SettingsStore.h"
#include "SingleInstance.h"

#include <QStringList>

// Exit statuses of a start that did not run the panel, so that scripts and
// the desktop can tell it from a panel that ran and ended (0): another copy
// runs, the splash or the password refused, the main window could not run;
// or the command line was not understood.
inline constexpr int kExitNotStarted = 1;
inline constexpr int kExitUsage = 2;

struct StartupState {
    bool debug = false;             // "-debug" was given
    int exitStatus = 0;             // when RunStartup returned false
    bool refused = false;           // ended at the splash or the password, which a signal may also do
    SingleInstanceLock lock;        // held while this copy runs
    SettingsStore store;            // the user's settings store
    _tagSTRUCT_SETTINGS settings{}; // the in-memory record
};

// False when the program must end now: the usage text was shown, another copy
// runs, the splash was refused or the start-up password was not given. The
// lock is released in every such case, and state.exitStatus is non-zero.
bool RunStartup(const QStringList &args, StartupState &state, const CInitialDlg::Options &splash = {});
