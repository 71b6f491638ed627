// Saves pictures of the editor with a loaded list, the version choice, the
// review shown before a write and the comparison window; each also as the
// whole screen with the window over the editor, to see that it fits.
#include "CFirmwareDlg.h"
#include "CSettDevDlg.h"
#include "FakeDevice.h"
#include "ParamCompareDlg.h"
#include "ParamFile.h"
#include "ParamGrid.h"
#include "ParamReviewDlg.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <fstream>

namespace {

void Save(QWidget &w, const QDir &out, const QString &name)
{
    w.show();
    w.raise();
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    w.grab().save(out.filePath(name + QStringLiteral(".png")));
    if (QScreen *screen = QGuiApplication::primaryScreen())
        screen->grabWindow(0).save(out.filePath(name + QStringLiteral("-screen.png")));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath());

    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    FakeDevice io;
    CSettDevDlg dlg(31, false, settings, io);
    dlg.list().find(151)->setFromRegister(5000);
    dlg.list().find(151)->SetChanged(true);
    dlg.list().find(218)->setFromRegister(4);
    dlg.list().find(218)->SetChanged(true);
    dlg.list().groups()[1].expanded = true;
    dlg.grid()->rebuild();
    dlg.grid()->selectItem(151);
    Save(dlg, out, QStringLiteral("param_editor"));

    CFirmwareDlg fw;
    fw.show();
    app.processEvents();
    fw.grab().save(out.filePath(QStringLiteral("firmware_dlg.png")));
    fw.hide();

    // The review of a write: a plain row, a tenths row, a new address and a factory reset.
    ParamList list(31);
    const ParamValues relay = ValuesOf(list);
    list.find(151)->commitEdit("250");
    list.find(152)->commitEdit("12.3");
    list.find(212)->commitEdit("7");
    list.find(211)->commitEdit("1");
    ParamReviewDlg review(ReviewRows(list, RegistersToWrite(list, true), relay), &dlg);
    Save(review, out, QStringLiteral("param_review"));
    review.hide();

    // The comparison of the list with a file that differs in three rows and has a stray key.
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("20260131.orni41507"));
    {
        std::ofstream f(file.toStdString(), std::ios::binary);
        f << "[ORNI415config]\r\n";
        for (const auto &[reg, value] : relay) {
            int v = value;
            if (reg == 151)
                v = 250;
            if (reg == 218)
                v = 12;
            if (reg == 194)
                v = -5;
            f << reg << "=" << v << "\r\n";
        }
        f << "300=1\r\n";
    }
    ParamCompareDlg compare(SourceFromValues(relay, kEditorListName), {}, tmp.path(), &dlg);
    compare.setRightFile(file);
    Save(compare, out, QStringLiteral("param_compare"));
    return 0;
}
