// The panel program as a process: a copy of it in a folder of its own (its
// working folders go beside it), a private profile, a headless screen large
// enough for the start-up screen check.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

using namespace std::chrono_literals;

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
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!QFileInfo::exists(path)) {
            if (std::chrono::steady_clock::now() > deadline || panel.state() == QProcess::NotRunning)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
};

} // namespace

// The start-up makes the working folders, shows its splash, then the main
// window; SIGTERM at any of those moments ends the program cleanly.
TEST_F(ProgramTest, SigtermEndsARunningPanelWithZero)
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
