/*
 * Checks how a command id gets from a menu, toolbar or shortcut to its handler: the router asks a
 * chain of targets in order, then the application target, and the first that handles the id wins.
 * The fixture joins a frame, a router and four targets that write "name:id" to one shared log, so
 * a test reads the log to see who answered. Menus and toolbars are built from JSON in the resource
 * store, so a test adds its document before it builds from it. Later tests cover the idle hook,
 * calls posted from another thread, and the check that stops calls made off the user-interface
 * thread.
 */
#include "platform/ui/CommandRouter.h"
#include "platform/IdleHook.h"
#include "platform/PostedCall.h"
#include "platform/Resources.h"
#include "platform/UIThread.h"
#include "platform/ui/TemplateDialog.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

// No target here handles kNobody, which makes it the id for the unhandled case. kGrid is the start
// of the range one test maps.
constexpr int kOpen = 57601, kZoom = 32800, kGrid = 40256, kNobody = 39999;

// Menu, toolbar and accelerators share the id 92000 and are told apart by kind. In a string, the
// part before the newline becomes the status tip and the part after it the tool tip.
const char* const kMenus = R"({
  "strings": { "57601": "Open an existing document\nOpen" },
  "menus": [ { "id": 92000, "items": [
      { "popup": "&File", "items": [ { "id": 57601, "text": "&Open...\tCtrl+O" }, { "separator": true },
                                     { "popup": "&Layout", "items": [ { "id": 40256, "text": "1 x 1" } ] } ] },
      { "popup": "&View", "items": [ { "id": 32800, "text": "&Zoom" }, { "id": 39999, "text": "Nobody" } ] } ] } ],
  "toolbars": [ { "id": 92000, "buttonSize": [16, 16], "buttons": [57601, 0, 32800] } ],
  "accelerators": [ { "id": 92000, "entries": [ { "command": 57601, "keys": "Ctrl+O" },
                                                { "command": 57601, "keys": "Ctrl+Shift+O" } ] } ]
})";

class Target : public CCommandTarget
{
public:
    // Only the pointer is kept, so the text must outlive the target; the tests pass literals.
    explicit Target(const char* name) : name(name) {}
    const char* name;
    // Not owned. Must be set before a command runs, because the handlers write through it
    // unchecked.
    std::vector<std::string>* log = nullptr;
    void Handle(int id)
    {
        // The handler captures this, so the target has to stay alive and in place while the
        // command can still run.
        MapCommand(id, [this, id] { log->push_back(std::string(name) + ":" + std::to_string(id)); });
    }
    void Update(int id, std::function<void(CCommandUI&)> fn) { MapUpdate(id, std::move(fn)); }
    void HandleRange(int first, int last)
    {
        // One handler serves the whole range and is told which id was sent, so the log shows the
        // actual command.
        MapCommandRange(first, last, [this](int id) { log->push_back(std::string(name) + ":" + std::to_string(id)); });
    }
};

struct Fixture {
    QMainWindow frame;
    // Takes the frame's address, so the frame is declared first: members are initialised in the
    // order of their declaration.
    CCommandRouter* router = new CCommandRouter(&frame);
    std::vector<std::string> log;
    Target tool{"tool"}, view{"view"}, doc{"doc"}, app{"app"};

    Fixture()
    {
        for (Target* t : {&tool, &view, &doc, &app})
            t->log = &log;
        // The application target is left out of the chain; it is set on its own below and gets
        // what nobody in the chain handles.
        router->SetChainProvider([this] { return std::vector<CCommandTarget*>{&tool, &view, &doc}; });
        CCommandRouter::SetApplicationTarget(&app);
    }
    // The application target is static and would outlast the fixture; left set, it would point a
    // later test at a destroyed object.
    ~Fixture() { CCommandRouter::SetApplicationTarget(nullptr); }
};

} // namespace

TEST(CommandRouter, FirstHandlerInTheChainWins)
{
    Fixture f;
    f.view.Handle(kZoom);
    f.doc.Handle(kZoom);
    f.app.Handle(kOpen);
    f.doc.HandleRange(40256, 40268);
    EXPECT_TRUE(f.router->Execute(kZoom));
    EXPECT_TRUE(f.router->Execute(kOpen));
    // 40256 + 3 = 40259 lies inside the range doc has mapped.
    EXPECT_TRUE(f.router->Execute(kGrid + 3));
    EXPECT_FALSE(f.router->Execute(kNobody));
    // Both view and doc handle kZoom, yet it is logged once: view comes earlier and ends the
    // search. kNobody leaves no entry.
    EXPECT_EQ(f.log, (std::vector<std::string>{"view:32800", "app:57601", "doc:40259"}));
    f.tool.Handle(kZoom); // the tool comes first
    f.router->Execute(kZoom);
    EXPECT_EQ(f.log.back(), "tool:32800");
}

