/*
 * Routes numeric command ids from menus, toolbars and shortcuts to the targets that handle them,
 * through one shared QAction per id in each router. A triggered action enters Execute, which asks
 * Query for the state and then offers the id along Chain until a target takes it. State flows the
 * other way: idle passes and opening menus put Query's answer on the actions. Menus and toolbars
 * are built from ResourceStore templates around those same actions, so a text or icon set for one
 * shows in all.
 */
#include "platform/ui/CommandRouter.h"

#include "platform/HookRegistry.h"
#include "platform/IdleHook.h"
#include "platform/Resources.h"
#include "platform/UIThread.h"
#include "platform/ui/IconRegistry.h"

#include <QAction>
#include <QHash>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QToolBar>
#include <QWidget>

#include <algorithm>

namespace {

CCommandTarget* g_appTarget = nullptr;
const HookDeclaration kDeclared{"CCommandRouter::SetApplicationTarget", [] { return g_appTarget != nullptr; }};

QHash<QString, CCommandRouter::ToolBarItemFactory>& ToolBarItemFactories()
{
    static QHash<QString, CCommandRouter::ToolBarItemFactory> factories; // UI thread only
    return factories;
}
QHash<QWidget*, CCommandRouter*>& Routers()
{
    static QHash<QWidget*, CCommandRouter*> routers; // UI thread only
    return routers;
}

} // namespace

CCommandTarget::~CCommandTarget() = default;

// An exact mapping wins over ranges. Ranges include both ends and are tried in the order they were
// mapped: with 100-199 mapped before 150-160, id 155 goes to the first. False tells the caller to
// try the next target.
bool CCommandTarget::OnCmdMsg(int id)
{
    if (auto it = m_commands.find(id); it != m_commands.end()) {
        auto handler = it->second; // the handler may remap commands
        handler();
        return true;
    }
    for (const Range& r : m_commandRanges) {
        if (id >= r.first && id <= r.last) {
            auto handler = r.command;
            handler(id);
            return true;
        }
    }
    return false;
}

bool CCommandTarget::OnUpdateCmdUI(CCommandUI& ui)
{
    if (auto it = m_updates.find(ui.Id()); it != m_updates.end()) {
        it->second(ui);
        return true;
    }
    for (const Range& r : m_updateRanges) {
        if (ui.Id() >= r.first && ui.Id() <= r.last) {
            r.update(ui);
            return true;
        }
    }
    return false;
}

// Finds what OnCmdMsg would find in the maps, without running it; Query uses it to enable commands
// that have no update handler.
bool CCommandTarget::HasCommandHandler(int id) const
{
    if (m_commands.count(id))
        return true;
    for (const Range& r : m_commandRanges)
        if (id >= r.first && id <= r.last)
            return true;
    return false;
}

void CCommandTarget::MapCommand(int id, std::function<void()> handler)
{
    // Mapping an id again replaces its handler, whereas a range mapped again is appended behind
    // the earlier one, which keeps winning.
    m_commands[id] = std::move(handler);
}

void CCommandTarget::MapCommandRange(int first, int last, std::function<void(int)> handler)
{
    m_commandRanges.push_back({first, last, std::move(handler), {}});
}

void CCommandTarget::MapUpdate(int id, std::function<void(CCommandUI&)> handler)
{
    m_updates[id] = std::move(handler);
}

void CCommandTarget::MapUpdateRange(int first, int last, std::function<void(CCommandUI&)> handler)
{
    m_updateRanges.push_back({first, last, {}, std::move(handler)});
}

CCommandRouter::CCommandRouter(QWidget* frame) : QObject(frame), m_frame(frame)
{
    QV_ASSERT_UI_THREAD();
    Routers().insert(frame, this);
    QPointer<CCommandRouter> self(this);
    // A hidden frame's actions are left as they are; Execute queries the state afresh, so it does
    // not depend on this pass.
    m_idleCookie = IdleHook::AddHandler([self] {
        if (self && self->m_frame && self->m_frame->isVisible())
            self->UpdateActions();
    });
}

CCommandRouter::~CCommandRouter()
{
    IdleHook::RemoveHandler(m_idleCookie);
    // Searched by value, not by frame: if a second router was made for the same frame, its entry
    // replaced this one and must stay.
    for (auto it = Routers().begin(); it != Routers().end();) {
        if (it.value() == this)
            it = Routers().erase(it);
        else
            ++it;
    }
}

void CCommandRouter::RegisterToolBarItemKind(const QString& kind, ToolBarItemFactory factory)
{
    QV_ASSERT_UI_THREAD();
    ToolBarItemFactories().insert(kind, std::move(factory));
}

