/*
 * Checks which observers a CSObserver calls on Notify, in what order, and how attaching and
 * detaching change that. The observers write their names into a log owned by the test, so the
 * order of the entries is the order of the calls. A table covers order and sender; the later tests
 * cover ids, the link back to the subject, and observers that leave, move to another subject or
 * were not attached at all.
 */
#include "document/SObserver.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Update ignores sender, hint and data, so an entry proves only that the call came and in which
// place.
class CNamedObserver : public CObserver
{
public:
    CNamedObserver(std::string name, std::vector<std::string>* log) : name(std::move(name)), log(log) {}
    void Update(IObserver*, unsigned, void*) override { log->push_back(name); }

    std::string name;
    // Not owned: the log has to outlive every Notify that reaches this observer, which is why the
    // tests declare it first.
    std::vector<std::string>* log;
};

using Log = std::vector<std::string>;

struct Case {
    const char* what;
    // Steps on the subject with observers a, b, c attached in that order;
    // answers who is called by the final Notify, sent by `sender`.
    std::function<IObserver*(CSObserver&, CNamedObserver&, CNamedObserver&, CNamedObserver&)> steps;
    // Names in call order; an empty list means that nobody may be called.
    Log expected;
};

TEST(Observers, AttachOrderSenderAndDetaching)
{
    const std::vector<Case> cases = {
        {"the second as sender reaches the first, then the third",
         [](CSObserver&, CNamedObserver&, CNamedObserver& b, CNamedObserver&) -> IObserver* { return &b; },
         {"a", "c"}},
        {"a null sender reaches everybody",
         [](CSObserver&, CNamedObserver&, CNamedObserver&, CNamedObserver&) -> IObserver* { return nullptr; },
         {"a", "b", "c"}},
        {"detached and attached again, the first is called last",
         [](CSObserver& s, CNamedObserver& a, CNamedObserver&, CNamedObserver&) -> IObserver* {
             s.Detach(&a);
             s.Attach(&a);
             return nullptr;
         },
         {"b", "c", "a"}},
        {"attached twice, the first keeps one entry under its new id",
         [](CSObserver& s, CNamedObserver& a, CNamedObserver&, CNamedObserver&) -> IObserver* {
             // The three attaches gave a, b and c the ids 1, 2 and 3. This one moves a to 4,
             // behind the others, without a second entry that would log it twice.
             s.Attach(&a);
             return nullptr;
         },
         {"b", "c", "a"}},
        {"detaching twice changes nothing more",
         [](CSObserver& s, CNamedObserver&, CNamedObserver& b, CNamedObserver&) -> IObserver* {
             s.Detach(&b);
             s.Detach(&b);
             return nullptr;
         },
         {"a", "c"}},
        {"after DetachAll nobody is called",
         [](CSObserver& s, CNamedObserver&, CNamedObserver&, CNamedObserver&) -> IObserver* {
             s.DetachAll();
             return nullptr;
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Log log;
        // Named c3 because c is the loop's case; it still logs as "c".
        CNamedObserver a("a", &log), b("b", &log), c3("c", &log);
        CSObserver subject;
        subject.Attach(&a);
        subject.Attach(&b);
        subject.Attach(&c3);
        // The steps run after all three attaches and also pick the sender, whom Notify leaves out.
        IObserver* sender = c.steps(subject, a, b, c3);
        subject.Notify(sender, HintCurrentObjectChanged, nullptr);
        EXPECT_EQ(log, c.expected);
    }
}

TEST(Observers, IdsAndSubjectLinks)
{
    Log log;
    CNamedObserver a("a", &log), b("b", &log), c("c", &log);
    EXPECT_EQ(a.GetId(), CObserver::kNoId);
    CSObserver subject;
    subject.Attach(&a);
    subject.Attach(&b);
    subject.Attach(&c);
    EXPECT_EQ(a.GetId(), 1u);
    EXPECT_EQ(b.GetId(), 2u);
    EXPECT_EQ(c.GetId(), 3u);

    subject.Detach(&a);
    subject.Attach(&a);
    // The counter stood at 3, so a comes back as 4 and not under its old 1.
    EXPECT_EQ(a.GetId(), 4u);
    subject.Attach(&a); // a second attach re-keys, it does not add
    EXPECT_EQ(a.GetId(), 5u);
    EXPECT_EQ(subject.GetObserverCount(), 3u);

    subject.DetachAll();
    EXPECT_EQ(a.GetSubject(), nullptr);
    EXPECT_EQ(c.GetSubject(), nullptr);
    c.DetachFromSubject(); // does nothing once the subject let go
    subject.Attach(&b);
    EXPECT_EQ(b.GetId(), 6u); // ids are never reused
}

TEST(Observers, AnObserverFreedAfterASecondAttachIsNeverCalled)
{
    Log log;
    CSObserver subject;
    CNamedObserver stays("stays", &log);
    {
        // The inner scope destroys this observer before Notify runs, so an entry left behind would
        // be called through a dangling pointer.
        CNamedObserver gone("gone", &log);
        subject.Attach(&gone);
        subject.Attach(&stays);
        subject.Attach(&gone);
        // One detach has to be enough although Attach ran twice for this observer.
        gone.DetachFromSubject();
    }
    subject.Notify(nullptr, HintImageChanged, nullptr);
    EXPECT_EQ(log, Log{"stays"});
}

TEST(Observers, AttachingToAnotherSubjectLeavesTheFirst)
{
    Log log;
    CSObserver first, second;
    CNamedObserver a("a", &log);
    first.Attach(&a);
    // No Detach comes first: Attach itself has to end the link to the old subject.
    second.Attach(&a);
    EXPECT_EQ(first.GetObserverCount(), 0u);
    EXPECT_EQ(a.GetSubject(), &second);
}

TEST(Observers, ASenderThatIsNotAttachedSuppressesNobody)
{
    Log log;
    CSObserver subject;
    CNamedObserver a("a", &log), outsider("outsider", &log);
    subject.Attach(&a);
    subject.Notify(&outsider, HintWindowLevelChanged, nullptr);
    EXPECT_EQ(log, Log{"a"});
}

} // namespace
