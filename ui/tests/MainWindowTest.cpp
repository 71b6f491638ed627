// The main window driven by the monitoring core against the simulated relay,
// through the real device-link library over TCP.
#include "CPL_ORNI415Dlg.h"
#include "PanelWindows.h"

#include "AboutDlg.h"
#include "BlockDecoder.h"
#include "DayFileReader.h"
#include "Format.h"
#include "MqttBroker.h"
#include "ManualClock.h"
#include "ORNI415DLL.h"
#include "SettingsStore.h"
#include "SimLinkSettings.h"
#include "SimProcess.h"
#include "WaitFor.h"
#include "trips/TripFiles.h"
#include "params/editor/CSettDevDlg.h"
#include "params/editor/ParamReviewDlg.h"
#include "params/ParamTexts.h"
#include "settings/PasswordDlg.h"
#include "ui/controls/Graph.h"
#include "ui/controls/IconButton.h"
#include "ui/controls/MessageBox.h"
#include "ui/controls/XLabel.h"
#include "ui/controls/XLed.h"
#include "ui/controls/XListCtrl.h"
#include "ui/controls/XProgressCtrl.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;

// The link watchdog's seconds: they pass when a test moves this clock.
ManualClock &watchdogClock()
{
    static ManualClock clock;
    return clock;
}

CCPL_ORNI415Dlg::Options fastOptions(const QString &folder, bool recorder)
{
    CCPL_ORNI415Dlg::Options o;
    o.databaseFolder = folder.toStdString();
    o.trayIcon = false;
    o.startRecorder = recorder;
    o.timing.identifyPause = 10ms;
    o.timing.disconnectPause = 10ms;
    o.timing.stalePollerPause = 10ms;
    o.timing.workerStartWait = 5000ms;
    o.timing.clock = watchdogClock().fn();
    return o;
}

void useTcp(_tagSTRUCT_SETTINGS &s, int port)
{
    UseSimTcp(s, port);
    s.nIOTimeout = 300;
}

QString labelText(CCPL_ORNI415Dlg &w, int id)
{
    auto *l = w.control<CXLabel>(id);
    return l ? l->text() : QStringLiteral("<no label %1>").arg(id);
}

// A window without a relay: its own settings file and database folder.
class WindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    SettingsStore store{dir.filePath("CPL_ORNI415.ini")};
    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    PasswordPromptHook previousPrompt = SetPasswordPromptHook([](int, QWidget *) { return std::nullopt; });
    ~WindowTest() override { SetPasswordPromptHook(std::move(previousPrompt)); }

    std::unique_ptr<CCPL_ORNI415Dlg> makeWindow(bool recorder = false)
    {
        return std::make_unique<CCPL_ORNI415Dlg>(settings, store, fastOptions(dir.filePath("db"), recorder));
    }
};

// A window with a quiet relay of known values on a free local port.
class RelayWindowTest : public WindowTest {
protected:
    SimProcess sim{"--firmware", "31"};
    std::unique_ptr<CCPL_ORNI415Dlg> window;

    void SetUp() override
    {
        for (const char *cmd : {"freeze on", "set 150 0", "set 152 50", "set 100 1250", "set 114 230", "set 221 0"})
            ASSERT_EQ(sim.command(cmd), "OK") << cmd;
        useTcp(settings, sim.port());
        window = makeWindow(true);
    }
    void TearDown() override
    {
        if (window)
            window->closeProcedure(false);
    }

    void connect()
    {
        ScopedMessageHook boxes;
        window->connectCommand();
        ASSERT_EQ(window->state().connected.load(), 1)
            << (boxes.count() ? boxes.requests()[0].text.toStdString() : std::string("no box"));
        ASSERT_TRUE(WaitFor([&] { return labelText(*window, 1061) == QStringLiteral("12.50 А"); }))
            << labelText(*window, 1061).toStdString();
    }

    bool polling()
    {
        const uint64_t before = window->monitor().passCount();
        return WaitFor([&] { return window->monitor().passCount() > before + 2; });
    }

    QWidget *widget(int id) { return window->control(id); }
};

} // namespace

TEST_F(WindowTest, BaudTextFollowsTheStoredIndex)
{
    const std::pair<int, const char *> cases[] = {
        {0, "9600 бит/с"}, {1, "19200 бит/с"}, {2, "9600 бит/с"}, {-1, "9600 бит/с"}};
    for (auto [index, text] : cases) {
        SCOPED_TRACE(index);
        settings.nBaudIdx = index;
        auto w = makeWindow();
        EXPECT_EQ(labelText(*w, 1080), QString::fromUtf8(text));
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Панель Управления ОРНИ-415-07"));
    }
}

// Custom colours on: the stored ones; off: the system's button face behind
// the system's window text, for the value labels and the About window alike.
// The items of the power selectors, in the order of the selection numbers.
TEST_F(WindowTest, PowerSelectorsOfferTheFifteenPowersInSelectionOrder)
{
    // clang-format off
    const char *const items[] = {
        "Полная мощность", "Активная мощность", "Реактивная мощность",
        "Фаза 1 Полная мощность", "Фаза 2 Полная мощность", "Фаза 3 Полная мощность",
        "Фаза 1 Активная мощность", "Фаза 2 Активная мощность", "Фаза 3 Активная мощность",
        "Фаза 1 Реактивная мощность", "Фаза 2 Реактивная мощность", "Фаза 3 Реактивная мощность",
        "Фаза 1 Косинус Фи", "Фаза 2 Косинус Фи", "Фаза 3 Косинус Фи",
    };
    // clang-format on
    auto w = makeWindow();
    for (int id : {1154, 1155, 1156}) {
        SCOPED_TRACE(id);
        auto *selector = w->control<QComboBox>(id);
        ASSERT_NE(selector, nullptr);
        ASSERT_EQ(selector->count(), 15);
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(selector->itemText(i).toStdString(), items[i]) << i;
    }
    w->closeProcedure(false);
}

