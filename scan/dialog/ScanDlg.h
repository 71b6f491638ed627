// "Поиск ОРНИ": the scan of the settings window's port, with the line
// settings to try as ticks (the current one first), the address range, the
// progress (setting, address, time left), the devices listed as they are
// found, "Стоп", and "Использовать" to hand the chosen device back. The scan
// runs on a worker thread; closing the window stops it and frees the port.
//
//   CScanDlg dlg(workingCopy, this);
//   if (dlg.exec() == QDialog::Accepted)
//       fill(*dlg.chosen());            // nothing is stored here
#pragma once

#include "LineScan.h"
#include "SettingsRecord.h"
#include "WorkerJob.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

class CScanDlg : public QDialog {
    Q_OBJECT
public:
    CScanDlg(const _tagSTRUCT_SETTINGS &settings, QWidget *parent = nullptr);
    ~CScanDlg() override;

    // The device chosen with "Использовать".
    const std::optional<FoundDevice> &chosen() const { return m_chosen; }
    bool running() const { return m_job.busy(); }

    void startScan();
    void stopScan();
    void reject() override;

private:
    void showProgress(const ScanProgress &p);
    void addDevice(const FoundDevice &d);
    void finished(const ScanOutcome &outcome);
    void useChosen();
    void applyRunning(bool running);

    _tagSTRUCT_SETTINGS m_settings;
    ScanRequest m_request; // the port and the settings offered
    std::vector<FoundDevice> m_found;
    std::optional<FoundDevice> m_chosen;
    std::shared_ptr<ScanStop> m_stop;

    QListWidget *m_lines = nullptr;
    QSpinBox *m_first = nullptr;
    QSpinBox *m_last = nullptr;
    QCheckBox *m_all = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_status = nullptr;
    QTableWidget *m_table = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_stopButton = nullptr;
    QPushButton *m_use = nullptr;
    WorkerJob m_job{this};
};
