#pragma once
// Waiting for an object's tag rows in tests.
#include "model/DicomObject.h"
#include "objects/DicomTagTree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

// A flag one thread raises and another waits for (a mutex and a condition,
// which thread checkers see through, unlike the standard library's futures).
class Signal
{
public:
    void Raise()
    {
        std::lock_guard lock(m_mutex);
        m_raised = true;
        m_condition.notify_all();
    }
    bool Wait(std::chrono::seconds limit = std::chrono::seconds(120))
    {
        std::unique_lock lock(m_mutex);
        return m_condition.wait_for(lock, limit, [this] { return m_raised; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_raised = false;
};

// Builds the object's rows and waits for the callback; a copy of the rows.
inline std::vector<DicomTagNode> BuildRows(CDicomObject& object)
{
    auto done = std::make_shared<Signal>();
    BuildTagTreeAsync(&object, [done] { done->Raise(); });
    if (!done->Wait()) {
        ADD_FAILURE() << "the tag rows were never reported";
        return {};
    }
    return object.CopyTagRows();
}
