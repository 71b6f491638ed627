#include "PanelWindows.h"

#include "CPL_ORNI415Dlg.h"
#include "SettingsStore.h"
#include "history/viewer/DataDlg.h"
#include "journal/dialog/JournalLauncher.h"
#include "params/editor/CFirmwareDlg.h"
#include "params/editor/CSettDevDlg.h"
#include "params/editor/ParamEditorLauncher.h"

struct PanelWindows::Impl {
    CCPL_ORNI415Dlg &window;
    QMetaObject::Connection ended;
    ParamEditorLauncher editor;
    JournalLauncher journal;
    CDataDlg history;

    explicit Impl(CCPL_ORNI415Dlg &w)
        : window(w), editor(&w, w.settings(), w.state(), w.io()), journal(&w, w.settings(), w.state(), w.io()),
          history(w.recorder(), w.store(), [&w](const _tagSTRUCT_PDB &pdb) { w.setRecorderSettings(pdb); },
                  w.databaseFolder(), &w)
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
    window.setJournalOpener([this] { d->journal.run(); });
    d->ended = QObject::connect(&window, &CCPL_ORNI415Dlg::closed, &window, [this] { d->editor.mainWindowEnded(); });
    window.setHistoryOpener([this] { d->history.showViewer(); }, [this] { return d->history.isVisible(); });
}

PanelWindows::~PanelWindows()
{
    // A main window that outlives these windows no longer reaches them.
    QObject::disconnect(d->ended);
    d->window.setParametersOpener({});
    d->window.setJournalOpener({});
    d->window.setHistoryOpener({}, {});
}
