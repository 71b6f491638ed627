// The panel program as a process: a copy of it in a folder of its own (its
// working folders go beside it), a private profile, a headless screen large
// enough for the start-up screen check.
#include "SettingsStore.h"
#include "SimProcess.h"
#include "WaitFor.h"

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
        std::fill(std::begin(s.szPort), std::end(s.szPort), u'\0');
        std::copy(std::begin(kModbusTcpPortName), std::end(kModbusTcpPortName) - 1, s.szPort);
        s.nIpAddr = 0x7F000001;
        s.nTcpPort = sim.port();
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
    EXPECT_EQ(panel.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("bin/orni_db")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("bin/orni_settings")));
}
