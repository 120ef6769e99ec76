#include "foundation/UITasks.h"

#include "foundation/FileUtils.h"
#include "foundation/ProgressWorker.h"
#include "foundation/Worker.h"
#include "platform/IdleHook.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <unistd.h>
#include <vector>

namespace {

struct UITask {
    int key;
    std::packaged_task<bool()> task;
};

std::mutex g_tasksMutex;
std::deque<UITask> g_tasks;

std::mutex g_requestsMutex;
std::deque<std::shared_ptr<detail::BlockingRequest>> g_pendingRequests;
std::vector<std::shared_ptr<detail::BlockingRequest>> g_servingRequests;
int g_joinDepth = 0;
bool g_shuttingDown = false;

// Defined before the background tasks and workers, so it is destroyed after
// them: a worker that ends at the process's exit still ends its job.
std::mutex g_jobsMutex;
std::vector<BackgroundJob> g_jobs; // oldest first

// Set by a background task's thread as its last step, so that the exit can wait for it with a deadline.
struct TaskEnd {
    std::mutex mutex;
    std::condition_variable condition;
    bool ended = false;
};
struct BackgroundTask {
    std::unique_ptr<std::jthread> thread;
    std::shared_ptr<TaskEnd> end;
};

std::mutex g_backgroundMutex;
std::list<BackgroundTask> g_backgroundTasks;

// Tasks the exit did not wait for: never joined and never destroyed (a destroyed jthread would join), for the
// process ends without them.
std::vector<std::unique_ptr<std::jthread>>& LeftRunning()
{
    static auto* tasks = new std::vector<std::unique_ptr<std::jthread>>;
    return *tasks;
}

std::mutex g_workersMutex;
std::vector<std::unique_ptr<CWorker>> g_workers;

// The status bar follows the jobs in the UI thread's idle pass, and an idle
// pass only comes when something asks for one: a job's start and end always
// ask (an ended job's elements must go even when the user does nothing), its
// progress at most every kJobProgressIdleMs.
constexpr std::int64_t kJobProgressIdleMs = 100;
std::atomic<std::int64_t> g_lastProgressIdleMs{0};

void RequestIdleForJobProgress()
{
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    std::int64_t last = g_lastProgressIdleMs.load();
    if (now - last >= kJobProgressIdleMs && g_lastProgressIdleMs.compare_exchange_strong(last, now))
        IdleHook::RequestIdle();
}

std::mutex g_filesMutex;
QStringList g_filesToDelete;
QStringList g_foldersToDelete;

// Files first, then the folders with whatever is left in them (newest
// first, so a folder registered inside another goes before it). Links in
// them are removed as links, never followed.
void DeleteRegistered(const QStringList& files, const QStringList& folders)
{
    for (const QString& f : files)
        QFile::remove(f);
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        if (DeleteFolderContent(*it, true))
            ::rmdir(QFile::encodeName(*it).constData());
}

// Deletes what is still registered if the program ends without the orderly
// shutdown (tests, early exits).
struct FilesAtExit {
    ~FilesAtExit()
    {
        std::lock_guard lock(g_filesMutex);
        DeleteRegistered(g_filesToDelete, g_foldersToDelete);
        g_filesToDelete.clear();
        g_foldersToDelete.clear();
    }
} g_filesAtExit;

int64_t NowTicks()
{
    using namespace std::chrono;
    return duration_cast<duration<int64_t, std::ratio<1, 10'000'000>>>(system_clock::now().time_since_epoch()).count();
}

// Answers a request as refused unless somebody already finished it.
void Refuse(const std::shared_ptr<detail::BlockingRequest>& r)
{
    if (!r->finished.exchange(true))
        r->served.set_value(false);
}

void ServeBlockingRequests()
{
    // One prompt at a time: a request that arrives while another is shown
    // waits until that one is answered (the outer loop takes it then).
    static bool serving = false;
    if (serving)
        return;
    serving = true;
    struct Reset {
        ~Reset() { serving = false; }
    } reset;
    for (;;) {
        std::shared_ptr<detail::BlockingRequest> r;
        {
            std::lock_guard lock(g_requestsMutex);
            if (g_pendingRequests.empty())
                return;
            r = std::move(g_pendingRequests.front());
            g_pendingRequests.pop_front();
            if (r->finished) // the waiter gave up
                continue;
            g_servingRequests.push_back(r);
        }
        bool ok = true;
        try {
            r->call(); // may run a modal loop
        } catch (...) {
            ok = false;
        }
        std::lock_guard lock(g_requestsMutex);
        std::erase(g_servingRequests, r);
        if (!r->finished.exchange(true))
            r->served.set_value(ok);
    }
}

} // namespace

