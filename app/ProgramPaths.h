// The program file, its folder and the working folders.
//
// The working folders live beside the program while its folder may be
// written, as they always have; a program installed where users cannot
// write (under /usr) keeps them in the user's data folder instead:
//     /opt/orni415/bin/orni_db          (a folder the user may write)
//     ~/.local/share/CPL_ORNI415/orni_db  (/usr/bin/CPL_ORNI415-07)
#pragma once

#include <QString>
#include <QStringList>

inline constexpr char kSettingsFolderName[] = "orni_settings"; // parameter files
inline constexpr char kDatabaseFolderName[] = "orni_db";       // day files of the recorder
inline constexpr char kUserDataFolderName[] = "CPL_ORNI415";   // under $XDG_DATA_HOME

// Full path of the running program (the target of /proc/self/exe).
QString ProgramFilePath();
// The folder that holds the program file.
QString ProgramFolder();
// $XDG_DATA_HOME/CPL_ORNI415, or ~/.local/share/CPL_ORNI415 without the variable.
QString UserDataFolder();

// The folder that holds (or is to hold) both working folders, given the
// program's folder and the user's data folder: the one that already holds
// both, the program's folder first; else the program's folder when it may be
// written; else the data folder. A folder under /usr never counts as
// writable, even for root: the package manager owns it.
QString WorkingFolderRoot(const QString &programFolder, const QString &dataFolder);
// Where the splash tries to make the working folders, in order: the root
// above first, then the other places that may take them.
QStringList WorkingFolderPlaces(const QString &programFolder, const QString &dataFolder);

// "orni_settings" and "orni_db" of the running program.
QString SettingsFolderPath();
QString DatabaseFolderPath();

// Makes `name` inside `parent`. A folder already there is fine; a file of
// that name, a missing parent or no right to write is a failure.
bool MakeWorkingFolder(const QString &parent, const QString &name);
