// "Монитор обмена" opened from the main window while it polls the simulated
// relay through the real device-link library over TCP, offscreen.
#include "LinkMonitorDlg.h"

#include "FrameLog.h"
#include "CPL_ORNI415Dlg.h"
#include "PanelWindows.h"
#include "SettingsStore.h"
#include "SimLinkSettings.h"
#include "SimProcess.h"
#include "WaitFor.h"
#include "settings/PasswordDlg.h"
#include "ui/controls/MessageBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// True when some shown row's meaning holds `text`.
bool Shows(CLinkMonitorDlg &m, const std::string &text)
{
    FrameListModel &model = m.model();
    for (int r = model.rowCount() - 1; r >= 0; --r)
        if (model.line(r).meaning.find(text) != std::string::npos)
            return true;
    return false;
}

class LinkMonitorWindow : public ::testing::Test {
protected:
    QTemporaryDir dir;
    SettingsStore store{dir.filePath("CPL_ORNI415.ini")};
    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    PasswordPromptHook previousPrompt = SetPasswordPromptHook([](int, QWidget *) { return std::nullopt; });
    SimProcess sim{"--firmware", "31"};
    std::unique_ptr<CCPL_ORNI415Dlg> window;
    std::unique_ptr<PanelWindows> windows;

    void SetUp() override
    {
        for (const char *cmd : {"freeze on", "set 150 0", "set 100 1250"})
            ASSERT_EQ(sim.command(cmd), "OK") << cmd;
        UseSimTcp(settings, sim.port());
        settings.nIOTimeout = 300;
        CCPL_ORNI415Dlg::Options o;
        o.databaseFolder = dir.filePath("db").toStdString();
        o.trayIcon = false;
        o.startRecorder = false;
        o.timing.identifyPause = 10ms;
        o.timing.disconnectPause = 10ms;
        o.timing.stalePollerPause = 10ms;
        o.timing.workerStartWait = 5000ms;
        window = std::make_unique<CCPL_ORNI415Dlg>(settings, store, o);
        windows = std::make_unique<PanelWindows>(*window);
        window->show();
        ScopedMessageHook boxes;
        window->connectCommand();
        ASSERT_EQ(window->state().connected.load(), 1);
    }
    void TearDown() override
    {
        if (window)
            window->closeProcedure(false);
        windows.reset();
        window.reset();
        SetPasswordPromptHook(std::move(previousPrompt));
    }

    QWidget *linkGroup() { return window->control(1082)->parentWidget(); }
    CLinkMonitorDlg *monitor() { return window->findChild<CLinkMonitorDlg *>(); }

    void openByDoubleClick()
    {
        QTest::mouseDClick(linkGroup(), Qt::LeftButton, {}, QPoint(4, linkGroup()->height() - 4));
        ASSERT_TRUE(WaitFor([&] { return monitor() && monitor()->isVisible(); }));
    }
};

} // namespace

TEST_F(LinkMonitorWindow, OpensFromTheLinkStateGroupByDoubleClickOrItsMenuLeavingTheFormAsItIs)
{
    EXPECT_EQ(qobject_cast<QGroupBox *>(linkGroup())->title(), QStringLiteral("СОСТОЯНИЕ СВЯЗИ С ОРНИ:"));
    const int controlsBefore = int(linkGroup()->findChildren<QWidget *>().size());
    openByDoubleClick();
    EXPECT_EQ(monitor()->windowTitle(), QStringLiteral("Монитор обмена"));
    EXPECT_EQ(int(linkGroup()->findChildren<QWidget *>().size()), controlsBefore) << "nothing added to the form";
    monitor()->hide();

    // The context menu's one item.
    bool offered = false;
    QTimer::singleShot(0, [&] {
        WaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 10s);
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            offered = menu->actions().size() == 1 && menu->actions()[0]->text() == QStringLiteral("Монитор обмена");
            menu->actions()[0]->trigger();
            menu->close();
        }
    });
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(4, 4), linkGroup()->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(linkGroup(), &menuEvent);
    EXPECT_TRUE(offered);
    EXPECT_TRUE(WaitFor([&] { return monitor()->isVisible(); }));
}

