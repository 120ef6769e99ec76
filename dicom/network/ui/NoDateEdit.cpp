#include "dicom/network/ui/NoDateEdit.h"

#include <QCalendarWidget>
#include <QKeyEvent>

namespace {
// Stands for "no date": one day before the earliest date a user can pick.
const QDate kNoDate(1799, 12, 31);
} // namespace

CNoDateEdit::CNoDateEdit(QWidget* parent) : QDateEdit(parent)
{
    setCalendarPopup(true);
    setMinimumDate(kNoDate);
    // Qt shows no special text when it is empty; one space reads as a blank field.
    setSpecialValueText(QStringLiteral(" "));
    setDate(QDate::currentDate());
}

QDate CNoDateEdit::SelectedDate() const
{
    return HasDate() ? date() : QDate();
}

void CNoDateEdit::SetSelectedDate(const QDate& value)
{
    setDate(value.isValid() && value > kNoDate ? value : kNoDate);
}

void CNoDateEdit::stepBy(int steps)
{
    // From no date the arrows start at today rather than at the placeholder's day.
    if (!HasDate()) {
        setDate(QDate::currentDate());
        return;
    }
    QDateEdit::stepBy(steps);
    if (!HasDate())
        setDate(kNoDate.addDays(1));
}

void CNoDateEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete) {
        ClearDate();
        event->accept();
        return;
    }
    QDateEdit::keyPressEvent(event);
}

void CNoDateEdit::mousePressEvent(QMouseEvent* event)
{
    const bool empty = !HasDate();
    QDateEdit::mousePressEvent(event);
    // An empty picker opens its calendar on the current month, not on the placeholder's.
    if (empty && calendarWidget())
        calendarWidget()->setCurrentPage(QDate::currentDate().year(), QDate::currentDate().month());
}
