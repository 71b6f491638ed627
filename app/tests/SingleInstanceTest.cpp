#include "SingleInstance.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(SingleInstance, AnyRunningCopyMakesTheNextStartASecondOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("__CPL_ORNI415_INITIAL_OWNER__");
    SingleInstanceLock first(path), copy(path), later(path);
    EXPECT_EQ(first.acquire(), SingleInstanceLock::Acquired);
    EXPECT_EQ(first.acquire(), SingleInstanceLock::Acquired); // asked again: the same answer
    // A copy started with "-copy" goes on, and counts as running from then on.
    EXPECT_EQ(copy.acquire(), SingleInstanceLock::Busy);
    EXPECT_TRUE(copy.held());
    first.release();
    EXPECT_EQ(later.acquire(), SingleInstanceLock::Busy);
    later.release();
    copy.release();
    EXPECT_EQ(later.acquire(), SingleInstanceLock::Acquired);
    later.release();
    {
        SingleInstanceLock scoped(path);
        EXPECT_EQ(scoped.acquire(), SingleInstanceLock::Acquired);
    }
    SingleInstanceLock afterScope(path);
    EXPECT_EQ(afterScope.acquire(), SingleInstanceLock::Acquired); // released by the destructor
}

TEST(SingleInstance, StartsAtTheSameMomentFindOneFirstCopy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("__CPL_ORNI415_INITIAL_OWNER__");
    for (int round = 0; round < 20; ++round) {
        constexpr int kStarts = 4;
        std::vector<std::unique_ptr<SingleInstanceLock>> locks;
        for (int i = 0; i < kStarts; ++i)
            locks.push_back(std::make_unique<SingleInstanceLock>(path));
        std::atomic<int> firsts{0}, busy{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> starts;
        for (int i = 0; i < kStarts; ++i) {
            starts.emplace_back([&, i] {
                while (!go.load())
                    std::this_thread::yield();
                const auto r = locks[size_t(i)]->acquire();
                ++(r == SingleInstanceLock::Acquired ? firsts : busy);
            });
        }
        go = true;
        for (auto &t : starts)
            t.join();
        ASSERT_EQ(firsts.load(), 1) << round;
        ASSERT_EQ(busy.load(), kStarts - 1) << round;
    }
}

TEST(SingleInstance, KernelFreesTheLockWhenTheOwnerDies)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("__CPL_ORNI415_INITIAL_OWNER__");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SingleInstanceLock lock(path);
        const char state = lock.acquire() == SingleInstanceLock::Acquired ? 'A' : 'F';
        if (::write(ready[1], &state, 1) != 1)
            ::_exit(2);
        for (;;)
            ::pause(); // killed by the parent, never leaves by a normal way
    }
    ::close(ready[1]);
    char state = 0;
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(state, 'A');

    {
        SingleInstanceLock mine(path);
        EXPECT_EQ(mine.acquire(), SingleInstanceLock::Busy);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    SingleInstanceLock mine(path);
    EXPECT_EQ(mine.acquire(), SingleInstanceLock::Acquired);
}

TEST(SingleInstance, LockFileIsNotInheritedByLaunchedPrograms)
{
    QTemporaryDir dir;
    SingleInstanceLock lock(dir.filePath("__CPL_ORNI415_INITIAL_OWNER__"));
    ASSERT_EQ(lock.acquire(), SingleInstanceLock::Acquired);
    bool foundCloexec = false;
    for (int fd = 3; fd < 1024; ++fd) {
        char link[64];
        char target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        if (QString::fromLocal8Bit(target) == lock.path()) {
            EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
            foundCloexec = true;
        }
    }
    EXPECT_TRUE(foundCloexec);
}

TEST(SingleInstance, DefaultLockLivesInTheRuntimeFolderElseAPrivateTempFolder)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(DefaultLockFilePath(), QFile::decodeName(runtime) + "/__CPL_ORNI415_INITIAL_OWNER__");

    ::unsetenv("XDG_RUNTIME_DIR");
    const QString fallback = DefaultLockFilePath();
    ::setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
    ASSERT_FALSE(fallback.isEmpty());
    EXPECT_TRUE(fallback.endsWith("/__CPL_ORNI415_INITIAL_OWNER__"));
    struct stat st {};
    const QByteArray folder = QFile::encodeName(QFileInfo(fallback).absolutePath());
    ASSERT_EQ(::lstat(folder.constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST(SingleInstance, MissingFolderIsAFailureNotABusyLock)
{
    SingleInstanceLock lock("/nonexistent-folder-for-test/__CPL_ORNI415_INITIAL_OWNER__");
    EXPECT_EQ(lock.acquire(), SingleInstanceLock::Failed);
    SingleInstanceLock unnamed{QString()};
    EXPECT_EQ(unnamed.acquire(), SingleInstanceLock::Failed);
}
