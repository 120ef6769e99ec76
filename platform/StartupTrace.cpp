/*
 * Writes time-stamped start-up steps to the log and keeps a one-way flag for the first painted
 * picture. The flag and its idle request work whether or not the logging category is on.
 */
#include "platform/StartupTrace.h"

#include "platform/IdleHook.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QSet>

#include <atomic>
#include <ctime>

namespace {

Q_LOGGING_CATEGORY(lcStartup, "qv.startup", QtWarningMsg)

std::atomic<bool> g_firstPicturePainted{false};

double MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace

void TraceStartupStep(const char* step)
{
    if (lcStartup().isInfoEnabled())
        qCInfo(lcStartup, "%.3f %s", MonotonicMs(), step);
}

void TraceStartupStepOnce(const char* step)
{
    // Tested before the set is touched, so a step passed while the category is off can still be
    // written later.
    if (!lcStartup().isInfoEnabled())
        return;
    static QMutex mutex;
    static QSet<const char*> written;
    {
        QMutexLocker lock(&mutex);
        // Steps are compared by address, not by text.
        if (written.contains(step))
            return;
        written.insert(step);
    }
    qCInfo(lcStartup, "%.3f %s", MonotonicMs(), step);
}

void NoteFirstPicturePainted()
{
    // Every paint of a view with a picture comes here: a read settles it
    // after the first.
    if (g_firstPicturePainted.load(std::memory_order_relaxed) || g_firstPicturePainted.exchange(true))
        return;
    TraceStartupStep("first image painted");
    IdleHook::RequestIdle();
}

bool FirstPicturePainted()
{
    return g_firstPicturePainted.load();
}
