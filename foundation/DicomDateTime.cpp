/*
 * Converts dates and times between stored DICOM text, display text, broken-down parts and seconds
 * counted from 1970. Stored text takes one of two paths: the display and moment functions read the
 * first value through strict readers that check shape and range, while the ParseDicom functions
 * slice fixed positions and leave range checks to the caller. Display text is written and read
 * back through the same month names. In the conversions to and from seconds, 0 doubles as "no
 * date", so midnight of 1 January 1970 can't be told apart from a missing value. Nothing here
 * keeps changeable state between calls.
 */
#include "foundation/DicomDateTime.h"

#include "foundation/ResourceText.h"
#include "foundation/StringUtils.h"
#include "resources/ResourceIds.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

namespace {

// Must stay in calendar order and in step with kMonthNames, because GetMonthName indexes both with
// month - 1.
constexpr std::array<int, 12> kMonthTextIds = {IDS_JANUARY,   IDS_FEBRUARY, IDS_MARCH,    IDS_APRIL,
                                               IDS_MAY,       IDS_JUNE,     IDS_JULY,     IDS_AUGUST,
                                               IDS_SEPTEMBER, IDS_OCTOBER,  IDS_NOVEMBER, IDS_DECEMBER};

const std::array<const char16_t*, 12> kMonthNames = {u"January",   u"February", u"March",    u"April",
                                                     u"May",       u"June",     u"July",     u"August",
                                                     u"September", u"October",  u"November", u"December"};

// Pads with zeros but never cuts: 7 at width 2 gives "07", while a number already wider than
// `width` keeps all its digits.
QString Digits(int value, int width)
{
    return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

bool BreakDown(std::int64_t seconds, bool local, std::tm& out)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    // The _r forms fill the caller's struct rather than a shared static one, so threads can't
    // overwrite each other's result. Null comes back when the year doesn't fit in std::tm.
    return local ? ::localtime_r(&t, &out) != nullptr : ::gmtime_r(&t, &out) != nullptr;
}

// Reads 1..maxDigits decimal digits at `pos`; -1 when there is none.
int ReadNumber(std::string_view text, std::size_t& pos, int maxDigits)
{
    int value = 0;
    int count = 0;
    // The digit limit is what separates fields written without a delimiter: "19970424" read with
    // limits 4, 2 and 2 gives 1997, 4 and 24. `pos` ends after the last digit taken and doesn't
    // move when there is none.
    while (pos < text.size() && count < maxDigits && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++count;
    }
    return count == 0 ? -1 : value;
}

} // namespace

std::int64_t DaysFromCivil(int year, int month, int day)
{
    // Howard Hinnant's days_from_civil, extended to any day of the month.
    std::int64_t y = year;
    // The year is counted from March, which puts the leap day last: January and February belong to
    // the year before. For 1 January 1970, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080;
    // 4 * 146097 + 135080 - 719468 is 0.
    const int m = month;
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so a negative year is shifted by 399 first to land in the
    // era below it; yoe then stays within 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The day is added outside the month formula, so one past the month's end just counts on: day
    // 31 of February 2023 is 3 March.
    return era * 146097 + doe - 719468 + (day - 1);
}