TEST_F(WindowTest, ColourChoiceDecidesTheLabelsOfTheMainAndAboutWindows)
{
    settings.clrBack = 0x00102030;
    settings.clrText = 0x00405060;
    settings.clrParam = 0x00708090;
    const QPalette sys = QApplication::palette();
    struct Case {
        int32_t custom;
        QColor back, text, param;
    };
    const Case cases[] = {
        {1, QColor(0x30, 0x20, 0x10), QColor(0x60, 0x50, 0x40), QColor(0x90, 0x80, 0x70)},
        {0, sys.color(QPalette::Button), sys.color(QPalette::WindowText), sys.color(QPalette::WindowText)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.custom);
        settings.bCustomColors = c.custom;
        auto w = makeWindow();
        for (int id : {1061, 1097, 1081}) {
            auto *value = w->control<CXLabel>(id);
            ASSERT_NE(value, nullptr) << id;
            EXPECT_EQ(value->textColor(), c.param) << id;
            EXPECT_EQ(value->backgroundColor(), c.back) << id;
        }
        EXPECT_EQ(w->control<CXLabel>(1060)->textColor(), c.text) << "the clock";

        CAboutDlg about(settings, w.get());
        EXPECT_EQ(about.windowTitle(), QStringLiteral("О Программе CPL_ORNI415-07"));
        auto *name = about.findChild<CXLabel *>(QStringLiteral("1121"));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), QStringLiteral("Панель управления ОРНИ-415-07"));
        EXPECT_EQ(name->textColor(), c.text);
        EXPECT_EQ(name->backgroundColor(), c.back);
        auto *range = about.findChild<QLabel *>(QStringLiteral("1161"));
        ASSERT_NE(range, nullptr);
        EXPECT_EQ(range->text(), QStringLiteral("Версия прошивки 10 - 55"));
        auto *ok = about.findChild<QPushButton *>(QStringLiteral("1"));
        ASSERT_NE(ok, nullptr);
        EXPECT_TRUE(ok->isDefault());
        w->closeProcedure(false);
    }
}

TEST_F(WindowTest, HistoryButtonAsksThePasswordOnlyWhileTheHistoryWindowIsHidden)
{
    settings.bPassword = 1;
    settings.nAskPassword = 0x20; // the database bit; the stored password is empty
    struct Case {
        bool shown;
        std::optional<QString> entered; // nullopt: the prompt is cancelled
        int asked, opened;
    };
    const Case cases[] = {
        {false, std::nullopt, 1, 0},
        {false, QStringLiteral("wrong"), 1, 0},
        {false, QString(), 1, 1},
        {true, std::nullopt, 0, 1},
    };
    for (const Case &c : cases) {
        int asked = 0, opened = 0;
        SetPasswordPromptHook([&](int, QWidget *) {
            ++asked;
            return c.entered;
        });
        auto w = makeWindow();
        auto *button = w->control<QPushButton>(1117);
        button->setEnabled(false); // as after a recorder that could not be started
        w->setHistoryOpener([&] { ++opened; }, [&] { return c.shown; });
        EXPECT_TRUE(button->isEnabled()) << "the history window exists";
        button->click();
        EXPECT_EQ(asked, c.asked) << c.shown;
        EXPECT_EQ(opened, c.opened) << c.shown;
        w->closeProcedure(false);
    }
}

TEST_F(WindowTest, WholeFormShowsWithoutScrollBarsWhenTheScreenIsLargeEnough)
{
    auto w = makeWindow();
    auto *scroll = w->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    const QSize content = scroll->widget()->sizeHint();
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    if (content.width() + 40 > screen.width() || content.height() + 80 > screen.height())
        GTEST_SKIP() << "screen too small for the whole form";
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), 10000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    // Smaller than its content, the window scrolls instead of cutting the form off.
    w->resize(content / 2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible());
    // The clock and the buttons stay in view whatever part of the form is scrolled to.
    scroll->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    for (const char *id : {"1060", "1051", "1049"}) {
        auto *c = w->findChild<QWidget *>(QString::fromLatin1(id));
        ASSERT_NE(c, nullptr) << id;
        const QRect r(c->mapTo(w.get(), QPoint(0, 0)), c->size());
        EXPECT_TRUE(w->rect().contains(r)) << id;
    }
}

// On a 1024 x 768 screen the form fits the width: it scrolls up and down
// only, so no value is cut at the window's edge, and a value wider than its
// label ends in "…" with the whole text in its tip.
TEST_F(WindowTest, FormFitsTheWidthOfA1024By768Screen)
{
    auto w = makeWindow();
    auto *scroll = w->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    // As while connected to a relay that allows remote control.
    for (int id : {ctl::kButtonReset, ctl::kButtonStart, ctl::kButtonStop})
        w->control(id)->setVisible(true);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), 10000));
    w->resize(1024 - 8, 768 - 40); // less a window manager's frame and title
    QCoreApplication::processEvents();
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible())
        << "the form needs " << scroll->widget()->minimumSizeHint().width() << " pixels";
    // The longest texts each value shows.
    const std::pair<int, const char *> widest[] = {
        {ctl::kStatusText, "Нет связи"},  {ctl::kStatusText, "Подключен"}, {ctl::kPhaseVoltage1, "229 В"},
        {ctl::kPhaseCurrent1, "12.50 А"}, {ctl::kLineVoltageAB, "398 В"},  {ctl::kConnectionClock, "00 : 00 : 05"},
        {ctl::kTemperature1, "53 *C"},    {ctl::kInsulation, "48.0 МОм"},  {ctl::kPowerText1, "5.793 кВА"},
    };
    for (const auto &[id, text] : widest) {
        auto *label = w->control<CXLabel>(id);
        label->setText(QString::fromUtf8(text));
        const QRect shown(label->mapTo(scroll->viewport(), QPoint(0, 0)), label->size());
        EXPECT_LE(shown.right(), scroll->viewport()->width()) << id << " lies beyond the window's edge";
        EXPECT_FALSE(label->elided()) << id << " " << text;
    }
}

TEST_F(WindowTest, AlarmValueColumnHoldsItsLongestTextAtTheFontInUse)
{
    auto w = makeWindow();
    auto *list = w->control<CXListCtrl>(1046);
    ASSERT_NE(list, nullptr);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), 10000));
    const int margin = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
    // The fonts of desktops run from small to large.
    for (int points : {8, 10, 12, 14}) {
        QFont font = list->font();
        font.setPointSize(points);
        list->setFont(font);
        QCoreApplication::processEvents();
        const QFontMetrics fm(list->font());
        for (const std::string &text : LongestAlarmValueTexts()) {
            const QString t = QString::fromStdString(text);
            EXPECT_EQ(fm.elidedText(t, Qt::ElideRight, list->columnWidth(2) - margin), t)
                << points << " pt: " << text << " in " << list->columnWidth(2) << " px";
        }
        EXPECT_GE(list->columnWidth(3), fm.horizontalAdvance(QStringLiteral("00:00:00")) + margin) << points;
        // Columns wider than they must be keep the 210 : 40 : 65 : 65 among
        // themselves (to a pixel each); the four fill the list.
        const int weights[4] = {210, 40, 65, 65};
        const std::vector<int> least = list->columnMinimums();
        ASSERT_EQ(least.size(), 4u);
        int total = 0, leastTotal = 0;
        for (int a = 0; a < 4; ++a) {
            total += list->columnWidth(a);
            leastTotal += least[size_t(a)];
            EXPECT_GE(list->columnWidth(a), least[size_t(a)]) << points << " pt, column " << a;
            for (int b = 0; b < 4; ++b) {
                if (list->columnWidth(a) == least[size_t(a)] || list->columnWidth(b) == least[size_t(b)])
                    continue;
                EXPECT_LE(std::abs(list->columnWidth(a) * weights[b] - list->columnWidth(b) * weights[a]),
                          weights[a] + weights[b])
                    << points << " pt, columns " << a << " and " << b;
            }
        }
        if (leastTotal <= list->viewport()->width()) {
            EXPECT_EQ(total, list->viewport()->width()) << points;
        }
    }
}

