#include "foundation/ui/QVToolbarComboBoxButton.h"

#include "platform/ui/CommandRouter.h"

#include <QLineEdit>

namespace {
QList<QPointer<CQVToolbarComboBoxButton>>& Instances()
{
    static QList<QPointer<CQVToolbarComboBoxButton>> list; // UI thread only
    return list;
}
} // namespace

CQVToolbarComboBoxButton::CQVToolbarComboBoxButton(int id, int image, bool editable, int width, QObject* parent)
    : QWidgetAction(parent), commandId(id), imageIndex(image)
{
    combo = new QComboBox;
    combo->setEditable(editable);
    combo->setObjectName(QStringLiteral("combo%1").arg(id));
    if (width > 0)
        combo->setFixedWidth(width);
    setDefaultWidget(combo);
    connect(combo, &QComboBox::activated, this, [this](int index) { OnSelectionAccepted(index); });
    Instances().append(this);
}

CQVToolbarComboBoxButton::~CQVToolbarComboBoxButton()
{
    Instances().removeAll(this);
}

QList<CQVToolbarComboBoxButton*> CQVToolbarComboBoxButton::CopiesIn(int id, const QWidget* window)
{
    QList<CQVToolbarComboBoxButton*> out;
    for (const auto& p : Instances())
        if (p && p->commandId == id && p->combo && p->combo->window() == window)
            out.append(p.data());
    return out;
}

void CQVToolbarComboBoxButton::RemoveAllItems()
{
    combo->clear();
}

int CQVToolbarComboBoxButton::AddItem(const QString& text, const QVariant& data)
{
    combo->addItem(text, data);
    return combo->count() - 1;
}

void CQVToolbarComboBoxButton::SelectItem(int index, bool notify)
{
    if (notify) {
        OnSelectionAccepted(index);
        return;
    }
    const QSignalBlocker block(combo);
    combo->setCurrentIndex(index);
}

QVariant CQVToolbarComboBoxButton::GetItemData(int index) const
{
    return combo->itemData(index);
}

int CQVToolbarComboBoxButton::GetCurSel() const
{
    return combo->currentIndex();
}

QString CQVToolbarComboBoxButton::GetText() const
{
    return combo->currentText();
}

void CQVToolbarComboBoxButton::SetText(const QString& text)
{
    const QSignalBlocker block(combo);
    if (combo->isEditable())
        combo->setEditText(text);
    else
        combo->setCurrentIndex(combo->findText(text));
}

void CQVToolbarComboBoxButton::OnSelectionAccepted(int index)
{
    if (!combo || index < 0 || index >= combo->count())
        return;
    {
        const QSignalBlocker block(combo);
        combo->setCurrentIndex(index);
        if (combo->isEditable())
            combo->setEditText(combo->itemText(index));
    }
    const QWidget* window = combo->window();
    for (CQVToolbarComboBoxButton* copy : CopiesIn(commandId, window)) {
        if (copy == this)
            continue;
        copy->SelectItem(index, false);
        copy->combo->update();
    }
    if (combo->isEditable() && combo->lineEdit())
        combo->lineEdit()->setFocus();
    CCommandRouter::SendCommand(combo, commandId);
}

void CQVToolbarComboBoxButton::CopyFrom(const CQVToolbarComboBoxButton& other)
{
    const QSignalBlocker block(combo);
    combo->clear();
    for (int i = 0; i < other.combo->count(); ++i)
        combo->addItem(other.combo->itemText(i), other.combo->itemData(i));
    combo->setCurrentIndex(other.combo->currentIndex());
    if (combo->isEditable())
        combo->setEditText(other.combo->currentText());
    setText(other.text());
    setToolTip(other.toolTip());
}

CQVToolbarComboBoxButton* CQVToolbarComboBoxButton::Clone(QObject* parent) const
{
    auto* copy =
        new CQVToolbarComboBoxButton(commandId, imageIndex, combo->isEditable(),
                                     combo->minimumWidth() == combo->maximumWidth() ? combo->width() : 0, parent);
    copy->CopyFrom(*this);
    return copy;
}