void CCommandRouter::SetApplicationTarget(CCommandTarget* target)
{
    QV_ASSERT_UI_THREAD();
    // Only the pointer is kept, so it has to be set to null before the target goes away.
    g_appTarget = target;
}

CCommandRouter* CCommandRouter::ForWidget(const QWidget* widget)
{
    QV_ASSERT_UI_THREAD();
    if (!widget)
        return nullptr;
    // The lookup is by top-level window. A widget inside a separate dialog window finds a router
    // only if one was made for that dialog.
    return Routers().value(widget->window(), nullptr);
}

bool CCommandRouter::SendCommand(const QWidget* from, int id)
{
    QV_ASSERT_UI_THREAD();
    if (CCommandRouter* r = ForWidget(from))
        return r->Execute(id);
    // Without a router the application target gets the id directly: no state is queried first and
    // commandExecuted is not emitted.
    return g_appTarget && g_appTarget->OnCmdMsg(id);
}

// Built anew on each call, so it follows whatever m_chain returns at that moment. The application
// target comes last, as the fallback.
std::vector<CCommandTarget*> CCommandRouter::Chain() const
{
    std::vector<CCommandTarget*> chain;
    if (m_chain)
        chain = m_chain();
    if (g_appTarget)
        chain.push_back(g_appTarget);
    return chain;
}

// Creates the action on first request and returns the same one afterwards. The frame is its
// parent, while the connection below also ends with the router.
QAction* CCommandRouter::Action(int id)
{
    QV_ASSERT_UI_THREAD();
    if (auto it = m_actions.find(id); it != m_actions.end())
        return it->second;
    auto* action = new QAction(m_frame);
    // String-table convention: "status text\ntooltip".
    if (const auto text = ResourceStore::String(static_cast<unsigned>(id))) {
        // "Open a file\nOpen" gives the status text "Open a file" and the tooltip and caption
        // "Open". Without a line break the whole string serves for all three.
        const QString status = text->section(QLatin1Char('\n'), 0, 0);
        const QString tip = text->section(QLatin1Char('\n'), 1, 1);
        action->setStatusTip(status);
        action->setToolTip(tip.isEmpty() ? status : tip);
        action->setText(tip.isEmpty() ? status : tip);
    }
    // Every menu, toolbar and customised toolbar shows this action, so it
    // carries the command's one picture from the start.
    action->setIcon(IconRegistry::Icon(id));
    QPointer<CCommandRouter> self(this);
    connect(action, &QAction::triggered, this, [self, id] {
        if (self)
            self->Execute(id);
    });
    m_actions.emplace(id, action);
    return action;
}

bool CCommandRouter::Execute(int id)
{
    QV_ASSERT_UI_THREAD();
    // Accelerators and toolbar copies reach here without a fresh state.
    const CommandState state = Query(id);
    // Only a command that is known and disabled is refused here. One that Query reports as
    // unhandled is still offered to the chain, and false then means that no target took it.
    if (state.handled && !state.enabled)
        return false;
    for (CCommandTarget* t : Chain()) {
        if (t->OnCmdMsg(id)) {
            Q_EMIT commandExecuted(id);
            IdleHook::RequestIdle();
            return true;
        }
    }
    return false;
}

CommandState CCommandRouter::Query(int id) const
{
    QV_ASSERT_UI_THREAD();
    CommandState state;
    const std::vector<CCommandTarget*> chain = Chain();
    // Update handlers of the whole chain are asked before any plain command handler counts. If the
    // first target maps only the command and the last one has an update handler that disables it,
    // the result is disabled. Each target gets a fresh CCommandUI, so one that leaves it unhandled
    // does not affect the next.
    for (CCommandTarget* t : chain) {
        CCommandUI ui(id);
        if (t->OnUpdateCmdUI(ui) && ui.Handled()) {
            state.handled = true;
            state.enabled = ui.Enabled();
            state.checked = ui.Checked();
            state.text = ui.Text();
            return state;
        }
    }
    for (CCommandTarget* t : chain) {
        if (t->HasCommandHandler(id)) {
            state.handled = true;
            state.enabled = true;
            return state;
        }
    }
    return state; // nobody handles it: disabled
}

void CCommandRouter::ApplyState(QAction* action, const CommandState& s)
{
    if (action->isEnabled() != s.enabled)
        action->setEnabled(s.enabled);
    // An absent check value means the command has no check mark: a mark left from before is
    // cleared, but the action stays checkable. When there is a value, the action is made checkable
    // first, because only a checkable action can show it.
    if (s.checked) {
        if (!action->isCheckable())
            action->setCheckable(true);
        if (action->isChecked() != *s.checked)
            action->setChecked(*s.checked);
    } else if (action->isCheckable() && action->isChecked()) {
        action->setChecked(false);
    }
    if (s.text && action->text() != *s.text)
        action->setText(*s.text);
}

