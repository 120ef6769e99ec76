#pragma once
// An edit box for decimal numbers typed by hand: it takes digits, backspace
// and the user's decimal separator (when that is one character) and
// swallows every other typed character. Signs are refused; pasted text is
// not filtered.
#include <QLineEdit>

class CQVNumberEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit CQVNumberEdit(QWidget* parent = nullptr);

    // Whether a typed character gets through (separator: the user's decimal
    // separator).
    static bool AcceptsCharacter(QChar c, const QString& separator);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
