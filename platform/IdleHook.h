#pragma once
// Idle processing on the UI thread. When the event loop is about to wait for
// more events (in the main loop and in modal loops alike) the hook posts one
// idle pass to itself, which runs every registered handler in registration
// order, unless nothing happened since the last pass. Handlers drain queued
// work and refresh command states; a handler may open a modal window, and
// no pass starts while another runs.

#include <functional>

class IdleHook
{
public:
    using Handler = std::function<void()>;

    // Registers a handler; answers a cookie for RemoveHandler. Call on the
    // UI thread (after the QApplication exists).
    static int AddHandler(Handler handler);
    static void RemoveHandler(int cookie);

    // Asks for a pass at the next idle moment; wakes the UI thread when it
    // sleeps. Safe from any thread.
    static void RequestIdle();

    // Runs one pass now (the UI thread only; nothing when a pass runs).
    static void RunIdlePass();

    // True while a pass runs.
    static bool InPass();
};
