// The panel program as a process: a copy of it in a folder of its own (its
// working folders go beside it), a private profile, a headless screen large
// enough for the start-up screen check. Where an operator has to act, the
// program runs with the remote control of PanelDriver.cpp.
#include "PasswordHash.h"
#include "SettingsStore.h"
#include "SimLinkSettings.h"
#include "SimProcess.h"
#include "SingleInstance.h"
#include "WaitFor.h"
#include "settings/Startup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace {

using namespace std::chrono_literals;

bool ConnectedTo(int port);

class ProgramTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QProcess panel;
    QString program;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        program = dir.filePath("bin/CPL_ORNI415-07");
        ASSERT_TRUE(QDir(dir.path()).mkpath("bin"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(ORNI_PANEL_PATH), program));
        QDir(dir.path()).mkpath("config");
        QDir(dir.path()).mkpath("runtime");
        QFile::setPermissions(dir.filePath("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile screen(dir.filePath("screen.json"));
        ASSERT_TRUE(screen.open(QIODevice::WriteOnly));
        screen.write(R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": 1280, "height": 1024,
                         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        screen.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + screen.fileName());
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        panel.setProcessEnvironment(env);
        panel.setProgram(program);
    }

    void TearDown() override
    {
        if (panel.state() != QProcess::NotRunning) {
            panel.kill();
            panel.waitForFinished(5000);
        }
    }

    bool waitForPath(const QString &path, std::chrono::milliseconds bound)
    {
        WaitFor([&] { return QFileInfo::exists(path) || panel.state() == QProcess::NotRunning; }, bound);
        return QFileInfo::exists(path);
    }

    // Stores settings that auto-connect to `sim` over TCP, starts the panel
    // and waits until its link is up.
    void startAutoConnectingTo(const SimProcess &sim, const std::function<void(_tagSTRUCT_SETTINGS &)> &adjust = {})
    {
        _tagSTRUCT_SETTINGS s = DefaultSettings();
        UseSimTcp(s, sim.port());
        s.bAutoConnect = 1;
        if (adjust)
            adjust(s);
        ASSERT_TRUE(SettingsStore(iniPath()).save(s));

        panel.start();
        ASSERT_TRUE(panel.waitForStarted(10000));
        WaitFor([&] { return ConnectedTo(sim.port()) || panel.state() == QProcess::NotRunning; }, 30s);
        ASSERT_TRUE(ConnectedTo(sim.port())) << panel.readAllStandardError().toStdString();
    }

    QString iniPath() const { return dir.filePath("config/Tarvel/CPL_ORNI415.ini"); }

    // The program with the remote control of PanelDriver.cpp, beside which
    // the working folders go as beside the program itself.
    void useDriver()
    {
        const QString driver = dir.filePath("bin/orni_panel_driver");
        ASSERT_TRUE(QFile::copy(QStringLiteral(ORNI_PANEL_DRIVER_PATH), driver));
        panel.setProgram(driver);
    }

    // One command to the driver, and its answer; the program may be busy
    // for a while (a close procedure waits for the link and the recorder).
    QString ask(const QString &command)
    {
        const QString tag = QString::number(++asked) + QLatin1Char(' ');
        panel.write((tag + command).toUtf8() + '\n');
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            while (panel.canReadLine()) {
                const QString line = QString::fromUtf8(panel.readLine()).trimmed();
                if (line.startsWith(tag))
                    return line.mid(tag.size());
            }
            if (std::chrono::steady_clock::now() > deadline || panel.state() == QProcess::NotRunning)
                return QStringLiteral("<no answer>");
            panel.waitForReadyRead(100);
        }
    }

    // A command that the program may refuse for a moment (a button disabled
    // while a command runs), tried until it is taken.
    bool act(const QString &command, std::chrono::milliseconds bound = 60s)
    {
        WaitFor(
            [&] {
                lastAnswer = ask(command);
                return lastAnswer == QLatin1String("OK") || panel.state() == QProcess::NotRunning;
            },
            bound);
        return lastAnswer == QLatin1String("OK");
    }

    // Waits until some shown window (a box by its "caption: text") holds
    // text, or with shown false until none does.
    bool awaitWindow(const QString &text, bool shown = true, std::chrono::milliseconds bound = 60s)
    {
        const auto seen = [&] {
            return lastAnswer.startsWith(QLatin1String("OK")) && lastAnswer.contains(text) == shown;
        };
        WaitFor(
            [&] {
                lastAnswer = ask(QStringLiteral("windows"));
                return seen() || panel.state() == QProcess::NotRunning;
            },
            bound);
        return seen();
    }

    QString lastAnswer;
    int asked = 0;
};

