#include "PanelWindows.h"

#include "MainWindow.h"
#include "history/viewer/DataDlg.h"
#include "journal/dialog/JournalLauncher.h"
#include "linkwatch/window/LinkMonitorDlg.h"
#include "params/editor/CFirmwareDlg.h"
#include "params/editor/CSettDevDlg.h"
#include "params/editor/ParamEditorLauncher.h"

#include <QShortcut>

struct PanelWindows::Impl {
    ParamEditorLauncher editor;
    JournalLauncher journal;
    CDataDlg history;
    CLinkMonitorDlg linkMonitor;

    explicit Impl(CCPL_ORNI415Dlg &w)
        : editor(&w, w.settings(), w.state(), w.io()), journal(&w, w.settings(), w.state(), w.io()),
          history(w.recorder(), w.store(), [&w](const _tagSTRUCT_PDB &pdb) { w.setRecorderSettings(pdb); },
                  w.databaseFolder(), &w),
          linkMonitor(ProcessFrameLog(), [&w] { return w.settings().nIOTimeout; }, &w)
    {
    }
};

PanelWindows::PanelWindows(CCPL_ORNI415Dlg &window) : d(new Impl(window))
{
    window.setParametersOpener([this] { d->editor.open(); });
    window.setJournalOpener([this] { d->journal.run(); });
    QObject::connect(&window, &CCPL_ORNI415Dlg::closed, &window, [this] { d->editor.mainWindowEnded(); });
    window.setHistoryOpener([this] { d->history.showViewer(); }, [this] { return d->history.isVisible(); });
    // The frame monitor opens from the link-state group, whose form stays as it is.
    if (QWidget *activity = window.control(1082))
        OpenLinkMonitorFrom(activity->parentWidget(), [this] { d->linkMonitor.showMonitor(); });
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_M), &window);
    QObject::connect(shortcut, &QShortcut::activated, &window, [this] { d->linkMonitor.showMonitor(); });
}

PanelWindows::~PanelWindows() = default;
