// CPL_ORNI415-07: the control panel of the ORNI-415-07 motor protection relay.
#include "DisplayCheck.h"
#include "PanelProgram.h"
#include "settings/Startup.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    InstallEndSignals();
    // Even the usage text is a window: without a screen, say so and end.
    if (const std::string why = DisplayProblem(argc, argv); !why.empty()) {
        std::fputs(why.c_str(), stderr);
        return kExitNotStarted;
    }
    GuardPlatformStart(true);
    QApplication app(argc, argv);
    GuardPlatformStart(false);
    // Ties the windows to the menu entry that the package installs.
    QGuiApplication::setDesktopFileName(QStringLiteral("ru.tarvel.orni415"));
    return RunPanelProgram(app);
}
