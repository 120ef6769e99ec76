#pragma once
// The user-interface thread: the thread of the QCoreApplication. Widgets,
// QPixmap, the command router and the window layer live on it only; workers
// hand their results over (foundation/UITasks.h).

#include <atomic>

// Whether the caller runs on the UI thread (false before the application
// object exists).
bool IsUIThread();

// In debug builds, stops the program when the caller is not on the UI thread,
// naming the function. Release builds check only after
// EnableUIThreadChecks(true) (tests do, to see the checks stop a misuse): a
// relaxed load per call otherwise.
#ifdef QT_NO_DEBUG
#define QV_ASSERT_UI_THREAD() (UIThreadChecksEnabled() ? AssertUIThread(__func__) : static_cast<void>(0))
#else
#define QV_ASSERT_UI_THREAD() AssertUIThread(__func__)
#endif
void AssertUIThread(const char* function);

namespace uithread_detail {
extern std::atomic<bool> g_checks;
}
inline bool UIThreadChecksEnabled()
{
    return uithread_detail::g_checks.load(std::memory_order_relaxed);
}
// Turns the checks of release builds on or off (debug builds always check).
void EnableUIThreadChecks(bool on);
