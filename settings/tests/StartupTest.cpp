/*
 * Tests RunStartup's handling of the command line and a second running copy, its startup password
 * prompt, and its loading of stored settings. The fixture installs a password prompt hook that
 * counts prompts and answers with `typed`. On teardown it restores the previous hook and saves
 * default settings, so no test sees settings stored by another. Each case wraps RunStartup in a
 * ScopedMessageHook, which records message box requests so their caption, icon, owner and text can
 * be checked.
 */
#include "MessageBox.h"
#include "PasswordDlg.h"
#include "PasswordHash.h"
#include "Startup.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <utility>

namespace {

class StartupTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    CInitialDlg::Options splash{{1280, 1024}, dir.path(), 0, dir.filePath("data")};
    std::optional<QString> typed;
    int prompts = 0;
    // The hook is installed while the fixture is built, and the hook it replaces is kept in
    // `previous`; with `typed` left empty the prompt answers with no password.
    PasswordPromptHook previous = SetPasswordPromptHook([this](int, QWidget *) {
        ++prompts;
        return typed;
    });
    ~StartupTest() override
    {
        SetPasswordPromptHook(std::move(previous));
        // Resets the stored settings, because the tests below save a password and autostart that
        // RunStartup would otherwise read in later tests.
        _tagSTRUCT_SETTINGS clean = DefaultSettings();
        SettingsStore().save(clean);
    }
};

} // namespace

TEST_F(StartupTest, CommandLineAndSecondCopy)
{
    // Holding this lock stands for another copy already running, so RunStartup in the same process
    // must find the lock taken.
    SingleInstanceLock firstCopy;
    struct Case {
        const char *name;
        QStringList args;
        bool otherCopyRuns;
        bool goesOn;
        bool debug;
        const char *message;
        MsgIcon icon;
        int exitStatus;
    };
    // clang-format off
    const Case cases[] = {
        {"normal start", {"CPL"}, false, true, false, "", MsgIcon::None, 0},
        {"debug", {"CPL", "-debug"}, false, true, true, "", MsgIcon::None, 0},
        {"second copy", {"CPL"}, true, false, false, "Обнаружен запуск второй копии. Запуск невозможен.",
         MsgIcon::Error, kExitNotStarted},
        {"second copy allowed", {"CPL", "-copy", "-x"}, true, true, false, "", MsgIcon::None, 0},
        {"debug is no copy", {"CPL", "-debug"}, true, false, true,
         "Обнаружен запуск второй копии. Запуск невозможен.", MsgIcon::Error, kExitNotStarted},
        {"unknown argument", {"CPL", "-help"}, false, false, false, "", MsgIcon::Information, kExitUsage},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherCopyRuns) {
            // Each case sets the lock itself, so the outcome does not depend on the order of
            // cases.
            ASSERT_EQ(firstCopy.acquire(), SingleInstanceLock::Acquired);
        } else {
            firstCopy.release();
        }
        ScopedMessageHook boxes;
        StartupState state;
        EXPECT_EQ(RunStartup(c.args, state, splash), c.goesOn);
        EXPECT_EQ(state.debug, c.debug);
        EXPECT_EQ(state.exitStatus, c.exitStatus);
        EXPECT_FALSE(state.refused);
        if (c.icon == MsgIcon::None) {
            EXPECT_EQ(boxes.count(), 0u);
        } else {
            ASSERT_EQ(boxes.count(), 1u);
            const MessageRequest r = boxes.requests().front();
            EXPECT_EQ(r.caption, "CPL_ORNI415");
            EXPECT_EQ(r.icon, c.icon);
            EXPECT_EQ(r.owner, nullptr);
            // An empty expected message means the usage text, checked only by its first line.
            if (*c.message) {
                EXPECT_EQ(r.text, QString::fromUtf8(c.message));
            } else {
                EXPECT_TRUE(r.text.startsWith("Использование:\r\n"));
            }
        }
        // Only a copy that started alone must still hold its own lock afterwards.
        if (c.goesOn && !c.otherCopyRuns) {
            EXPECT_TRUE(state.lock.held());
        }
    }
}

TEST_F(StartupTest, StartupPasswordRefusalEndsSilentlyAndFreesTheLock)
{
    _tagSTRUCT_SETTINGS s = DefaultSettings();
    s.bPassword = 1;
    s.nAskPassword = 0x02;
    ASSERT_TRUE(ProtectPassword("Start-Pass-1", s.szPassword));
    ASSERT_TRUE(SettingsStore().save(s));

    struct Case {
        std::optional<QString> typed;
        bool goesOn;
    };
    // No answer, a wrong-case answer and the exact password; both failures refuse, so the
    // comparison is case-sensitive.
    const Case cases[] = {{std::nullopt, false}, {QString("start-pass-1"), false}, {QString("Start-Pass-1"), true}};
    for (const Case &c : cases) {
        typed = c.typed;
        prompts = 0;
        ScopedMessageHook boxes;
        StartupState state;
        EXPECT_EQ(RunStartup({"CPL"}, state, splash), c.goesOn);
        // Exactly one prompt per start, so a wrong password is not asked again.
        EXPECT_EQ(prompts, 1);
        EXPECT_EQ(boxes.count(), 0u);
        EXPECT_EQ(state.lock.held(), c.goesOn);
        EXPECT_EQ(state.exitStatus, c.goesOn ? 0 : kExitNotStarted);
        // A refusal ends with the not-started status and no message box, unlike the second-copy
        // case.
        EXPECT_EQ(state.refused, !c.goesOn);
        EXPECT_EQ(state.settings.bPassword, 1);
    }
}

TEST_F(StartupTest, LoadsTheStoredSettingsAndWarnsWhenAutostartCannotBeApplied)
{
    _tagSTRUCT_SETTINGS s = DefaultSettings();
    s.nDevAddr = 42;
    s.bAutoStart = 1;
    ASSERT_TRUE(SettingsStore().save(s));
    // A plain file where the autostart directory belongs makes applying autostart fail while
    // RunStartup still goes on.
    const QString autostart = QFile::decodeName(qgetenv("XDG_CONFIG_HOME")) + "/autostart";
    QDir(autostart).removeRecursively();
    {
        QFile blocker(autostart);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    ScopedMessageHook boxes;
    StartupState state;
    EXPECT_TRUE(RunStartup({"CPL"}, state, splash));
    // Removed before the checks so that a failing assertion cannot leave the blocker behind.
    QFile::remove(autostart);
    EXPECT_EQ(state.settings.nDevAddr, 42);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.requests().front().text,
              "Нет доступа к реестру Windows. Убедитесь что ваша учетная запись обладает данными правами.");
    EXPECT_EQ(boxes.requests().front().caption, "Ошибка");
    EXPECT_EQ(boxes.requests().front().icon, MsgIcon::Warning);
}