TEST_F(WindowTest, KeyboardStartsOnConnectAndEveryTabStopIsAControl)
{
    auto w = makeWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), 10000));
    QCoreApplication::processEvents();
    ASSERT_NE(w->focusWidget(), nullptr);
    EXPECT_EQ(w->focusWidget()->objectName(), "1051");
    // The scroll area holding the form is no tab stop of its own.
    QWidget *cur = w.get();
    for (int i = 0; i < 1000 && (cur = cur->nextInFocusChain()) != w.get(); ++i) {
        if (cur->focusPolicy() & Qt::TabFocus) {
            EXPECT_EQ(qobject_cast<QScrollArea *>(cur), nullptr);
        }
    }
    w->closeProcedure(false);
}

TEST_F(WindowTest, HeatingTipReadsTheLevelUnderTheMouse)
{
    auto w = makeWindow();
    auto *chart = w->control<CGraph>(1100);
    ASSERT_NE(chart, nullptr);
    // A 120-pixel chart whose top lies at window y 20.
    const int parentTop = chart->parentWidget()->mapTo(w.get(), QPoint(0, 0)).y();
    chart->setGeometry(chart->x(), 20 - parentTop, chart->width(), 120);
    ASSERT_EQ(chart->mapTo(w.get(), QPoint(0, 0)).y(), 20);

    struct Case {
        int windowY;
        const char *tip;
    };
    // d = 120 + 20 - y + 4; percent = d * 100 / 90
    const Case cases[] = {{50, "Нагрев - 104%"}, {140, "Нагрев - 4%"}, {54, "Нагрев - 100%"}, {20, "Нагрев - 137%"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.windowY);
        const QPointF local(10, c.windowY - 20);
        QMouseEvent move(QEvent::MouseMove, local, chart->mapToGlobal(local), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(chart, &move);
        EXPECT_EQ(chart->toolTip(), QString::fromUtf8(c.tip));
    }
}

TEST_F(WindowTest, KeysEnterAndEscapeKeepTheWindowAndF1OpensAbout)
{
    bool closed = false; // outlives the window, which says "closed" as it goes
    auto w = makeWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), 10000));
    QObject::connect(w.get(), &CCPL_ORNI415Dlg::closed, [&] { closed = true; });
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(w.get(), key);
        QCoreApplication::processEvents();
        EXPECT_TRUE(w->isVisible()) << key;
        EXPECT_FALSE(closed) << key;
    }

    // F1 runs the About window modally; a poll closes it once it shows.
    QString seenTitle;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *about = qobject_cast<CAboutDlg *>(QApplication::activeModalWidget())) {
            seenTitle = about->windowTitle();
            about->reject();
        }
    });
    poll.start();
    QTimer guard; // never leave the test stuck in a modal loop
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget *m = QApplication::activeModalWidget())
            m->close();
    });
    guard.start(20000);
    QTest::keyClick(w.get(), Qt::Key_F1);
    poll.stop();
    EXPECT_EQ(seenTitle, QStringLiteral("О Программе CPL_ORNI415-07"));
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(closed);
}

// The event journal window opens with Ctrl+E and from the window's context
// menu, which also offers "Квитировать"; the window's form stays as it is.
TEST_F(WindowTest, EventJournalOpensWithCtrlEAndFromTheContextMenu)
{
    auto w = makeWindow();
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get(), 10000));
    EXPECT_EQ(w->contextMenuPolicy(), Qt::ActionsContextMenu);
    QStringList offered;
    for (const QAction *a : w->actions())
        offered << a->text();
    EXPECT_EQ(offered, QStringList({"Журнал событий…", "Квитировать"}));

    auto journal = [] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->windowTitle() == QStringLiteral("Журнал событий"))
                return top;
        return static_cast<QWidget *>(nullptr);
    };
    ASSERT_EQ(journal(), nullptr);
    QTest::keyClick(w.get(), Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&] { return journal() != nullptr; }));
    journal()->close();
    ASSERT_TRUE(WaitFor([&] { return journal() == nullptr; }));
    w->actions().at(0)->trigger();
    EXPECT_NE(journal(), nullptr);
    journal()->close();
}

// Auto-connect runs while the window opens, before the recorder starts: the
// first record of an auto-started recording already sees the link.
TEST_F(WindowTest, AutoConnectComesBeforeTheRecorderStarts)
{
    SimProcess sim{"--firmware", "31"};
    ASSERT_EQ(sim.command("freeze on"), "OK");
    useTcp(settings, sim.port());
    settings.bAutoConnect = 1;
    _tagSTRUCT_PDB pdb = DefaultPdb();
    pdb.bAutoRecord = 1;
    ASSERT_TRUE(store.savePdb(pdb));
    ASSERT_TRUE(QDir(dir.path()).mkpath("db"));

    ScopedMessageHook boxes;
    auto w = makeWindow(true);
    EXPECT_EQ(w->state().connected.load(), 1) << "connected before the constructor returned";
    ASSERT_NE(w->recorder(), nullptr);
    EXPECT_TRUE(w->recorder()->recorderActive());
    const QString temp = dir.filePath("db/~$V.db");
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(temp).size() >= kFileHeaderSize + kRecordSize; }));
    ASSERT_TRUE(w->closeProcedure(false));
    EXPECT_EQ(boxes.count(), 0u);

    const std::string folder = dir.filePath("db").toStdString();
    const std::vector<std::string> files = ListDayFileNames(folder);
    ASSERT_FALSE(files.empty());
    const DayFile day = ReadDayFile(folder + "/" + files.front(), 1);
    ASSERT_EQ(day.status, DayFileStatus::Ok);
    ASSERT_FALSE(day.records.empty());
    EXPECT_EQ(day.records.front().linkState, 1);
}

