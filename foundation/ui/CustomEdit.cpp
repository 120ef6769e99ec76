#include "foundation/ui/CustomEdit.h"

#include <QContextMenuEvent>
#include <QKeyEvent>

CCustomEdit::CCustomEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setContextMenuPolicy(Qt::NoContextMenu);
}

void CCustomEdit::keyPressEvent(QKeyEvent* e)
{
    // Left to the dialog, which closes on it as every other dialog does.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        e->ignore();
        return;
    }
    e->accept();
}
void CCustomEdit::inputMethodEvent(QInputMethodEvent* e)
{
    e->accept();
}
void CCustomEdit::contextMenuEvent(QContextMenuEvent* e)
{
    e->accept();
}
