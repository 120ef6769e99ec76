// The window's menus as an accessibility client reads them: closed, never
// shown. Their items made from lists name what they do as the lists are now,
// and a placeholder is no item.
#include "tests/app/AppTestSupport.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"

#include "app/frame/MainFrame.h"
#include "app/frame/QuorvantisApp.h"
#include "document/QuorvantisDoc.h"
#include "platform/IdleHook.h"
#include "platform/Resources.h"
#include "platform/ui/CommandRouter.h"
#include "resources/ResourceIds.h"
#include "settings/DicomServer.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"
#include "tests/support/DicomPeers.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QToolBar>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

QMenu* MenuHolding(CMainFrame* frame, int commandId)
{
    QAction* action = frame->GetRouter()->Action(commandId);
    for (QMenu* menu : frame->menuBar()->findChildren<QMenu*>())
        if (menu->actions().contains(action))
            return menu;
    return nullptr;
}

// A recent-file item of a menu as the accessibility interface offers it:
// its name ("1 /path/file.dcm", the mnemonic's '&' taken out) and the
// interface that presses it.
struct AccessibleItem {
    QString name;
    QAccessibleInterface* item;
};

std::vector<AccessibleItem> RecentFileItems(QMenu* menu)
{
    static const QRegularExpression numbered(QStringLiteral("^[0-9]+ "));
    std::vector<AccessibleItem> items;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(menu);
    if (!accessible)
        return items;
    for (int i = 0; i < accessible->childCount(); ++i) {
        QAccessibleInterface* child = accessible->child(i);
        auto* action = child ? qobject_cast<QAction*>(child->object()) : nullptr;
        // A closed menu's items all report themselves invisible; the items
        // it would show are the visible actions.
        if (!action || !action->isVisible() || action->isSeparator())
            continue;
        const QString name = child->text(QAccessible::Name);
        if (numbered.match(name).hasMatch())
            items.push_back({name, child});
    }
    return items;
}

// The item named `name` of a closed menu as an accessibility client finds
// it; null when there is none.
QAccessibleInterface* AccessibleItemNamed(QMenu* menu, const QString& name)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(menu);
    for (int i = 0; accessible && i < accessible->childCount(); ++i) {
        QAccessibleInterface* child = accessible->child(i);
        auto* action = child ? qobject_cast<QAction*>(child->object()) : nullptr;
        if (action && action->isVisible() && child->text(QAccessible::Name) == name)
            return child;
    }
    return nullptr;
}

// Every action of every menu below `menu` that would show.
void VisibleActions(QMenu* menu, QList<QAction*>& into)
{
    for (QAction* action : menu->actions()) {
        if (!action->isVisible())
            continue;
        if (action->menu())
            VisibleActions(action->menu(), into);
        else
            into << action;
    }
}

// The items an accessibility client finds below `menu`, depth first: the
// names of those that do something (a submenu's opener and separators are
// walked through), and a line for each item the menu does not place where it
// was found.
void AccessibleLeafNames(QAccessibleInterface* menu, QStringList& names, QStringList& broken)
{
    for (int i = 0; i < menu->childCount(); ++i) {
        QAccessibleInterface* item = menu->child(i);
        if (!item) {
            broken << QStringLiteral("no item %1 of %2").arg(i).arg(menu->text(QAccessible::Name));
            continue;
        }
        if (menu->indexOfChild(item) != i)
            broken << QStringLiteral("%1 not at %2 of %3")
                          .arg(item->text(QAccessible::Name))
                          .arg(i)
                          .arg(menu->text(QAccessible::Name));
        if (item->role() == QAccessible::Separator)
            continue;
        if (item->childCount() == 1)
            AccessibleLeafNames(item->child(0), names, broken);
        else if (auto* action = qobject_cast<QAction*>(item->object()); action && !action->isVisible())
            broken << QStringLiteral("hidden: ") + item->text(QAccessible::Name);
        else
            names << item->text(QAccessible::Name);
    }
}

} // namespace

