#pragma once
// Observers of a document: every window that shows part of what a document
// holds. Delivery is synchronous on the UI thread.
#include "document/ObserverHint.h"

#include <cstdint>

class ISObserver;

class IObserver
{
public:
    virtual void Update(IObserver* sender, unsigned hint, void* data) = 0;
    virtual void SetSubject(ISObserver* subject) = 0;
    virtual std::uint32_t GetId() const = 0;
    virtual void SetId(std::uint32_t id) = 0;
    virtual ISObserver* GetSubject() const = 0;
    virtual void DetachFromSubject() = 0;

protected:
    ~IObserver() = default;
};

// Mixed into every observer class. The id has all bits set until attached.
class CObserver : public IObserver
{
public:
    static constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

    void SetSubject(ISObserver* subject) override { m_subject = subject; }
    std::uint32_t GetId() const override { return m_id; }
    void SetId(std::uint32_t id) override { m_id = id; }
    ISObserver* GetSubject() const override { return m_subject; }
    // Leaves the subject's list; nothing when not attached (or when the
    // subject detached everybody when it went away).
    void DetachFromSubject() override;

protected:
    CObserver() = default;
    ~CObserver() = default;
    CObserver(const CObserver&) = delete;
    CObserver& operator=(const CObserver&) = delete;

private:
    std::uint32_t m_id = kNoId;
    ISObserver* m_subject = nullptr;
};
