/*
 * Wraps a tool button in an action so that a toolbar can hold it.
 */
#include "foundation/ui/PopupMenuButton.h"

CPopupMenuButton::CPopupMenuButton(QObject* parent) : QWidgetAction(parent)
{
    auto* button = new QToolButton;
    button->setPopupMode(QToolButton::InstantPopup);
    button->setAutoRaise(true);
    // The action takes ownership, which is why the button is created without a parent.
    setDefaultWidget(button);
}

QToolButton* CPopupMenuButton::Button() const
{
    return qobject_cast<QToolButton*>(defaultWidget());
}

void CPopupMenuButton::SetMenu(QMenu* menu)
{
    if (QToolButton* b = Button())
        b->setMenu(menu);
}
