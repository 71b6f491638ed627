// One running copy per user, as a named mutex gives it: every copy that
// starts, "-copy" ones included, registers itself on the lock file
// "__CPL_ORNI415_INITIAL_OWNER__" in $XDG_RUNTIME_DIR (or else a private
// per-user folder of the temp folder) and stays registered until it ends; a
// start that finds any copy registered is told so. The registration is an
// open-file-description lock, so the kernel drops it when the process ends in
// any way and a crash never blocks the next start.
//
//   SingleInstanceLock lock;
//   if (lock.acquire() == SingleInstanceLock::Busy && mode != StartMode::Copy)
//       show kSecondCopyText, end;
#pragma once

#include <QString>

class SingleInstanceLock {
public:
    enum Result {
        Acquired, // no other copy runs; this one is now registered
        Busy,     // another copy runs; this one is registered too
        Failed,   // the lock file could not be made or locked (the start goes on unguarded)
    };

    // The default lock file, or the given one (tests).
    SingleInstanceLock();
    explicit SingleInstanceLock(const QString &lockFile);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock &) = delete;
    SingleInstanceLock &operator=(const SingleInstanceLock &) = delete;

    // Registers this copy and tells whether another one was registered
    // before; calling it again repeats the first answer.
    Result acquire();
    // Ends the registration.
    void release();
    bool held() const { return m_fd >= 0; }
    const QString &path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
    bool m_first = false;
};

// Where the lock file lives for this user; empty when no private folder could be made.
QString DefaultLockFilePath();
