#include "WaitFor.h"
#include "WorkerJob.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <string>
#include <mutex>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Generous: a loaded machine may take long, a working job never needs it all.
constexpr auto kLong = std::chrono::milliseconds(60s);

// Holds a job until the test lets it go (bounded, so that a failing test ends).
class Gate {
public:
    void open() { m_open = true; }
    void pass() const
    {
        WaitFor([this] { return m_open.load(); }, kLong);
    }

private:
    std::atomic<bool> m_open{false};
};

// Spins until the job is asked to stop (bounded as above).
void UntilStopped(const WorkerJob::Token &job)
{
    WaitFor([&job] { return job.stopRequested(); }, kLong);
}

bool OnGuiThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// For jobs that must not fail.
void Unexpected(const std::string &what)
{
    ADD_FAILURE() << "the job failed: " << what;
}

} // namespace

TEST(WorkerJob, ResultAndPostsReachTheGuiThreadInOrderOnceTheJobIsNoLongerBusy)
{
    WorkerJob job;
    std::vector<int> posted;
    bool postsOnGui = true, workOffGui = false, doneOnGui = false, busyInDone = true;
    size_t postsBeforeDone = 0;
    std::optional<int> result;
    ASSERT_TRUE(job.start(
        [&](const WorkerJob::Token &t) {
            workOffGui = !OnGuiThread();
            for (int i = 0; i < 50; ++i)
                t.post([&, i] {
                    postsOnGui = postsOnGui && OnGuiThread();
                    posted.push_back(i);
                });
            return 42;
        },
        [&](int r) {
            doneOnGui = OnGuiThread();
            busyInDone = job.busy();
            postsBeforeDone = posted.size();
            result = r;
        },
        Unexpected));
    EXPECT_TRUE(job.busy());
    ASSERT_TRUE(job.wait(kLong));
    EXPECT_TRUE(workOffGui);
    EXPECT_TRUE(doneOnGui);
    EXPECT_TRUE(postsOnGui);
    EXPECT_FALSE(busyInDone); // done may start the next job
    EXPECT_EQ(postsBeforeDone, 50u);
    ASSERT_EQ(posted.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(posted[size_t(i)], i);
    EXPECT_EQ(result, 42);
}

TEST(WorkerJob, OneJobAtATimeAndTheNextMayStartFromDone)
{
    WorkerJob job;
    Gate gate;
    int ran = 0;
    ASSERT_TRUE(job.start([&](const WorkerJob::Token &) { gate.pass(); },
                          [&] {
                              ++ran;
                              EXPECT_TRUE(job.start([](const WorkerJob::Token &) {}, [&] { ++ran; }, Unexpected));
                          },
                          Unexpected));
    EXPECT_FALSE(job.start([](const WorkerJob::Token &) {}, [&] { ran += 100; }, Unexpected));
    gate.open();
    job.wait(kLong); // ends with the first; the one its done started may still run
    ASSERT_TRUE(job.wait(kLong));
    EXPECT_EQ(ran, 2);
}

TEST(WorkerJob, WaitServesTheGuiThreadSoAJobBlockedOnItsAnswerEnds)
{
    // As a message box asked from the job does: the job waits until the GUI
    // thread has answered.
    WorkerJob job;
    int answer = 0;
    ASSERT_TRUE(job.start(
        [](const WorkerJob::Token &t) {
            std::mutex mutex;
            std::condition_variable answered;
            std::optional<int> asked;
            t.post([&] {
                std::lock_guard lock(mutex);
                asked = OnGuiThread() ? 7 : -1;
                answered.notify_all();
            });
            std::unique_lock lock(mutex);
            answered.wait_for(lock, kLong, [&] { return asked.has_value(); });
            return asked.value_or(0);
        },
        [&](int a) { answer = a; }, Unexpected));
    ASSERT_TRUE(job.wait(kLong));
    EXPECT_EQ(answer, 7);
}

TEST(WorkerJob, WaitWhileTheProgramQuitsStillServesAJobBlockedOnItsAnswer)
{
    // Once quitting has begun, every event loop of the thread returns at once.
    WorkerJob job;
    int answer = 0;
    bool waited = false;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(job.start(
            [](const WorkerJob::Token &t) {
                std::mutex mutex;
                std::condition_variable answered;
                std::optional<int> asked;
                t.post([&] {
                    std::lock_guard lock(mutex);
                    asked = 7;
                    answered.notify_all();
                });
                std::unique_lock lock(mutex);
                answered.wait_for(lock, kLong, [&] { return asked.has_value(); });
                return asked.value_or(0);
            },
            [&](int a) { answer = a; }, Unexpected));
        QCoreApplication::exit(0);
        waited = job.wait(kLong);
    });
    QCoreApplication::exec();
    EXPECT_TRUE(waited);
    EXPECT_EQ(answer, 7);
}

