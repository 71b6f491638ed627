// The program file, its folder and the working folders beside it.
#pragma once

#include <QString>

inline constexpr char kSettingsFolderName[] = "orni_settings"; // parameter files
inline constexpr char kDatabaseFolderName[] = "orni_db";       // day files of the recorder

// Full path of the running program (the target of /proc/self/exe).
QString ProgramFilePath();
// The folder that holds the program file.
QString ProgramFolder();
// "orni_settings" and "orni_db" in the program's folder.
QString SettingsFolderPath();
QString DatabaseFolderPath();

// Makes `name` inside `parent`. A folder already there is fine; a file of
// that name, a missing parent or no right to write is a failure.
bool MakeWorkingFolder(const QString &parent, const QString &name);