// Each recent-file item of the closed File menu opens the file it names,
// after each change of the list: pressed through the accessibility
// interface, as a screen reader or a test tool presses it.
TEST(ClosedMenus, EachRecentFileItemOpensTheFileItNames)
{
    ScopedApp scoped;
    CQuorvantisApp& app = scoped.app;
    CRecentFileList& recent = app.GetRecentFileList();
    while (!recent.Entries().isEmpty())
        recent.Remove(0);
    CMainFrame* frame = app.OnFileNewWindow();
    ASSERT_TRUE(frame);
    QMenu* file = MenuHolding(frame, ID_FILE_MRU_FILE1);
    ASSERT_TRUE(file);
    QAction* none = frame->GetRouter()->Action(ID_FILE_MRU_FILE1); // "Recent File", greyed, only while empty
    const QString folder = NewTestFolder(QStringLiteral("closed-menus"));
    const QString first = WriteCtInto(folder, QStringLiteral("first.dcm"), 1);
    const QString second = WriteCtInto(folder, QStringLiteral("second.dcm"), 2);
    const auto opens = [&](const QString& path) {
        return DrainUntil([&] {
            CQuorvantisDoc* document = frame->GetDocument();
            return document && !document->HasRunningThreads() && document->GetOpenedPaths() == QStringList{path};
        });
    };
    const auto press = [](const AccessibleItem& item) {
        ASSERT_TRUE(item.item->actionInterface());
        item.item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    };

    enum Change { Open, ReopenFromTheMenu, Clear };
    struct Case {
        const char* what;
        Change change;
        QString path;
        QStringList listed; // newest first
    };
    const Case cases[] = {
        {"a file opened", Open, first, {first}},
        {"another opened", Open, second, {second, first}},
        {"the first opened again from the closed menu", ReopenFromTheMenu, first, {first, second}},
        {"the other opened again from the closed menu", ReopenFromTheMenu, second, {second, first}},
        {"the list cleared", Clear, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.change == Open) {
            app.OpenDocumentFile({c.path}, true);
        } else if (c.change == ReopenFromTheMenu) {
            const QString named = QDir::toNativeSeparators(c.path);
            bool pressed = false;
            for (const AccessibleItem& item : RecentFileItems(file)) {
                if (item.name.endsWith(QLatin1Char(' ') + named)) {
                    press(item);
                    pressed = true;
                    break;
                }
            }
            ASSERT_TRUE(pressed) << "no item names " << named.toStdString();
        } else {
            while (!recent.Entries().isEmpty())
                recent.Remove(0);
        }
        if (!c.path.isEmpty()) {
            ASSERT_TRUE(opens(c.path));
        }

        QStringList names;
        for (const AccessibleItem& item : RecentFileItems(file))
            names << item.name;
        QStringList expected;
        for (int position = 0; position < c.listed.size(); ++position)
            expected << QStringLiteral("%1 %2").arg(position + 1).arg(QDir::toNativeSeparators(c.listed[position]));
        EXPECT_EQ(names.join(QStringLiteral(" | ")).toStdString(), expected.join(QStringLiteral(" | ")).toStdString());
        EXPECT_EQ(file->actions().contains(none), c.listed.isEmpty());

        // Each item opens the file it names; the list is then put back in
        // this step's order.
        for (int position = 0; position < c.listed.size(); ++position) {
            const std::vector<AccessibleItem> items = RecentFileItems(file);
            ASSERT_GT(int(items.size()), position);
            const QString named = items[size_t(position)].name.section(QLatin1Char(' '), 1);
            press(items[size_t(position)]);
            EXPECT_TRUE(opens(QDir::fromNativeSeparators(named)))
                << "item " << position + 1 << " names " << named.toStdString();
            for (auto entry = c.listed.rbegin(); entry != c.listed.rend(); ++entry)
                recent.Add(*entry);
        }
    }
}

// No menu of the window, and no menu of the resources, shows a placeholder
// ("<<Placeholder>>", "<<Custom Level>>", "<<Toolbars>>"): not before a menu
// first shows, and not after.
TEST(ClosedMenus, NoPlaceholderIsAnItem)
{
    ScopedApp scoped;
    CMainFrame* frame = scoped.app.OnFileNewWindow();
    ASSERT_TRUE(frame);
    // What shows a placeholder, or offers a client other items than those
    // that show.
    const auto placeholders = [](QMenu* menu) {
        QList<QAction*> visible;
        VisibleActions(menu, visible);
        QStringList texts;
        QStringList shown;
        for (QAction* action : visible) {
            if (action->text().startsWith(QLatin1String("<<")))
                texts << action->text();
            if (!action->isSeparator())
                shown << QString(action->text())
                             .replace(QRegularExpression(QStringLiteral("&(.)")), QStringLiteral("\\1"));
        }
        QStringList read;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(menu);
        if (!accessible)
            return std::string("no accessible menu");
        AccessibleLeafNames(accessible, read, texts);
        for (const QString& name : read)
            if (name.startsWith(QLatin1String("<<")))
                texts << QStringLiteral("read: ") + name;
        if (read != shown)
            texts << QStringLiteral("read %1, shown %2")
                         .arg(read.join(QStringLiteral(", ")), shown.join(QStringLiteral(", ")));
        return texts.join(QStringLiteral(" | ")).toStdString();
    };
    std::vector<QMenu*> menus;
    for (QAction* top : frame->menuBar()->actions())
        if (top->menu())
            menus.push_back(top->menu());
    for (QToolBar* bar : frame->findChildren<QToolBar*>())
        for (QMenu* menu : bar->findChildren<QMenu*>())
            menus.push_back(menu);
    ASSERT_GT(menus.size(), 5u);
    for (QMenu* menu : menus)
        EXPECT_EQ(placeholders(menu), "") << "closed: " << menu->title().toStdString();
    for (QMenu* menu : frame->menuBar()->findChildren<QMenu*>())
        frame->OnShowPopupMenu(menu);
    for (QMenu* menu : menus)
        EXPECT_EQ(placeholders(menu), "") << "filled: " << menu->title().toStdString();

    // Every menu of the resources (context menus, the lists' menus), as any
    // window's router builds it.
    int built = 0;
    for (int id = 1; id < 65536; ++id) {
        if (!ResourceStore::Menu(id))
            continue;
        QMenuBar bar;
        ASSERT_TRUE(frame->GetRouter()->FillMenuBar(id, &bar));
        ++built;
        for (QAction* top : bar.actions()) {
            if (top->menu()) {
                EXPECT_EQ(placeholders(top->menu()), "") << "menu " << id;
            }
        }
    }
    EXPECT_GT(built, 5);
}

