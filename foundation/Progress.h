#pragma once
// What a task may report of its progress while it runs. Safe from any thread.

#include <cstdint>

class IProgress
{
public:
    virtual int GetPosition() const = 0;
    // Switches from the pool's counters to counting by Step.
    virtual void SetTotal(int total) = 0;
    virtual int GetTotal() const = 0;
    virtual void Step(int count) = 0;
    virtual void AddTransferredBytes(uint64_t bytes) = 0;
    virtual uint64_t GetTransferredBytes() const = 0;

protected:
    ~IProgress() = default;
};
