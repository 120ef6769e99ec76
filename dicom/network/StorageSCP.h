#pragma once
// The storage provider: one listener thread with a pool of at most 100
// association workers. Each worker receives flat into the storage folder
// (Modality + "." + SOP Instance UID + ".dcm") and hands every file to the
// activity monitor: to the download waiting for it, else as an unsolicited
// receive when receiving studies is accepted; otherwise the store is refused
// (0xA700) and nothing is kept. Echoes and refused associations are recorded
// too.
//
// Start, stop and the start-failure notice belong to the UI thread. A stop
// lets running associations finish for up to 3 s, then cuts them off (their
// partial files removed) and joins the listener, so nothing of the provider
// runs once it returns.

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// The folder of received and downloaded files: the configured folder when it exists or can be created, else
// "pacs" in the per-user data folder (not created here). No trailing separator.
QString GetStorageFolder();

// The listener thread and its pool.
class ProcessThread
{
public:
    enum State : int {
        StateListening = 0,
        StateEnded = 1, // the listen returned by itself (a port already taken)
        StateCreated = 2,
    };

    ProcessThread();
    ~ProcessThread();
    ProcessThread(const ProcessThread&) = delete;
    ProcessThread& operator=(const ProcessThread&) = delete;

    State GetState() const { return m_state.load(); }
    // The port the pool listens on.
    std::uint16_t GetPort() const { return m_port; }

private:
    friend void StartStorageSCP();
    friend void StopStorageSCP();
    friend void ConfigureStorageSCP(ProcessThread& thread);
    friend void ResetStorageSCPForTests();
    friend struct StorageSCPHolder;
    struct Pool;

    void Run();
    // Asks the pool to stop after its current associations until it ended or `timeout` passed.
    bool StopWithin(std::chrono::milliseconds timeout);
    void Join();

    std::unique_ptr<Pool> m_pool;
    std::atomic<State> m_state{StateCreated};
    std::uint16_t m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::thread m_thread;
};

// Starts the provider once: nothing happens while a listener is held, even one that ended.
void StartStorageSCP();
// Stops a listening provider and empties the holder; nothing happens otherwise.
void StopStorageSCP();
// The held listener, or null.
ProcessThread* GetStorageSCPThread();
// Builds the thread's pool from the published network settings: port, AE title, the accepted transfer
// syntaxes, the storage and verification contexts, time-outs, at most 100 workers.
void ConfigureStorageSCP(ProcessThread& thread);
// UI thread: "Couldn't start listening on port <port>", once, after a listener ended by itself.
void ShowStorageSCPStartFailure();

// Forgets a listener that ended by itself, so that a test can start another one (the program itself never
// restarts an ended listener).
void ResetStorageSCPForTests();
