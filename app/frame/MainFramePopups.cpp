// Items of the main window's menus made from lists: the window/level presets,
// the DICOM nodes to send to, the recent files and databases, the toolbars to
// show or hide; and the pictures of the layout and colour-map items.
#include "app/frame/MainFrame.h"
#include "app/frame/QuorvantisApp.h"
#include "foundation/ResourceText.h"
#include "foundation/ui/ImageMenuItem.h"
#include "foundation/ui/LayoutMenuItem.h"
#include "resources/ResourceIds.h"
#include "settings/CustomWindowLevels.h"
#include "settings/DicomServer.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QToolBar>

#include <algorithm>
#include <deque>

namespace {

const char* const kGenerated = "qvGenerated";

constexpr int kMaxMenuPresets = 10;
constexpr int kMaxSendNodes = ID_SEND_IMAGE_NODE_LAST - ID_SEND_IMAGE_NODE_FIRST + 1;
// Opens the DICOM nodes page of the options; it exists only in these menus.
constexpr int kAddDicomDestination = ID_ADD_DICOM_DESTINATION;
constexpr int kMaxRecentDatabases = 6;
constexpr int kFirstColorMapCommand = ID_COLORMAP_AUTUMN;
constexpr int kLastColorMapCommand = ID_COLORMAP_DEEPGREEN;
constexpr int kFirstColorBar = IDB_COLORBAR_AUTUMN;
constexpr int kBoneColorBar = IDB_COLORBAR_BONE;
// A fusion colour's command is its main colour-map command plus this.
constexpr int kFusionOffset = ID_FUSION_COLOR_JET - ID_COLORMAP_JET;

struct SendPlaceholder {
    int placeholder;
    int base; // command of the node at list index 0
};
constexpr SendPlaceholder kSendPlaceholders[] = {
    {ID_SEND_IMAGE_PLACEHOLDER, ID_SEND_IMAGE_NODE_FIRST},
    {ID_SEND_SERIES_PLACEHOLDER, ID_SEND_SERIES_NODE_FIRST},
    {ID_SEND_STUDY_PLACEHOLDER, ID_SEND_STUDY_NODE_FIRST},
    {ID_SEND_PATIENT_PLACEHOLDER, ID_SEND_PATIENT_NODE_FIRST},
    {ID_SEND_ALL_PLACEHOLDER, ID_SEND_ALL_NODE_FIRST},
    // The database lists' menus: ids below their placeholder.
    {ID_DB_SEND_PLACEHOLDER, ID_DB_SEND_NODE_FIRST},
};

// The colour bar of a colour-map command (main or fusion), or 0.
int ColorBarOf(int id)
{
    if (id == ID_COLORMAP_NONE || id == ID_FUSION_COLOR_NONE)
        return kBoneColorBar;
    if (id >= kFirstColorMapCommand && id <= kLastColorMapCommand)
        return kFirstColorBar + (id - kFirstColorMapCommand);
    if (id >= kFirstColorMapCommand + kFusionOffset && id <= kLastColorMapCommand + kFusionOffset)
        return kFirstColorBar + (id - kFusionOffset - kFirstColorMapCommand);
    return 0;
}

} // namespace

