// Starting the program with the user's session: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/CPL_ORNI415.desktop (~/.config when unset).
//
//   switch (ApplyAutostart(s.bAutoStart != 0, ProgramFilePath())) {
//   case AutostartResult::NoAccess: warn kAutostartNoAccessText (caption "Ошибка"); break;
//   case AutostartResult::WriteFailed: warn kAutostartWriteFailedText; break;
//   case AutostartResult::Ok: break;
//   }
#pragma once

#include <QString>

enum class AutostartResult {
    Ok,
    NoAccess,    // the autostart folder cannot be made or written, or the entry cannot be removed
    WriteFailed, // the entry cannot be written
};

QString AutostartEntryPath();

// On: writes the entry that starts `programPath`; off: removes it (a missing
// entry is no error).
AutostartResult ApplyAutostart(bool on, const QString &programPath);

// The entry's text for `programPath`; empty when the path cannot be put in an
// entry safely (a line break or another control character in it).
QString AutostartEntryText(const QString &programPath);

// The warning text for a result (empty for Ok).
QString AutostartWarningText(AutostartResult r);