namespace {

bool IsDottedDate(QStringView text)
{
    // The size test comes first because it guards the indexing after it. Only the dots are checked
    // here, not the digits.
    return text.size() >= 10 && text[4] == QLatin1Char('.') && text[7] == QLatin1Char('.');
}

bool IsColonTime(QStringView text)
{
    return text.size() >= 8 && text[2] == QLatin1Char(':') && text[5] == QLatin1Char(':');
}

bool AllDigits(QStringView text)
{
    // Compares with ASCII digits, so digits of other scripts are refused; an empty text is refused
    // as well.
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return !text.isEmpty();
}

int DaysInMonth(int year, int month)
{
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // `month` must be 1..12, as it indexes the table; ReadOneDate tests the month before it calls
    // this.
    return month == 2 && leap ? 29 : days[month - 1];
}

// One DA value read as a complete date; false when it is not one.
bool ReadOneDate(QStringView value, DateParts& date)
{
    // Both accepted shapes are brought to eight digits: "1997.04.24" becomes "19970424". The exact
    // sizes turn away trailing text, which ParseDicomDate alone would ignore.
    QString digits;
    if (value.size() == 8 && AllDigits(value))
        digits = value.toString();
    else if (value.size() == 10 && IsDottedDate(value) && AllDigits(value.mid(0, 4)) && AllDigits(value.mid(5, 2)) &&
             AllDigits(value.mid(8, 2)))
        digits = value.mid(0, 4).toString() + value.mid(5, 2).toString() + value.mid(8, 2).toString();
    else
        return false;
    date = ParseDicomDate(QStringView(digits));
    // `date` is already filled when this answers false, so a caller may use it only after true.
    return date.year >= 1 && date.month >= 1 && date.month <= 12 && date.day >= 1 &&
           date.day <= DaysInMonth(date.year, date.month);
}

// One DA value as a display date; empty when it is not a complete date.
QString DisplayOneDate(QStringView value)
{
    DateParts date;
    return ReadOneDate(value, date) ? FormatDisplayDate(date, QStringLiteral("-")) : QString();
}

// One TM value read as a time; false when it is not one. A time without its
// seconds, or without minutes and seconds, is the moment it begins: "1404"
// is 14:04:00, as the database stores it.
bool ReadOneTime(QStringView value, TimeParts& time)
{
    QStringView clock = value;
    if (const qsizetype dot = value.indexOf(QLatin1Char('.')); dot >= 0) {
        // A fraction follows whole seconds only and is not shown.
        if (!AllDigits(value.mid(dot + 1)))
            return false;
        clock = value.left(dot);
        // Six characters are "HHMMSS" and eight are "HH:MM:SS"; eight plain digits also get past
        // here but fail the digit count below.
        if (clock.size() != 6 && clock.size() != 8)
            return false;
    }
    QString digits;
    if (clock.contains(QLatin1Char(':'))) {
        // The colon form: "HH:MM" or "HH:MM:SS".
        if ((clock.size() != 5 && clock.size() != 8) || clock[2] != QLatin1Char(':') ||
            (clock.size() == 8 && clock[5] != QLatin1Char(':')))
            return false;
        // Steps of three jump over the colons: "14:04:38" is taken at 0, 3 and 6 and becomes
        // "140438".
        for (qsizetype i = 0; i < clock.size(); i += 3)
            digits += clock.mid(i, 2).toString();
    } else
        digits = clock.toString();
    if ((digits.size() != 2 && digits.size() != 4 && digits.size() != 6) || !AllDigits(QStringView(digits)))
        return false;
    const int limits[3] = {23, 59, 60}; // a leap second is a valid TM
    time = TimeParts();
    int* const parts[3] = {&time.hour, &time.minute, &time.second};
    // Fills as many parts as there are digit pairs: "1404" sets hour 14 and minute 4, and the
    // second keeps its reset value. `empty` is cleared only once every pair is within its limit.
    for (qsizetype i = 0; i < digits.size(); i += 2) {
        const int part = digits.mid(i, 2).toInt();
        if (part > limits[i / 2])
            return false;
        *parts[i / 2] = part;
    }
    time.empty = false;
    return true;
}

// One TM value in the display form; empty when it is not a time.
QString DisplayOneTime(QStringView value)
{
    TimeParts time;
    return ReadOneTime(value, time) ? FormatDisplayTime(time, QStringLiteral(":")) : QString();
}

// A time zone offset "+HHMM" or "-HHMM".
bool IsZoneOffset(QStringView text)
{
    return text.size() == 5 && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')) && AllDigits(text.mid(1)) &&
           text.mid(1, 2).toInt() <= 14 && text.mid(3, 2).toInt() <= 59;
}

// One DT value: its date, its time when it has one and its zone offset when
// it has one, blank-separated ("24-April-1997 14:04:38 +0100"); empty when it
// holds no complete date or a part is not what it must be.
QString DisplayOneDateTime(QStringView value)
{
    QStringView core = value;
    QStringView zone;
    // The zone is cut off first so that the length tests below see only date, time and fraction.
    // "19970424140438.5+0100" leaves "19970424140438.5", whose dot is at 14.
    if (core.size() > 5 && IsZoneOffset(core.right(5))) {
        zone = core.right(5);
        core.chop(5);
    }
    const qsizetype dot = core.indexOf(QLatin1Char('.'));
    const qsizetype whole = dot < 0 ? core.size() : dot;
    // Leaves 8, 10, 12 or 14 digits before any fraction, and a fraction only after full seconds. A
    // dotted date has its first dot at 4 and is refused here.
    if (whole < 8 || whole % 2 != 0 || whole > 14 || (dot >= 0 && whole != 14) || !AllDigits(core.left(whole)))
        return QString();
    QString text = DisplayOneDate(core.left(8));
    if (text.isEmpty())
        return QString();
    if (core.size() > 8) {
        // The fraction goes along, so DisplayOneTime checks its digits before dropping it.
        const QString time = DisplayOneTime(core.mid(8));
        if (time.isEmpty())
            return QString();
        text += QLatin1Char(' ') + time;
    }
    if (!zone.isEmpty())
        text += QLatin1Char(' ') + zone.toString();
    return text;
}

// The first of several values joined by '\\': the date and time attributes
// the tree keeps hold one value and keep the first, so every place shows that
// one.
QStringView FirstValue(QStringView stored)
{
    // Without a backslash indexOf gives -1, and left(-1) is the whole view.
    return stored.left(stored.indexOf(QLatin1Char('\\'))).trimmed();
}

// Text that `one` can't read is shown as stored, trimmed, rather than hidden.
QString DisplayFirst(QStringView stored, QString (*one)(QStringView))
{
    const QStringView value = FirstValue(stored);
    const QString text = one(value);
    return text.isEmpty() ? value.toString() : text;
}

} // namespace

