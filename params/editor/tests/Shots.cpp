// Saves pictures of the editor with a loaded list and of the version choice.
#include "CFirmwareDlg.h"
#include "CSettDevDlg.h"
#include "FakeRelay.h"
#include "ParamGrid.h"
#include "ParamFile.h"

#include <QApplication>
#include <QDir>
#include <QTreeWidget>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath());

    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    FakeRelay io;
    CSettDevDlg dlg(31, false, settings, io);
    dlg.list().find(151)->setFromRegister(5000);
    dlg.list().find(151)->SetChanged(true);
    dlg.list().find(218)->setFromRegister(4);
    dlg.list().find(218)->SetChanged(true);
    dlg.list().groups()[1].expanded = true;
    dlg.grid()->rebuild();
    dlg.grid()->selectItem(151);
    dlg.show();
    app.processEvents();
    dlg.grab().save(out.filePath(QStringLiteral("param_editor.png")));

    CFirmwareDlg fw;
    fw.show();
    app.processEvents();
    fw.grab().save(out.filePath(QStringLiteral("firmware_dlg.png")));
    return 0;
}