void CCommandRouter::UpdateActions()
{
    QV_ASSERT_UI_THREAD();
    for (auto& [id, action] : m_actions)
        ApplyState(action, Query(id));
}

void CCommandRouter::UpdateMenu(QMenu* menu)
{
    QV_ASSERT_UI_THREAD();
    // Only actions made by this router are touched; separators, submenu entries and actions added
    // by others match nothing in m_actions.
    for (QAction* a : menu->actions()) {
        for (auto& [id, action] : m_actions) {
            if (action == a) {
                ApplyState(action, Query(id));
                break;
            }
        }
    }
}

void AddMenuTemplateItems(QMenu* menu, const std::vector<MenuItemTemplate>& items, const MenuCommandAdder& addCommand)
{
    for (const MenuItemTemplate& item : items) {
        switch (item.kind) {
        case MenuItemTemplate::Kind::Separator:
            menu->addSeparator();
            break;
        case MenuItemTemplate::Kind::Popup:
            AddMenuTemplateItems(menu->addMenu(item.text), item.items, addCommand);
            break;
        case MenuItemTemplate::Kind::Command:
            // The text after a tab is the shortcut's display; the shortcut
            // itself comes from the accelerator table.
            addCommand(menu, item.id, item.text.section(QLatin1Char('\t'), 0, 0));
            break;
        }
    }
}

// Fills the menu from the template, holding back commands whose text starts with "<<". Those still
// get their action, but the menu keeps only a remembered place for them, which Placeholder
// reports.
void CCommandRouter::FillMenu(QMenu* menu, const MenuItemTemplate& item)
{
    std::vector<QMenu*> menus{menu};
    struct Pending {
        QMenu* menu;
        int id;
        int index;
    };
    std::vector<Pending> placeholders;
    AddMenuTemplateItems(menu, item.items, [this, &menus, &placeholders](QMenu* into, int id, const QString& text) {
        QAction* a = Action(id);
        a->setText(text);
        if (std::find(menus.begin(), menus.end(), into) == menus.end())
            menus.push_back(into);
        // The number of actions so far is the index that the next real item will take.
        if (text.startsWith(QLatin1String("<<")))
            placeholders.push_back({into, id, int(into->actions().size())});
        else
            into->addAction(a);
    });
    // Its place is known once what follows it is in the menu.
    for (const Pending& p : placeholders)
        KeepPlaceholder(p.menu, p.id, p.index);
    // Every (sub-)menu brings its actions up to date before it shows.
    QPointer<CCommandRouter> self(this);
    for (QMenu* m : menus)
        connect(m, &QMenu::aboutToShow, this, [self, m] {
            if (self)
                self->UpdateMenu(m);
        });
}

void CCommandRouter::KeepPlaceholder(QMenu* menu, int id, int index)
{
    // The first placeholder of a menu also arranges for its entry to be dropped with the menu, so
    // a later menu at the same address does not inherit it.
    auto [entry, added] = m_placeholders.try_emplace(menu);
    if (added)
        connect(menu, &QObject::destroyed, this, [this, menu] { m_placeholders.erase(menu); });
    // For Open, "<<" item, separator, Exit, the index is 1 and the finished menu is Open,
    // separator, Exit, so the separator marks the place. An index past the last action gives null,
    // which means the end.
    QAction* before = menu->actions().value(index);
    entry->second.push_back({id, before, before == nullptr});
}

// True when the menu has a placeholder for the id. *before then receives the action to insert in
// front of, or null to append, as QWidget::insertAction takes it.
bool CCommandRouter::Placeholder(const QMenu* menu, int id, QAction** before) const
{
    const auto entry = m_placeholders.find(menu);
    if (entry == m_placeholders.end())
        return false;
    for (const MenuPlaceholder& p : entry->second) {
        if (p.id != id)
            continue;
        if (before) {
            // An action that left the menu no longer marks the place: the end.
            QAction* next = p.atEnd ? nullptr : p.before.data();
            *before = next && menu->actions().contains(next) ? next : nullptr;
        }
        return true;
    }
    return false;
}

