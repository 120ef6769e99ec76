/*
 * Keeps a map of observers it does not own, keyed by the id each observer also carries, which is
 * how a later detach or notification finds its entry.
 */
#include "document/SObserver.h"

void CObserver::DetachFromSubject()
{
    if (m_subject)
        m_subject->Detach(this);
}

void CSObserver::Attach(IObserver* observer)
{
    if (!observer)
        return;
    if (ISObserver* previous = observer->GetSubject(); previous && previous != this)
        previous->Detach(observer);
    // Must run before SetId, because the old entry is found by the id the observer still carries.
    // Re-attaching observer 1 of 1, 2 and 3 gives it id 4, so it is then notified last.
    Detach(observer);
    ++m_lastId;
    const auto id = static_cast<std::uint32_t>(m_lastId);
    observer->SetId(id);
    observer->SetSubject(this);
    m_observers.emplace(id, observer);
}

void CSObserver::Detach(IObserver* observer)
{
    if (!observer)
        return;
    auto it = m_observers.find(observer->GetId());
    // The id alone could name another observer when a foreign one passes
    // an id it got elsewhere.
    if (it != m_observers.end() && it->second == observer)
        m_observers.erase(it);
}

void CSObserver::Notify(IObserver* sender, unsigned hint, void* data)
{
    const bool skip = sender != nullptr;
    const std::uint32_t senderId = skip ? sender->GetId() : CObserver::kNoId;
    // Update runs while the map is being iterated, so erasing the current entry from inside it
    // would invalidate the loop's iterator.
    for (const auto& [id, observer] : m_observers)
        if (!skip || id != senderId)
            observer->Update(sender, hint, data);
}

void CSObserver::DetachAll()
{
    for (const auto& [id, observer] : m_observers)
        observer->SetSubject(nullptr);
    m_observers.clear();
}
