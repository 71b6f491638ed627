// "Параметры ОРНИ-415-07": the relay's setting parameters as a grouped list,
// with reading and writing the relay, parameter files, reset to defaults and
// restart. Device and file work runs on a worker thread; the window keeps
// painting and refuses input until the work has ended.
//
//   CSettDevDlg dlg(31, false, settings, LibraryDeviceIo());
//   dlg.setFileChooser([](QWidget *, FileDialogKind, const QString &) { return QStringLiteral("/tmp/x"); });
//   dlg.show();
#pragma once

#include "DeviceIo.h"
#include "ParamDevice.h"
#include "ParamFile.h"
#include "ParamFileChooser.h"
#include "ParamList.h"
#include "ParamReview.h"
#include "ParamValues.h"
#include "ParamWriteCheck.h"
#include "SettingsRecord.h"
#include "WorkerJob.h"

#include <QString>
#include <QWidget>

#include <functional>

class ParamGrid;
class QCheckBox;
class QProgressBar;
class QPushButton;
class QTimer;

inline constexpr char kEditorWindowCaption[] = "Параметры ОРНИ-415-07";

class CSettDevDlg : public QWidget {
    Q_OBJECT
public:
    // Control numbers of the window's buttons (object names of the widgets).
    enum Control {
        kExpandAll = 1178,
        kCollapseAll = 1177,
        kResetDefaults = 1176,
        kSaveFile = 1169,
        kLoadFile = 1170,
        kOnlyChanged = 1175,
        kWriteAll = 1174,
        kReadAll = 1173,
        kProgress = 1105,
        kRestart = 1179,
        kClose = 1172,
    };

    // The settings record is read when each piece of device work starts; it
    // must outlive the window.
    CSettDevDlg(int32_t version, bool connected, const _tagSTRUCT_SETTINGS &settings, DeviceIo &io,
                QWidget *parent = nullptr);
    ~CSettDevDlg() override;

    int32_t version() const { return m_nVersion; }
    bool connected() const { return m_bConnected; }
    bool onlyChanged() const { return m_bOnlyChanged; }
    // True while device or file work runs.
    bool busy() const { return m_busy; }

    ParamList &list() { return m_list; }
    ParamGrid *grid() const { return m_grid; }
    QPushButton *button(int id) const;
    QCheckBox *onlyChangedBox() const { return m_onlyChangedBox; }
    QProgressBar *progressBar() const { return m_progress; }

    void setFileChooser(ParamFileChooser chooser) { m_chooser = std::move(chooser); }

    // Object name of "Сравнить…", a button the form does not number.
    static constexpr char kCompareName[] = "compare";

    // Whether the relay's link is open now (asked on this thread); unless set,
    // it is taken to be open in connected mode. While it is not, reading,
    // writing and restarting are disabled with a tip that says why; files,
    // editing and the reset stay available.
    void setLinkProbe(std::function<bool()> linkOpen);
    // Asks the probe again and enables or disables the device buttons.
    void refreshDeviceButtons();
    bool linkOpen() const;

    // Whether a write shows its rows first, backs the relay's values up and
    // checks what it wrote: the stored setting, asked at every write. Without
    // it the window writes as it always has, and nothing more.
    void setWriteReview(std::function<bool()> enabled) { m_reviewEnabled = std::move(enabled); }
    // Shows the rows about to be written; true to write (the review window unless replaced).
    using ReviewAsker = std::function<bool(QWidget *parent, const std::vector<ReviewRow> &rows)>;
    void setReviewAsker(ReviewAsker ask) { m_reviewAsker = std::move(ask); }
    // Where backups go: the settings working folder unless set.
    void setBackupFolder(const QString &folder) { m_backupFolder = folder; }
    // The relay's values as last read (or read back after a write).
    const ParamValues &deviceValues() const { return m_device; }

    // The window's commands (its buttons).
    void readAll();
    void writeAll();
    // The relay answered again, after a lost link, with firmware `version`.
    // When it is not the list's, the operator is told and this window reads
    // and writes the relay no more.
    void deviceVersionChanged(int32_t version);
    int32_t deviceVersion() const { return m_deviceVersion; }
    void restartDevice();
    void resetToDefaults();
    void saveToFile();
    void loadFromFile();
    // "Сравнить…": the list against a file the user chooses, or two files.
    void compareWithFile();

signals:
    // A written relay address (212) or speed (213) that the panel is to follow.
    void linkFollowed(int32_t reg, int32_t value);
    // A checked write has ended: what it wrote, for the audit of settings changes.
    void paramsWritten(const std::vector<WrittenRegister> &rows, const std::string &backup, bool confirmed);
    // A piece of device or file work has ended and its box was answered.
    void workFinished();
    // The window has closed (after the unsaved-changes question).
    void closed();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    enum class Job { Read, Write, CheckedWrite, Restart, Save, Load };
    struct Outcome;
    // What a checked write sends and what it backs up first.
    struct WriteRequest {
        std::vector<int32_t> regs;
        ParamValues device;
        std::string backupFolder;
    };

    void buildControls();
    void applyColours();
    void onAutoReadTimer();
    void startJob(Job job, const std::string &path = {}, WriteRequest request = {});
    Outcome runJob(Job job, ParamList work, _tagSTRUCT_SETTINGS settings, bool onlyChanged, const std::string &path,
                   const WriteRequest &request, const WorkerJob::Token &token);
    bool reviewWrite(const std::vector<int32_t> &regs);
    void finishJob(Job job, const Outcome &outcome);
    // A job that threw: tells the operator and ends the busy state.
    void failJob(Job job, const std::string &what);
    void setBusy(bool busy);
    TransferHooks workerHooks(const WorkerJob::Token &token);

    int32_t m_nVersion;
    int32_t m_deviceVersion;
    bool m_bConnected;
    bool m_bOnlyChanged = true;
    const _tagSTRUCT_SETTINGS &m_settings;
    DeviceIo &m_io;
    ParamList m_list;
    ParamFileChooser m_chooser;
    std::function<bool()> m_reviewEnabled;
    ReviewAsker m_reviewAsker;
    QString m_backupFolder;
    ParamValues m_device;

    ParamGrid *m_grid = nullptr;
    QWidget *m_content = nullptr;
    QCheckBox *m_onlyChangedBox = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_compare = nullptr;
    QTimer *m_autoRead = nullptr;
    QTimer *m_linkWatch = nullptr;
    std::function<bool()> m_linkProbe;

    bool m_busy = false;
    WorkerJob m_job;
};
