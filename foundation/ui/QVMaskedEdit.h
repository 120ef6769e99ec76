#pragma once
// A one-line edit that takes only the characters it is given (digits, a
// sign, decimal separators): typed and pasted text with any other character
// is refused whole. An empty set lets everything through.
#include <QLineEdit>
#include <QSpinBox>

#include <optional>

class CQVMaskedEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit CQVMaskedEdit(QWidget* parent = nullptr);

    void SetValidChars(const QString& chars);
    const QString& GetValidChars() const { return m_validChars; }
    // Whether every character of `text` is one of the valid ones.
    bool Accepts(const QString& text) const;

private:
    QString m_validChars;
};

// A number edit with up and down arrows: typing takes any whole number of
// up to six digits (so that a value out of range reaches the dialog's check
// and its message), while the arrows and keys step only within the step
// range.
class CQVUpDownEdit : public QSpinBox
{
    Q_OBJECT
public:
    explicit CQVUpDownEdit(QWidget* parent = nullptr);

    void SetStepRange(int minimum, int maximum);
    void stepBy(int steps) override;

Q_SIGNALS:
    // Before an arrow or key step changes the value.
    void stepping();

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    StepEnabled stepEnabled() const override;

private:
    int m_stepMinimum = 0;
    int m_stepMaximum = 100;
};

// Reading the values of a dialog's edits. On a value that does not read, or
// lies outside the bounds, the user is told ("Enter an integer.", "Enter a
// number.", "Enter an integer between %1 and %2."), the control takes the
// focus with its text selected, and the answer is false; `value` is then
// unchanged.
//
// An integer: optional sign and digits, surrounding blanks ignored.
bool ReadIntegerField(QWidget* dialog, int id, int& value);
bool ReadIntegerField(QWidget* dialog, int id, int& value, int minimum, int maximum);
// A decimal number: optional sign, digits, and at most one decimal point,
// which may be written "." or ",".
bool ReadNumberField(QWidget* dialog, int id, double& value);
// The number rule above on a text; nullopt when it does not read.
std::optional<double> ParseDecimalNumber(const QString& text);
// Tells the user that the field's value is outside minimum..maximum, and
// gives it the focus.
void ReportIntegerRange(QWidget* dialog, int id, int minimum, int maximum);
