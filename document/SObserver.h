#pragma once
// The subject side: a document keeps its observers in attach order and tells
// them of every change. The subject owns none of them; each observer leaves
// when it is destroyed, and the subject clears everybody's link when it goes.
// UI thread only; observers attach and detach only outside a notification.
#include "document/Observer.h"

#include <cstdint>
#include <map>

class ISObserver
{
public:
    virtual void Attach(IObserver* observer) = 0;
    virtual void Detach(IObserver* observer) = 0;
    virtual void Notify(IObserver* sender, unsigned hint, void* data) = 0;
    virtual void DetachAll() = 0;

protected:
    ~ISObserver() = default;
};

class CSObserver : public ISObserver
{
public:
    CSObserver() = default;
    virtual ~CSObserver() = default;
    CSObserver(const CSObserver&) = delete;
    CSObserver& operator=(const CSObserver&) = delete;

    // Gives the observer the next id (ids are never reused) and links it to
    // this subject. An observer attached here before is re-keyed, and one
    // attached to another subject leaves that one first, so no list keeps a
    // stale entry for it.
    void Attach(IObserver* observer) override;
    // Removes the observer's entry; its own id and subject stay as they are.
    void Detach(IObserver* observer) override;
    // Calls every observer in ascending id order except the sender (none
    // when the sender is null or not attached here).
    void Notify(IObserver* sender, unsigned hint, void* data) override;
    // Unlinks every observer and empties the list; ids are not reused.
    void DetachAll() override;

    std::size_t GetObserverCount() const { return m_observers.size(); }

private:
    std::int32_t m_lastId = 0;
    std::map<std::uint32_t, IObserver*> m_observers;
};