TEST(CommandRouter, StatesComeFromTheFirstUpdateHandler)
{
    Fixture f;
    f.view.Handle(kZoom);
    f.view.Update(kZoom, [](CCommandUI& ui) {
        ui.SetCheck(1);
        ui.SetText(QStringLiteral("Zoom 200%"));
    });
    // This would disable kZoom, so an enabled result below proves that the search stopped at
    // view's update handler.
    f.doc.Update(kZoom, [](CCommandUI& ui) { ui.Enable(false); });
    f.doc.Handle(kOpen);
    f.doc.Update(kOpen, [](CCommandUI& ui) { ui.Enable(false); });

    const CommandState zoom = f.router->Query(kZoom);
    EXPECT_TRUE(zoom.enabled);
    EXPECT_EQ(zoom.checked, true);
    EXPECT_EQ(zoom.text, QStringLiteral("Zoom 200%"));
    EXPECT_FALSE(f.router->Query(kOpen).enabled);
    EXPECT_FALSE(f.router->Query(kNobody).enabled); // no handler: disabled
    EXPECT_FALSE(f.router->Execute(kOpen));         // disabled commands do not run
    // doc does have a handler for kOpen, so the empty log shows that Execute asks for the state
    // before it runs anything.
    EXPECT_TRUE(f.log.empty());

    QAction* a = f.router->Action(kZoom);
    // Carries the queried state over to the QAction; the SetCheck in view's update handler is what
    // makes it checkable.
    f.router->UpdateActions();
    EXPECT_TRUE(a->isCheckable());
    EXPECT_TRUE(a->isChecked());
    EXPECT_EQ(a->text(), QStringLiteral("Zoom 200%"));
    QAction* nobody = f.router->Action(kNobody);
    // This action was fetched after the first pass, so a second one brings it up to date.
    f.router->UpdateActions();
    EXPECT_FALSE(nobody->isEnabled());
}

TEST(CommandRouter, MenusToolbarsAndAcceleratorsFromResources)
{
    ASSERT_TRUE(ResourceStore::AddJson(kMenus));
    Fixture f;
    f.app.Handle(kOpen);
    ASSERT_TRUE(f.router->FillMenuBar(92000, f.frame.menuBar()));
    const QList<QAction*> tops = f.frame.menuBar()->actions();
    ASSERT_EQ(tops.size(), 2);
    QMenu* file = tops[0]->menu();
    ASSERT_TRUE(file);
    // The menu holds the router's own action for the id, not a copy, so a change of state or text
    // shows wherever the command appears.
    EXPECT_EQ(file->actions()[0], f.router->Action(kOpen));
    // The template text is "&Open...\tCtrl+O"; the tab and what follows it are not part of the
    // action's text.
    EXPECT_EQ(f.router->Action(kOpen)->text(), QStringLiteral("&Open..."));
    EXPECT_EQ(f.router->Action(kOpen)->statusTip(), QStringLiteral("Open an existing document"));
    EXPECT_EQ(f.router->Action(kOpen)->toolTip(), QStringLiteral("Open"));
    EXPECT_TRUE(file->actions()[1]->isSeparator());
    EXPECT_TRUE(file->actions()[2]->menu());

    // The state is refreshed before a menu shows.
    QMenu* view = tops[1]->menu();
    // Enabled by hand, so that the false below can only come from the refresh: nothing handles
    // kZoom yet. The signal is emitted directly, which spares opening the menu.
    f.router->Action(kZoom)->setEnabled(true);
    Q_EMIT view->aboutToShow();
    EXPECT_FALSE(f.router->Action(kZoom)->isEnabled());
    // Added after the menu was built; the next refresh must still find it.
    f.view.Handle(kZoom);
    Q_EMIT view->aboutToShow();
    EXPECT_TRUE(f.router->Action(kZoom)->isEnabled());

    QToolBar* bar = f.router->BuildToolBar(92000, QStringLiteral("Standard"), &f.frame);
    ASSERT_TRUE(bar);
    // The template lists 57601, 0 and 32800; the 0 counts as an action because it becomes a
    // separator.
    ASSERT_EQ(bar->actions().size(), 3);
    EXPECT_TRUE(bar->actions()[1]->isSeparator());

    ASSERT_TRUE(f.router->ApplyAccelerators(92000));
    // Both accelerator entries of the command end up in one list, in the template's order.
    EXPECT_EQ(
        f.router->Action(kOpen)->shortcuts(),
        (QList<QKeySequence>{QKeySequence(QStringLiteral("Ctrl+O")), QKeySequence(QStringLiteral("Ctrl+Shift+O"))}));
    f.router->Action(kOpen)->trigger();
    EXPECT_EQ(f.log, std::vector<std::string>{"app:57601"});
    EXPECT_EQ(f.router->BuildMenu(12345, &f.frame), nullptr);
}

