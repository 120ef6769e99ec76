/*
 * Runs registered handlers on the UI thread when its event loop is about to sleep. Input, window
 * changes and RequestIdle set a flag; the dispatcher's aboutToBlock signal finds it set and posts
 * one event, whose arrival runs the pass. The state sits in one child object of the application,
 * made by the first call on the application's thread. The mutex guards only the pointer to that
 * object: the handler map has no lock, so handlers are added and removed on the UI thread.
 */
#include "platform/IdleHook.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <map>
#include <mutex>

namespace {

const QEvent::Type kIdleEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class IdleObject : public QObject
{
public:
    std::map<int, IdleHook::Handler> handlers;
    // Starts at 1 because 0 is AddHandler's failure answer and the point before the first handler
    // in RunIdlePass.
    int nextCookie = 1;
    bool inPass = false;
    bool posted = false;
    // Atomic because RequestIdle sets it from other threads.
    std::atomic<bool> requested{true};

    bool event(QEvent* e) override
    {
        if (e->type() == kIdleEvent) {
            posted = false;
            IdleHook::RunIdlePass();
            return true;
        }
        return QObject::event(e);
    }

    // Input and window changes are what make command states go stale.
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::FocusIn:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Close:
        case QEvent::Drop:
            requested = true;
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, e);
    }

    void AboutToBlock()
    {
        // Nothing is posted when nothing happened, when a pass is already queued, or when a
        // running handler's modal loop goes idle.
        if (!requested.load() || posted || inPass)
            return;
        posted = true;
        // A posted event, not a call from inside the dispatcher: a handler
        // may run a modal loop, which the dispatcher cannot nest here.
        QCoreApplication::postEvent(this, new QEvent(kIdleEvent), Qt::LowEventPriority);
    }
};

std::mutex g_instanceMutex;
QPointer<IdleObject> g_instance;

// The UI thread's hook object, made on first use there.
IdleObject* Instance()
{
    std::lock_guard lock(g_instanceMutex);
    if (!g_instance) {
        QCoreApplication* app = QCoreApplication::instance();
        // Another thread may get the existing object but never makes one.
        if (!app || QThread::currentThread() != app->thread())
            return nullptr;
        auto* obj = new IdleObject;
        obj->setParent(app);
        app->installEventFilter(obj);
        if (auto* dispatcher = QAbstractEventDispatcher::instance(app->thread()))
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, obj, [obj] { obj->AboutToBlock(); });
        g_instance = obj;
    }
    return g_instance.data();
}

} // namespace

int IdleHook::AddHandler(Handler handler)
{
    IdleObject* obj = Instance();
    if (!obj)
        return 0;
    const int cookie = obj->nextCookie++;
    obj->handlers.emplace(cookie, std::move(handler));
    obj->requested = true;
    return cookie;
}

void IdleHook::RemoveHandler(int cookie)
{
    if (IdleObject* obj = Instance())
        obj->handlers.erase(cookie);
}

void IdleHook::RequestIdle()
{
    // Copied under the lock instead of calling Instance(), which could create the object.
    QPointer<IdleObject> obj;
    {
        std::lock_guard lock(g_instanceMutex);
        obj = g_instance;
    }
    if (!obj)
        return;
    obj->requested = true;
    // A sleeping dispatcher has to go round once more to emit aboutToBlock and see the flag.
    if (QCoreApplication* app = QCoreApplication::instance())
        if (auto* dispatcher = QAbstractEventDispatcher::instance(app->thread()))
            dispatcher->wakeUp();
}

void IdleHook::RunIdlePass()
{
    IdleObject* obj = Instance();
    if (!obj || obj->inPass)
        return;
    obj->inPass = true;
    // Cleared before the handlers run, so a request made by one of them survives for the next
    // pass.
    obj->requested = false;
    // Handlers may add or remove handlers: walk by cookie, not by iterator.
    int cookie = 0;
    for (;;) {
        // With cookies 1, 2 and 4, the step after 2 finds 4 even if handler 2 removed itself. A
        // handler added during the pass has a higher cookie and still runs in it.
        auto it = obj->handlers.upper_bound(cookie);
        if (it == obj->handlers.end())
            break;
        cookie = it->first;
        // A copy, so that a handler removing itself does not destroy the function being run.
        Handler h = it->second;
        h();
    }
    obj->inPass = false;
}

bool IdleHook::InPass()
{
    IdleObject* obj = Instance();
    return obj && obj->inPass;
}
