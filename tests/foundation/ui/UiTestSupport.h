#pragma once
// Helpers for driving modal windows offscreen.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QStringList>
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

// Runs `act`; every message box it opens is read and closed. Answers the
// texts of the boxes (their non-empty labels).
inline QStringList BoxesDuring(const std::function<void()>& act)
{
    QStringList texts;
    QWidget* before = QApplication::activeModalWidget();
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!box || box == before)
            return;
        for (QLabel* label : box->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                texts << label->text();
        box->reject();
    });
    poll.start();
    act();
    return texts;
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
