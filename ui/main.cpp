// CPL_ORNI415-07: the control panel of the ORNI-415-07 motor protection relay.
#include "PanelProgram.h"

#include <QApplication>

int main(int argc, char **argv)
{
    InstallEndSignals();
    QApplication app(argc, argv);
    // Ties the windows to the menu entry that the package installs.
    QGuiApplication::setDesktopFileName(QStringLiteral("ru.tarvel.orni415"));
    return RunPanelProgram(app);
}
