/*
 * Builds a toolbar action whose default widget is a plain text label.
 */
#include "foundation/ui/ToolbarLabelItem.h"

CToolbarLabelItem::CToolbarLabelItem(int id, const QString& text, QObject* parent)
    : QWidgetAction(parent), m_commandId(id)
{
    setText(text);
    auto* label = new QLabel(text);
    label->setContentsMargins(4, 0, 4, 0);
    // Mouse events pass through to the widget underneath.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    setDefaultWidget(label);
}

QLabel* CToolbarLabelItem::Label() const
{
    return qobject_cast<QLabel*>(defaultWidget());
}