TEST_F(RelayWindowTest, LiveValuesTitleAlarmRowsWatchdogAndLostLink)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    // Voltages come in a later block of the same pass than the currents.
    EXPECT_TRUE(WaitFor([&] { return labelText(*window, 1083) == QStringLiteral("230 В"); }))
        << labelText(*window, 1083).toStdString();
    EXPECT_FALSE(widget(1000)->isEnabled()) << "settings stay shut while connected";
    EXPECT_FALSE(widget(1105)->isHidden()) << "the reset button comes with the connection";

    // The window's own timer may have ticked already on a slow machine.
    const int seconds = window->state().connectionSeconds.load() + 1;
    window->oneSecondTick();
    EXPECT_TRUE(window->windowTitle().startsWith(
        QStringLiteral("Панель Управления ОРНИ-415-07  -  Прошивка[31]  -  Скорость[")))
        << window->windowTitle().toStdString();
    EXPECT_TRUE(window->windowTitle().contains(QStringLiteral("]пар./сек  -  ")));
    ASSERT_LT(seconds, 60);
    EXPECT_EQ(labelText(*window, 1079), QStringLiteral("00 : 00 : %1").arg(seconds, 2, 10, QLatin1Char('0')));

    auto *list = window->control<CXListCtrl>(1046);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(sim.command("alarm 0 1250"), "OK");
    ASSERT_TRUE(WaitFor([&] { return list->itemCount() == 1 && !list->itemText(0, 2).isEmpty(); }));
    EXPECT_EQ(list->itemText(0, 0), QStringLiteral("Максимальный ток фазы"));
    EXPECT_EQ(list->itemText(0, 2), QStringLiteral("12.50 А"));
    ASSERT_EQ(sim.command("clear 0"), "OK");
    ASSERT_TRUE(WaitFor([&] { return list->itemCount() == 0; }));

    // A relay that stops answering: after the watchdog's seconds, the link row.
    ASSERT_EQ(sim.command("silent on"), "OK");
    ASSERT_TRUE(WaitFor([&] { return window->state().linkOk.load() == 0; }));
    watchdogClock().advance(6s);
    ASSERT_TRUE(WaitFor([&] { return list->itemCount() == 1; }));
    EXPECT_EQ(list->itemText(0, 0).toStdString(), Utf8FromUtf16(dll_nErrInfo[16].szText));
    EXPECT_EQ(list->itemText(0, 1).toStdString(), Utf8FromUtf16(dll_nErrInfo[16].szCode));
    EXPECT_EQ(window->state().connected.load(), 1);
    ASSERT_EQ(sim.command("silent off"), "OK");
    ASSERT_TRUE(WaitFor([&] { return window->state().linkOk.load() == 1 && list->itemCount() == 0; }));

    // The relay closes the connection: one message, and the window is disconnected.
    ScopedMessageHook boxes([](const MessageRequest &) { return MsgResult::Ok; });
    ASSERT_EQ(sim.command("drop"), "OK");
    ASSERT_EQ(sim.command("silent on"), "OK");
    ASSERT_TRUE(WaitFor([&] { return boxes.count() > 0; }, 30s));
    EXPECT_EQ(boxes.requests()[0].text, QStringLiteral("Подключение потеряно!"));
    ASSERT_TRUE(WaitFor([&] { return window->state().connected.load() == 0; }));
    ASSERT_TRUE(WaitFor([&] { return widget(1000)->isEnabled() && widget(1105)->isHidden(); }));
    // The title is the last thing a disconnect tells.
    EXPECT_TRUE(WaitFor([&] { return window->windowTitle() == QStringLiteral("Панель Управления ОРНИ-415-07"); }))
        << window->windowTitle().toStdString();
    EXPECT_EQ(labelText(*window, 1061), QStringLiteral("0.0 А"));
}

// Every value the core decodes from the relay's registers reaches its control:
// the window against the same registers decoded into a recording sink.
TEST_F(RelayWindowTest, EveryDecodedValueReachesItsControl)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    // Every block, the slowest included, decoded since the last change.
    auto settled = [&] {
        const uint64_t passes = window->monitor().passCount();
        return WaitFor([&] { return window->monitor().passCount() > passes + 30; });
    };
    // A current transformer (scale 100), remote control, three power choices.
    for (const char *cmd : {"set 150 1", "set 151 150", "set 221 1"})
        ASSERT_EQ(sim.command(cmd), "OK") << cmd;
    const int selections[3] = {1, 5, 14};
    for (int i = 0; i < 3; ++i)
        window->control<QComboBox>(1154 + i)->setCurrentIndex(selections[i]);
    ASSERT_TRUE(settled());
    // An alarm whose value is a current, read with that scale.
    ASSERT_EQ(sim.command("alarm 0 1250"), "OK");
    auto *list = window->control<CXListCtrl>(1046);
    ASSERT_TRUE(WaitFor([&] { return list->itemCount() == 1; }));
    ASSERT_TRUE(settled());
    window->drainUpdates();

    auto reg = [&](int r) -> uint16_t {
        const std::string reply = sim.command("get " + std::to_string(r));
        EXPECT_EQ(reply.rfind("OK ", 0), 0u) << r;
        return uint16_t(std::stoi(reply.substr(3)));
    };
    auto block = [&](int first, int count) {
        std::vector<uint16_t> v;
        for (int r = first; r < first + count; ++r)
            v.push_back(reg(r));
        return v;
    };
    MonitorState state;
    ApplyMonitorSettings(state, settings);
    for (size_t i = 0; i < 3; ++i)
        state.powerSelection[i] = selections[i];
    RecordingSink expected;
    BlockDecoder decoder(state, expected);
    AlarmValueReader values;
    values.read = [&](int r) -> std::optional<uint16_t> { return reg(r); };
    decoder.block187(block(187, 2).data());
    decoder.block150(block(150, 4).data());
    decoder.block100(block(100, 10).data());
    decoder.block110(block(110, 10).data());
    decoder.block120(block(120, 10).data());
    decoder.block141(block(141, 6).data());
    decoder.block130(block(130, 5).data());
    ASSERT_TRUE(decoder.block240(block(240, 3).data(), values));
    decoder.block177(block(177, 4).data());
    decoder.block221(reg(221));

    ASSERT_GE(expected.lastTexts().size(), 37u); // every value label of the form
    for (const auto &[id, text] : expected.lastTexts())
        EXPECT_EQ(labelText(*window, id).toStdString(), text) << id;
    for (const RecordingSink::Call &c : expected.calls()) {
        SCOPED_TRACE(c.op + " " + std::to_string(c.control));
        if (c.op == "barPos") {
            EXPECT_EQ(window->control<CXProgressCtrl>(c.control)->pos(), expected.barPosition(c.control));
        } else if (c.op == "barRange") {
            EXPECT_EQ(window->control<CXProgressCtrl>(c.control)->upper(), expected.barRange(c.control).second);
        } else if (c.op == "barMarkers") {
            auto *bar = window->control<CXProgressCtrl>(c.control);
            EXPECT_EQ(std::make_pair(bar->highLimit(), bar->lowLimit()), expected.barMarkers(c.control));
        } else if (c.op == "led") {
            EXPECT_EQ(window->control<CXLed>(c.control)->state() != 0, expected.indicator(c.control) == 1);
        } else if (c.op == "checked") {
            EXPECT_EQ(window->control<QRadioButton>(c.control)->isChecked(), expected.checked(c.control) == 1);
        } else if (c.op == "visible") {
            EXPECT_EQ(!widget(c.control)->isHidden(), expected.visible(c.control) == 1);
        }
    }
    const std::vector<RecordingSink::AlarmRowView> rows = expected.alarmRows();
    ASSERT_EQ(list->itemCount(), int(rows.size()));
    for (int row = 0; row < list->itemCount(); ++row)
        for (int column : {0, 1, 2})
            EXPECT_EQ(list->itemText(row, column).toStdString(), rows[size_t(row)].columns[column]) << row;
}