// A node configured before the window was made (as one read from
// settings.xml at start) has an item in each closed Send to PACS submenu
// that an accessibility client finds on while an image is shown, and that
// sends the scope's files when pressed; a node added later comes the same
// way, and with nothing shown the items are off.
TEST(ClosedMenus, SendItemsAreOnAndSendBeforeTheirMenuWasShown)
{
    StoreScpPeer peer;
    QString why;
    if (!peer.Start(QStringLiteral("STORESCP"), {QStringLiteral("+uf")}, &why))
        QV_PEER_UNAVAILABLE(why);
    ScopedApp scoped;
    CQuorvantisApp& app = scoped.app;
    settings::GetSettingsManager().ResetToDefaults();
    settings::DicomServers* servers = settings::GetSettingsManager().GetDicomServers();
    ASSERT_TRUE(servers);
    const auto node = [&peer](const QString& description) {
        return std::make_unique<DicomServer>(u"STORESCP", u"127.0.0.1", description, peer.Port(),
                                             DicomServer::ProtocolCMove, true, true, 1, DicomServer::WildCardsNone);
    };
    servers->servers.push_back(node(QStringLiteral("Early")));
    CMainFrame* frame = app.OnFileNewWindow();
    ASSERT_TRUE(frame);
    frame->show();
    const QString path = WriteCtInto(NewTestFolder(QStringLiteral("closed-send")), QStringLiteral("ct.dcm"));
    app.OpenDocumentFile({path}, true);
    ASSERT_TRUE(DrainUntil([&] {
        CQuorvantisDoc* document = frame->GetDocument();
        return document && !document->HasRunningThreads() && document->GetCurrentDicomObject();
    }));

    // Each scope's submenu, wherever the menus hold one.
    std::vector<QMenu*> submenus;
    for (const int placeholder : {ID_SEND_IMAGE_PLACEHOLDER, ID_SEND_SERIES_PLACEHOLDER, ID_SEND_STUDY_PLACEHOLDER,
                                  ID_SEND_PATIENT_PLACEHOLDER, ID_SEND_ALL_PLACEHOLDER})
        for (QMenu* menu : frame->menuBar()->findChildren<QMenu*>())
            if (frame->GetRouter()->Placeholder(menu, placeholder))
                submenus.push_back(menu);
    ASSERT_EQ(submenus.size(), 5u);

    const auto received = [&peer] { return QDir(peer.StorageFolder()).entryList(QDir::Files).size(); };
    const struct {
        const char* what;
        const char* node; // the display name's description
        bool added;       // added to the list while the window is open
    } cases[] = {
        {"a node of the start", "Early", false},
        {"a node added later", "Later", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.added)
            servers->servers.push_back(node(QString::fromLatin1(c.node)));
        IdleHook::RunIdlePass();
        const QString name = node(QString::fromLatin1(c.node))->GetDisplayName();
        for (QMenu* menu : submenus) {
            SCOPED_TRACE(menu->title().toStdString());
            QAccessibleInterface* item = AccessibleItemNamed(menu, name);
            ASSERT_TRUE(item) << "no item names " << name.toStdString();
            ASSERT_FALSE(item->state().disabled);
            ASSERT_TRUE(item->actionInterface());
            const qsizetype before = received();
            item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            EXPECT_TRUE(DrainUntil([&] { return received() > before; })) << "nothing arrived at the node";
        }
    }

    // With nothing shown there is nothing to send.
    frame->GetDocument()->ResetMainContainer();
    ASSERT_TRUE(DrainUntil([&] { return !frame->GetDocument()->GetCurrentDicomObject(); }));
    IdleHook::RunIdlePass();
    for (QMenu* menu : submenus) {
        QAccessibleInterface* item = AccessibleItemNamed(menu, node(QStringLiteral("Early"))->GetDisplayName());
        ASSERT_TRUE(item);
        EXPECT_TRUE(item->state().disabled) << menu->title().toStdString();
    }
    settings::GetSettingsManager().ResetToDefaults();
}
