#include "WorkerJob.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

// Hands closures from the worker to the GUI thread, in order. The closures
// pass through a std::mutex rather than through the toolkit's event queue, so
// that a thread checker sees every hand-over; the posted event only wakes
// this object up.
class WorkerJob::Mailbox : public QObject {
public:
    void put(std::function<void()> fn)
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(fn));
        // Posted under the lock: the event is made before it is taken, for a
        // thread checker too.
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        m_arrived.notify_all();
    }

    // Returns when mail is waiting, or after `bound`.
    void awaitMail(std::chrono::milliseconds bound)
    {
        std::unique_lock lock(m_mutex);
        m_arrived.wait_for(lock, bound, [this] { return !m_queue.empty(); });
    }

protected:
    // Every event is a wake-up; nothing else is ever sent here.
    bool event(QEvent *) override
    {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(m_mutex);
            now.swap(m_queue);
        }
        // A delivery may end the WorkerJob, and this with it.
        const QPointer<QObject> alive(this);
        for (auto &fn : now) {
            if (!alive)
                break;
            fn();
        }
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<std::function<void()>> m_queue;
};

namespace {

void AssertOwnThread(const QObject *mailbox)
{
    Q_ASSERT_X(mailbox->thread() == QThread::currentThread(), "WorkerJob",
               "used from a thread other than the one it was made on");
    Q_UNUSED(mailbox);
}

std::chrono::milliseconds Remaining(const QDeadlineTimer &deadline)
{
    return std::chrono::ceil<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
}

} // namespace

bool WorkerJob::Token::stopRequested() const
{
    return m_run->stop.load();
}

void WorkerJob::Token::post(std::function<void()> fn) const
{
    m_run->mailbox->put([run = m_run, fn = std::move(fn)] {
        if (run->job->deliverable(*run))
            fn();
    });
}

WorkerJob::WorkerJob(QObject *owner, std::chrono::milliseconds stopWait)
    : m_mailbox(std::make_unique<Mailbox>()), m_owner(owner), m_guarded(owner != nullptr), m_stopWait(stopWait)
{
}

WorkerJob::~WorkerJob()
{
    stop();
}

bool WorkerJob::launch(std::function<Delivery(const Token &)> work, std::function<void(const std::string &)> failed)
{
    AssertOwnThread(m_mailbox.get());
    if (busy())
        return false;
    auto run = std::make_shared<Run>();
    run->job = this;
    run->mailbox = m_mailbox.get();
    m_run = run;
    m_thread = std::thread([run, work = std::move(work), failed = std::move(failed)]() mutable {
        // A job that throws still answers: the window that waits for it must
        // be told, or it stays busy for good.
        std::optional<std::string> what;
        Delivery deliver;
        try {
            deliver = work(Token(run));
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) {
            what = std::string();
        }
        if (what) {
            try {
                deliver = [failed = std::move(failed), what = std::move(*what)] { failed(what); };
            } catch (...) {
                deliver = nullptr; // not even memory for the message: the end still reaches the GUI thread
            }
        }
        work = nullptr; // the job's copies go with its thread
        failed = nullptr;
        run->mailbox->put([run, deliver = std::move(deliver)] { run->job->ended(run, deliver); });
    });
    return true;
}

void WorkerJob::ended(const std::shared_ptr<Run> &run, const Delivery &deliver)
{
    if (run != m_run)
        return; // stop() has joined this run already
    if (m_thread.joinable())
        m_thread.join(); // it has nothing left to do but return
    m_run.reset();
    const bool give = deliverable(*run);
    run->stop = true; // later posts of this run are stale
    quitWaits();
    if (give && deliver)
        deliver();
}

bool WorkerJob::deliverable(const Run &run) const
{
    return !run.stop.load() && (!m_guarded || m_owner);
}

void WorkerJob::quitWaits()
{
    for (QEventLoop *loop : m_waits)
        loop->quit();
}

bool WorkerJob::busy() const
{
    return m_thread.joinable();
}

void WorkerJob::cancel()
{
    if (m_run)
        m_run->stop = true;
}

bool WorkerJob::wait(std::chrono::milliseconds bound)
{
    AssertOwnThread(m_mailbox.get());
    if (!busy())
        return true;
    const QDeadlineTimer deadline(std::chrono::milliseconds(std::clamp<int64_t>(bound.count(), 0, INT_MAX)));
    {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(Remaining(deadline));
        m_waits.push_back(&loop);
        loop.exec();
        m_waits.erase(std::find(m_waits.begin(), m_waits.end(), &loop));
    }
    // While the application is quitting, an event loop returns at once: the
    // events are served by hand then, on the job's mail or every few ms.
    while (busy() && !deadline.hasExpired()) {
        m_mailbox->awaitMail(std::min(std::chrono::milliseconds(10), Remaining(deadline)));
        QCoreApplication::processEvents();
    }
    return !busy();
}

void WorkerJob::stop()
{
    if (!busy())
        return;
    cancel();
    wait(m_stopWait);
    if (m_thread.joinable()) {
        // Cancelled, the job asks nothing more of this thread: it ends within
        // its own time-outs. Its end, still queued, finds nothing to do.
        m_thread.join();
        m_run.reset();
        quitWaits();
    }
}

std::string JobFailureText(const std::string &during, const std::string &what)
{
    std::string text = "Внутренняя ошибка программы " + during + ".";
    if (!what.empty())
        text += "\r\n" + what;
    return text;
}