TEST_F(RelayWindowTest, MotorButtonsFollowRemoteControlAndWriteTheirCommands)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_TRUE(widget(1104)->isHidden());
    EXPECT_TRUE(widget(1163)->isHidden());
    ASSERT_EQ(sim.command("set 221 1"), "OK");
    ASSERT_TRUE(WaitFor([&] { return !widget(1104)->isHidden() && !widget(1163)->isHidden(); }));
    EXPECT_TRUE(widget(1165)->isHidden());

    struct Case {
        int button;
        MsgResult answer;
        const char *question;
        const char *written; // reply of "get 237"
    };
    const char *start = "Необходимо подтверждение запуска\r\n\r\nЗапустить двигатель?";
    const char *stop = "Необходимо подтверждение остановки\r\n\r\nОстановить двигатель?";
    const Case cases[] = {
        {1104, MsgResult::No, start, "OK 99"},    {1104, MsgResult::Yes, start, "OK 2"},
        {1163, MsgResult::No, stop, "OK 99"},     {1163, MsgResult::Yes, stop, "OK 0"},
        {1105, MsgResult::Yes, nullptr, "OK 55"}, // the reset asks nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.button) + (c.answer == MsgResult::Yes ? " yes" : " no"));
        ASSERT_EQ(sim.command("set 237 99"), "OK");
        ScopedMessageHook boxes([&](const MessageRequest &) { return c.answer; });
        window->control<QAbstractButton>(c.button)->click();
        EXPECT_EQ(sim.command("get 237"), c.written);
        if (!c.question) {
            EXPECT_EQ(boxes.count(), 0u);
            continue;
        }
        ASSERT_EQ(boxes.count(), 1u);
        const MessageRequest r = boxes.requests()[0];
        EXPECT_EQ(r.text, QString::fromUtf8(c.question));
        EXPECT_EQ(r.caption, QStringLiteral("Подтверждение"));
        EXPECT_EQ(r.icon, MsgIcon::None);
        EXPECT_EQ(r.buttons, MsgButtons::YesNo);
        EXPECT_EQ(r.defaultButton, MsgResult::No);
    }

    // A refused write gives the warning and nothing else.
    {
        ASSERT_EQ(sim.command("exception 4"), "OK");
        ScopedMessageHook boxes([](const MessageRequest &) { return MsgResult::Yes; });
        window->control<QAbstractButton>(1105)->click();
        ASSERT_EQ(sim.command("exception off"), "OK");
        ASSERT_EQ(boxes.count(), 1u);
        const MessageRequest r = boxes.requests()[0];
        EXPECT_EQ(r.text, QStringLiteral("Ошибка записи параметра.\r\nВозможные причины: произошла ошибка во время "
                                         "записи \r\nили устройство не поддерживает данную функцию"));
        EXPECT_EQ(r.caption, QStringLiteral("Ошибка"));
        EXPECT_EQ(r.icon, MsgIcon::Warning);
    }

    ASSERT_EQ(sim.command("set 221 0"), "OK");
    ASSERT_TRUE(WaitFor([&] { return widget(1104)->isHidden() && widget(1163)->isHidden(); }, 30s));
    EXPECT_FALSE(widget(1165)->isHidden());

    // Without a polled link a click hides its buttons and writes nothing.
    ASSERT_EQ(sim.command("set 221 1"), "OK");
    ASSERT_TRUE(WaitFor([&] { return !widget(1104)->isHidden(); }, 30s));
    window->state().pollingActive = 0;
    ASSERT_TRUE(window->monitor().waitPollingStopped(10s));
    ASSERT_EQ(sim.command("set 237 99"), "OK");
    ScopedMessageHook boxes([](const MessageRequest &) { return MsgResult::Yes; });
    window->control<QAbstractButton>(1104)->click();
    window->control<QAbstractButton>(1105)->click();
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_EQ(sim.command("get 237"), "OK 99");
    EXPECT_TRUE(widget(1104)->isHidden());
    EXPECT_TRUE(widget(1163)->isHidden());
    EXPECT_TRUE(widget(1105)->isHidden());
    EXPECT_FALSE(widget(1165)->isHidden());
}

TEST_F(RelayWindowTest, AddressFieldChangesTheDeviceAddressAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    auto *edit = window->control<QLineEdit>(1048);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), QStringLiteral("1"));

    ScopedMessageHook boxes;
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace); // an empty field is no number
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.requests()[0].icon, MsgIcon::Warning);
    EXPECT_EQ(settings.nDevAddr, 1);
    EXPECT_TRUE(polling()) << "polling goes on at the old address";

    QTest::keyClicks(edit, "x7"); // letters are refused by the field
    EXPECT_EQ(edit->text(), QStringLiteral("7"));
    EXPECT_EQ(settings.nDevAddr, 7);
    EXPECT_EQ(window->state().deviceAddress.load(), 7);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, "1");
    EXPECT_EQ(settings.nDevAddr, 1);
    EXPECT_EQ(boxes.count(), 2u);
    EXPECT_TRUE(polling());
}

