#pragma once
// The user-interface thread: the thread of the QCoreApplication. Widgets,
// QPixmap, the command router and the window layer live on it only; workers
// hand their results over (foundation/UITasks.h).

// Whether the caller runs on the UI thread (false before the application
// object exists).
bool IsUIThread();

// In debug builds, stops the program when the caller is not on the UI thread,
// naming the function; release builds check nothing.
#ifdef QT_NO_DEBUG
#define QV_ASSERT_UI_THREAD() static_cast<void>(0)
#else
#define QV_ASSERT_UI_THREAD() AssertUIThread(__func__)
#endif
void AssertUIThread(const char* function);