TEST(WorkerJob, CancelledJobHandsNothingOverAndEnds)
{
    WorkerJob job;
    std::atomic<bool> cancelled{false};
    bool postAfterCancel = false, done = false;
    ASSERT_TRUE(job.start(
        [&](const WorkerJob::Token &t) {
            while (!t.stopRequested()) {
                t.post([&] { postAfterCancel = postAfterCancel || cancelled; });
                UntilStopped(t);
            }
            t.post([&] { postAfterCancel = true; });
        },
        [&] { done = true; }, Unexpected));
    cancelled = true;
    job.cancel();
    ASSERT_TRUE(job.wait(kLong));
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    EXPECT_FALSE(postAfterCancel);
}

TEST(WorkerJob, OwnerGoneWhileTheJobRunsGetsNothingAndTheJobEndsSafely)
{
    auto *owner = new QObject;
    WorkerJob job(owner);
    Gate gate;
    bool posted = false, done = false;
    ASSERT_TRUE(job.start(
        [&](const WorkerJob::Token &t) {
            gate.pass();
            t.post([&] { posted = true; });
            return std::vector<int>(1000, 1);
        },
        [&](std::vector<int>) { done = true; }, Unexpected));
    delete owner; // the window closes while the job still works
    gate.open();
    ASSERT_TRUE(job.wait(kLong));
    QCoreApplication::processEvents();
    EXPECT_FALSE(posted);
    EXPECT_FALSE(done);
    EXPECT_FALSE(job.busy());
}

TEST(WorkerJob, DestroyedWhileRunningAsksTheJobToStopAndJoinsItEvenAfterItsWaitRanOut)
{
    std::atomic<bool> sawStop{false}, finished{false};
    bool done = false;
    {
        WorkerJob job(nullptr, 0ms); // stop() gives up waiting at once, then joins
        ASSERT_TRUE(job.start(
            [&](const WorkerJob::Token &t) {
                UntilStopped(t);
                sawStop = t.stopRequested();
                std::this_thread::sleep_for(50ms); // still busy when the wait has run out
                finished = true;
            },
            [&] { done = true; }, Unexpected));
    }
    // A detached worker would still be sleeping here.
    EXPECT_TRUE(sawStop);
    EXPECT_TRUE(finished);
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
}

TEST(WorkerJob, WorkThatThrowsAnswersWithWhatItThrewOnTheGuiThread)
{
    struct Case {
        const char *name;
        std::function<int()> work;
        std::string what;
    };
    const Case cases[] = {
        {"a std::exception", []() -> int { throw std::runtime_error("device gone"); }, "device gone"},
        {"something else", []() -> int { throw 5; }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WorkerJob job;
        bool done = false, failedOnGui = false, busyInFailed = true;
        std::optional<std::string> failed;
        ASSERT_TRUE(job.start([work = c.work](const WorkerJob::Token &) { return work(); }, [&](int) { done = true; },
                              [&](const std::string &what) {
                                  failedOnGui = OnGuiThread();
                                  busyInFailed = job.busy();
                                  failed = what;
                              }));
        ASSERT_TRUE(job.wait(kLong));
        EXPECT_FALSE(done);
        EXPECT_EQ(failed, c.what);
        EXPECT_TRUE(failedOnGui);
        EXPECT_FALSE(busyInFailed); // the failure may start the next job
        EXPECT_FALSE(job.busy());
    }
}

TEST(WorkerJob, CancelledWorkThatThrowsHandsNothingOver)
{
    WorkerJob job;
    bool answered = false;
    ASSERT_TRUE(job.start(
        [](const WorkerJob::Token &t) {
            UntilStopped(t);
            throw std::runtime_error("cancelled mid-way");
        },
        [&] { answered = true; }, [&](const std::string &) { answered = true; }));
    job.cancel();
    ASSERT_TRUE(job.wait(kLong));
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
}