// Modbus addresses are 1..247: a key that would leave another number is
// refused as a letter is, and the address in use stays what the field shows.
TEST_F(RelayWindowTest, AddressFieldRefusesNumbersOutsideTheModbusRange)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    auto *edit = window->control<QLineEdit>(1048);
    ASSERT_NE(edit, nullptr);
    struct Case {
        const char *typed; // over the whole field
        const char *shown;
    };
    const Case cases[] = {{"0", "1"}, {"300", "30"}, {"248", "24"}, {"2470", "247"}, {"1000", "100"}, {"5", "5"}};
    ScopedMessageHook boxes;
    for (const Case &c : cases) {
        edit->selectAll();
        QTest::keyClicks(edit, c.typed);
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.shown)) << c.typed;
        EXPECT_EQ(settings.nDevAddr, QString::fromLatin1(c.shown).toInt()) << c.typed;
        EXPECT_EQ(window->state().deviceAddress.load(), settings.nDevAddr) << c.typed;
    }
    edit->selectAll();
    edit->insert(QStringLiteral("255")); // as a paste
    EXPECT_EQ(edit->text(), QStringLiteral("5"));
    EXPECT_EQ(settings.nDevAddr, 5);
    EXPECT_EQ(boxes.count(), 0u);
}

// The parameter editor over the relay: a new address is reviewed, confirmed,
// written and checked at the new address, and the panel polls on there.
TEST_F(RelayWindowTest, EditorWritesANewAddressAfterReviewAndThePanelFollowsIt)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(store.save(settings));
    PanelWindows windows(*window);
    ScopedMessageHook boxes(
        [](const MessageRequest &r) { return r.buttons == MsgButtons::YesNo ? MsgResult::Yes : r.defaultButton; });
    auto texts = [&] {
        QStringList out;
        for (const auto &r : boxes.requests())
            out << r.text;
        return out;
    };
    window->control<QPushButton>(1001)->click();
    CSettDevDlg *editor = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *e = qobject_cast<CSettDevDlg *>(w); e && e->isVisible())
                editor = e;
        return editor != nullptr;
    }));
    ASSERT_TRUE(editor->connected());
    ASSERT_TRUE(WaitFor([&] { return texts().contains(QString::fromUtf8(ParamTexts::kReadDone)); }));
    editor->setBackupFolder(dir.filePath("backups"));

    ASSERT_TRUE(editor->list().find(212)->commitEdit("7"));
    QStringList reviewed;
    QTimer reviewer;
    QObject::connect(&reviewer, &QTimer::timeout, [&] {
        if (auto *d = qobject_cast<ParamReviewDlg *>(QApplication::activeModalWidget())) {
            reviewer.stop();
            for (int c = 0; c < ParamReviewDlg::kColumnCount; ++c)
                reviewed << d->table()->item(0, c)->text();
            d->writeButton()->click();
        }
    });
    reviewer.start(10);
    editor->writeAll();
    ASSERT_TRUE(WaitFor([&] { return texts().contains(QString::fromUtf8(ParamTexts::kWriteDone)); }))
        << texts().join('\n').toStdString();
    EXPECT_EQ(reviewed,
              (QStringList{"212", QStringLiteral("rSA : Коммуникационный адрес ОРНИ"), "1", "7", "", "1 - 247"}));
    EXPECT_TRUE(texts().contains(QStringLiteral("\"[212] rSA : Коммуникационный адрес ОРНИ\" = 7:\r\n"
                                                "после записи ОРНИ будет отвечать по адресу 7 — панель "
                                                "переключится на этот адрес.\r\n\r\nПродолжить запись?")));

    EXPECT_EQ(sim.command("get 212"), "OK 7");
    EXPECT_EQ(settings.nDevAddr, 7);
    EXPECT_EQ(window->state().deviceAddress.load(), 7);
    EXPECT_EQ(window->control<QLineEdit>(1048)->text(), QStringLiteral("7"));
    _tagSTRUCT_SETTINGS stored{};
    ASSERT_TRUE(store.load(stored));
    EXPECT_EQ(stored.nDevAddr, 7) << "the next start reaches the relay too";
    EXPECT_TRUE(polling());
    EXPECT_EQ(window->state().connected.load(), 1);
    EXPECT_EQ(QDir(dir.filePath("backups")).entryList(QDir::Files).size(), 1);
    EXPECT_FALSE(editor->list().anyChanged());
    editor->close();
}

TEST_F(RelayWindowTest, CloseWhileConnectedAsksAndNoKeepsPolling)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    bool closed = false;
    QObject::connect(window.get(), &CCPL_ORNI415Dlg::closed, [&] { closed = true; });
    const int choices[3] = {4, 0, 14};
    for (int i = 0; i < 3; ++i)
        window->control<QComboBox>(1154 + i)->setCurrentIndex(choices[i]);

    MsgResult answer = MsgResult::No;
    ScopedMessageHook boxes([&](const MessageRequest &) { return answer; });
    window->show();
    EXPECT_FALSE(window->close());
    ASSERT_EQ(boxes.count(), 1u);
    const MessageRequest r = boxes.requests()[0];
    EXPECT_EQ(r.text, QStringLiteral("Внимание: ОРНИ подключен, вы действительно хотите выйти и разорвать "
                                     "соединение?"));
    EXPECT_EQ(r.caption, QStringLiteral("Внимание"));
    EXPECT_EQ(r.icon, MsgIcon::Warning);
    EXPECT_EQ(r.buttons, MsgButtons::YesNo);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->state().connected.load(), 1);
    EXPECT_TRUE(polling());

    answer = MsgResult::Yes;
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(closed);
    EXPECT_EQ(window->state().connected.load(), 0);
    EXPECT_EQ(window->state().pollingActive.load(), 0);
    EXPECT_EQ(TCP_IsOpen(), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(store.readPow(i + 1), choices[i]) << "pow" << i + 1;
    EXPECT_EQ(boxes.count(), 2u);
}

// While the link opens and the relay is identified the window says so: the
// status reads "Подключение...", the cursor is busy and the controls that
// would not act are disabled. Afterwards each is as the outcome leaves it.
TEST_F(RelayWindowTest, ConnectingShowsItselfAndDisablesWhatWouldNotAct)
{
    struct Row {
        const char *name;
        const char *simCommand; // what makes identification take its time
        int ioTimeout;
        bool connects;
    } rows[] = {
        // Slow enough that a loaded machine still paints the try before its end.
        {"slow relay", "delay 1000", 4000, true},
        {"silent relay", "silent on", 150, false},
    };
    const int controls[] = {1051, 1117, 1000, 1001, 1166, 1050, 1049, 1048, 1154, 1155, 1156};
    window->show();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(sim.command(row.simCommand), "OK");
        settings.nIOTimeout = row.ioTimeout;
        settings.nRetries = 0;

        bool seen = false;
        Qt::CursorShape cursorDuring = Qt::ArrowCursor;
        std::vector<int> enabledDuring;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (seen || labelText(*window, 1081) != QStringLiteral("Подключение..."))
                return;
            seen = true;
            cursorDuring = window->cursor().shape();
            for (int id : controls)
                if (window->control(id)->isEnabled())
                    enabledDuring.push_back(id);
        });
        probe.start(5);
        ScopedMessageHook boxes;
        window->connectCommand();
        probe.stop();

        ASSERT_TRUE(seen) << "the status never told of the try";
        EXPECT_EQ(cursorDuring, Qt::WaitCursor);
        EXPECT_EQ(enabledDuring, std::vector<int>{});
        EXPECT_EQ(window->state().connected.load(), row.connects ? 1 : 0);
        EXPECT_EQ(labelText(*window, 1081), row.connects ? QStringLiteral("Подключен") : QStringLiteral("Отключен"));
        EXPECT_EQ(boxes.count(), row.connects ? 0u : 1u);
        EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
        for (int id : {1051, 1001, 1050, 1049, 1048, 1154})
            EXPECT_TRUE(window->control(id)->isEnabled()) << id;
        EXPECT_EQ(window->control(1000)->isEnabled(), !row.connects) << "settings only while disconnected";
        EXPECT_EQ(window->control(1166)->isEnabled(), row.connects) << "journal only while connected";

        if (row.connects) {
            ASSERT_EQ(sim.command("delay 0"), "OK");
            window->connectCommand();
            ASSERT_EQ(window->state().connected.load(), 0);
        }
    }
}

