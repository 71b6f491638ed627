// "Монитор обмена": the frames on the relay's line, live and decoded, with
// the link statistics. The window pulls from the frame log on its own timers
// (the list ten times a second, the statistics once a second) and only while
// it is shown, so the poll worker that feeds the log never waits for it.
//
//   CLinkMonitorDlg monitor(ProcessFrameLog(), [&] { return settings.nIOTimeout; }, mainWindow);
//   OpenLinkMonitorFrom(linkStateGroup, [&] { monitor.showMonitor(); });
#pragma once

#include "FrameListModel.h"
#include "FrameLog.h"

#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class QTableWidget;
class QTimer;
class FrameFollower;

class CLinkMonitorDlg : public QDialog {
    Q_OBJECT
public:
    // ioTimeoutMs gives the time-out setting, read at each statistics refresh.
    CLinkMonitorDlg(const FrameLog &log, std::function<int()> ioTimeoutMs, QWidget *parent = nullptr);
    ~CLinkMonitorDlg() override;

    // Shows the window with the frames the log holds, or raises it when shown.
    void showMonitor();

    // Asks where to save; an empty answer cancels. Tests replace it.
    using SaveFileChooser = std::function<QString(QWidget *parent, const QString &suggestedPath)>;
    void setSaveFileChooser(SaveFileChooser chooser) { m_chooser = std::move(chooser); }

    // The timers' work, callable by tests.
    void pullFrames();
    void refreshStatistics();
    void saveList();

    FrameListModel &model() { return *m_model; }
    QTableView *list() const { return m_list; }
    // The statistics' cell of the row named `name`: column 1 since connect, 2 the last minute.
    QString statisticsCell(const QString &name, int column) const;
    QCheckBox *errorsOnlyBox() const { return m_errorsOnly; }
    QComboBox *blockBox() const { return m_block; }
    QPushButton *pauseButton() const { return m_pause; }
    QPushButton *clearButton() const { return m_clear; }
    QPushButton *saveButton() const { return m_save; }
    QLabel *adviceLabel() const { return m_advice; }
    QLabel *echoLabel() const { return m_echo; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildUi();
    void restart();
    void blockChosen(int index);
    void updateStatus();

    const FrameLog &m_log;
    std::function<int()> m_ioTimeoutMs;
    std::unique_ptr<FrameFollower> m_follower;
    std::unique_ptr<FrameFollower> m_faultFollower; // the log's faults, which traffic does not push out
    FrameListModel *m_model = nullptr;
    QTableView *m_list = nullptr;
    QTableWidget *m_stats[2] = {};
    QCheckBox *m_errorsOnly = nullptr;
    QComboBox *m_block = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_save = nullptr;
    QLabel *m_advice = nullptr;
    QLabel *m_echo = nullptr;
    QLabel *m_status = nullptr;
    QTimer *m_pullTimer = nullptr;
    QTimer *m_statsTimer = nullptr;
    SaveFileChooser m_chooser;
};

// Opens the monitor from a part of the main window, without changing it: a
// double click there, or "Монитор обмена" in its context menu. Returns the
// object that does it (a child of area); deleting it ends the opening.
QObject *OpenLinkMonitorFrom(QWidget *area, std::function<void()> open);
// The context menu's item.
inline constexpr char kLinkMonitorTitle[] = "Монитор обмена";
