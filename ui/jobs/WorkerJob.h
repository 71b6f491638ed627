// One job at a time on a worker thread, for a window: device or file work
// that must not freeze it. What the job hands back reaches the window on the
// GUI thread, and never once the window is gone or the job was cancelled. The
// worker thread is always joined, never detached.
//
//   WorkerJob m_job{this};                         // a member of the window
//   m_job.start([list = m_list](const WorkerJob::Token &job) mutable {
//                   ReadAll(list, [&] { return job.stopRequested(); });
//                   return list;
//               },
//               [this](ParamList read) { m_list = std::move(read); },
//               [this](const std::string &what) { showFailure(what); });
//   ~Window() { m_job.stop(); }                    // before the members a result would touch
//
// The work gets copies, or objects that outlive the WorkerJob; while it runs
// it hands progress over with job.post(...). Once cancelled, a job asks the
// GUI thread nothing more (no boxes), so stop() ends within the job's own
// time-outs. Widgets are not needed: QtCore only.
#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

class QEventLoop;

class WorkerJob {
    struct Run;
    class Mailbox;

public:
    // What the running job sees of itself. Any thread.
    class Token {
    public:
        // True once the job was cancelled (or its WorkerJob is stopping).
        bool stopRequested() const;
        // Runs `fn` on the GUI thread later, unless by then the job was
        // cancelled, has ended, or the owner is gone.
        void post(std::function<void()> fn) const;

    private:
        friend class WorkerJob;
        explicit Token(std::shared_ptr<Run> run) : m_run(std::move(run)) {}
        std::shared_ptr<Run> m_run;
    };

    // Made on the GUI thread; every member function is called there. `owner`
    // (optional) guards delivery: nothing reaches the GUI thread once it is
    // destroyed. `stopWait` bounds the wait of stop() before it joins.
    explicit WorkerJob(QObject *owner = nullptr, std::chrono::milliseconds stopWait = std::chrono::seconds(30));
    ~WorkerJob(); // stop()
    WorkerJob(const WorkerJob &) = delete;
    WorkerJob &operator=(const WorkerJob &) = delete;

    // Runs work(token) on a new worker thread, then on the GUI thread, after
    // busy() has turned false, done(result) (done() for work without a result)
    // or, when the work threw, failed(what) with the exception's text (empty
    // for one that is no std::exception). False, and nothing runs, while a job
    // is busy.
    template <typename Work, typename Done, typename Failed>
    bool start(Work work, Done done, Failed failed);

    // From start() until the job's end has reached the GUI thread.
    bool busy() const;
    // Asks the job to stop; its result and posts are dropped.
    void cancel();
    // Waits for the job's end, at most `bound`, serving this thread's events
    // meanwhile so that a box the job waits for can be answered. True when no
    // job is busy any more.
    bool wait(std::chrono::milliseconds bound);
    // cancel(), wait(stopWait), then join the worker in any case.
    void stop();

private:
    using Delivery = std::function<void()>;

    bool launch(std::function<Delivery(const Token &)> work, std::function<void(const std::string &)> failed);
    void ended(const std::shared_ptr<Run> &run, const Delivery &deliver);
    bool deliverable(const Run &run) const;
    void quitWaits();

    std::unique_ptr<Mailbox> m_mailbox; // every delivery to the GUI thread goes through it
    QPointer<QObject> m_owner;
    bool m_guarded;
    std::chrono::milliseconds m_stopWait;
    std::shared_ptr<Run> m_run;
    std::thread m_thread;
    std::vector<QEventLoop *> m_waits;
};

// What a window tells when its job failed: "Внутренняя ошибка программы при
// чтении параметров из устройства." with the exception's text on a line of its
// own. `during` is the prepositional phrase ("при чтении параметров из устройства").
std::string JobFailureText(const std::string &during, const std::string &what);

struct WorkerJob::Run {
    std::atomic<bool> stop{false};
    WorkerJob *job = nullptr; // alive while `mailbox` is: it joins its worker before it goes
    Mailbox *mailbox = nullptr;
};

template <typename Work, typename Done, typename Failed>
bool WorkerJob::start(Work work, Done done, Failed failed)
{
    using Result = std::invoke_result_t<Work &, const Token &>;
    static_assert(std::is_invocable_v<Failed &, const std::string &>, "failed takes what the job threw");
    return launch(
        [work = std::move(work), done = std::move(done)](const Token &token) mutable -> Delivery {
            if constexpr (std::is_void_v<Result>) {
                work(token);
                return [done]() mutable { done(); };
            } else {
                auto result = std::make_shared<Result>(work(token));
                return [done, result]() mutable { done(std::move(*result)); };
            }
        },
        std::move(failed));
}
