/*
 * Turns the choices of a study search into filter values, and stored moments into text for
 * display. A numbered date choice becomes a range: local days are cut out of the current moment or
 * taken from a picker, joined with clock times and parsed onto the stored scale. Modality bits
 * become codes through one table. The functions keep no state between calls.
 */
#include "database/DatabaseFilters.h"

#include "foundation/DicomDateTime.h"

#include <cstdio>

namespace {

// The index is the bit number in the modality mask, so the order is fixed: bit 1 is CT, bit 11 is
// MR.
constexpr const char* kModalityCodes[kModalityCount] = {"CR", "CT", "MG", "XA", "RF", "NM", "DX", "ES", "PT", "SR",
                                                        "SC", "MR", "AU", "OT", "RG", "DR", "XC", "VL", "US", "PX"};

// A local day's moment "YYYYMMDD HHMMSS" on the stored scale. `day` is a
// whole date of eight digits: every answer, 0 and below too, is a moment.
std::int64_t DayBound(const QString& day, const char* time)
{
    return ParseDateTime(day + QLatin1Char(' ') + QLatin1String(time));
}

// From `first` at `from` to `last` at `to`; no filter when either day is
// unknown.
StudyTimeRange DayRange(const QString& first, const char* from, const QString& last, const char* to)
{
    if (first.isEmpty() || last.isEmpty())
        return {};
    return {true, DayBound(first, from), DayBound(last, to)};
}

QString LocalDay(std::int64_t moment)
{
    return TimeToDicomDate(moment, true);
}

// "YYYYMMDD" of a picker's day; empty for a day that cannot be written so.
QString PickerDay(const QDate& date)
{
    // Years outside 1 to 9999 do not fit the four digits that the parsing relies on. 5 March 2024
    // gives "20240305".
    if (!date.isValid() || date.year() < 1 || date.year() > 9999)
        return QString();
    return QString::asprintf("%04d%02d%02d", date.year(), date.month(), date.day());
}

} // namespace

StudyTimeRange DateChoiceRange(int choice, std::int64_t now, const QDate& first, const QDate& second)
{
    const QString today = LocalDay(now);
    // Whole days, today included: with 604800 seconds (7 days) on the 15th, the range runs from
    // the 8th at midnight to the end of the 15th.
    const auto days = [&](std::int64_t back) { return DayRange(LocalDay(now - back), "000000", today, "235959"); };
    const auto oneDay = [&](std::int64_t back) {
        const QString day = LocalDay(now - back);
        return DayRange(day, "000000", day, "235959");
    };
    const QString nowTime = TimeToDicomTime(now, true);
    const auto hours = [&](std::int64_t back) -> StudyTimeRange {
        if (today.isEmpty() || nowTime.isEmpty())
            return {};
        // The local clock reading is parsed like a study's date and time, so both ends lie on the
        // stored scale, which `now` itself need not. At 14:30:00, choice 10 covers 14:00:00 to
        // 14:30:00.
        const std::int64_t localNow = ParseDateTime(today + QLatin1Char(' ') + nowTime);
        return {true, localNow - back, localNow};
    };
    // Choices 1 and 2 split today at noon, with ends a second apart. A number outside 1 to 19 sets
    // no filter.
    switch (choice) {
    case 1:
        return DayRange(today, "000000", today, "115959");
    case 2:
        return DayRange(today, "120000", today, "235959");
    case 3:
        return oneDay(0);
    case 4:
        return oneDay(86400);
    case 5:
        return oneDay(172800);
    case 6:
        // A minute short of two days: at 10:00 on the 15th this reaches 10:01 on the 13th, which
        // DayRange widens to that day's midnight.
        return days(172740);
    case 7:
        return days(604800);
    case 8:
        return days(2678400);
    case 9:
        return days(8035200);
    case 10:
        return hours(1800);
    case 11:
        return hours(3600);
    case 12:
        return hours(7200);
    case 13:
        return hours(10800);
    case 14:
        return hours(21600);
    case 15:
        return hours(28800);
    case 16:
        return hours(43200);
    case 17:
        return hours(86400);
    case 18: {
        const QString day = PickerDay(first);
        return DayRange(day, "000000", day, "235959");
    }
    case 19:
        // Both picked days are needed; if either is invalid, there is no filter.
        return DayRange(PickerDay(first), "000000", PickerDay(second), "235959");
    default:
        return {};
    }
}

QString ModalityCode(int bit)
{
    return bit >= 0 && bit < kModalityCount ? QString::fromLatin1(kModalityCodes[bit]) : QString();
}

QString ModalityFilterText(bool all, std::uint32_t mask)
{
    // Empty text also results from a mask without known bits, so it does not tell "all" from
    // "none". Mask 0x802, bits 1 and 11, gives "CT\MR".
    if (all)
        return QString();
    QString text;
    for (int bit = 0; bit < kModalityCount; ++bit) {
        if (!(mask & (1u << bit)))
            continue;
        if (!text.isEmpty())
            text += QLatin1Char('\\');
        text += ModalityCode(bit);
    }
    return text;
}

QString DisplayDate(std::int64_t seconds, bool local)
{
    if (seconds == 0)
        return QString();
    return DisplayDicomDate(TimeToDicomDate(seconds, local));
}

QString DisplayTime(std::int64_t seconds, bool local)
{
    if (seconds == 0)
        return QString();
    return DisplayDicomTime(TimeToDicomTime(seconds, local));
}

QString DisplayDateTime(std::int64_t seconds, bool local)
{
    // The space is added even when both parts are empty, so 0 gives a single space.
    return DisplayDate(seconds, local) + QLatin1Char(' ') + DisplayTime(seconds, local);
}

QString DisplayStudyTime(std::int64_t seconds)
{
    // A multiple of 86400 is midnight on the stored scale and is taken as a date without a time,
    // so a study at exactly 00:00:00 shows none either.
    return seconds % 86400 == 0 ? QString() : DisplayTime(seconds, false);
}

QString DisplayStudyDateTime(std::int64_t seconds)
{
    const QString time = DisplayStudyTime(seconds);
    return time.isEmpty() ? DisplayDate(seconds, false) : DisplayDate(seconds, false) + QLatin1Char(' ') + time;
}

QString TwoDigitNumber(double value)
{
    char text[64];
    // Two significant digits, not two decimals: 3.14159 gives "3.1", 0.01234 gives "0.012" and 123
    // gives "1.2e+02".
    std::snprintf(text, sizeof text, "%.2g", value);
    return QString::fromLatin1(text);
}