// A placeholder of a menu template marks where a window puts items of its
// own; it is no item, not even a hidden one, from the moment the menu is
// built; the router keeps its place.
TEST(CommandRouter, APlaceholderIsNeverAnItem)
{
    // Covers two spellings: "<<Placeholder" lacks the closing signs and still counts as a
    // placeholder.
    ASSERT_TRUE(ResourceStore::AddJson(R"({ "menus": [ { "id": 92001, "items": [
      { "popup": "&Image", "items": [ { "id": 32800, "text": "&Zoom" },
          { "popup": "&Windowing", "items": [ { "id": 32820, "text": "<<Custom Level>>" },
                                              { "id": 32801, "text": "&Reset" } ] },
          { "popup": "&Send", "items": [ { "id": 40339, "text": "<<Placeholder" },
                                         { "id": 40360, "text": "<<Placeholder>>" } ] } ] } ] } ] })"));
    Fixture f;
    // Walks the menu tree with a stack and records each entry that opens no submenu, hidden ones
    // too, so a placeholder that was merely hidden would still be found.
    const auto placeholders = [](QMenu* top) {
        std::map<std::string, bool> visible; // text → shown
        std::vector<QMenu*> menus{top};
        while (!menus.empty()) {
            QMenu* menu = menus.back();
            menus.pop_back();
            for (QAction* action : menu->actions()) {
                if (action->menu())
                    menus.push_back(action->menu());
                else
                    visible[action->text().toStdString()] = action->isVisible();
            }
        }
        return visible;
    };
    // The Send menu holds nothing but placeholders and therefore adds no entry.
    const std::map<std::string, bool> expected{{"&Zoom", true}, {"&Reset", true}};
    // Each placeholder's menu knows it, and the item its list's items go
    // before ("" for the menu's end).
    const auto places = [&f](QMenu* top) {
        std::map<int, std::string> found;
        // findChildren returns descendants and not top itself, which is enough as the placeholders
        // sit in submenus.
        for (QMenu* menu : top->findChildren<QMenu*>())
            for (const int id : {32820, 40339, 40360}) {
                // Reset for each id, so that an answer cannot carry over from the lookup before.
                QAction* before = nullptr;
                if (f.router->Placeholder(menu, id, &before))
                    found[id] = before ? before->text().toStdString() : "";
            }
        return found;
    };
    // 32820 stood before Reset. 40339 is followed only by 40360, itself a placeholder and no item,
    // so both places are the menu's end.
    const std::map<int, std::string> expectedPlaces{{32820, "&Reset"}, {40339, ""}, {40360, ""}};
    ASSERT_TRUE(f.router->FillMenuBar(92001, f.frame.menuBar()));
    ASSERT_EQ(f.frame.menuBar()->actions().size(), 1);
    EXPECT_EQ(placeholders(f.frame.menuBar()->actions()[0]->menu()), expected);
    EXPECT_EQ(places(f.frame.menuBar()->actions()[0]->menu()), expectedPlaces);
    // Declared after the fixture, so the menu goes before the frame. A QObject leaves its parent
    // when destroyed, so a menu parented to the frame is not deleted twice.
    std::unique_ptr<QMenu> context(f.router->BuildMenu(92001, &f.frame));
    ASSERT_TRUE(context);
    EXPECT_EQ(placeholders(context.get()), expected);
    EXPECT_EQ(places(context.get()), expectedPlaces);
}