TEST_F(LinkMonitorWindow, ShowsThePollDecodedAndWhatAFaultMakesOfIt)
{
    openByDoubleClick();
    CLinkMonitorDlg &m = *monitor();
    ASSERT_TRUE(WaitFor([&] { return Shows(m, "фазные токи 100..109: iF1 12.50 А"); }));
    EXPECT_TRUE(Shows(m, "версия прошивки 217: версия 31")) << "the frames before the window opened are there";

    // The list follows the newest frame.
    QScrollBar *bar = m.list()->verticalScrollBar();
    ASSERT_TRUE(WaitFor([&] { return bar->maximum() > 0; }));
    const int rows = m.model().rowCount();
    ASSERT_TRUE(WaitFor([&] { return m.model().rowCount() != rows || m.model().line(0).seq > 1; }));
    EXPECT_EQ(bar->value(), bar->maximum());

    ASSERT_EQ(sim.command("exception 2"), "OK");
    ASSERT_TRUE(WaitFor([&] { return Shows(m, ": исключение 02 — недопустимый адрес данных"); }));
    ASSERT_EQ(sim.command("exception off"), "OK");
    ASSERT_EQ(sim.command("silent on"), "OK");
    ASSERT_TRUE(WaitFor([&] { return Shows(m, ": нет ответа"); }));
    ASSERT_EQ(sim.command("silent off"), "OK");

    m.refreshStatistics();
    EXPECT_NE(m.statisticsCell(QStringLiteral("  02 — недопустимый адрес данных"), 1), QString());
    EXPECT_GT(m.statisticsCell(QStringLiteral("Нет ответа"), 1).toInt(), 0);
    EXPECT_GT(m.statisticsCell(QStringLiteral("Запросов"), 2).toInt(), 0);
    EXPECT_TRUE(m.adviceLabel()->text().startsWith(QStringLiteral("Время ожидания ответа: 300 мс; предлагается ")))
        << m.adviceLabel()->text().toStdString();
    EXPECT_TRUE(m.echoLabel()->isHidden());

    // Errors only: each faulty reply under the request it answers.
    m.errorsOnlyBox()->setChecked(true);
    ASSERT_GT(m.model().rowCount(), 1);
    for (int r = 0; r < m.model().rowCount(); ++r) {
        const FrameLine &l = m.model().line(r);
        if (l.seq == 0)
            continue;
        if (l.kind == FrameKind::Request) {
            ASSERT_LT(r + 1, m.model().rowCount());
            EXPECT_TRUE(m.model().line(r + 1).fault) << m.model().line(r + 1).meaning;
        } else {
            EXPECT_TRUE(l.fault) << l.meaning;
        }
        EXPECT_TRUE(m.model().data(m.model().index(r, 0), Qt::ForegroundRole).isValid() || !l.fault);
    }
    m.errorsOnlyBox()->setChecked(false);

    // One block.
    const int index = m.blockBox()->findText(QStringLiteral("фазные токи 100..109"));
    ASSERT_GT(index, 0);
    m.blockBox()->setCurrentIndex(index);
    ASSERT_GT(m.model().rowCount(), 0);
    for (int r = 0; r < m.model().rowCount(); ++r) {
        if (m.model().line(r).seq != 0) {
            EXPECT_EQ(m.model().line(r).block, "фазные токи 100..109");
        }
    }
    m.blockBox()->setCurrentIndex(0);
}

// A fast poll pushes a fault out of the log's 10,000 frames within seconds;
// "Только ошибки" still shows it with its request, also in a window opened
// only afterwards.
TEST_F(LinkMonitorWindow, ErrorsOnlyShowsFaultsThatTheTrafficPushedOut)
{
    const uint64_t faultsBefore = ProcessFrameLog().lastFaultSeq();
    ASSERT_EQ(sim.command("exception 3"), "OK");
    ASSERT_TRUE(WaitFor([&] { return ProcessFrameLog().lastFaultSeq() > faultsBefore; }));
    ASSERT_EQ(sim.command("exception off"), "OK");
    const uint64_t faultAt = ProcessFrameLog().lastFaultSeq();
    ASSERT_TRUE(WaitFor([&] { return ProcessFrameLog().lastSeq() > faultAt + kFrameLogCapacity + 100; }, 120s));

    openByDoubleClick();
    CLinkMonitorDlg &m = *monitor();
    ASSERT_TRUE(WaitFor([&] { return m.model().rowCount() > 0; }));
    EXPECT_FALSE(Shows(m, ": исключение 03")) << "the frame list no longer holds it";
    m.errorsOnlyBox()->setChecked(true);
    int at = -1;
    for (int r = 0; r < m.model().rowCount(); ++r)
        if (m.model().line(r).meaning.find(": исключение 03") != std::string::npos)
            at = r;
    ASSERT_GT(at, 0);
    EXPECT_EQ(m.model().line(at - 1).kind, FrameKind::Request);
    EXPECT_EQ(m.model().line(at - 1).seq + 1, m.model().line(at).seq) << "with the request it answers";
}

