// The program's start-up before its main window, in this order: the command
// line, the single running copy, the stored settings, the session autostart
// entry, the splash with its screen check and working folders, and the
// start-up password.
//
//   int main(int argc, char **argv) {
//       QApplication qapp(argc, argv);
//       StartupState state;                       // lives for the whole run
//       if (!RunStartup(qapp.arguments(), state))
//           return 0;
//       ...run the main window with state.settings...
//   }                                             // the lock is released here
#pragma once

#include "InitialDlg.h"
#include "SettingsRecord.h"
#include "SettingsStore.h"
#include "SingleInstance.h"

#include <QStringList>

struct StartupState {
    bool debug = false;             // "-debug" was given
    SingleInstanceLock lock;        // held while this copy runs
    SettingsStore store;            // the user's settings store
    _tagSTRUCT_SETTINGS settings{}; // the in-memory record
};

// False when the program must end now: the usage text was shown, another copy
// runs, the splash was refused or the start-up password was not given. The
// lock is released in every such case.
bool RunStartup(const QStringList &args, StartupState &state, const CInitialDlg::Options &splash = {});
