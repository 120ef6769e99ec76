/*
 * Lets the user show or hide toolbars and put menu commands on toolbars of their own. Both lists
 * keep ids in Qt::UserRole, and the dialog hands these to the main frame, which makes the actual
 * changes. After a handled button, OnControlChanged brings the enabled state of the buttons in
 * line with the selection.
 */
#include "app/frame/CustomizeDlg.h"

#include "app/frame/MainFrame.h"
#include "platform/Resources.h"
#include "platform/ui/IconRegistry.h"
#include "resources/ResourceIds.h"

#include <QListWidget>
#include <QToolBar>

namespace {

// Every command of the main menu with its text, in menu order, once each.
void CollectCommands(const std::vector<MenuItemTemplate>& items, const QString& path,
                     std::vector<std::pair<int, QString>>& out)
{
    // Popups are walked recursively, each adding its title to the path, with the mnemonic
    // ampersands removed. "&Open" within "&File" becomes "File > Open". A command found in several
    // menus keeps the path where it was met first.
    for (const MenuItemTemplate& item : items) {
        if (item.kind == MenuItemTemplate::Kind::Popup) {
            QString title = item.text;
            title.remove(QLatin1Char('&'));
            CollectCommands(item.items, path.isEmpty() ? title : path + QStringLiteral(" > ") + title, out);
        } else if (item.kind == MenuItemTemplate::Kind::Command && !item.text.startsWith(QLatin1String("<<")) &&
                   item.id != ID_FILE_MRU_FILE1 && item.id != ID_RECENT_DATABASE_FIRST) {
            // "<<...>>" items and the first recent file and database stand
            // for lists the menu fills when it opens.
            const bool known = std::any_of(out.begin(), out.end(), [&](const auto& c) { return c.first == item.id; });
            QString text = item.text;
            text.remove(QLatin1Char('&'));
            if (!known)
                out.emplace_back(item.id, path + QStringLiteral(" > ") + text);
        }
    }
}

} // namespace

std::vector<std::pair<int, QString>> CCustomizeDlg::Commands()
{
    // Stays empty when the menu resource cannot be loaded.
    std::vector<std::pair<int, QString>> all;
    if (const auto menu = ResourceStore::Menu(IDR_MAINFRAME))
        CollectCommands(menu->items, QString(), all);
    return all;
}

CCustomizeDlg::CCustomizeDlg(CMainFrame* frame) : CTemplateDialog(IDD_CUSTOMIZE, frame), m_frame(frame) {}

bool CCustomizeDlg::OnInitDialog()
{
    FillToolBars();
    if (auto* toolbars = Item<QListWidget>(IDC_CUSTOMIZE_TOOLBARS))
        connect(toolbars, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
            // The bar is looked up by its id when the tick changes, not held as a pointer, because
            // it may have been deleted since the list was filled.
            if (QToolBar* bar = m_frame->UserOrBuiltInToolBar(item->data(Qt::UserRole).toInt()))
                bar->setVisible(item->checkState() == Qt::Checked);
        });
    if (auto* commands = Item<QListWidget>(IDC_CUSTOMIZE_COMMANDS)) {
        for (const auto& [id, text] : Commands()) {
            // The picture the command shows on a toolbar it is added to.
            auto* item = new QListWidgetItem(IconRegistry::Icon(id), text, commands);
            item->setData(Qt::UserRole, id);
        }
    }
    // Sets the buttons for the initial selection, before the user has touched anything.
    OnControlChanged(IDC_CUSTOMIZE_TOOLBARS);
    return true;
}

void CCustomizeDlg::FillToolBars()
{
    auto* list = Item<QListWidget>(IDC_CUSTOMIZE_TOOLBARS);
    if (!list)
        return;
    // Setting a check state emits itemChanged, which would run the visibility handler during a
    // refill. The blocker holds until the function returns.
    const QSignalBlocker block(list);
    // Clearing the list loses the selection, so the row is kept first.
    const int row = list->currentRow();
    list->clear();
    for (QToolBar* bar : m_frame->AllToolBars()) {
        auto* item = new QListWidgetItem(bar->windowTitle(), list);
        item->setData(Qt::UserRole, bar->property("qvToolBarId"));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(bar->isVisible() ? Qt::Checked : Qt::Unchecked);
    }
    // Keeps the selection near its old place: with five bars and the last one deleted, row 4
    // becomes 3. With no earlier selection, -1 becomes 0.
    list->setCurrentRow(std::clamp(row, 0, list->count() - 1));
}

QToolBar* CCustomizeDlg::SelectedToolBar() const
{
    auto* list = Item<QListWidget>(IDC_CUSTOMIZE_TOOLBARS);
    QListWidgetItem* item = list ? list->currentItem() : nullptr;
    return item ? m_frame->UserOrBuiltInToolBar(item->data(Qt::UserRole).toInt()) : nullptr;
}

void CCustomizeDlg::OnControlChanged(int id)
{
    if (id != IDC_CUSTOMIZE_TOOLBARS && id != IDC_CUSTOMIZE_COMMANDS)
        return;
    QToolBar* bar = SelectedToolBar();
    // Built-in toolbars can be shown or hidden but not edited here. When this is true the bar is
    // not null, which the test of its actions below relies on.
    const bool own = bar && CMainFrame::IsUserToolBarId(bar->property("qvToolBarId").toInt());
    auto* commands = Item<QListWidget>(IDC_CUSTOMIZE_COMMANDS);
    EnableDlgItem(IDC_CUSTOMIZE_DELETE, own);
    EnableDlgItem(IDC_CUSTOMIZE_ADD, own && commands && commands->currentItem());
    EnableDlgItem(IDC_CUSTOMIZE_REMOVE, own && !bar->actions().isEmpty());
}

bool CCustomizeDlg::OnCommand(int id)
{
    QToolBar* bar = SelectedToolBar();
    switch (id) {
    case IDC_CUSTOMIZE_NEW:
        if (m_frame->CreateUserToolBar(QString(), {})) {
            FillToolBars();
            auto* list = Item<QListWidget>(IDC_CUSTOMIZE_TOOLBARS);
            // Selects the last row, so that commands can be added without choosing a bar first.
            list->setCurrentRow(list->count() - 1);
        }
        break;
    case IDC_CUSTOMIZE_DELETE:
        if (bar)
            m_frame->DeleteUserToolBar(bar->property("qvToolBarId").toInt());
        // The list is rebuilt at once, so no row keeps the id of a deleted bar.
        FillToolBars();
        break;
    case IDC_CUSTOMIZE_ADD:
        if (auto* commands = Item<QListWidget>(IDC_CUSTOMIZE_COMMANDS); bar && commands && commands->currentItem())
            m_frame->AddToUserToolBar(bar->property("qvToolBarId").toInt(),
                                      commands->currentItem()->data(Qt::UserRole).toInt());
        break;
    case IDC_CUSTOMIZE_REMOVE:
        if (bar)
            m_frame->RemoveLastFromUserToolBar(bar->property("qvToolBarId").toInt());
        break;
    default:
        return false;
    }
    // Adding or removing a command can change whether the bar is empty, and with it the state of
    // the remove button.
    OnControlChanged(IDC_CUSTOMIZE_TOOLBARS);
    return true;
}