bool RunOnUIThread(std::function<bool()> task, int groupKey)
{
    if (IsUIThread()) {
        InstallUITaskIdleHandler();
        std::function<bool()> local = std::move(task);
        return local(); // an empty callable throws std::bad_function_call here
    }
    std::packaged_task<bool()> packaged(std::move(task));
    {
        std::lock_guard lock(g_tasksMutex);
        g_tasks.push_back({groupKey, std::move(packaged)});
    }
    IdleHook::RequestIdle();
    return true;
}

void RunPendingUIThreadTasks()
{
    std::deque<UITask> local;
    {
        std::lock_guard lock(g_tasksMutex);
        local.swap(g_tasks);
    }
    while (!local.empty()) {
        UITask t = std::move(local.front());
        local.pop_front();
        // The result and any exception stay in the task's own state.
        t.task();
    }
}

void CancelUIThreadTasks(int groupKey)
{
    if (IsUIThread())
        InstallUITaskIdleHandler();
    std::deque<UITask> dropped;
    {
        std::lock_guard lock(g_tasksMutex);
        std::deque<UITask> local;
        local.swap(g_tasks);
        for (UITask& t : local) {
            if (t.key == groupKey)
                dropped.push_back(std::move(t));
            else
                g_tasks.push_back(std::move(t));
        }
    }
    // Destroyed outside the lock: a task's captures may queue or cancel.
}

size_t PendingUIThreadTaskCount()
{
    std::lock_guard lock(g_tasksMutex);
    return g_tasks.size();
}

void InstallUITaskIdleHandler()
{
    static bool installed = false;
    if (installed || !IsUIThread())
        return;
    installed = true;
    IdleHook::AddHandler([] { RunPendingUIThreadTasks(); });
}

std::future<bool> detail::SubmitBlockingRequest(const std::shared_ptr<BlockingRequest>& request)
{
    std::future<bool> served = request->served.get_future();
    QCoreApplication* app = QCoreApplication::instance();
    {
        std::lock_guard lock(g_requestsMutex);
        if (!app || g_joinDepth > 0 || g_shuttingDown) {
            request->finished = true;
            request->served.set_value(false);
            return served;
        }
        g_pendingRequests.push_back(request);
    }
    // A queued call, not the idle queue: it is delivered in any event loop,
    // modal ones included.
    QMetaObject::invokeMethod(
        app, [] { ServeBlockingRequests(); }, Qt::QueuedConnection);
    return served;
}

void ServePendingBlockingRequests()
{
    if (IsUIThread())
        ServeBlockingRequests();
}

CUIThreadJoinScope::CUIThreadJoinScope()
{
    std::lock_guard lock(g_requestsMutex);
    ++g_joinDepth;
    for (auto& r : g_pendingRequests)
        Refuse(r);
    g_pendingRequests.clear();
    for (auto& r : g_servingRequests)
        Refuse(r); // the prompt may still show; its answer is discarded
}

CUIThreadJoinScope::~CUIThreadJoinScope()
{
    std::lock_guard lock(g_requestsMutex);
    --g_joinDepth;
}

std::jthread* RunBackgroundTask(std::function<void(std::stop_token)> task)
{
    auto end = std::make_shared<TaskEnd>();
    auto thread = std::make_unique<std::jthread>([task = std::move(task), end](std::stop_token stop) {
        struct Ended {
            TaskEnd& end;
            ~Ended()
            {
                {
                    std::lock_guard lock(end.mutex);
                    end.ended = true;
                }
                end.condition.notify_all();
            }
        } ended{*end};
        task(std::move(stop));
    });
    std::jthread* raw = thread.get();
    std::lock_guard lock(g_backgroundMutex);
    g_backgroundTasks.push_back({std::move(thread), std::move(end)});
    return raw;
}

CWorker* CreateWorker()
{
    std::lock_guard lock(g_workersMutex);
    g_workers.push_back(std::make_unique<CWorker>(-1));
    return g_workers.back().get();
}

CProgressWorker* CreateProgressWorker(int joinTimeoutMs)
{
    std::lock_guard lock(g_workersMutex);
    auto worker = std::make_unique<CProgressWorker>(joinTimeoutMs);
    CProgressWorker* raw = worker.get();
    g_workers.push_back(std::move(worker));
    return raw;
}

QString StartBackgroundJob(const QString& title, int total)
{
    BackgroundJob job;
    job.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    job.title = title;
    job.total = total;
    job.startTicks = NowTicks();
    {
        std::lock_guard lock(g_jobsMutex);
        g_jobs.push_back(job);
    }
    IdleHook::RequestIdle();
    return job.id;
}