void CCommandRouter::MakePlaceholder(QMenu* menu, int id)
{
    QV_ASSERT_UI_THREAD();
    // Asked first because Action would otherwise create an action just to find it absent from the
    // menu.
    if (!HasAction(id))
        return;
    QAction* action = Action(id);
    // Taken before the removal, it afterwards points at the follower: removing B from A, B, C
    // leaves C at index 1.
    const int index = int(menu->actions().indexOf(action));
    if (index < 0)
        return;
    menu->removeAction(action);
    KeepPlaceholder(menu, id, index);
}

QMenu* CCommandRouter::BuildMenu(int menuId, QWidget* parent)
{
    QV_ASSERT_UI_THREAD();
    const auto tmpl = ResourceStore::Menu(menuId);
    if (!tmpl)
        return nullptr;
    // Only the first popup of the template is used; null means no template or no popup in it. The
    // parent owns the new menu.
    for (const MenuItemTemplate& top : tmpl->items) {
        if (top.kind == MenuItemTemplate::Kind::Popup) {
            auto* menu = new QMenu(top.text, parent);
            FillMenu(menu, top);
            return menu;
        }
    }
    return nullptr;
}

bool CCommandRouter::FillMenuBar(int menuId, QMenuBar* bar)
{
    QV_ASSERT_UI_THREAD();
    const auto tmpl = ResourceStore::Menu(menuId);
    if (!tmpl)
        return false;
    for (const MenuItemTemplate& top : tmpl->items) {
        if (top.kind == MenuItemTemplate::Kind::Popup) {
            QMenu* menu = bar->addMenu(top.text);
            FillMenu(menu, top);
        } else if (top.kind == MenuItemTemplate::Kind::Command) {
            QAction* a = Action(top.id);
            a->setText(top.text);
            bar->addAction(a);
        }
    }
    return true;
}

QToolBar* CCommandRouter::BuildToolBar(int toolBarId, const QString& title, QWidget* parent)
{
    QV_ASSERT_UI_THREAD();
    const auto tmpl = ResourceStore::ToolBar(toolBarId);
    if (!tmpl)
        return nullptr;
    auto* bar = new QToolBar(title, parent);
    bar->setObjectName(QStringLiteral("toolbar%1").arg(toolBarId));
    bar->setIconSize(tmpl->buttonSize);
    // One strip image per toolbar: item n (separators not counted) is the
    // n-th square of the strip.
    const QImage strip = ResourceStore::Image(ImageKind::Bitmap, toolBarId);
    int index = 0;
    for (const ToolBarItemTemplate& item : tmpl->items) {
        if (item.kind == QLatin1String("separator")) {
            bar->addSeparator();
            continue;
        }
        // Embedded controls use up a strip cell too. With 16-pixel buttons, the item after two
        // buttons and a combo box has index 3 and its cell starts at x = 48.
        const int imageIndex = index++;
        if (!item.kind.isEmpty()) {
            const ToolBarItemFactory factory = ToolBarItemFactories().value(item.kind);
            if (factory) {
                if (QAction* a = factory(item, imageIndex, bar, *this))
                    bar->addAction(a);
                // A null answer from the factory adds nothing here. An unknown kind instead falls
                // through and becomes an ordinary command button.
                continue;
            }
            qWarning("toolbar %d: item %d has the unknown kind \"%s\"", toolBarId, item.id, qPrintable(item.kind));
        }
        QAction* a = Action(item.id);
        const QRect cell(imageIndex * tmpl->buttonSize.width(), 0, tmpl->buttonSize.width(), tmpl->buttonSize.height());
        // The strip is only a fallback for actions without an icon, and a cell that reaches
        // outside the image is not used.
        if (a->icon().isNull() && !strip.isNull() && strip.rect().contains(cell))
            a->setIcon(QIcon(QPixmap::fromImage(strip.copy(cell))));
        bar->addAction(a);
    }
    return bar;
}

bool CCommandRouter::ApplyAccelerators(int tableId)
{
    QV_ASSERT_UI_THREAD();
    const std::vector<AcceleratorTemplate> table = ResourceStore::Accelerators(tableId);
    if (table.empty() || !m_frame)
        return false;
    // Grouped by command first, because setShortcuts replaces an action's whole list: Ctrl+O and
    // Ctrl+F12 for one command must arrive in a single call. Commands missing from the table keep
    // the shortcuts they have.
    std::map<int, QList<QKeySequence>> keys;
    for (const AcceleratorTemplate& a : table)
        keys[a.command].append(QKeySequence(a.keys, QKeySequence::PortableText));
    for (auto& [id, list] : keys) {
        QAction* a = Action(id);
        a->setShortcuts(list);
        a->setShortcutContext(Qt::WindowShortcut);
        m_frame->addAction(a); // active even when no menu or toolbar shows it
    }
    return true;
}
