// Writes a day file into a scratch folder, opens the history window on it and
// saves a picture of the window; with --full it also times the load of a day
// recorded every second (86,400 records) and a few view changes, and prints
// the figures.
//
//     orni_history_viewer_shot /tmp/viewer.png [--full]
#include "DataDlg.h"
#include "ViewerFixtures.h"

#include "GraphMix.h"
#include "XListCtrl.h"

#include "app/SettingsStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/orni_viewer.png");
    const bool full = argc > 2 && QByteArray(argv[2]) == "--full";

    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("orni_db"));
    QDir().mkpath(db);
    SettingsStore store(dir.filePath(QStringLiteral("settings.ini")));
    const std::string name = viewertest::WriteDay(db, {5, 3, 2024},
                                                  full ? viewertest::BusyDay(1, 0, 24) : viewertest::BusyDay(10));
    viewertest::WriteDay(db, {4, 3, 2024}, viewertest::BusyDay(60));

    CDataDlg dlg(nullptr, store, {}, db);
    dlg.resize(1280, 760);
    dlg.showViewer();
    QElapsedTimer t;
    t.start();
    dlg.loadFile(QString::fromStdString(name));
    const qint64 loadMs = t.elapsed();
    t.restart();
    dlg.setChannelRow(1, 0);
    dlg.setChannelRow(2, 1);
    dlg.setChannelRow(3, 2);
    dlg.setChannelRow(4, 14);
    dlg.setChannelRow(5, 28);
    const qint64 channelsMs = t.elapsed();
    t.restart();
    for (int i = 0; i < 10; ++i)
        dlg.chart()->zoomIn();
    for (int i = 0; i < 10; ++i)
        dlg.chart()->scrollRight();
    dlg.chart()->wholeDay();
    const qint64 viewMs = t.elapsed();
    dlg.showAlarmRow(1);
    dlg.fileList()->selectRow(0);
    app.processEvents();

    std::printf("records %zu: load %lld ms, five channels %lld ms, 21 view changes %lld ms\n", dlg.records().size(),
                (long long)loadMs, (long long)channelsMs, (long long)viewMs);
    const bool saved = dlg.grab().save(out);
    std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(out));
    return saved ? 0 : 1;
}
