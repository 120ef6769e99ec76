#pragma once
// DICOM date (DA, YYYYMMDD) and time (TM, HHMMSS[.FFFFFF]) texts, the display
// forms the lists show ("8-May-2026", "9:05:03"), and seconds since 1970.
//
// Stored date-times: ParseDateTime reads "YYYYMMDD HHMMSS" on the universal
// scale (no time zone, no daylight saving), so the same text always gives the
// same number on every machine and in every season; TimeToDicomDate and
// TimeToDicomTime with local = false give the two texts back unchanged.
// local = true is for real moments (the clock, file times): it breaks the
// moment down in the local zone with its daylight saving.

#include <QString>
#include <QStringView>

#include <cstdint>
#include <string>
#include <string_view>

struct DateParts {
    int year = 0; // 0: no date
    int month = 1;
    int day = 0; // 0: no date
    bool operator==(const DateParts&) const = default;
};

struct TimeParts {
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool empty = true;
    bool operator==(const TimeParts&) const = default;
};

// Calendar date and time of day; all fields 0 when unknown.
struct DateTimeParts {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;
    bool operator==(const DateTimeParts&) const = default;
};

// Eight characters or more: year 1-4, month 5-6, day 7-8 (each the leading
// integer of its places); shorter text gives year 0, month 1, day 0. The old
// dotted form "YYYY.MM.DD" of ACR-NEMA files reads as the date it writes.
DateParts ParseDicomDate(QStringView text);
DateParts ParseDicomDate(std::string_view text);
// "January".."December" for 1..12 (string table IDS_JANUARY..IDS_DECEMBER),
// else empty.
QString GetMonthName(int month);
// Day, separator, month name, separator, year; empty when year or day is 0.
QString FormatDisplayDate(const DateParts& date, const QString& separator);
// "day-MonthName-year" (pieces trimmed, names compared exactly).
DateParts ParseDisplayDate(const QString& text);

// Six characters or more: hour 1-2, minute 3-4, second 5-6; shorter text
// gives the empty record. A fraction is ignored. The old colon form
// "HH:MM:SS" of ACR-NEMA files reads as the time it writes.
TimeParts ParseDicomTime(QStringView text);
TimeParts ParseDicomTime(std::string_view text);
// Hour without leading zero, minute and second with two digits; empty for the
// empty record.
QString FormatDisplayTime(const TimeParts& time, const QString& separator);
// "h:mm:ss" (pieces trimmed); anything but three pieces gives the empty record.
TimeParts ParseDisplayTime(const QString& text);

// What every place that shows a stored DA, TM or DT value shows; of several
// values joined by '\' the first (the tree keeps the first value of these
// one-value attributes, and every place shows the same text):
// - DA: a complete date, DICOM "YYYYMMDD" or the old dotted "YYYY.MM.DD",
//   as its display date ("24-April-1997");
// - TM: a time, DICOM "HH[MM[SS[.F]]]" or the old colon "HH:MM[:SS]", as its
//   display time; missing minutes and seconds are 0, a fraction is not shown
//   ("1404" shows as "14:04:00", the moment the database stores for it);
// - DT: "YYYYMMDD[HH[MM[SS[.F]]]][+-ZZXX]" as its date, its time when it has
//   one and its offset when it has one, blank-separated
//   ("24-April-1997 14:04:38 +0100").
// Anything else (a partial date, a field out of range, another form) is shown
// as stored: never a different date or time.
QString DisplayDicomDate(QStringView stored);
QString DisplayDicomTime(QStringView stored);
QString DisplayDicomDateTime(QStringView stored);

// The moment the database keeps for a DA value and a TM value, read as the
// display texts above read them (the first of several values): seconds on
// the universal scale of ParseDateTime, which gives the same number for
// every well-formed pair. 0 when the date is no complete date; the day's
// beginning when the time is empty or is no time. A leap second is kept as
// the last whole second of its minute, so it stays in its day.
std::int64_t DicomDateTimeMoment(QStringView date, QStringView time);

// A display date or display time as a list orders it: a text that is not in
// the display form (a value shown as stored, such as "1997-04-24") is no date
// (year 0, month 1, day 0) or the empty time, which sort before every other.
DateParts DisplayDateOrder(const QString& shown);
TimeParts DisplayTimeOrder(const QString& shown);

// "YYYYMMDD" / "HHMMSS" of a moment; 0 gives empty text.
QString TimeToDicomDate(std::int64_t seconds, bool local);
QString TimeToDicomTime(std::int64_t seconds, bool local);
std::string TimeToDicomDateA(std::int64_t seconds); // local
std::string TimeToDicomTimeA(std::int64_t seconds); // local
// "YYYYMMDD[ ]HHMMSS" (blanks optional, fraction ignored, missing fields of
// the time 0) on the universal scale; 0 for text that cannot be read, holds
// no whole date, or has a field out of range.
std::int64_t ParseDateTime(const QString& text);
std::int64_t ParseDateTime(std::string_view text);

// The current local time as "HH:MM:SS".
QString GetCurrentTimeText();
// Date and time this library was compiled (every field 0 when the compiler's
// date cannot be read).
DateTimeParts GetBuildDate();
// (second - first) in whole days, truncated toward zero.
std::int64_t DaysBetween(const DateTimeParts& first, const DateTimeParts& second);

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12, any day;
// day 0 is the last day of the month before).
std::int64_t DaysFromCivil(int year, int month, int day);
