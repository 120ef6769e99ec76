#include "foundation/DicomDateTime.h"
#include "foundation/ResourceText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Switches the process's time zone for one test.
class ZoneGuard
{
public:
    explicit ZoneGuard(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) {
            m_had = true;
            m_previous = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneGuard()
    {
        if (m_had)
            ::setenv("TZ", m_previous.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_had = false;
    std::string m_previous;
};

} // namespace

TEST(DicomDateTime, DicomDates)
{
    const struct {
        const char* text;
        DateParts date;
    } cases[] = {
        {"20260508", {2026, 5, 8}},          {"2026", {0, 1, 0}},
        {"20260508-20260510", {2026, 5, 8}}, // a range: only the first date is read
        {"2026AB08", {2026, 0, 8}},          {"", {0, 1, 0}},
        {"1997.04.24", {1997, 4, 24}}, // the old dotted form
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDicomDate(std::string_view(c.text)), c.date) << c.text;

    const struct {
        DateParts date;
        const char* text;
    } display[] = {
        {{2026, 5, 8}, "8-May-2026"},
        {{2026, 13, 8}, "8--2026"},
        {{0, 5, 8}, ""},
        {{2026, 5, 0}, ""},
    };
    for (const auto& c : display)
        EXPECT_EQ(FormatDisplayDate(c.date, QStringLiteral("-")), QString::fromUtf8(c.text)) << c.text;

    const struct {
        const char* text;
        DateParts date;
    } parsed[] = {
        {" 8 - May - 2026 ", {2026, 5, 8}},
        {"8-may-2026", {2026, 1, 8}}, // month names compare exactly
        {"8-May", {0, 1, 0}},
        {"31-December-1999", {1999, 12, 31}},
    };
    for (const auto& c : parsed)
        EXPECT_EQ(ParseDisplayDate(QString::fromUtf8(c.text)), c.date) << c.text;
}

TEST(DicomDateTime, MonthNamesFollowTheStringTable)
{
    SetResourceTextLookup([](unsigned id) -> std::optional<QString> {
        if (id == 40087)
            return QStringLiteral("Mai");
        return std::nullopt;
    });
    EXPECT_EQ(FormatDisplayDate({2026, 5, 8}, QStringLiteral("-")), QStringLiteral("8-Mai-2026"));
    EXPECT_EQ(ParseDisplayDate(QStringLiteral("8-Mai-2026")), (DateParts{2026, 5, 8}));
    EXPECT_EQ(GetMonthName(6), QStringLiteral("June"));
    SetResourceTextLookup({});
    EXPECT_EQ(GetMonthName(5), QStringLiteral("May"));
    EXPECT_EQ(GetMonthName(0), QString());
}

TEST(DicomDateTime, DicomTimes)
{
    const struct {
        const char* text;
        TimeParts time;
    } cases[] = {
        {"140509.123456", {14, 5, 9, false}},
        {"140509", {14, 5, 9, false}},
        {"1405", {0, 0, 0, true}}, // short TM forms are not read
        {"14050", {0, 0, 0, true}},
        {"", {0, 0, 0, true}},
        {"14:04:38", {14, 4, 38, false}}, // the old colon form
        {"14:04:38.25", {14, 4, 38, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDicomTime(std::string_view(c.text)), c.time) << c.text;

    const struct {
        TimeParts time;
        const char* text;
    } display[] = {
        {{9, 5, 3, false}, "9:05:03"},
        {{14, 30, 0, false}, "14:30:00"},
        {{0, 0, 0, true}, ""},
    };
    for (const auto& c : display)
        EXPECT_EQ(FormatDisplayTime(c.time, QStringLiteral(":")), QString::fromUtf8(c.text)) << c.text;

    EXPECT_EQ(ParseDisplayTime(QStringLiteral("9:05:03")), (TimeParts{9, 5, 3, false}));
    EXPECT_EQ(ParseDisplayTime(QStringLiteral(" 9 : 05 : 03 ")), (TimeParts{9, 5, 3, false}));
    EXPECT_EQ(ParseDisplayTime(QStringLiteral("9:05")), (TimeParts{}));
}

TEST(DicomDateTime, StoredDateTimes)
{
    // 2026-05-08 14:05:09 on the universal scale.
    const std::int64_t moment = DaysFromCivil(2026, 5, 8) * 86400 + 14 * 3600 + 5 * 60 + 9;
    const struct {
        const char* text;
        std::int64_t value;
    } cases[] = {
        {"20260508 140509", moment},
        {"20260508140509.123456", moment}, // date and time written together, fraction ignored
        {"20260508   140509", moment},
        {"20260508", moment - (14 * 3600 + 5 * 60 + 9)},
        {"20260508 14", moment - (5 * 60 + 9)},
        {"19691231 235959", -1},
        {"2026-05-08 140509", 0},
        {"2026", 0}, // no whole date: no day at all, not the last of the year before
        {"202605", 0},
        {"2026058", 0},
        {"20261308 000000", 0},
        {"20260508 250000", 0},
        {"", 0},
        {"x", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDateTime(std::string_view(c.text)), c.value) << c.text;
    EXPECT_EQ(ParseDateTime(QStringLiteral("20260508 140509")), moment);
    EXPECT_EQ(TimeToDicomDate(0, true), QString());
    EXPECT_EQ(TimeToDicomDate(-86400, false), QStringLiteral("19691231"));
}

TEST(DicomDateTime, StoredValuesKeepTheirDayInEverySeason)
{
    // A late-evening study in summer, in a zone with daylight saving: the
    // stored value gives back the same day and time, and does not depend on
    // the zone the value was written in.
    ZoneGuard zone("Europe/Berlin");
    const std::int64_t summer = ParseDateTime(std::string_view("20260708 233000"));
    const std::int64_t winter = ParseDateTime(std::string_view("20260108 233000"));
    EXPECT_EQ(TimeToDicomDate(summer, false), QStringLiteral("20260708"));
    EXPECT_EQ(TimeToDicomTime(summer, false), QStringLiteral("233000"));
    EXPECT_EQ(TimeToDicomDate(winter, false), QStringLiteral("20260108"));
    EXPECT_EQ(TimeToDicomTime(winter, false), QStringLiteral("233000"));
    {
        ZoneGuard other("America/New_York");
        EXPECT_EQ(ParseDateTime(std::string_view("20260708 233000")), summer);
    }

    // Real moments are shown in local time with daylight saving:
    // 22:00 UTC on 8 July is midnight in Berlin.
    const std::int64_t moment = DaysFromCivil(2026, 7, 8) * 86400 + 22 * 3600;
    EXPECT_EQ(TimeToDicomDate(moment, true), QStringLiteral("20260709"));
    EXPECT_EQ(TimeToDicomTime(moment, true), QStringLiteral("000000"));
    EXPECT_EQ(TimeToDicomDateA(moment), "20260709");
    EXPECT_EQ(TimeToDicomTimeA(moment), "000000");
    EXPECT_EQ(TimeToDicomDate(moment, false), QStringLiteral("20260708"));
}

TEST(DicomDateTime, DaysBetweenAndBuildDate)
{
    DateTimeParts a;
    a.year = 2026;
    a.month = 5;
    a.day = 8;
    DateTimeParts b;
    b.year = 2026;
    b.month = 5;
    b.day = 1;
    b.hour = 23;
    EXPECT_EQ(DaysBetween(a, b), -6);
    EXPECT_EQ(DaysBetween(b, a), 6);

    const DateTimeParts build = GetBuildDate();
    EXPECT_GE(build.year, 2024);
    EXPECT_GE(build.month, 1);
    EXPECT_LE(build.month, 12);
    EXPECT_GE(build.day, 1);

    const QString now = GetCurrentTimeText();
    EXPECT_EQ(now.size(), 8);
    EXPECT_EQ(now[2], QLatin1Char(':'));
}

// What a stored DA, TM or DT value shows wherever it is shown: what it says,
// or the stored text itself, never another date or time.
TEST(DicomDateTime, StoredValuesShowAsWhatTheySay)
{
    const struct {
        const char* stored;
        const char* date;
        const char* time;
        const char* dateTime;
    } cases[] = {
        // DICOM forms
        {"19970424", "24-April-1997", "19970424", "24-April-1997"},
        {"140438", "140438", "14:04:38", "140438"},
        {"140438.123456", "140438.123456", "14:04:38", "140438.123456"},
        {"090503", "090503", "9:05:03", "090503"},
        {"19970424140438.123+0100", "19970424140438.123+0100", "19970424140438.123+0100",
         "24-April-1997 14:04:38 +0100"},
        {"1997042409", "1997042409", "1997042409", "24-April-1997 9:00:00"},
        {"19970424-0500", "19970424-0500", "19970424-0500", "24-April-1997 -0500"},
        // the old ACR-NEMA forms
        {"1997.04.24", "24-April-1997", "1997.04.24", "1997.04.24"},
        {"14:04:38", "14:04:38", "14:04:38", "14:04:38"},
        {"14:04:38.5", "14:04:38.5", "14:04:38", "14:04:38.5"},
        {"14:04", "14:04", "14:04:00", "14:04"},
        // partial values: a time from the moment it begins, a date only whole
        {"14", "14", "14:00:00", "14"},
        {"1404", "1404", "14:04:00", "1404"},
        {"199704", "199704", "199704", "199704"}, // no such time and not a whole date
        // several values: the first
        {"19970424\\1997.04.25", "24-April-1997", "19970424", "24-April-1997"},
        {"1404\\19970424", "1404", "14:04:00", "1404"},
        {" 19970424 \\", "24-April-1997", "19970424", "24-April-1997"},
        // out of range or garbage: as stored
        {"19971324", "19971324", "19971324", "19971324"},
        {"19970230", "19970230", "19970230", "19970230"},
        {"20000229", "29-February-2000", "20000229", "29-February-2000"},
        {"246000", "246000", "246000", "246000"},
        {"1997042425", "1997042425", "1997042425", "1997042425"},
        {"19970424140438+2500", "19970424140438+2500", "19970424140438+2500", "19970424140438+2500"},
        {"199704241404.5", "199704241404.5", "199704241404.5", "199704241404.5"},
        {"1997-04-24", "1997-04-24", "1997-04-24", "1997-04-24"},
        {"1997.4.24", "1997.4.24", "1997.4.24", "1997.4.24"},
        {"14:4:38", "14:4:38", "14:4:38", "14:4:38"},
        {"14.04.38", "14.04.38", "14.04.38", "14.04.38"},
        {"1404.5", "1404.5", "1404.5", "1404.5"},
        {"tomorrow", "tomorrow", "tomorrow", "tomorrow"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        const QString stored = QString::fromUtf8(c.stored);
        EXPECT_EQ(DisplayDicomDate(stored), QString::fromUtf8(c.date)) << c.stored;
        EXPECT_EQ(DisplayDicomTime(stored), QString::fromUtf8(c.time)) << c.stored;
        EXPECT_EQ(DisplayDicomDateTime(stored), QString::fromUtf8(c.dateTime)) << c.stored;
    }
}
