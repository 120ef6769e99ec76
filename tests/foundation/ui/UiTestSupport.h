#pragma once
// Helpers for driving modal windows offscreen.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>

#include <functional>

// Calls `fn` with the active modal dialog as soon as one shows (polled from
// the modal loop itself).
inline QTimer* WhenModal(std::function<void(QDialog*)> fn)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            fn(d);
        }
    });
    timer->start();
    return timer;
}

inline void PressKey(QWidget* w, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// Runs an event loop (one that sleeps when idle, as the program's does)
// until `done` or the time runs out; answers `done()`.
inline bool SpinUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QEventLoop loop;
    QElapsedTimer t;
    t.start();
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || t.elapsed() >= timeoutMs)
            loop.quit();
    });
    check.start();
    if (!done())
        loop.exec();
    return done();
}
