// The file dialogs of the editor: parameter files to save and open, and the
// HTML report of a comparison. Tests put a chooser of their own in their place.
#pragma once

#include <QString>

#include <functional>

class QWidget;

enum class FileDialogKind { Save, Open, SaveReport };

// Asks for a file name; startPath is the proposed name (save) or folder.
// Returns the chosen path, or an empty string when cancelled.
using ParamFileChooser = std::function<QString(QWidget *parent, FileDialogKind kind, const QString &startPath)>;

// The platform's save and open dialogs for parameter files and reports.
QString ChooseParamFile(QWidget *parent, FileDialogKind kind, const QString &startPath);