namespace {

// A window whose settings ask for automatic reconnection, with short waits.
class ReconnectWindowTest : public RelayWindowTest {
protected:
    void SetUp() override
    {
        for (const char *cmd : {"freeze on", "set 150 0", "set 152 50", "set 100 1250", "set 114 230", "set 221 0"})
            ASSERT_EQ(sim.command(cmd), "OK") << cmd;
        useTcp(settings, sim.port());
        ASSERT_TRUE(store.writeFlag(kAutoReconnectKey, true));
        CCPL_ORNI415Dlg::Options o = fastOptions(dir.filePath("db"), false);
        o.timing.reconnect = ReconnectPolicy{100ms, 400ms};
        window = std::make_unique<CCPL_ORNI415Dlg>(settings, store, o);
    }
    QColor valueColour(int id) { return window->control<CXLabel>(id)->textColor(); }
};

} // namespace

TEST_F(ReconnectWindowTest, LostLinkComesBackByItselfGreyedMeanwhileAndANewFirmwareIsSaid)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(window->monitor().autoReconnect());
    ScopedMessageHook boxes([](const MessageRequest &) { return MsgResult::Ok; });
    PanelWindows windows(*window); // the exchange monitor's way in, on the link-state group
    std::pair<int, int> told{0, 0};
    window->setFirmwareListener([&](int before, int after) { told = {before, after}; });
    const QColor live = valueColour(1061);
    const QColor alarmText = window->control<CXListCtrl>(1046)->palette().color(QPalette::Text);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 10000));
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto geometries = [&] {
        std::vector<QRect> g;
        for (int id : {ctl::kLinkStateGroup, ctl::kAlarmList, ctl::kAddressField, ctl::kPhaseCurrent1})
            g.push_back(window->control(id)->geometry());
        return g;
    };
    const std::vector<QRect> laidOut = geometries();
    const QString monitorHint = window->control(ctl::kLinkStateGroup)->toolTip();
    ASSERT_TRUE(monitorHint.contains(QStringLiteral("Монитор обмена"))) << monitorHint.toStdString();

    ASSERT_EQ(sim.command("silent on"), "OK");
    ASSERT_TRUE(WaitFor([&] { return window->state().linkOk.load() == 0; }));
    watchdogClock().advance(6s);
    ASSERT_TRUE(WaitFor([&] { return window->state().linkDown.load() == 1; }));
    window->oneSecondTick();
    EXPECT_EQ(labelText(*window, 1081), QStringLiteral("Нет связи"));
    EXPECT_EQ(labelText(*window, 1061), QStringLiteral("12.50 А")) << "the values stay";
    EXPECT_NE(valueColour(1061), live) << "but greyed";
    auto *age = window->control<QLabel>(ctl::kOutageText);
    ASSERT_NE(age, nullptr);
    EXPECT_FALSE(age->isHidden());
    EXPECT_TRUE(age->text().startsWith(QStringLiteral("Нет связи — повтор через ")) ||
                age->text().startsWith(QStringLiteral("Нет связи — подключение")))
        << age->text().toStdString();
    EXPECT_TRUE(age->text().contains(QStringLiteral("\nПоследние данные: "))) << age->text().toStdString();
    EXPECT_EQ(window->control<CXListCtrl>(1046)->itemCount(), 0) << "no link row in the alarm list";
    EXPECT_EQ(window->control<QPushButton>(1051)->text(), QStringLiteral("Отключиться"));
    EXPECT_EQ(boxes.count(), 0u);
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(geometries(), laidOut) << "the outage lines have their room already";
    // Everything that shows the relay is marked stale, not only the numbers.
    for (int id : {ctl::kLedAlarm, ctl::kLedRemote, ctl::kLedRmkup, ctl::kBarCurrent1, ctl::kRadioSignalRelay})
        EXPECT_NE(window->control(id)->graphicsEffect(), nullptr) << id;
    EXPECT_NE(window->control<CXListCtrl>(1046)->palette().color(QPalette::Text), alarmText) << "alarm rows greyed";
    for (int id : {ctl::kButtonStart, ctl::kButtonStop, ctl::kButtonReset}) {
        EXPECT_FALSE(window->control(id)->isEnabled()) << id;
        EXPECT_TRUE(window->control(id)->toolTip().startsWith(QStringLiteral("Нет связи с ОРНИ"))) << id;
    }
    // The connection's clock stands still; the group tells when the outage began and how long it lasts.
    const QString clock = labelText(*window, ctl::kConnectionClock);
    window->oneSecondTick();
    window->oneSecondTick();
    EXPECT_EQ(labelText(*window, ctl::kConnectionClock), clock);
    const QString tip = window->control(ctl::kLinkStateGroup)->toolTip();
    EXPECT_TRUE(tip.startsWith(QStringLiteral("Обрыв связи с "))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral(", длится "))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(monitorHint)) << tip.toStdString();

    // The relay answers again, with other firmware.
    ASSERT_EQ(sim.command("set 217 40"), "OK");
    ASSERT_EQ(sim.command("silent off"), "OK");
    ASSERT_TRUE(WaitFor([&] { return window->state().linkDown.load() == 0 && boxes.count() == 1; }, 30s));
    EXPECT_EQ(boxes.requests()[0].text,
              QStringLiteral("Связь восстановлена. Версия прошивки ОРНИ изменилась: было 31, стало 40."));
    EXPECT_EQ(told, std::make_pair(31, 40));
    ASSERT_TRUE(WaitFor([&] { return labelText(*window, 1081) == QStringLiteral("Подключен"); }));
    EXPECT_EQ(valueColour(1061), live);
    EXPECT_TRUE(age->isHidden());
    const QString after = window->control(ctl::kLinkStateGroup)->toolTip();
    EXPECT_TRUE(after.startsWith(QStringLiteral("Последний обрыв связи: "))) << after.toStdString();
    EXPECT_TRUE(after.contains(monitorHint)) << "the way to the exchange monitor stays said: " << after.toStdString();
    for (int id : {ctl::kLedAlarm, ctl::kLedRemote, ctl::kBarCurrent1})
        EXPECT_EQ(window->control(id)->graphicsEffect(), nullptr) << id;
    EXPECT_EQ(window->control<CXListCtrl>(1046)->palette().color(QPalette::Text), alarmText);
    EXPECT_TRUE(window->control(ctl::kButtonReset)->isEnabled());
    EXPECT_EQ(window->control(ctl::kButtonReset)->toolTip(), QStringLiteral("Сброс"));
    ASSERT_EQ(sim.command("set 100 1300"), "OK");
    EXPECT_TRUE(WaitFor([&] { return labelText(*window, 1061) == QStringLiteral("13.00 А"); }));
    window->oneSecondTick();
    EXPECT_TRUE(window->windowTitle().contains(QStringLiteral("Прошивка[40]"))) << window->windowTitle().toStdString();
}