void CMainFrame::FillListItems(QMenu* popup)
{
    // What the last filling generated goes; it is made again from the lists
    // as they are now.
    for (QAction* action : popup->actions()) {
        if (action->property(kGenerated).isValid()) {
            popup->removeAction(action);
            action->deleteLater();
        }
    }
    // The first recent file and database stand for their lists: their items
    // take the places of the lists, the greyed "Recent File" shows only while
    // there are no recent files, and neither is a hidden item otherwise.
    for (const int id : {ID_RECENT_DATABASE_FIRST, ID_FILE_MRU_FILE1}) {
        if (m_router->Placeholder(popup, id))
            popup->removeAction(m_router->Action(id));
        else
            m_router->MakePlaceholder(popup, id);
    }
    // Whether the popup has the placeholder `id`, and the action its list's
    // items go before (null: the end).
    QAction* placeholder = nullptr;
    const auto present = [&](int id) { return m_router->Placeholder(popup, id, &placeholder); };
    const auto insert = [&](QAction* before, int id, const QString& text) {
        auto* action = new QAction(text, popup);
        action->setProperty(kGenerated, true);
        action->setProperty("qvCommand", id);
        CCommandRouter::ApplyState(action, m_router->Query(id));
        m_listItems.emplace_back(action);
        QPointer<CCommandRouter> router(m_router);
        connect(action, &QAction::triggered, this, [router, id] {
            if (router)
                router->Execute(id);
        });
        popup->insertAction(before, action);
        return action;
    };
    // Window/level presets, at most ten.
    if (present(ID_WL_CUSTOM_LEVEL_PLACEHOLDER)) {
        if (const settings::CustomWindowLevels* levels = settings::GetSettingsManager().GetCustomWindowLevels()) {
            int index = 0;
            for (const auto& preset : levels->presets) {
                if (index == kMaxMenuPresets)
                    break;
                if (preset)
                    insert(placeholder, kFirstPresetCommand + index, preset->name);
                ++index;
            }
        }
    }

    // DICOM nodes enabled for sending; ids follow the node's list index.
    const settings::DicomServers* servers = settings::GetSettingsManager().GetDicomServers();
    for (const SendPlaceholder& send : kSendPlaceholders) {
        if (!present(send.placeholder))
            continue;
        int inserted = 0;
        if (servers) {
            const int count = std::min<int>(int(servers->servers.size()), kMaxSendNodes);
            for (int index = 0; index < count; ++index) {
                const auto& node = servers->servers[size_t(index)];
                if (node && node->enabledForSend) {
                    insert(placeholder, send.base + index, node->GetDisplayName());
                    ++inserted;
                }
            }
        }
        if (!inserted)
            insert(placeholder, kAddDicomDestination, QStringLiteral("&Add DICOM destination"));
    }

    // View > Toolbars: every toolbar, the user's too, checked while shown.
    if (present(ID_VIEW_TOOLBAR)) {
        for (QToolBar* bar : AllToolBars()) {
            auto* action = new QAction(bar->windowTitle(), popup);
            action->setProperty(kGenerated, true);
            action->setCheckable(true);
            action->setChecked(!bar->isHidden());
            connect(action, &QAction::triggered, this, [bar = QPointer<QToolBar>(bar)](bool shown) {
                if (bar)
                    bar->setVisible(shown);
            });
            popup->insertAction(placeholder, action);
        }
    }

    // Recent databases, at most six, then a separator.
    if (present(ID_RECENT_DATABASE_FIRST)) {
        if (CQuorvantisApp* app = CQuorvantisApp::Instance()) {
            const std::deque<QString> recent = app->GetRecentDatabases();
            int position = 0;
            for (const QString& path : recent) {
                if (position == kMaxRecentDatabases)
                    break;
                insert(placeholder, ID_RECENT_DATABASE_FIRST + position, path);
                ++position;
            }
        }
        QAction* separator = new QAction(popup);
        separator->setSeparator(true);
        separator->setProperty(kGenerated, true);
        popup->insertAction(placeholder, separator);
    }

    // Recent files, newest first; "Recent File" while there are none.
    if (present(ID_FILE_MRU_FILE1)) {
        CQuorvantisApp* app = CQuorvantisApp::Instance();
        const QList<QStringList> entries = app ? app->GetRecentFileList().Entries() : QList<QStringList>();
        if (entries.isEmpty())
            popup->insertAction(placeholder, m_router->Action(ID_FILE_MRU_FILE1));
        for (int position = 0; position < entries.size(); ++position) {
            QString text = QDir::toNativeSeparators(entries[position].join(QStringLiteral("; ")));
            text.replace(QLatin1Char('&'), QStringLiteral("&&"));
            insert(placeholder, ID_FILE_MRU_FILE1 + position, QStringLiteral("&%1 %2").arg(position + 1).arg(text));
        }
    }
}

void CMainFrame::UpdateListItems()
{
    // Items taken out of their menus by a refill are on their way out.
    std::erase_if(m_listItems,
                  [](const QPointer<QAction>& item) { return !item || item->associatedObjects().isEmpty(); });
    for (const QPointer<QAction>& item : m_listItems)
        CCommandRouter::ApplyState(item, m_router->Query(item->property("qvCommand").toInt()));
}