// True when some local TCP connection to `port` is established (any process:
// the test runs only the one client).
bool ConnectedTo(int port)
{
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state;
        f >> slot >> local >> remote >> state;
        const auto colon = remote.find(':');
        if (colon != std::string::npos && state == "01" && std::stoi(remote.substr(colon + 1), nullptr, 16) == port)
            return true;
    }
    return false;
}

} // namespace

// A panel that connects by itself: once its link to the relay is up the main
// window runs; SIGTERM then closes it in order, storing the power choices.
TEST_F(ProgramTest, SigtermClosesTheConnectedMainWindow)
{
    SimProcess sim{"--firmware", "31"};
    ASSERT_EQ(sim.command("freeze on"), "OK");
    ASSERT_NO_FATAL_FAILURE(startAutoConnectingTo(sim));
    const QString ini = iniPath();
    ::kill(panel.processId(), SIGTERM);
    ASSERT_TRUE(panel.waitForFinished(20000));
    EXPECT_EQ(panel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(panel.exitCode(), 0) << panel.readAllStandardError().toStdString();
    EXPECT_EQ(SettingsStore(ini).readPow(1), 0);
    QSettings stored(ini, QSettings::IniFormat);
    EXPECT_TRUE(stored.contains("settings/pow1")) << "the close procedure stores the choices";
}

// A signal while the opening window still waits for a silent relay: the
// connect command's failure box does not hold the end back.
TEST_F(ProgramTest, SigtermWhileAutoConnectingEndsWithZero)
{
    SimProcess sim{"--firmware", "31"};
    ASSERT_EQ(sim.command("silent on"), "OK");
    ASSERT_NO_FATAL_FAILURE(startAutoConnectingTo(sim, [](_tagSTRUCT_SETTINGS &s) {
        s.nIOTimeout = 500;
        s.nRetries = 1;
    }));
    const QString ini = iniPath();
    ::kill(panel.processId(), SIGTERM);
    ASSERT_TRUE(panel.waitForFinished(30000));
    EXPECT_EQ(panel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(panel.exitCode(), 0) << panel.readAllStandardError().toStdString();
    QSettings stored(ini, QSettings::IniFormat);
    EXPECT_TRUE(stored.contains("settings/pow1")) << "the close procedure ran";
}

// The start-up makes the working folders, then shows its splash for a few
// seconds; a signal meanwhile ends the program without a main window.
TEST_F(ProgramTest, SigtermDuringStartUpEndsWithZero)
{
    panel.start();
    ASSERT_TRUE(panel.waitForStarted(10000));
    ASSERT_TRUE(waitForPath(dir.filePath("bin/orni_db"), 20s)) << panel.readAllStandardError().toStdString();
    ::kill(panel.processId(), SIGTERM);
    ASSERT_TRUE(panel.waitForFinished(20000));
    EXPECT_EQ(panel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(panel.exitCode(), 0) << panel.readAllStandardError().toStdString();
}

// An unknown argument shows the usage box instead of starting: nothing is made
// beside the program, and a signal still ends it.
TEST_F(ProgramTest, UnknownArgumentDoesNotStart)
{
    panel.setArguments({"-nonsense"});
    panel.start();
    ASSERT_TRUE(panel.waitForStarted(10000));
    // The usage box waits for an answer: the program must not go on meanwhile.
    EXPECT_FALSE(panel.waitForFinished(1500));
    ::kill(panel.processId(), SIGTERM);
    ASSERT_TRUE(panel.waitForFinished(20000));
    EXPECT_EQ(panel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(panel.exitCode(), kExitUsage) << "the usage box is a failed start, whatever ends it";
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("bin/orni_db")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("bin/orni_settings")));
}

// X display numbers that nothing serves here.
QString UnservedXDisplay()
{
    for (int n = 97;; --n)
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            return QStringLiteral(":%1").arg(n);
}

// Without a screen the program says which display it could not open and
// ends with the status of a failed start, the usage request included; a
// platform that needs no display still starts.
TEST_F(ProgramTest, WithoutADisplayItSaysWhichAndExitsOne)
{
    const QString unserved = UnservedXDisplay();
    struct Case {
        const char *name;
        QStringList args;
        QString display, platform, wayland; // empty: unset
        QString said;                       // in its message
    };
    const Case cases[] = {
        {"no DISPLAY", {}, {}, {}, {}, QStringLiteral("DISPLAY не задана")},
        {"no DISPLAY, usage asked", {"--help"}, {}, {}, {}, QStringLiteral("DISPLAY не задана")},
        {"a display nobody serves", {}, unserved, {}, {}, QStringLiteral("дисплей X11 \"%1\"").arg(unserved)},
        {"the same, unknown argument", {"-nonsense"}, unserved, {}, {}, QStringLiteral("\"%1\"").arg(unserved)},
        {"X11 asked for", {}, unserved, QStringLiteral("xcb"), {}, QStringLiteral("\"%1\"").arg(unserved)},
        {"Wayland asked for",
         {},
         {},
         QStringLiteral("wayland"),
         QStringLiteral("no-such-compositor"),
         QStringLiteral("дисплей Wayland \"no-such-compositor\"")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = panel.processEnvironment();
        for (const char *name : {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
            env.remove(name);
        if (!c.display.isEmpty())
            env.insert("DISPLAY", c.display);
        if (!c.platform.isEmpty())
            env.insert("QT_QPA_PLATFORM", c.platform);
        if (!c.wayland.isEmpty())
            env.insert("WAYLAND_DISPLAY", c.wayland);
        QProcess run;
        run.setProcessEnvironment(env);
        run.setArguments(c.args);
        run.setProgram(program);
        run.start();
        ASSERT_TRUE(run.waitForFinished(30000));
        const QString err = QString::fromUtf8(run.readAllStandardError());
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(run.exitCode(), kExitNotStarted) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("невозможно открыть дисплей"))) << err.toStdString();
        EXPECT_TRUE(err.contains(c.said)) << err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("bin/orni_db"))) << "nothing was started";
    }
}

namespace {

const char kMainTitle[] = "Панель Управления ОРНИ-415-07";
const char kEditorTitle[] = "Параметры ОРНИ-415-07";
const char kExitQuestion[] = "Внимание: Внимание: ОРНИ подключен";
const char kUnsavedQuestion[] = "Внимание: Не все изменения сохранены";
const char kReadDone[] = "Процесс чтения параметров из устройства завершен.";

// One step of an operator's script against the driver.
struct Step {
    enum Kind {
        Do,     // a driver command, until it is taken
        Shows,  // wait until a shown window holds the text
        Goes,   // wait until none does
        Sim,    // a command to the simulated relay
        Signal, // SIGTERM to the program
    } kind;
    const char *text;
};

struct EndCase {
    const char *name; // the test's name
    std::vector<Step> steps;
};

std::vector<EndCase> EndCases()
{
    const std::vector<Step> openEditedEditor = {
        {Step::Do, "click Панель Управления ОРНИ-415-07|1001"},
        {Step::Shows, kReadDone},
        {Step::Do, "click Параметры ОРНИ-415-07|ОК"},
        {Step::Goes, kReadDone},
        {Step::Do, "edit 150 1"},
        {Step::Do, "click Панель Управления ОРНИ-415-07|1049"},
        {Step::Shows, kExitQuestion},
        {Step::Do, "click Внимание|Да"},
        {Step::Shows, kUnsavedQuestion},
        {Step::Goes, kMainTitle},
    };
    const std::vector<Step> editorStaysAlone = {
        {Step::Do, "click Внимание|Нет"},
        {Step::Goes, kUnsavedQuestion},
        {Step::Shows, kEditorTitle},
    };
    auto join = [](std::initializer_list<std::vector<Step>> parts) {
        std::vector<Step> all;
        for (const auto &p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    return {
        {"EditorKeptOpenByItsQuestionThenClosed", join({openEditedEditor,
                                                        editorStaysAlone,
                                                        {{Step::Do, "close Параметры ОРНИ-415-07"},
                                                         {Step::Shows, kUnsavedQuestion},
                                                         {Step::Do, "click Внимание|Да"}}})},
        {"SignalWhileTheEditorAloneIsLeft", join({openEditedEditor, editorStaysAlone, {{Step::Signal, ""}}})},
        {"SignalWhileTheEditorsQuestionWaits", join({openEditedEditor, {{Step::Signal, ""}}})},
        {"SignalWhileTheExitQuestionWaits",
         {{Step::Do, "click Панель Управления ОРНИ-415-07|1049"}, {Step::Shows, kExitQuestion}, {Step::Signal, ""}}},
        {"SignalWhileTheEditorReadsASlowRelay",
         {{Step::Sim, "delay 300"},
          {Step::Do, "click Панель Управления ОРНИ-415-07|1001"},
          {Step::Shows, "Параметры ОРНИ-415-07 [busy]"},
          {Step::Signal, ""}}},
        {"HistoryWindowOpen",
         {{Step::Do, "click Панель Управления ОРНИ-415-07|1117"},
          {Step::Shows, "База данных ОРНИ-415-07"},
          {Step::Do, "click Панель Управления ОРНИ-415-07|1049"},
          {Step::Shows, kExitQuestion},
          {Step::Do, "click Внимание|Да"}}},
        {"VersionChoiceLeftOpen",
         {{Step::Do, "click Панель Управления ОРНИ-415-07|1051"},
          {Step::Goes, "Прошивка"},
          {Step::Do, "click Панель Управления ОРНИ-415-07|1001"},
          {Step::Shows, "Версия ОРНИ-415-07"},
          {Step::Do, "click Панель Управления ОРНИ-415-07|1049"}}},
    };
}

void PrintTo(const EndCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProgramEndTest : public ProgramTest, public ::testing::WithParamInterface<EndCase> {};

} // namespace

// Once the main window has ended the program ends, whatever the order of
// closing: a window that refuses to close (the editor's unsaved-changes
// question, an editor at work, the version choice without a close box, the
// history window that hides instead) keeps at most itself open, and closing
// it then ends the program. A signal ends it at
// any point, also while a question waits. Each end is in order: recording
// stopped and the day filed, the power choices stored, status 0.
TEST_P(ProgramEndTest, EndsOnceTheMainWindowHasEnded)
{
    useDriver();
    SimProcess sim{"--firmware", "31"};
    ASSERT_EQ(sim.command("freeze on"), "OK");
    ASSERT_EQ(sim.command("set 150 0"), "OK");
    _tagSTRUCT_PDB pdb = DefaultPdb();
    pdb.bAutoRecord = 1;
    ASSERT_TRUE(SettingsStore(iniPath()).savePdb(pdb));
    // A reply timeout that a loaded machine does not run into, so that no
    // read of the editor fails on its way.
    ASSERT_NO_FATAL_FAILURE(startAutoConnectingTo(sim, [](_tagSTRUCT_SETTINGS &s) { s.nIOTimeout = 3000; }));
    ASSERT_TRUE(awaitWindow(QStringLiteral("Прошивка[31]"))) << lastAnswer.toStdString();
    ASSERT_TRUE(waitForPath(dir.filePath("bin/orni_db/~$V.db"), 30s)) << "recording runs";

    for (const Step &step : GetParam().steps) {
        const QString text = QString::fromUtf8(step.text);
        SCOPED_TRACE(text.toStdString());
        switch (step.kind) {
        case Step::Do: ASSERT_TRUE(act(text)) << lastAnswer.toStdString(); break;
        case Step::Shows:
        case Step::Goes: ASSERT_TRUE(awaitWindow(text, step.kind == Step::Shows)) << lastAnswer.toStdString(); break;
        case Step::Sim: ASSERT_EQ(sim.command(step.text), "OK"); break;
        case Step::Signal: ::kill(panel.processId(), SIGTERM); break;
        }
    }
    const bool ended = panel.waitForFinished(60000);
    if (!ended)
        lastAnswer = ask(QStringLiteral("windows"));
    ASSERT_TRUE(ended) << "still running with: " << lastAnswer.toStdString();
    EXPECT_EQ(panel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(panel.exitCode(), 0);
    QSettings stored(iniPath(), QSettings::IniFormat);
    EXPECT_TRUE(stored.contains("settings/pow1")) << "the close procedure ran";
    const QStringList days = QDir(dir.filePath("bin/orni_db")).entryList({"*.db"}, QDir::Files | QDir::Hidden);
    EXPECT_EQ(days.size(), 1) << days.join(' ').toStdString();
    EXPECT_FALSE(days.contains("~$V.db")) << "the day was filed";
}

INSTANTIATE_TEST_SUITE_P(Orders, ProgramEndTest, ::testing::ValuesIn(EndCases()),
                         [](const ::testing::TestParamInfo<EndCase> &info) { return std::string(info.param.name); });

// A start that did not run the panel exits non-zero, however its box is
// dismissed, so that scripts and the desktop can tell; a signal that ends
// the start-up before a failure was found is an end, not a failure.
TEST_F(ProgramTest, StartsThatDidNotRunThePanelExitNonZero)
{
    std::optional<SingleInstanceLock> otherCopy;
    const std::function<void()> nothing = [] {};
    const std::function<void()> otherCopyRuns = [&] {
        otherCopy.emplace(dir.filePath("runtime/__CPL_ORNI415_INITIAL_OWNER__"));
        ASSERT_EQ(otherCopy->acquire(), SingleInstanceLock::Acquired);
    };
    auto blocked = [&](const char *folder) {
        // Blocked beside the program and in the user's data folder alike.
        return std::function<void()>([this, folder] {
            QFile blocker(dir.filePath(QStringLiteral("bin/") + folder));
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
            ASSERT_TRUE(QDir().mkpath(dir.filePath("data/CPL_ORNI415")));
            QFile dataBlocker(dir.filePath(QStringLiteral("data/CPL_ORNI415/") + folder));
            ASSERT_TRUE(dataBlocker.open(QIODevice::WriteOnly));
        });
    };
    const std::function<void()> passwordAtStart = [&] {
        _tagSTRUCT_SETTINGS s = DefaultSettings();
        s.bPassword = 1;
        s.nAskPassword = 0x02;
        ASSERT_TRUE(ProtectPassword(QStringLiteral("Start-Pass-1"), s.szPassword));
        ASSERT_TRUE(SettingsStore(iniPath()).save(s));
    };
    struct Case {
        const char *name;
        QStringList args;
        std::function<void()> prepare;
        const char *box;     // what the program shows
        const char *dismiss; // the driver's click, or null for SIGTERM
        int status;
    };
    // clang-format off
    const Case cases[] = {
        {"usage, answered", {"-nonsense"}, nothing, "CPL_ORNI415: Использование:", "click CPL_ORNI415|ОК",
         kExitUsage},
        {"usage, ended by a signal", {"-nonsense"}, nothing, "CPL_ORNI415: Использование:", nullptr, kExitUsage},
        {"second copy, answered", {}, otherCopyRuns,
         "CPL_ORNI415: Обнаружен запуск второй копии. Запуск невозможен.", "click CPL_ORNI415|ОК", kExitNotStarted},
        {"second copy, ended by a signal", {}, otherCopyRuns,
         "CPL_ORNI415: Обнаружен запуск второй копии. Запуск невозможен.", nullptr, kExitNotStarted},
        {"settings folder", {}, blocked("orni_settings"), "Ошибка: Невозможно создать каталог настроек ОРНИ-415-07",
         "click Ошибка|ОК", kExitNotStarted},
        {"database folder", {}, blocked("orni_db"), "Ошибка: Невозможно создать каталог базы данных ОРНИ-415-07",
         "click Ошибка|ОК", kExitNotStarted},
        {"start-up password cancelled", {}, passwordAtStart, "Ввод пароля", "click Ввод пароля|Отмена",
         kExitNotStarted},
        {"start-up password prompt ended by a signal", {}, passwordAtStart, "Ввод пароля", nullptr, 0},
    };
    // clang-format on
    useDriver();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        otherCopy.reset();
        for (const char *folder : {"orni_settings", "orni_db"}) {
            QFile::remove(dir.filePath(QStringLiteral("bin/") + folder));
            QDir(dir.filePath(QStringLiteral("bin/") + folder)).removeRecursively();
        }
        QDir(dir.filePath("data")).removeRecursively();
        QFile::remove(iniPath());
        ASSERT_NO_FATAL_FAILURE(c.prepare());

        panel.setArguments(c.args);
        panel.start();
        ASSERT_TRUE(panel.waitForStarted(10000));
        ASSERT_TRUE(awaitWindow(QString::fromUtf8(c.box))) << lastAnswer.toStdString();
        if (c.dismiss)
            ASSERT_TRUE(act(QString::fromUtf8(c.dismiss))) << lastAnswer.toStdString();
        else
            ::kill(panel.processId(), SIGTERM);
        ASSERT_TRUE(panel.waitForFinished(20000));
        EXPECT_EQ(panel.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(panel.exitCode(), c.status);
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("bin/orni_db/~$V.db"))) << "no panel ran";
    }
}
