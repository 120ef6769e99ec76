#include "foundation/ProfileDates.h"
#include "foundation/DicomDateTime.h"
#include "platform/Profile.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <ctime>

namespace {

// The local date `daysAgo` days before today as "YYYYMMDD".
QString LocalDateDaysAgo(int daysAgo)
{
    std::time_t now = std::time(nullptr);
    std::tm today{};
    ::localtime_r(&now, &today);
    today.tm_mday -= daysAgo;
    today.tm_hour = 12; // away from daylight-saving jumps
    today.tm_isdst = -1;
    const std::time_t then = std::mktime(&today);
    return TimeToDicomDate(then, true);
}

} // namespace

TEST(ProfileDates, NothingStoredCountsAsOld)
{
    // The profile is the process's: what this test stores is gone after it.
    const auto forget = qScopeGuard([] { WriteProfileString(QString(), QStringLiteral("LastCheckForUpdate"), {}); });
    EXPECT_TRUE(IsProfileDateOlderThan(QStringLiteral("LastCheckForUpdate"), 1));
    ASSERT_TRUE(WriteProfileDateToday(QStringLiteral("LastCheckForUpdate")));
    EXPECT_EQ(GetProfileString(QString(), QStringLiteral("LastCheckForUpdate")), LocalDateDaysAgo(0));
    EXPECT_FALSE(IsProfileDateOlderThan(QStringLiteral("LastCheckForUpdate"), 1));
    EXPECT_TRUE(IsProfileDateOlderThan(QStringLiteral("LastCheckForUpdate"), 0));
}

TEST(ProfileDates, ElapsedDays)
{
    const struct {
        QString stored;
        std::uint16_t days;
        bool older;
    } cases[] = {
        {LocalDateDaysAgo(7), 7, true},           {LocalDateDaysAgo(7), 8, false},
        {LocalDateDaysAgo(40), 30, true},     // across month ends
        {LocalDateDaysAgo(-3), 0, false},     // a day in the future
        {QStringLiteral("2026"), 1000, true}, // not a date: as if never stored
        {QStringLiteral("20261340"), 1000, true}, {QStringLiteral("20250230"), 1000, true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteProfileString(QString(), QStringLiteral("probe"), c.stored));
        EXPECT_EQ(IsProfileDateOlderThan(QStringLiteral("probe"), c.days), c.older)
            << c.stored.toStdString() << " " << c.days;
    }
}