QString DisplayDicomDate(QStringView stored)
{
    return DisplayFirst(stored, DisplayOneDate);
}

QString DisplayDicomTime(QStringView stored)
{
    return DisplayFirst(stored, DisplayOneTime);
}

QString DisplayDicomDateTime(QStringView stored)
{
    return DisplayFirst(stored, DisplayOneDateTime);
}

// Seconds since 1970 by the clock as written, with no zone applied. An unreadable date gives 0; an
// unreadable time gives the day's midnight. "19700102" with "0100" is 86400 + 3600 = 90000.
std::int64_t DicomDateTimeMoment(QStringView date, QStringView time)
{
    DateParts day;
    if (!ReadOneDate(FirstValue(date), day))
        return 0;
    std::int64_t moment = DaysFromCivil(day.year, day.month, day.day) * 86400;
    // A leap second counts as 59, which keeps 23:59:60 inside its own day.
    if (TimeParts clock; ReadOneTime(FirstValue(time), clock))
        moment += clock.hour * 3600 + clock.minute * 60 + std::min(clock.second, 59);
    return moment;
}

DateParts DisplayDateOrder(const QString& shown)
{
    const DateParts date = ParseDisplayDate(shown);
    // Formatting the parts again must give the very same text. This catches what ParseDisplayDate
    // lets through, such as an unknown month name, which it reads as January.
    return FormatDisplayDate(date, QStringLiteral("-")) == shown ? date : DateParts();
}

TimeParts DisplayTimeOrder(const QString& shown)
{
    const TimeParts time = ParseDisplayTime(shown);
    // The hour is written without padding, so "9:04:00" passes and "09:04:00" gives default parts.
    return FormatDisplayTime(time, QStringLiteral(":")) == shown ? time : TimeParts();
}

