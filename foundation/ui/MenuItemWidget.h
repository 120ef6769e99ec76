#pragma once
// The widget of a menu item that draws itself.

#include <QWidget>

#include <optional>

// Repainted as the mouse enters and leaves it. A left click inside it hides
// every menu it sits in, then sends its command to the window the outermost
// menu was opened from (the active window when that menu has no owner). The
// menus close first: the command may change the window's layout.
class CMenuItemWidget : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // The command a click sends; none once the item's action is gone.
    virtual std::optional<int> ClickCommand() const = 0;

    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
};
