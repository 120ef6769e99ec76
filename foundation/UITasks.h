#pragma once
// The services that connect background work with the user-interface thread:
// - the UI-task queue: RunOnUIThread hands a callable to the UI thread under
//   a group key, CancelUIThreadTasks drops the waiting ones of a key, and the
//   idle hook drains the queue (RunPendingUIThreadTasks);
// - blocking requests: a worker that needs an answer from the user (a
//   password, a confirmation) asks the UI thread and waits; the UI thread
//   answers them even inside modal loops, and refuses them while it joins
//   worker threads, so neither side can wait for the other forever;
// - background tasks, workers and the background jobs the status bar shows;
// - temporary files deleted at exit.
// Everything here may be called from any thread unless noted.

#include "platform/UIThread.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

class CWorker;
class CProgressWorker;

// Group keys of the UI-task queue; keys are global, not per document.
namespace UITaskKey {
inline constexpr int ReceivedFilesRefresh = 0;
inline constexpr int ContentRefresh = 1;
inline constexpr int Notice = 2; // one-off notices, never cancelled
} // namespace UITaskKey

// On the UI thread: runs `task` at once and answers its result (an empty
// task throws std::bad_function_call). Elsewhere: queues it under `groupKey`
// for the UI thread's next idle moment, wakes the UI thread, answers true.
bool RunOnUIThread(std::function<bool()> task, int groupKey);
// Runs every task waiting at the moment of the call (UI thread only). Tasks
// run outside the queue's lock; an exception a task throws is dropped; tasks
// queued meanwhile wait for the next drain.
void RunPendingUIThreadTasks();
// Drops every waiting task of the key without running it.
void CancelUIThreadTasks(int groupKey);
size_t PendingUIThreadTaskCount();
// Registers the drain with the UI thread's idle hook (once, UI thread). The
// application calls it at start-up; any use of the queue on the UI thread
// does it as well.
void InstallUITaskIdleHandler();

// --- Blocking requests -------------------------------------------------------

namespace detail {
// Queues `call` to run on the UI thread; answers false (and never runs it)
// when the UI thread is joining workers or shutting down. `abandon` is set
// when the request is refused or given up.
struct BlockingRequest {
    std::function<void()> call;
    std::promise<bool> served; // true: `call` ran; false: refused
    std::atomic<bool> finished{false};
};
std::future<bool> SubmitBlockingRequest(const std::shared_ptr<BlockingRequest>& request);
} // namespace detail

// Runs `fn` on the UI thread and waits for its result. On the UI thread it
// runs at once. From another thread the call is served promptly, also while
// a modal dialog runs; it answers nullopt when the request was refused (the
// UI thread is joining workers or shutting down) or when *stop became true
// while waiting.
template <class R>
std::optional<R> CallOnUIThreadAndWait(std::function<R()> fn, const std::atomic<bool>* stop = nullptr)
{
    if (IsUIThread())
        return fn();
    auto result = std::make_shared<std::optional<R>>();
    auto request = std::make_shared<detail::BlockingRequest>();
    request->call = [fn = std::move(fn), result] { *result = fn(); };
    std::future<bool> served = detail::SubmitBlockingRequest(request);
    for (;;) {
        if (served.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready)
            return served.get() ? *result : std::nullopt;
        if (stop && stop->load()) {
            request->finished = true; // the UI side skips or discards it
            return std::nullopt;
        }
    }
}

// Serves the blocking requests waiting now (UI thread only). For loops that
// wait on the UI thread without an event loop.
void ServePendingBlockingRequests();

// Held by UI-thread code around joining threads that may be waiting on a
// blocking request: pending and running requests are answered as refused at
// once and new ones are refused until the scope ends.
class CUIThreadJoinScope
{
public:
    CUIThreadJoinScope();
    ~CUIThreadJoinScope();
    CUIThreadJoinScope(const CUIThreadJoinScope&) = delete;
    CUIThreadJoinScope& operator=(const CUIThreadJoinScope&) = delete;
};

// --- Background tasks, workers, jobs ----------------------------------------

// Starts a stoppable thread; it is asked to stop and joined at shutdown.
std::jthread* RunBackgroundTask(std::function<void(std::stop_token)> task);
// Workers owned by the application until shutdown.
CWorker* CreateWorker();
CProgressWorker* CreateProgressWorker(int joinTimeoutMs);

struct BackgroundJob {
    QString id;
    QString title;
    int total = 0;
    int position = 0;
    bool finished = false;
    int64_t startTicks = 0; // 100 ns since 1970-01-01 UTC
    int64_t endTicks = 0;
};

QString StartBackgroundJob(const QString& title, int total);
void UpdateBackgroundJob(const QString& id, int position, int total, const QString& title);
void FinishBackgroundJob(const QString& id);
// The newest job with that id; the caller holds BackgroundJobsMutex().
BackgroundJob* FindBackgroundJob(const QString& id);
std::mutex& BackgroundJobsMutex();
// A copy of the newest unfinished job (for the status bar).
std::optional<BackgroundJob> NewestUnfinishedBackgroundJob();

void DeleteFileAtExit(const QString& path);
// The folder and everything still in it go at exit, after the files.
void DeleteFolderAtExit(const QString& path);

// At exit, on the UI thread: drops the queued UI tasks, refuses blocking
// requests, stops every worker, stops the background tasks and joins those
// that end within `taskWait`, then deletes the registered files and folders.
// A task still running then is left to run on its own, never joined or
// destroyed (nor any worker it may use): answers how many were left. A
// process with any left ends without destroying its global objects.
std::size_t ShutdownUIServices(std::chrono::milliseconds taskWait = std::chrono::milliseconds::max());