TEST(CommandRouter, SendCommandFindsTheRouterOfTheWidgetsWindow)
{
    Fixture a;
    QMainWindow other;
    // Declared after its window, so it is destroyed first.
    CCommandRouter otherRouter(&other);
    Target otherDoc("other");
    std::vector<std::string> otherLog;
    otherDoc.log = &otherLog;
    otherDoc.Handle(kZoom);
    otherRouter.SetChainProvider([&] { return std::vector<CCommandTarget*>{&otherDoc}; });
    a.doc.Handle(kZoom);
    // A plain child without a router of its own: the command has to find the one of its window.
    // Both windows handle kZoom, so the two logs tell which was reached.
    auto* child = new QWidget(&other);
    EXPECT_TRUE(CCommandRouter::SendCommand(child, kZoom));
    EXPECT_EQ(otherLog.size(), 1u);
    EXPECT_TRUE(a.log.empty());
}

TEST(CommandRouter, IdleHookRunsHandlersWhenTheLoopGoesIdleAndNeverNests)
{
    int passes = 0;
    int nested = 0;
    bool inHandler = false;
    bool lateRequestMade = false;
    bool lateRequestAnswered = false;
    QEventLoop loop;
    // Pass 1 asks for idle work and then runs an inner loop; a pass started in there would find
    // inHandler still set and count as nested. Later passes act only once the late request has
    // been made.
    const int cookie = IdleHook::AddHandler([&] {
        if (inHandler)
            ++nested;
        inHandler = true;
        ++passes;
        if (passes == 1) {
            // A handler may run a modal loop; no pass starts inside it.
            QEventLoop inner;
            QTimer::singleShot(30, &inner, &QEventLoop::quit);
            IdleHook::RequestIdle();
            inner.exec();
        } else if (lateRequestMade && !lateRequestAnswered) {
            // A request made later, while the loop sleeps, is answered too.
            lateRequestAnswered = true;
            loop.quit();
        }
        inHandler = false;
    });
    // Queued, so that the request is made from within the running loop and not before it starts.
    QTimer::singleShot(0, [] { IdleHook::RequestIdle(); });
    // Well past the 30 ms of the inner loop, so that the first pass is normally over by then.
    QTimer::singleShot(150, &loop, [&] {
        lateRequestMade = true;
        IdleHook::RequestIdle();
    });
    // The loop ends with the pass that answers the late request; the limit
    // only keeps a hook that never answers from holding the test.
    QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
    loop.exec();
    // One pass for the first request and one for the late one; other events may add more.
    EXPECT_GE(passes, 2);
    EXPECT_TRUE(lateRequestAnswered);
    EXPECT_EQ(nested, 0);
    // Without new input or requests the hook stays quiet (no busy loop).
    const int before = passes;
    QEventLoop quiet;
    QTimer::singleShot(100, &quiet, &QEventLoop::quit);
    quiet.exec();
    // The handler refers to locals of this test and must be gone before they are.
    IdleHook::RemoveHandler(cookie);
    EXPECT_EQ(passes, before);
}

TEST(CommandRouter, PostedCallsReachOnlyLiveTargets)
{
    auto* alive = new QWidget;
    auto* gone = new QWidget;
    // A QPointer turns null when its widget is deleted, while a raw pointer to gone would dangle
    // by the time of delivery.
    QPointer<QWidget> alivePtr(alive), gonePtr(gone);
    std::vector<QWidget*> reached;
    // After the join both calls are posted but not delivered, as that waits for this thread to
    // process events. This fixes the order: post, delete, deliver.
    std::thread([&] {
        PostCall(alivePtr, [&](QWidget* w) { reached.push_back(w); });
        PostCall(gonePtr, [&](QWidget* w) { reached.push_back(w); });
    }).join();
    delete gone; // closed before the calls are delivered
    QCoreApplication::processEvents();
    EXPECT_EQ(reached, std::vector<QWidget*>{alive});
    delete alive;
}

TEST(CommandRouterDeathTest, OffTheUIThreadADebugBuildStopsAndNamesTheFunction)
{
    // A release build (as CI's) checks only when asked; a debug build always.
    EnableUIThreadChecks(true);
    const auto restore = qScopeGuard([] { EnableUIThreadChecks(false); });
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // In this style the child process starts the test program anew and runs this test up to the
    // death statement, instead of going on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Fixture f;
    f.router->Execute(kZoom); // on the UI thread: no complaint
    // Joined, because destroying a joinable std::thread would itself end the process and blur what
    // the test shows.
    EXPECT_DEATH(std::thread([&f] { f.router->Execute(kZoom); }).join(),
                 "Execute must run on the user-interface thread");
    EXPECT_DEATH(std::thread([] { CTemplateDialog dialog(92100); }).join(),
                 "CTemplateDialog must run on the user-interface thread");
    GTEST_FLAG_SET(death_test_style, style);
}
