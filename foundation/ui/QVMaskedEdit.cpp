/*
 * Restricts what can be typed into edit fields and reads numbers back out of a dialog's controls.
 * While the user types, validators refuse unsuitable text. When the dialog asks for a value, a
 * Read function fetches the control's text by id, parses it and checks any bounds. Failures go
 * through FailField, which shows the message and returns the user to the field.
 */
#include "foundation/ui/QVMaskedEdit.h"

#include "foundation/ui/MessageBoxes.h"
#include "platform/ui/DialogBuilder.h"

#include <QValidator>

#include <algorithm>
#include <cmath>

namespace {

// Never answers Intermediate, so an edit that adds a refused character is rejected at once. The
// edit is the validator's parent and so owns it.
class CValidCharsValidator : public QValidator
{
public:
    explicit CValidCharsValidator(CQVMaskedEdit* edit) : QValidator(edit), m_edit(edit) {}
    State validate(QString& input, int&) const override { return m_edit->Accepts(input) ? Acceptable : Invalid; }

private:
    CQVMaskedEdit* m_edit;
};

// The message box first, then the focus: the box takes the focus while it
// is open and gives it back to the window, not to the control.
void FailField(QWidget* dialog, int id, const QString& message)
{
    ShowErrorMessage(message);
    QWidget* control = DialogBuilder::FindControl(dialog, id);
    if (!control)
        return;
    control->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->selectAll();
    else if (auto* spin = qobject_cast<QAbstractSpinBox*>(control))
        spin->selectAll();
}

// A control that is missing or of another type gives an empty text, which both parsers refuse, so
// the caller gets the ordinary failure message.
QString FieldText(QWidget* dialog, int id)
{
    QWidget* control = DialogBuilder::FindControl(dialog, id);
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text();
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(control))
        return spin->text();
    return QString();
}

// Empty text, trailing letters and values beyond the range of int all give nullopt; " 42 " gives
// 42.
std::optional<int> ParseInteger(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

CQVMaskedEdit::CQVMaskedEdit(QWidget* parent) : QLineEdit(parent)
{
    setValidator(new CValidCharsValidator(this));
}

void CQVMaskedEdit::SetValidChars(const QString& chars)
{
    m_validChars = chars;
    // Text put in before the restriction stays as it is; the next edit is
    // checked.
}

bool CQVMaskedEdit::Accepts(const QString& text) const
{
    // An empty `text` also passes, as the loop below finds nothing to refuse, so a restricted
    // field can still be cleared.
    if (m_validChars.isEmpty())
        return true;
    for (QChar c : text)
        if (!m_validChars.contains(c))
            return false;
    return true;
}

namespace {
constexpr int kUpDownDigits = 6;
}

CQVUpDownEdit::CQVUpDownEdit(QWidget* parent) : QSpinBox(parent)
{
    // Wide enough for any six digits; the narrower step range is kept apart, in m_stepMinimum and
    // m_stepMaximum.
    setRange(0, 999999);
}

void CQVUpDownEdit::SetStepRange(int minimum, int maximum)
{
    m_stepMinimum = minimum;
    // std::clamp in stepBy needs a maximum that is not below the minimum.
    m_stepMaximum = std::max(minimum, maximum);
}

void CQVUpDownEdit::stepBy(int steps)
{
    // Emitted before value() is read, so a change made by a directly connected slot counts in this
    // step.
    Q_EMIT stepping();
    // A typed 500 with a step range of 0 to 100 goes to 100 on one step down, because 499 is
    // clamped.
    const int next = std::clamp(value() + steps, m_stepMinimum, m_stepMaximum);
    setValue(next);
    selectAll();
}

QValidator::State CQVUpDownEdit::validate(QString& input, int&) const
{
    // Intermediate lets the user empty the field before typing a new number.
    if (input.isEmpty())
        return QValidator::Intermediate;
    // Leading zeros count as digits here, so "0000001" is refused.
    if (input.size() > kUpDownDigits)
        return QValidator::Invalid;
    for (QChar c : input)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return QValidator::Invalid;
    return QValidator::Acceptable;
}

QAbstractSpinBox::StepEnabled CQVUpDownEdit::stepEnabled() const
{
    StepEnabled enabled = StepNone;
    if (value() < m_stepMaximum)
        enabled |= StepUpEnabled;
    if (value() > m_stepMinimum)
        enabled |= StepDownEnabled;
    return enabled;
}

std::optional<double> ParseDecimalNumber(const QString& text)
{
    const QString t = text.trimmed();
    int digits = 0;
    int points = 0;
    QString normal;
    for (int i = 0; i < t.size(); ++i) {
        const QChar c = t.at(i);
        // isDigit also accepts digits of other scripts; the bound of 128 keeps to ASCII.
        if (c.isDigit() && c.unicode() < 128) {
            ++digits;
            normal += c;
        } else if (c == QLatin1Char('.') || c == QLatin1Char(',')) {
            if (++points > 1)
                return std::nullopt;
            normal += QLatin1Char('.');
        } else if ((c == QLatin1Char('-') || c == QLatin1Char('+')) && i == 0) {
            normal += c;
        } else {
            return std::nullopt;
        }
    }
    // A lone sign or separator gets this far without a digit.
    if (digits == 0)
        return std::nullopt;
    bool ok = false;
    const double value = normal.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool ReadIntegerField(QWidget* dialog, int id, int& value)
{
    const std::optional<int> read = ParseInteger(FieldText(dialog, id));
    if (!read) {
        FailField(dialog, id, QStringLiteral("Enter an integer."));
        return false;
    }
    value = *read;
    return true;
}

bool ReadIntegerField(QWidget* dialog, int id, int& value, int minimum, int maximum)
{
    // Read into a local first, so that a number outside the bounds, which are inclusive, does not
    // reach the caller's variable.
    int read = 0;
    if (!ReadIntegerField(dialog, id, read))
        return false;
    if (read < minimum || read > maximum) {
        ReportIntegerRange(dialog, id, minimum, maximum);
        return false;
    }
    value = read;
    return true;
}

void ReportIntegerRange(QWidget* dialog, int id, int minimum, int maximum)
{
    FailField(dialog, id, QStringLiteral("Enter an integer between %1 and %2.").arg(minimum).arg(maximum));
}

bool ReadNumberField(QWidget* dialog, int id, double& value)
{
    const std::optional<double> read = ParseDecimalNumber(FieldText(dialog, id));
    if (!read) {
        FailField(dialog, id, QStringLiteral("Enter a number."));
        return false;
    }
    value = *read;
    return true;
}
