// One running copy per user: an exclusive flock on the lock file
// "__CPL_ORNI415_INITIAL_OWNER__" in $XDG_RUNTIME_DIR, or else in a private
// per-user folder of the temp folder. The kernel frees the lock when the
// process ends in any way, so a crash never blocks the next start.
//
//   SingleInstanceLock lock;
//   if (lock.acquire() == SingleInstanceLock::Busy && mode != StartMode::Copy)
//       show kSecondCopyText, end;
#pragma once

#include <QString>

class SingleInstanceLock {
public:
    enum Result {
        Acquired,  // this process is the owner
        Busy,      // another running copy owns it
        Failed,    // the lock file could not be made (the start goes on unguarded)
    };

    // The default lock file, or the given one (tests).
    SingleInstanceLock();
    explicit SingleInstanceLock(const QString &lockFile);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock &) = delete;
    SingleInstanceLock &operator=(const SingleInstanceLock &) = delete;

    Result acquire();
    void release();
    bool held() const { return m_fd >= 0; }
    const QString &path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
};

// Where the lock file lives for this user; empty when no private folder could be made.
QString DefaultLockFilePath();