TEST_F(ReconnectWindowTest, DisconnectEndsTheAttemptsAtOnce)
{
    window->closeProcedure(false);
    CCPL_ORNI415Dlg::Options o = fastOptions(dir.filePath("db"), false);
    o.timing.reconnect = ReconnectPolicy{3600s, 3600s};
    window = std::make_unique<CCPL_ORNI415Dlg>(settings, store, o);
    ASSERT_NO_FATAL_FAILURE(connect());
    const QColor live = valueColour(1061);
    ScopedMessageHook boxes([](const MessageRequest &) { return MsgResult::Ok; });
    ASSERT_EQ(sim.command("drop"), "OK");
    ASSERT_EQ(sim.command("silent on"), "OK");
    ASSERT_TRUE(WaitFor([&] { return window->state().linkDown.load() == 1; }, 30s));
    window->oneSecondTick();
    EXPECT_TRUE(
        window->control<QLabel>(ctl::kOutageText)->text().startsWith(QStringLiteral("Нет связи — повтор через 3600 с")));

    window->connectCommand();
    EXPECT_EQ(window->state().connected.load(), 0);
    EXPECT_TRUE(window->monitor().waitPollingStopped(10s));
    EXPECT_EQ(labelText(*window, 1081), QStringLiteral("Отключен"));
    EXPECT_EQ(valueColour(1061), live);
    EXPECT_TRUE(window->control(ctl::kOutageText)->isHidden());
    EXPECT_TRUE(window->control(ctl::kLinkStateGroup)->toolTip().startsWith(QStringLiteral("Последний обрыв связи: ")))
        << "no longer told as going on: " << window->control(ctl::kLinkStateGroup)->toolTip().toStdString();
    EXPECT_TRUE(window->control(ctl::kButtonReset)->toolTip() == QStringLiteral("Сброс"));
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_EQ(TCP_IsOpen(), 0);
}

// The panel captures a trip of its relay into the trips folder beside the day
// files, with the stored ring's seconds before it; closing the window during
// the capture writes it with what it has.
TEST_F(WindowTest, TripOfTheRelayIsCapturedBesideTheDayFiles)
{
    SimProcess sim{"--firmware", "31", "--demo"};
    useTcp(settings, sim.port());
    ASSERT_TRUE(store.writeInt(kTripRingSecondsKey, 5));
    auto window = makeWindow();
    ASSERT_NE(window->tripCapture(), nullptr);
    {
        ScopedMessageHook boxes;
        window->connectCommand();
        ASSERT_EQ(window->state().connected.load(), 1);
    }
    ASSERT_TRUE(WaitFor([&] { return window->monitor().readings().latest()->motorRunning(); }));
    const int64_t firstMs = window->monitor().readings().latest()->wallMs;
    ASSERT_TRUE(WaitFor([&] { return window->monitor().readings().latest()->wallMs - firstMs > 6000; }, 30s));
    ASSERT_EQ(sim.command("alarm 0 1250"), "OK");
    ASSERT_EQ(sim.command("motor stop"), "OK");
    ASSERT_TRUE(WaitFor([&] { return window->tripCapture()->capturing(); }));
    ScopedMessageHook boxes;
    window->closeProcedure(false);
    EXPECT_EQ(window->tripCapture(), nullptr);
    EXPECT_EQ(boxes.count(), 0u);

    const std::vector<TripListEntry> trips = ListTrips(dir.filePath("db/trips").toStdString());
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_EQ(trips[0].station, "ОРНИ-415-07 адрес 1");
    EXPECT_TRUE(trips[0].hasReport);
    EXPECT_EQ(trips[0].alarm, "Ai^ Максимальный ток фазы 12.50 А");
    EXPECT_GE(trips[0].seconds, 5.0);
}

// "Публикация MQTT" on: the relay goes to the broker while the panel is
// connected to it, and is said offline when the panel disconnects.
TEST_F(WindowTest, PublishingFollowsThePanelsConnection)
{
    SimProcess sim{"--firmware", "31"};
    MosquittoProcess broker(dir.path().toStdString());
    MqttTestSubscriber sub(broker.port());
    PanelMqttSettings m;
    m.enabled = true;
    m.url = broker.url();
    m.name = "panel-{addr}";
    ASSERT_TRUE(SaveMqttSettings(store, m));
    useTcp(settings, sim.port());
    auto w = makeWindow();
    auto last = [](const std::vector<MqttReceived> &all, const std::string &topic) {
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->topic == topic)
                return it->payload;
        return std::string();
    };
    w->oneSecondTick();
    EXPECT_TRUE(sub.all().empty()) << "nothing while not connected";

    ScopedMessageHook boxes;
    w->connectCommand();
    ASSERT_EQ(w->state().connected.load(), 1);
    w->oneSecondTick(); // the window's timer: publishing comes with the connection
    ASSERT_TRUE(sub.waitFor([&](auto &all) {
        return last(all, "orni415/panel-1/status") == "online" &&
               last(all, "orni415/panel-1/state").find("\"connected\":true") != std::string::npos;
    }));

    w->connectCommand(); // disconnects
    ASSERT_EQ(w->state().connected.load(), 0);
    w->oneSecondTick();
    ASSERT_TRUE(sub.waitFor([&](auto &all) { return last(all, "orni415/panel-1/status") == "offline"; }));
    w->closeProcedure(false);
}