TEST_F(LinkMonitorWindow, ScrolledBackStaysWherePausedWaitsAndClearStartsAfresh)
{
    openByDoubleClick();
    CLinkMonitorDlg &m = *monitor();
    QScrollBar *bar = m.list()->verticalScrollBar();
    ASSERT_TRUE(WaitFor([&] { return bar->maximum() > 20; }));

    // Scrolled back, the list stays on the same frame as frames come, until
    // that frame is among the oldest the list lets go.
    bar->setValue(5);
    const uint64_t topSeq = m.model().line(bar->value()).seq;
    const uint64_t newest = m.model().line(m.model().rowCount() - 1).seq;
    ASSERT_TRUE(WaitFor([&] { return m.model().line(m.model().rowCount() - 1).seq > newest + 20; }));
    if (m.model().line(0).seq <= topSeq) {
        EXPECT_EQ(m.model().line(bar->value()).seq, topSeq);
    } else {
        EXPECT_EQ(bar->value(), 0);
    }
    EXPECT_LT(bar->value(), bar->maximum());
    m.list()->scrollToBottom();

    // Paused: the log goes on, the list does not.
    m.pauseButton()->setChecked(true);
    EXPECT_EQ(m.pauseButton()->text(), QStringLiteral("Продолжить"));
    const int pausedRows = m.model().rowCount();
    const uint64_t last = m.model().line(pausedRows - 1).seq;
    ASSERT_TRUE(WaitFor([&] { return ProcessFrameLog().lastSeq() > last + 50; }));
    m.pullFrames();
    EXPECT_EQ(m.model().line(m.model().rowCount() - 1).seq, last);
    m.pauseButton()->setChecked(false);
    EXPECT_EQ(m.pauseButton()->text(), QStringLiteral("Пауза"));
    EXPECT_GT(m.model().line(m.model().rowCount() - 1).seq, last);

    // Cleared: only what comes after. Taken before the click: the poll worker
    // may record a frame between the click and the reading.
    const uint64_t clearedAt = ProcessFrameLog().lastSeq();
    m.clearButton()->click();
    EXPECT_EQ(m.model().rowCount(), 0);
    ASSERT_TRUE(WaitFor([&] { return m.model().rowCount() > 0; }));
    EXPECT_GT(m.model().line(0).seq, clearedAt);
}

TEST_F(LinkMonitorWindow, SavesTheListAsUtf8WithIsoTimesOrSaysWhyNot)
{
    openByDoubleClick();
    CLinkMonitorDlg &m = *monitor();
    ASSERT_TRUE(WaitFor([&] { return Shows(m, "фазные токи 100..109: iF1 12.50 А"); }));
    m.pauseButton()->setChecked(true);

    const QString file = dir.filePath(QStringLiteral("обмен.txt"));
    m.setSaveFileChooser([&](QWidget *, const QString &suggested) {
        EXPECT_TRUE(suggested.endsWith(QStringLiteral(".txt"))) << suggested.toStdString();
        return file;
    });
    m.saveList();
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(saved.readAll());
    const QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_GT(lines.size(), m.model().rowCount());
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("# Монитор обмена ОРНИ-415-07, сохранено 20")))
        << lines[0].toStdString();
    // One line per row shown, ISO-8601 times with the zone's offset.
    EXPECT_EQ(lines[1].mid(10, 1), QStringLiteral("T")) << lines[1].toStdString();
    EXPECT_EQ(lines[1].mid(23, 1), QStringLiteral("+")) << lines[1].toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("|  фазные токи 100..109: iF1 12.50 А,")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nСтатистика связи\n")));

    ScopedMessageHook boxes;
    const QString missing = dir.filePath(QStringLiteral("нет/обмен.txt"));
    m.setSaveFileChooser([&](QWidget *, const QString &) { return missing; });
    m.saveList();
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.requests()[0].text,
              QStringLiteral("Невозможно сохранить файл \"%1\": Папка не найдена.").arg(missing));
    EXPECT_EQ(boxes.requests()[0].caption, QStringLiteral("Ошибка"));
    EXPECT_EQ(boxes.requests()[0].icon, MsgIcon::Error);
}
