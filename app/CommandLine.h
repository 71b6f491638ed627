// The program's command line: only the first argument after the program name counts.
//
//   switch (ParseCommandLine(QCoreApplication::arguments())) {
//   case StartMode::Usage: show UsageText() (information, caption "CPL_ORNI415"), end
//   ...
#pragma once

#include <QString>
#include <QStringList>

enum class StartMode {
    Normal, // no argument
    Copy,   // "-copy": a further copy may start
    Debug,  // "-debug": sets the debug flag
    Usage,  // anything else: show the usage text and end
};

// `args` as QCoreApplication::arguments() gives them: the program name first.
StartMode ParseCommandLine(const QStringList &args);

// The usage text, lines separated by "\n".
QString UsageText();