DateParts ParseDicomDate(QStringView text)
{
    DateParts date;
    // Tested before the plain form, since a dotted date is also long enough for it and would be
    // cut at the wrong places.
    if (IsDottedDate(text)) {
        date.year = LeadingInt(text.mid(0, 4));
        date.month = LeadingInt(text.mid(5, 2));
        date.day = LeadingInt(text.mid(8, 2));
        return date;
    }
    if (text.size() < 8)
        return date;
    date.year = LeadingInt(text.mid(0, 4));
    date.month = LeadingInt(text.mid(4, 2));
    date.day = LeadingInt(text.mid(6, 2));
    return date;
}

DateParts ParseDicomDate(std::string_view text)
{
    return ParseDicomDate(QStringView(QString::fromUtf8(text.data(), qsizetype(text.size()))));
}

QString GetMonthName(int month)
{
    if (month < 1 || month > 12)
        return QString();
    return ResourceText(kMonthTextIds[month - 1], QString::fromUtf16(kMonthNames[month - 1]));
}

QString FormatDisplayDate(const DateParts& date, const QString& separator)
{
    // The month isn't tested here; one outside 1..12 leaves an empty name between the separators.
    if (date.year == 0 || date.day == 0)
        return QString();
    return QString::number(date.day) + separator + GetMonthName(date.month) + separator + QString::number(date.year);
}

DateParts ParseDisplayDate(const QString& text)
{
    DateParts date;
    const QStringList pieces = SplitString(text, QLatin1Char('-'), true);
    if (pieces.size() != 3)
        return date;
    date.day = LeadingInt(pieces[0]);
    date.year = LeadingInt(pieces[2]);
    date.month = 1;
    for (int m = 1; m <= 12; ++m) {
        // Compares with the names FormatDisplayDate writes, so the match is exact, case included.
        if (GetMonthName(m) == pieces[1]) {
            date.month = m;
            break;
        }
    }
    return date;
}

TimeParts ParseDicomTime(QStringView text)
{
    TimeParts time;
    if (IsColonTime(text)) {
        time.hour = LeadingInt(text.mid(0, 2));
        time.minute = LeadingInt(text.mid(3, 2));
        time.second = LeadingInt(text.mid(6, 2));
        time.empty = false;
        return time;
    }
    // Needs all six digits, unlike ReadOneTime: "1404" leaves the default parts.
    if (text.size() <= 5)
        return time;
    time.hour = LeadingInt(text.mid(0, 2));
    time.minute = LeadingInt(text.mid(2, 2));
    time.second = LeadingInt(text.mid(4, 2));
    time.empty = false;
    return time;
}

TimeParts ParseDicomTime(std::string_view text)
{
    return ParseDicomTime(QStringView(QString::fromUtf8(text.data(), qsizetype(text.size()))));
}

QString FormatDisplayTime(const TimeParts& time, const QString& separator)
{
    if (time.empty)
        return QString();
    const auto two = [](int v) { return v < 10 ? QStringLiteral("0") + QString::number(v) : QString::number(v); };
    return QString::number(time.hour) + separator + two(time.minute) + separator + two(time.second);
}

TimeParts ParseDisplayTime(const QString& text)
{
    TimeParts time;
    const QStringList pieces = SplitString(text, QLatin1Char(':'), true);
    if (pieces.size() != 3)
        return time;
    time.hour = LeadingInt(pieces[0]);
    time.minute = LeadingInt(pieces[1]);
    time.second = LeadingInt(pieces[2]);
    time.empty = false;
    return time;
}

QString TimeToDicomDate(std::int64_t seconds, bool local)
{
    std::tm tm{};
    if (seconds == 0 || !BreakDown(seconds, local, tm))
        return QString();
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    return Digits(tm.tm_year + 1900, 4) + Digits(tm.tm_mon + 1, 2) + Digits(tm.tm_mday, 2);
}

QString TimeToDicomTime(std::int64_t seconds, bool local)
{
    std::tm tm{};
    if (seconds == 0 || !BreakDown(seconds, local, tm))
        return QString();
    return Digits(tm.tm_hour, 2) + Digits(tm.tm_min, 2) + Digits(tm.tm_sec, 2);
}

std::string TimeToDicomDateA(std::int64_t seconds)
{
    return TimeToDicomDate(seconds, true).toStdString();
}

