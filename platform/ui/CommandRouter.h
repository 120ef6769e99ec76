#pragma once
// Commands by numeric id. Each top-level frame has one router that owns a
// QAction per command id and offers every command, and every state query, to
// a chain of targets: the frame supplies the chain (tool, selection, view,
// document, frame), the application target comes last. The first target that
// handles a command ends the walk; the first that answers a state query
// decides enabled, checked and text. A command nobody handles is disabled.
// States are refreshed at idle time and before a menu shows.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QToolBar;
class QWidget;

class CCommandUI
{
public:
    explicit CCommandUI(int id) : m_id(id) {}

    int Id() const { return m_id; }
    void Enable(bool on = true)
    {
        m_enabled = on;
        m_handled = true;
    }
    // 0 unchecked, 1 checked, 2 indeterminate (shown checked).
    void SetCheck(int check = 1)
    {
        m_checked = check != 0;
        m_handled = true;
    }
    void SetRadio(bool on = true) { SetCheck(on ? 1 : 0); }
    void SetText(const QString& text)
    {
        m_text = text;
        m_handled = true;
    }

    bool Handled() const { return m_handled; }
    bool Enabled() const { return m_enabled; }
    std::optional<bool> Checked() const { return m_checked; }
    std::optional<QString> Text() const { return m_text; }

private:
    int m_id;
    bool m_handled = false;
    bool m_enabled = true;
    std::optional<bool> m_checked;
    std::optional<QString> m_text;
};

class CCommandTarget
{
public:
    virtual ~CCommandTarget();

    // Runs the command when this target handles it; answers whether it did.
    virtual bool OnCmdMsg(int id);
    // Answers the command's state when this target has an update handler for
    // it (ui.Handled() tells); answers whether it did.
    virtual bool OnUpdateCmdUI(CCommandUI& ui);
    // Whether this target has a handler for the command.
    virtual bool HasCommandHandler(int id) const;

protected:
    void MapCommand(int id, std::function<void()> handler);
    void MapCommandRange(int first, int last, std::function<void(int)> handler);
    void MapUpdate(int id, std::function<void(CCommandUI&)> handler);
    void MapUpdateRange(int first, int last, std::function<void(CCommandUI&)> handler);

private:
    struct Range {
        int first, last;
        std::function<void(int)> command;
        std::function<void(CCommandUI&)> update;
    };
    std::map<int, std::function<void()>> m_commands;
    std::map<int, std::function<void(CCommandUI&)>> m_updates;
    std::vector<Range> m_commandRanges;
    std::vector<Range> m_updateRanges;
};

struct CommandState {
    bool handled = false; // some target has a handler or answered the state
    bool enabled = false;
    std::optional<bool> checked;
    std::optional<QString> text;
};

struct ToolBarItemTemplate;

struct MenuItemTemplate;

// Builds a menu template's items into `menu`: separators, sub-menus, and for
// each command `addCommand(menu, id, text)`, which makes (or takes) the action
// and wires it; `text` is the item's text without the shortcut display after
// a tab.
using MenuCommandAdder = std::function<void(QMenu* menu, int id, const QString& text)>;
void AddMenuTemplateItems(QMenu* menu, const std::vector<MenuItemTemplate>& items, const MenuCommandAdder& addCommand);

class CCommandRouter : public QObject
{
    Q_OBJECT
public:
    using ChainProvider = std::function<std::vector<CCommandTarget*>()>;
    // Makes the action of a toolbar item of one kind (usually a
    // QWidgetAction with its control) for `bar`; `imageIndex` is the item's
    // square in the toolbar's bitmap strip. Null leaves the place empty.
    using ToolBarItemFactory =
        std::function<QAction*(const ToolBarItemTemplate& item, int imageIndex, QToolBar* bar, CCommandRouter& router)>;

    // Lets a higher layer supply the controls a toolbar template embeds by
    // kind ("combo", "slider", ...); replaces an earlier factory of the kind.
    static void RegisterToolBarItemKind(const QString& kind, ToolBarItemFactory factory);

    // The router of `frame` (a top-level window); lives as long as it.
    explicit CCommandRouter(QWidget* frame);
    ~CCommandRouter() override;

    // The target asked last by every router (the application object).
    static void SetApplicationTarget(CCommandTarget* target);
    // The router of the top-level window that holds `widget`; null if none.
    static CCommandRouter* ForWidget(const QWidget* widget);
    // Sends a command to the router of the window holding `from`.
    static bool SendCommand(const QWidget* from, int id);

    QWidget* Frame() const { return m_frame; }
    void SetChainProvider(ChainProvider provider) { m_chain = std::move(provider); }

    // The action of a command id, made on first use with the tooltip and
    // status text of the string-table entry of the same id.
    QAction* Action(int id);
    bool HasAction(int id) const { return m_actions.count(id) != 0; }

    bool Execute(int id);
    CommandState Query(int id) const;
    // Shows a state on an action: enabled, check mark and text.
    static void ApplyState(QAction* action, const CommandState& state);
    void UpdateActions();
    void UpdateMenu(QMenu* menu);

    // Builders from the resources; null / false when the id has no resource.
    // A menu item shows the shortcut its command has in the accelerator
    // table applied to this window (ApplyAccelerators).
    QMenu* BuildMenu(int menuId, QWidget* parent); // the menu's first popup
    bool FillMenuBar(int menuId, QMenuBar* bar);
    QToolBar* BuildToolBar(int toolBarId, const QString& title, QWidget* parent);
    bool ApplyAccelerators(int tableId);

    // A placeholder of a menu template ("<<Placeholder>>") marks where a window
    // puts the items it makes from a list. It is no action of the menu, not
    // even a hidden one: an accessibility client reads a menu's hidden actions
    // too. The router keeps where it stood. Whether `menu` has the placeholder
    // `id`; `before` gets the action the list's items go before (null: the
    // menu's end).
    bool Placeholder(const QMenu* menu, int id, QAction** before = nullptr) const;
    // Makes the item `id` of `menu` such a placeholder (an item that stands
    // for a list while it is empty): it leaves the menu and its place stays.
    // Nothing when the menu does not hold it.
    void MakePlaceholder(QMenu* menu, int id);

Q_SIGNALS:
    void commandExecuted(int id);

private:
    void FillMenu(QMenu* menu, const MenuItemTemplate& item);
    std::vector<CCommandTarget*> Chain() const;

    struct MenuPlaceholder {
        int id;
        QPointer<QAction> before;
        bool atEnd;
    };
    void KeepPlaceholder(QMenu* menu, int id, int index);

    QPointer<QWidget> m_frame;
    ChainProvider m_chain;
    std::map<const QMenu*, std::vector<MenuPlaceholder>> m_placeholders;
    std::map<int, QAction*> m_actions;
    int m_idleCookie = 0;
};
