// CPL_ORNI415-07: the control panel of the ORNI-415-07 motor protection relay.
#include "PanelProgram.h"

#include <QApplication>

int main(int argc, char **argv)
{
    InstallEndSignals();
    QApplication app(argc, argv);
    return RunPanelProgram(app);
}
