/*
 * Compares the calling thread with the application object's thread; the assertion ends the process
 * on a mismatch, and also while no application object exists.
 */
#include "platform/UIThread.h"

#include <QCoreApplication>
#include <QThread>

bool IsUIThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void AssertUIThread(const char* function)
{
    if (!IsUIThread())
        qFatal("%s must run on the user-interface thread", function);
}

std::atomic<bool> uithread_detail::g_checks{false};

void EnableUIThreadChecks(bool on)
{
    uithread_detail::g_checks.store(on, std::memory_order_relaxed);
}
