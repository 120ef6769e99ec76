/*
 * Stores a day as text in the user's profile and later measures its age in calendar days. The
 * writer and the test take today from the same local-date text, which is parsed back like the
 * stored one.
 */
#include "foundation/ProfileDates.h"

#include "foundation/DicomDateTime.h"
#include "platform/Profile.h"

#include <ctime>

namespace {

QString TodayText()
{
    return TimeToDicomDate(std::int64_t(std::time(nullptr)), true);
}

bool IsValidDate(const DateParts& d)
{
    if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1)
        return false;
    // The month's length is the distance between two firsts of a month, so leap years need no
    // table: for February 2024 it is 29.
    const std::int64_t first = DaysFromCivil(d.year, d.month, 1);
    const std::int64_t next = d.month == 12 ? DaysFromCivil(d.year + 1, 1, 1) : DaysFromCivil(d.year, d.month + 1, 1);
    return d.day <= next - first;
}

} // namespace

bool IsProfileDateOlderThan(const QString& key, std::uint16_t days)
{
    const QString value = GetProfileString(QString(), key, QString());
    if (value.isEmpty())
        return true;
    const DateParts stored = ParseDicomDate(QStringView(value));
    const DateParts today = ParseDicomDate(QStringView(TodayText()));
    // A value that is not a date counts as never stored.
    if (!IsValidDate(stored) || !IsValidDate(today))
        return true;
    // A stored day after today gives a negative number, below even `days` 0.
    const std::int64_t elapsed =
        DaysFromCivil(today.year, today.month, today.day) - DaysFromCivil(stored.year, stored.month, stored.day);
    return elapsed >= std::int64_t(days);
}

bool WriteProfileDateToday(const QString& key)
{
    return WriteProfileString(QString(), key, TodayText());
}
