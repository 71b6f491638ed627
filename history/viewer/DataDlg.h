// The history window "База данных ОРНИ-415-07": lists the day files of the
// recording folder, loads one into the chart with up to five channels and
// its alarm history, deletes files, exports one (or the part of its day the
// chart shows) to a workbook or CSV, and carries
// the recorder's buttons and settings. Created hidden with the main window
// and kept until it closes; "Закрыть" and the close box only hide it.
//
//     CDataDlg viewer(recorder, store, [&](const _tagSTRUCT_PDB &p) { pdb = p; },
//                     DatabaseFolderPath(), mainWindow);
//     viewer.showViewer();
//
// Controls carry their form numbers as object names ("1129", "1130", ...),
// so callers and tests find them with control(id).
#pragma once

#include "ViewerData.h"

#include "app/SettingsRecord.h"
#include "history/export/DayExport.h"
#include "history/recording/RecordFormat.h"

#include <QDialog>
#include <QString>
#include <QUrl>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class CColorRect;
class CTripListBox;
class CGraphMix;
class CIconButton;
class CXDBListCtrl;
class CXListCtrl;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class Recorder;
class SettingsStore;

class CDataDlg : public QDialog {
    Q_OBJECT
public:
    // Asks where to save the workbook: the suggested path (folder and name
    // without extension), the filter list ";;"-separated, and the filter to
    // preselect, which it sets to the one chosen. Empty answer: cancelled.
    using SaveFileChooser = std::function<QString(QWidget *parent, const QString &suggestedPath, const QString &filters,
                                                  QString *selectedFilter)>;
    using UrlOpener = std::function<bool(const QUrl &url)>;

    CDataDlg(Recorder *recorder, // may be null
             SettingsStore &store,
             std::function<void(const _tagSTRUCT_PDB &)> pdbSaved, // after a successful Save
             QString databaseFolder, QWidget *parent = nullptr);
    ~CDataDlg() override;

    // Shows the window, refreshes the file list and raises it.
    void showViewer();

    // The control with this form number, or null.
    QWidget *control(int id) const;
    CGraphMix *chart() const { return m_chart; }
    CXDBListCtrl *fileList() const { return m_fileList; }
    CXListCtrl *alarmList() const { return m_alarmList; }

    // Replaces the save dialog and the opening of the finished workbook
    // (tests, or a desktop without a file dialog). An opener that returns
    // false found no program for the file, which is then said.
    void setSaveFileChooser(SaveFileChooser chooser) { m_chooser = std::move(chooser); }
    void setUrlOpener(UrlOpener opener) { m_opener = std::move(opener); }

    // Background and label colours; the system's when custom is false.
    void applyInterfaceColors(bool custom, const QColor &background, const QColor &text);

    // The operations behind the buttons and menus, on the selected row where
    // one is needed.
    void refreshFileList();
    // Loads the file of this list row (double click); false when nothing loaded.
    bool loadRow(int row);
    bool loadFile(const QString &name);
    // Shows a trip capture on the chart at its passes' times, the cursor on
    // the trip; false (after saying why) when it cannot be read.
    bool loadTrip(const QString &cfgPath);
    CTripListBox *tripList() const { return m_trips; }
    // The passes' times (seconds of the day) of a loaded capture; empty for a day file.
    const std::vector<double> &recordTimes() const { return m_recordTimes; }
    void deleteSelected();
    void deleteAll();
    void exportSelected();
    // Exports the file, or the records of a part of its day.
    void exportFile(const QString &name, const ExportRange &range = {});
    // The part of the loaded day the chart shows; none when it shows the whole day.
    std::optional<ExportRange> shownRange() const;
    // Exports the loaded file's records within the chart's view.
    void exportShownRange();
    // Channel k (1..5) shows measurement row `row` (kNoRow for "Нет").
    void setChannelRow(int k, int row);
    // Centres the chart on the time of this alarm history row.
    void showAlarmRow(int row);
    void updateRecordButtons();

    const std::vector<DayRecord> &records() const { return m_records; }
    const ChannelRanges &ranges() const { return m_ranges; }
    int channelRow(int k) const;
    _tagSTRUCT_PDB pdb() const;

    // Texts of the save dialog's filters: two workbooks and CSV.
    static QString xlsFilter();
    static QString xlsxFilter();
    static QString csvFilter();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

public slots:
    void reject() override; // Esc does nothing

private:
    void buildUi();
    void fillChannelLists();
    void loadSettings();
    void recomputeChannels();
    void fillAlarmHistory();
    void redrawChartData();
    void fileListContextMenu(const QPoint &pos);
    void selectionChanged();
    void onRecord();
    void onPause();
    void onStop();
    void onSave();
    void onIntervalEdited();
    void settingsChanged();
    void chooseChannelColor(int k);
    QString pathOf(const QString &name) const;

    Recorder *m_recorder;
    SettingsStore &m_store;
    std::function<void(const _tagSTRUCT_PDB &)> m_pdbSaved;
    QString m_folder;
    SaveFileChooser m_chooser;
    UrlOpener m_opener;

    std::vector<DayRecord> m_records;
    QString m_loadedFile; // the file the chart shows
    // A trip capture shown: m_records stand for its passes (at whole seconds,
    // for the scales and the alarm history) and these are their exact times.
    std::vector<double> m_recordTimes;
    CTripListBox *m_trips = nullptr;
    ChannelRanges m_ranges;
    _tagSTRUCT_PDB m_pdb{};

    QScrollArea *m_scroll = nullptr;
    CGraphMix *m_chart = nullptr;
    CXDBListCtrl *m_fileList = nullptr;
    CXListCtrl *m_alarmList = nullptr;
    std::array<QComboBox *, kViewerChannels> m_channelLists{};
    std::array<QCheckBox *, kViewerChannels> m_channelChecks{};
    std::array<QLineEdit *, kViewerChannels> m_maxEdits{};
    std::array<CColorRect *, kViewerChannels> m_swatches{};
    std::vector<CIconButton *> m_iconButtons;
    QPushButton *m_deleteButton = nullptr;
    QPushButton *m_exportButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    CIconButton *m_recordButton = nullptr;
    CIconButton *m_pauseButton = nullptr;
    CIconButton *m_stopButton = nullptr;
    QLineEdit *m_intervalEdit = nullptr;
    QCheckBox *m_autoRecordBox = nullptr;
    QTimer *m_statusTimer = nullptr;
    bool m_settingUp = false;
};
