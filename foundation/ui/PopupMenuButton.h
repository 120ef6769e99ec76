#pragma once
// A toolbar button without a command of its own that opens a drop-down menu
// (the caller sets the menu).

#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QWidgetAction>

class CPopupMenuButton : public QWidgetAction
{
    Q_OBJECT
public:
    explicit CPopupMenuButton(QObject* parent = nullptr);
    QToolButton* Button() const;
    void SetMenu(QMenu* menu);
};
