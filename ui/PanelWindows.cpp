#include "PanelWindows.h"

#include "CPL_ORNI415Dlg.h"
#include "history/viewer/DataDlg.h"
#include "journal/dialog/JournalLauncher.h"
#include "params/editor/CFirmwareDlg.h"
#include "params/editor/CSettDevDlg.h"
#include "params/editor/ParamEditorLauncher.h"

struct PanelWindows::Impl {
    ParamEditorLauncher editor;
    JournalLauncher journal;
    CDataDlg history;

    explicit Impl(CCPL_ORNI415Dlg &w)
        : editor(&w, w.settings(), w.state(), w.io()), journal(&w, w.settings(), w.state(), w.io()),
          history(w.recorder(), w.store(), [&w](const _tagSTRUCT_PDB &pdb) { w.setRecorderSettings(pdb); },
                  w.databaseFolder(), &w)
    {
    }
};

PanelWindows::PanelWindows(CCPL_ORNI415Dlg &window) : d(new Impl(window))
{
    window.setParametersOpener([this] { d->editor.open(); });
    window.setFirmwareListener([this](int, int after) { d->editor.deviceFirmwareChanged(after); });
    window.setJournalOpener([this] { d->journal.run(); });
    QObject::connect(&window, &CCPL_ORNI415Dlg::closed, &window, [this] { d->editor.mainWindowEnded(); });
    window.setHistoryOpener([this] { d->history.showViewer(); }, [this] { return d->history.isVisible(); });
}

PanelWindows::~PanelWindows() = default;
