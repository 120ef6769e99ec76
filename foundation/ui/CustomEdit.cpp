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
