#pragma once
// A date picker that may hold no date: its text is then blank and it answers
// an invalid date, so a filter left empty adds no date to a query. The empty
// state is kept as the lowest date the picker allows, shown as a blank
// special text; Delete empties it, the arrows or the calendar give a date.

#include <QDate>
#include <QDateEdit>

class CNoDateEdit : public QDateEdit
{
    Q_OBJECT
public:
    explicit CNoDateEdit(QWidget* parent = nullptr);

    // The date shown; invalid while the picker holds none.
    QDate SelectedDate() const;
    // An invalid date empties the picker.
    void SetSelectedDate(const QDate& value);
    bool HasDate() const { return date() != minimumDate(); }
    void ClearDate() { SetSelectedDate(QDate()); }

    void stepBy(int steps) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};
