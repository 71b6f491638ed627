// Opens a file that the program has written in the desktop's own program for
// its type ("Открыть файл для просмотра?" → "Да"), and tells when there is
// none: a desktop without an opener, or an opener that found no program.
//
//   OpenFileForViewing(path, [=] { ShowMessageBox(owner, NoViewerText(path), caption, MsgIcon::Warning); });
#pragma once

#include <QString>

#include <functional>

// "Не найдена программа для просмотра файла: ... Откройте его вручную."
QString NoViewerText(const QString &path);

// Starts the opener and returns at once; `failed` is called on the GUI
// thread when no program opens the file: at once when there is no opener, or
// when the opener ends with a failure.
void OpenFileForViewing(const QString &path, std::function<void()> failed);
