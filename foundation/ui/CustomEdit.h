#pragma once
// A text view whose text can be scrolled and selected with the mouse but not
// changed: typing, keys and the context menu are swallowed, all but Escape,
// which the dialog it sits in closes on.

#include <QPlainTextEdit>

class CCustomEdit : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit CCustomEdit(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
};
