/*
 * Swaps the base's combo for one that opens a menu in place of its list. A click reaches
 * showPopup, which asks the owner's OnClick to have the router build the menu and show it; if that
 * fails, the ordinary list opens. Serialize and Deserialize carry index, text and menu id, and
 * must keep the same order and types.
 */
#include "foundation/ui/QVToolbarComboBoxMenuButton.h"

#include "platform/ui/CommandRouter.h"

#include <QMenu>

namespace {

// A combo whose popup is replaced by the owner's menu.
class MenuCombo : public QComboBox
{
public:
    explicit MenuCombo(CQVToolbarComboBoxMenuButton* owner) : owner(owner) {}
    void showPopup() override
    {
        if (!owner || !owner->OnClick())
            QComboBox::showPopup();
    }
    QPointer<CQVToolbarComboBoxMenuButton> owner;
};

} // namespace

CQVToolbarComboBoxMenuButton::CQVToolbarComboBoxMenuButton(int id, int image, bool editable, int width, int menu,
                                                           QObject* parent)
    : CQVToolbarComboBoxButton(id, image, editable, width, parent), menuId(menu)
{
    // Swap in the combo that opens the menu; keep the base's connections.
    auto* replacement = new MenuCombo(this);
    replacement->setEditable(editable);
    replacement->setObjectName(m_combo->objectName());
    if (width > 0)
        replacement->setFixedWidth(width);
    QComboBox* old = m_combo;
    // The base's methods work through m_combo, so it has to point to the new combo before the old
    // one is deleted.
    m_combo = replacement;
    setDefaultWidget(replacement); // deletes the previous default widget
    Q_UNUSED(old);
    // The base connected the old combo, and that connection ends with it, so the new one needs its
    // own.
    connect(replacement, &QComboBox::activated, this, [this](int index) { OnSelectionAccepted(index); });
}

bool CQVToolbarComboBoxMenuButton::OnClick()
{
    CCommandRouter* router = CCommandRouter::ForWidget(m_combo);
    if (!router)
        return false;
    QMenu* menu = router->BuildMenu(menuId, m_combo);
    if (!menu)
        return false;
    // popup returns while the menu is still open, so the menu deletes itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_combo->mapToGlobal(QPoint(0, m_combo->height())));
    return true;
}

void CQVToolbarComboBoxMenuButton::Serialize(QDataStream& out) const
{
    out << qint32(m_combo->currentIndex()) << m_combo->currentText() << qint32(menuId);
}

void CQVToolbarComboBoxMenuButton::Deserialize(QDataStream& in)
{
    qint32 index = -1, menu = 0;
    QString text;
    in >> index >> text >> menu;
    // Values are read into locals first, so a truncated stream leaves the button unchanged.
    if (in.status() != QDataStream::Ok)
        return;
    menuId = menu;
    SelectItem(index, false);
    // Comes after the index and has the last word: in a combo that is not editable, index 2 with a
    // text found at item 4 ends on item 4.
    SetText(text);
}

CQVToolbarComboBoxButton* CQVToolbarComboBoxMenuButton::Clone(QObject* parent) const
{
    auto* copy = new CQVToolbarComboBoxMenuButton(m_commandId, m_imageIndex, m_combo->isEditable(), 0, menuId, parent);
    copy->CopyFrom(*this);
    return copy;
}
