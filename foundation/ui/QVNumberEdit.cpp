/*
 * Checks typed characters before QLineEdit handles them: keyPressEvent passes control keys and
 * shortcuts straight on and asks AcceptsCharacter about the rest.
 */
#include "foundation/ui/QVNumberEdit.h"

#include <QKeyEvent>
#include <QLocale>

CQVNumberEdit::CQVNumberEdit(QWidget* parent) : QLineEdit(parent) {}

bool CQVNumberEdit::AcceptsCharacter(QChar c, const QString& separator)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return true;
    if (c == QChar(8))
        return true;
    return separator.size() == 1 && c == separator.at(0);
}

void CQVNumberEdit::keyPressEvent(QKeyEvent* event)
{
    const QString text = event->text();
    // Keys without a character (arrows, Delete) and shortcuts (paste) pass.
    const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    // Enter and Tab carry unprintable characters and pass here; backspace is left to
    // AcceptsCharacter.
    if (text.isEmpty() || shortcut || (!text.at(0).isPrint() && text.at(0) != QChar(8))) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    const QString separator = QLocale().decimalPoint();
    // One refused character drops the whole event, so text of several characters is not taken in
    // part.
    for (QChar c : text) {
        if (!AcceptsCharacter(c, separator)) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}