void CMainFrame::OnShowPopupMenu(QMenu* popup)
{
    if (!popup)
        return;
    FillListItems(popup);
    const auto present = [&](int id) -> QAction* {
        if (!m_router->HasAction(id))
            return nullptr;
        QAction* action = m_router->Action(id);
        return popup->actions().contains(action) ? action : nullptr;
    };

    // Layout items draw their grid.
    for (int id = ID_LAYOUT_1X1; id <= ID_LAYOUT_5X2; ++id) {
        if (QAction* old = present(id)) {
            popup->setSeparatorsCollapsible(true);
            auto* item = new CLayoutMenuItem(id, old->text(), popup);
            item->setProperty("qvCommand", id);
            popup->insertAction(old, item);
            popup->removeAction(old);
        }
    }

    // Colour maps show their colour bar.
    for (int id = kFirstColorMapCommand; id <= kLastColorMapCommand + kFusionOffset; ++id) {
        const int bar = ColorBarOf(id);
        if (!bar)
            continue;
        if (QAction* old = present(id)) {
            auto* item = new CImageMenuItem(id, old->text(), bar, popup);
            item->setProperty("qvCommand", id);
            popup->insertAction(old, item);
            popup->removeAction(old);
        }
    }
    for (int id : {int(ID_COLORMAP_NONE), int(ID_FUSION_COLOR_NONE)}) {
        if (QAction* old = present(id)) {
            auto* item = new CImageMenuItem(id, old->text(), ColorBarOf(id), popup);
            item->setProperty("qvCommand", id);
            popup->insertAction(old, item);
            popup->removeAction(old);
        }
    }

    // A picture item shows its command's state as the plain item it stands
    // for would: greyed, checked.
    for (QAction* action : popup->actions()) {
        int id = 0;
        if (auto* layout = qobject_cast<CLayoutMenuItem*>(action))
            id = layout->CommandId();
        else if (auto* picture = qobject_cast<CImageMenuItem*>(action))
            id = picture->CommandId();
        if (id)
            CCommandRouter::ApplyState(action, m_router->Query(id));
    }
}

void CMainFrame::RefillMenus()
{
    m_menuListsKey = MenuListsKey();
    if (!m_menuBar)
        return;
    for (QMenu* menu : menuBar()->findChildren<QMenu*>())
        FillListItems(menu);
}

QString CMainFrame::MenuListsKey() const
{
    QStringList key;
    if (CQuorvantisApp* app = CQuorvantisApp::Instance()) {
        for (const QStringList& entry : app->GetRecentFileList().Entries())
            key << QStringLiteral("file") << entry;
        for (const QString& path : app->GetRecentDatabases())
            key << QStringLiteral("database") << path;
    }
    if (const settings::CustomWindowLevels* levels = settings::GetSettingsManager().GetCustomWindowLevels())
        for (const auto& preset : levels->presets)
            key << QStringLiteral("preset") << (preset ? preset->name : QString());
    if (const settings::DicomServers* servers = settings::GetSettingsManager().GetDicomServers())
        for (const auto& node : servers->servers)
            key << QStringLiteral("node")
                << (node && node->enabledForSend ? node->GetDisplayName() : QStringLiteral("(not for sending)"));
    for (QToolBar* bar : AllToolBars())
        key << QStringLiteral("toolbar") << bar->windowTitle()
            << (bar->isHidden() ? QStringLiteral("hidden") : QStringLiteral("shown"));
    return key.join(QChar(0));
}

QMenu* CMainFrame::createPopupMenu()
{
    QMenu* menu = QMainWindow::createPopupMenu();
    if (!menu)
        menu = new QMenu(this);
    menu->addSeparator();
    QAction* customize = menu->addAction(LoadResString(IDS_CUSTOMIZE));
    customize->setProperty("qvCommand", int(ID_VIEW_CUSTOMIZE));
    // The dialog is modeless and belongs to the window, not to this menu.
    CCommandRouter* router = m_router;
    connect(customize, &QAction::triggered, router, [router] { router->Execute(ID_VIEW_CUSTOMIZE); });
    return menu;
}
