// The command run for each event: what it is given, and that a slow, failing
// or deaf command neither holds up the queue for longer than its limit nor
// goes untold.
#include <gtest/gtest.h>

#include "EventHook.h"
#include "EventQueue.h"
#include "WaitFor.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Hook : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("orni-hook-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::mutex mutex;
    std::vector<std::string> logged;
    std::function<void(const std::string &)> log = [this](const std::string &t) {
        std::lock_guard lock(mutex);
        logged.push_back(t);
    };
    void SetUp() override
    {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    static RelayEvent alarm()
    {
        RelayEvent e;
        e.kind = EventKind::Alarm;
        e.timeMs = 1700000000123;
        e.seq = 4;
        e.address = 7;
        e.n = 0;
        e.code = "iF1";
        e.name = "Максимальный ток фазы";
        e.value = "12.50 А";
        return e;
    }
    std::string read(const char *name) const
    {
        std::ifstream in(dir / name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(Hook, TheCommandGetsTheEventOnItsInputAndInItsEnvironmentWithoutAShell)
{
    const std::string script = "cat > \"$0/in\"; env | grep ^ORNI_EVENT_ | sort > \"$0/env\"";
    // The event's text goes through as an argument would: a shell never reads it.
    EventHook hook({"sh", "-c", script, dir.string()}, log);
    RelayEvent e = alarm();
    e.name = "$(touch " + (dir / "pwned").string() + ")";
    hook.run(e, 2);
    const std::string in = read("in"), env = read("env");
    EXPECT_NE(in.find("\"kind\":\"alarm\""), std::string::npos) << in;
    EXPECT_NE(in.find("\"seq\":4"), std::string::npos) << in;
    EXPECT_NE(env.find("ORNI_EVENT_KIND=alarm\n"), std::string::npos) << env;
    EXPECT_NE(env.find("ORNI_EVENT_ADDRESS=7\n"), std::string::npos) << env;
    EXPECT_NE(env.find("ORNI_EVENT_DROPPED=2\n"), std::string::npos) << env;
    EXPECT_NE(env.find("ORNI_EVENT_TEXT=ОРНИ адрес 7: "), std::string::npos) << env;
    EXPECT_NE(env.find("ORNI_EVENT_TIME=20"), std::string::npos) << env;
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_TRUE(logged.empty());
}

TEST_F(Hook, SlowFailingOrDeafCommandsAreEndedOrToldOnce)
{
    struct Case {
        const char *what;
        std::vector<std::string> argv;
        const char *told;
    };
    const std::vector<Case> cases = {
        {"fails", {"sh", "-c", "exit 3"}, "завершилась с кодом 3"},
        {"never ends", {"sh", "-c", "sleep 30"}, "не завершилась за 1 с"},
        {"never reads and never ends", {"sh", "-c", "exec 0<&-; sleep 30"}, "не завершилась за 1 с"},
        {"is not there", {"/nonexistent/notify"}, "Невозможно запустить"},
    };
    for (const Case &c : cases) {
        logged.clear();
        EventHook hook(c.argv, log, 1s);
        const auto began = std::chrono::steady_clock::now();
        hook.run(alarm());
        hook.run(alarm());
        EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << c.what << ": bounded by its limit";
        ASSERT_EQ(logged.size(), 1u) << c.what << ": told once";
        EXPECT_NE(logged[0].find(c.told), std::string::npos) << c.what << ": " << logged[0];
    }
}

TEST_F(Hook, ABigEventToACommandThatDoesNotReadDoesNotBlock)
{
    EventHook hook({"sh", "-c", "sleep 30"}, log, 1s);
    RelayEvent e = alarm();
    e.detailJson = "\"pad\":\"" + std::string(1 << 20, 'x') + "\""; // more than a pipe holds
    hook.run(e);
    ASSERT_EQ(logged.size(), 1u);
}

} // namespace
