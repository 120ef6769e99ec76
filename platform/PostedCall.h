#pragma once
// Calls posted to a window in place of private window messages. The call
// runs later on the UI thread, from the event loop, and only if the target
// still exists then; it never holds a raw pointer to an object that may be
// gone. Safe to post from any thread as long as the QPointer was made on the
// UI thread while the target lived.

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <utility>

template <class T, class F> void PostCall(QPointer<T> target, F&& fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [target = std::move(target), fn = std::forward<F>(fn)]() mutable {
            if (T* t = target.data())
                fn(t);
        },
        Qt::QueuedConnection);
}

// Runs `fn` later on the UI thread, from the event loop. For workers that
// must not touch a QPointer themselves: they post a callable holding what
// the UI thread checks.
template <class F> void PostToUIThread(F&& fn)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::forward<F>(fn), Qt::QueuedConnection);
}
