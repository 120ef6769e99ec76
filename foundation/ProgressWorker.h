#pragma once
// A worker without a dialog: it reports title, position and total to the
// application's background jobs, which the status bar shows.

#include "foundation/Worker.h"

class CProgressWorker : public CWorker
{
public:
    explicit CProgressWorker(int joinTimeoutMs = -1);
    ~CProgressWorker() override;

    // Starts the pool and registers the background job (total 0).
    void Run() override;
    // Stops the pool (joining its tasks) and ends the job with the manual
    // counters it was given last; the destructor does the same.
    void Stop() override;
    void SetTitle(const QString& title) override;
    QString GetTitle() const override;
    // Mirrors the counters into the job; finishes the job, after its last
    // count, once the pool is stopped or has completed its batch. Nothing
    // before Run.
    void UpdateProgress() override;
    QString GetJobId() const;

protected:
    bool KeepsTitle() const override { return true; }

private:
    mutable std::mutex m_textMutex; // title and job id are read by the UI, set by tasks
    QString title;
    QString jobId;
};