BackgroundJob* FindBackgroundJob(const QString& id)
{
    for (auto it = g_jobs.rbegin(); it != g_jobs.rend(); ++it)
        if (it->id == id)
            return &*it;
    return nullptr;
}

std::mutex& BackgroundJobsMutex()
{
    return g_jobsMutex;
}

void UpdateBackgroundJob(const QString& id, int position, int total, const QString& title)
{
    {
        std::lock_guard lock(g_jobsMutex);
        BackgroundJob* job = FindBackgroundJob(id);
        if (!job)
            return;
        if (job->total != total)
            job->total = total;
        job->position = position;
        if (!title.isEmpty())
            job->title = title;
    }
    RequestIdleForJobProgress();
}

void FinishBackgroundJob(const QString& id)
{
    {
        std::lock_guard lock(g_jobsMutex);
        BackgroundJob* job = FindBackgroundJob(id);
        if (!job || job->finished)
            return;
        job->endTicks = NowTicks();
        job->finished = true;
    }
    IdleHook::RequestIdle();
}

std::optional<BackgroundJob> NewestUnfinishedBackgroundJob()
{
    std::lock_guard lock(g_jobsMutex);
    for (auto it = g_jobs.rbegin(); it != g_jobs.rend(); ++it)
        if (!it->finished)
            return *it;
    return std::nullopt;
}

void DeleteFileAtExit(const QString& path)
{
    std::lock_guard lock(g_filesMutex);
    g_filesToDelete.push_back(path);
}

void DeleteFolderAtExit(const QString& path)
{
    std::lock_guard lock(g_filesMutex);
    g_foldersToDelete.push_back(path);
}

std::size_t ShutdownUIServices(std::chrono::milliseconds taskWait)
{
    const bool bounded = taskWait != std::chrono::milliseconds::max();
    const auto deadline = std::chrono::steady_clock::now() + (bounded ? taskWait : std::chrono::milliseconds(0));
    {
        std::lock_guard lock(g_tasksMutex);
        std::deque<UITask> dropped;
        dropped.swap(g_tasks);
    }
    {
        std::lock_guard lock(g_requestsMutex);
        g_shuttingDown = true;
    }
    CUIThreadJoinScope joining;

    std::vector<std::unique_ptr<CWorker>> workers;
    {
        std::lock_guard lock(g_workersMutex);
        workers.swap(g_workers);
    }
    // Stop the pools first so tasks waiting on them return, but keep the
    // worker objects alive until every background task has been joined: a
    // loader may still hold its worker while it winds down. Destroying a pool
    // waits for its running tasks, and one may be a parse of a damaged file
    // that takes minutes: the pools are asked to stop at once and destroyed
    // on a task of their own, which the exit waits for as for the others.
    for (auto& w : workers)
        w->RequestStop();
    if (!workers.empty()) {
        std::vector<CWorker*> stopping;
        for (auto& w : workers)
            stopping.push_back(w.get());
        RunBackgroundTask([stopping = std::move(stopping)](std::stop_token) {
            for (CWorker* w : stopping)
                w->Stop();
        });
    }

    // Tasks may start further tasks while they end: repeat until none is left. A task that does not end by the
    // deadline (a parse of one file that takes minutes) is left running: what it had not finished is redone by
    // the next start, as after a kill.
    std::size_t leftRunning = 0;
    for (;;) {
        std::list<BackgroundTask> tasks;
        {
            std::lock_guard lock(g_backgroundMutex);
            tasks.swap(g_backgroundTasks);
        }
        if (tasks.empty())
            break;
        for (auto& t : tasks)
            t.thread->request_stop();
        for (auto& t : tasks) {
            bool ended = true;
            {
                std::unique_lock lock(t.end->mutex);
                if (bounded)
                    ended = t.end->condition.wait_until(lock, deadline, [&] { return t.end->ended; });
                else
                    t.end->condition.wait(lock, [&] { return t.end->ended; });
            }
            if (!ended) {
                LeftRunning().push_back(std::move(t.thread));
                ++leftRunning;
            } else if (t.thread->joinable()) {
                t.thread->join();
            }
        }
    }
    if (leftRunning == 0) {
        workers.clear();
    } else {
        // A task left running may still use a worker.
        for (auto& w : workers)
            (void)w.release();
    }

    QStringList files, folders;
    {
        std::lock_guard lock(g_filesMutex);
        files.swap(g_filesToDelete);
        folders.swap(g_foldersToDelete);
    }
    DeleteRegistered(files, folders);
    return leftRunning;
}