std::string TimeToDicomTimeA(std::int64_t seconds)
{
    return TimeToDicomTime(seconds, true).toStdString();
}

// Reads "YYYYMMDD", optionally followed by blanks and "HHMMSS"; a separator inside either part
// gives 0. Time fields may be missing from the end, and text after the seconds is ignored.
std::int64_t ParseDateTime(std::string_view text)
{
    std::size_t pos = 0;
    int fields[6] = {0, 0, 0, 0, 0, 0};
    const int widths[6] = {4, 2, 2, 2, 2, 2};
    const int minimum[6] = {0, 1, 1, 0, 0, 0};
    const int maximum[6] = {9999, 12, 31, 23, 59, 60};
    for (int f = 0; f < 6; ++f) {
        // Blanks are skipped only between date and time, so "19970424 " is that day's midnight.
        if (f == 3)
            while (pos < text.size() && text[pos] == ' ')
                ++pos;
        if (pos >= text.size()) {
            if (f < 3)
                return 0; // empty text, or no whole date: never a day it does not name
            break;        // the time's remaining fields stay 0
        }
        const std::size_t start = pos;
        const int value = ReadNumber(text, pos, widths[f]);
        if (value < 0 || value < minimum[f] || value > maximum[f])
            return 0;
        if (f < 3 && pos - start != std::size_t(widths[f]))
            return 0; // a date field written short names no day
        fields[f] = value;
    }
    // Second 60 is counted in full here and lands on the next minute, whereas DicomDateTimeMoment
    // holds it at 59.
    return DaysFromCivil(fields[0], fields[1], fields[2]) * 86400 + fields[3] * 3600 + fields[4] * 60 + fields[5];
}

std::int64_t ParseDateTime(const QString& text)
{
    // The temporary string lives until the full expression ends, so the view stays valid
    // throughout the call.
    return ParseDateTime(std::string_view(text.toStdString()));
}

QString GetCurrentTimeText()
{
    std::tm tm{};
    if (!BreakDown(std::time(nullptr), true, tm))
        return QString();
    return Digits(tm.tm_hour, 2) + QLatin1Char(':') + Digits(tm.tm_min, 2) + QLatin1Char(':') + Digits(tm.tm_sec, 2);
}

DateTimeParts GetBuildDate()
{
    // __DATE__ is "Mmm dd yyyy" (day padded with a blank), __TIME__ "hh:mm:ss".
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const std::string date = __DATE__;
    const std::string time = __TIME__;
    DateTimeParts st;
    const char* found = date.size() >= 11 ? std::strstr(kMonths, date.substr(0, 3).c_str()) : nullptr;
    // A match must start on a multiple of three, or it would straddle two names. "Apr" is found at
    // 9, giving 9 / 3 + 1 = 4.
    if (!found || (found - kMonths) % 3 != 0)
        return DateTimeParts();
    st.month = std::uint16_t((found - kMonths) / 3 + 1);
    st.day = std::uint16_t(LeadingInt(QString::fromLatin1(date.substr(4, 2))));
    st.year = std::uint16_t(LeadingInt(QString::fromLatin1(date.substr(7))));
    if (time.size() >= 8) {
        st.hour = std::uint16_t(LeadingInt(QString::fromLatin1(time.substr(0, 2))));
        st.minute = std::uint16_t(LeadingInt(QString::fromLatin1(time.substr(3, 2))));
        st.second = std::uint16_t(LeadingInt(QString::fromLatin1(time.substr(6, 2))));
    }
    return st;
}

std::int64_t DaysBetween(const DateTimeParts& first, const DateTimeParts& second)
{
    const auto ms = [](const DateTimeParts& t) {
        return DaysFromCivil(t.year, t.month, t.day) * 86400000LL + t.hour * 3600000LL + t.minute * 60000LL +
               t.second * 1000LL + t.milliseconds;
    };
    // Division drops the part day toward zero: 23 hours give 0, and a `second` 36 hours before
    // `first` gives -1.
    return (ms(second) - ms(first)) / 86400000LL;
}
