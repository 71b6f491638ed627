#include "PanelWindows.h"

#include "ParamsAudit.h"

#include "CPL_ORNI415Dlg.h"
#include "MainWindowSink.h"
#include "SettingsStore.h"
#include "history/viewer/DataDlg.h"
#include "journal/dialog/JournalLauncher.h"
#include "linkwatch/window/LinkMonitorDlg.h"
#include "params/editor/CFirmwareDlg.h"
#include "params/editor/CSettDevDlg.h"
#include "params/editor/ParamEditorLauncher.h"

#include <QPointer>
#include <QShortcut>

struct PanelWindows::Impl {
    CCPL_ORNI415Dlg &window;
    QMetaObject::Connection ended;
    ParamEditorLauncher editor;
    JournalLauncher journal;
    CDataDlg history;
    CLinkMonitorDlg linkMonitor;
    // Live on the main window; gone with these windows.
    QPointer<QObject> linkMonitorOpener;
    QPointer<QShortcut> linkMonitorShortcut;

    explicit Impl(CCPL_ORNI415Dlg &w)
        : window(w), editor(&w, w.settings(), w.state(), w.io()), journal(&w, w.settings(), w.state(), w.io()),
          history(
              w.recorder(), w.store(), [&w](const _tagSTRUCT_PDB &pdb) { w.setRecorderSettings(pdb); },
              w.databaseFolder(), &w),
          linkMonitor(
              ProcessFrameLog(), [&w] { return w.settings().nIOTimeout; }, &w)
    {
    }
};

PanelWindows::PanelWindows(CCPL_ORNI415Dlg &window) : d(new Impl(window))
{
    window.setParametersOpener([this] { d->editor.open(); });
    window.setFirmwareListener([this](int, int after) { d->editor.deviceFirmwareChanged(after); });
    d->editor.setWriteReview(
        [&window] { return window.store().readFlag(kReviewParamWritesKey, kReviewParamWritesDefault); });
    d->editor.setLinkFollower([&window](int32_t reg, int32_t value) { window.followRelayLink(reg, value); });
    // Into the relay's one event stream, so the journal's chain has one writer.
    d->editor.setWriteAudit(
        [&window](const std::vector<WrittenRegister> &rows, const std::string &backup, bool confirmed) {
            using namespace std::chrono;
            const int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
            window.monitor().readings().publishEvent(
                ParamsWrittenEvent(window.state().deviceAddress.load(), now, rows, backup, confirmed));
        });
    window.setJournalOpener([this] { d->journal.run(); });
    d->ended = QObject::connect(&window, &CCPL_ORNI415Dlg::closed, &window, [this] { d->editor.mainWindowEnded(); });
    window.setHistoryOpener([this] { d->history.showViewer(); }, [this] { return d->history.isVisible(); });
    // The frame monitor opens from the link-state group, whose form stays as it is.
    if (QWidget *activity = window.control(1082)) {
        QWidget *group = activity->parentWidget();
        d->linkMonitorOpener = OpenLinkMonitorFrom(group, [this] { d->linkMonitor.showMonitor(); });
        // The way to the monitor stays said when an outage is told there too.
        group->setProperty(kStandingToolTip, group->toolTip());
    }
    d->linkMonitorShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_M), &window);
    QObject::connect(d->linkMonitorShortcut, &QShortcut::activated, &window, [this] { d->linkMonitor.showMonitor(); });
}

PanelWindows::~PanelWindows()
{
    // A main window that outlives these windows no longer reaches them.
    QObject::disconnect(d->ended);
    d->window.setParametersOpener({});
    d->window.setJournalOpener({});
    d->window.setHistoryOpener({}, {});
    delete d->linkMonitorOpener.data();
    delete d->linkMonitorShortcut.data();
}
