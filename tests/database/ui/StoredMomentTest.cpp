// The moment the import keeps for a study's and a series' date and time, and
// what the database lists, their day filter and their search make of it: the
// reading every other place shows, never another day or time, and for a
// well-formed pair the very number earlier versions stored.
#include "database/DatabaseFilters.h"
#include "database/ui/DatabaseLists.h"
#include "tests/database/DatabaseTestSupport.h"

#include <QDate>

#include <string>

namespace {

struct MomentCase {
    const char* date;   // Study Date and Series Date
    const char* time;   // Study Time and Series Time
    bool wellFormed;    // stored exactly as before
    const char* stored; // the kept moment as "YYYYMMDD HHMMSS"; empty: none (0)
    const char* shownDate;
    const char* shownTime;
};

const MomentCase kCases[] = {
    // Well-formed: the stored numbers of every earlier database.
    {"19970424", "140438", true, "19970424 140438", "24-April-1997", "14:04:38"},
    {"19970424", "090503.123456", true, "19970424 090503", "24-April-1997", "9:05:03"},
    {"19970424", "1404", true, "19970424 140400", "24-April-1997", "14:04:00"},
    {"19970424", "14", true, "19970424 140000", "24-April-1997", "14:00:00"},
    {"19691231", "235959", true, "19691231 235959", "31-December-1969", "23:59:59"},
    {"20000229", "120000", true, "20000229 120000", "29-February-2000", "12:00:00"},
    // A date without its time is kept as its day's beginning, and shows as
    // the day alone; a time of exactly 000000 is kept the same way.
    {"19970424", "", true, "19970424 000000", "24-April-1997", ""},
    {"19970424", "000000", true, "19970424 000000", "24-April-1997", ""},
    // A leap second stays in its day.
    {"19970424", "235960", false, "19970424 235959", "24-April-1997", "23:59:59"},
    // A time that is no time leaves the day alone.
    {"19970424", "14043", false, "19970424 000000", "24-April-1997", ""},
    {"19970424", "140", false, "19970424 000000", "24-April-1997", ""},
    {"19970424", "1", false, "19970424 000000", "24-April-1997", ""},
    {"19970424", "abc", false, "19970424 000000", "24-April-1997", ""},
    {"19970424", "246000", false, "19970424 000000", "24-April-1997", ""},
    {"19970424", "1404.5", false, "19970424 000000", "24-April-1997", ""},
    // The old colon and dotted forms read as what they say.
    {"19970424", "14:04:38", false, "19970424 140438", "24-April-1997", "14:04:38"},
    {"1997.04.24", "14:04", false, "19970424 140400", "24-April-1997", "14:04:00"},
    // Several values: the first.
    {"20240101\\20240202", "101500\\111500", false, "20240101 101500", "1-January-2024", "10:15:00"},
    // A date that is no date is no moment, whatever the time.
    {"20240230", "120000", false, "", "", ""},
    {"19971324", "140438", false, "", "", ""},
    {"2024", "", false, "", "", ""},
    {"1997-04-24", "140438", false, "", "", ""},
    {"", "140438", true, "", "", ""},
};

QString Text(const char* text)
{
    return QString::fromUtf8(text);
}

// A list text as the failure messages show it.
std::string Shown(const QString& text)
{
    return text.toStdString();
}

// The studies the database view finds with its picker's one day.
std::size_t StudiesOnDay(const CQVDatabase& db, const QDate& day)
{
    const StudyTimeRange range = DateChoiceRange(18, 0, day, QDate());
    return db.GetStudies(QString(), range).size();
}

} // namespace

TEST(StoredMoment, EachDateAndTimeIsKeptAsTheMomentEveryListShows)
{
    for (const MomentCase& c : kCases) {
        SCOPED_TRACE(std::string("DA \"") + c.date + "\" TM \"" + c.time + "\"");
        OpenDatabase o;
        CQVDatabase& db = *o.db;
        CQVDatabase::ImportStudy study = MakeStudy(o.folder, QStringLiteral("1.2.9"), {"CT"}, 1);
        study.date = Text(c.date);
        study.time = Text(c.time);
        study.series[0].date = study.date;
        study.series[0].time = study.time;
        ASSERT_EQ(db.AddStudy(study, false), ISQLiteDB::kOk);
        // The search also reads when the study was added: a fixed moment whose
        // seconds are not 00 keeps the clock out of the time matches.
        db.GetConnection()->Execute(QStringLiteral("UPDATE studies SET timeDateAdded = 1592231407"), {});

        // The kept moment, on the study, its series and its image alike.
        const std::int64_t expected = *c.stored ? CQVDatabase::ParseDateTime(Text(c.stored)) : 0;
        const auto studies = db.GetStudies(QString(), 0, 0);
        ASSERT_EQ(studies.size(), 1u);
        const CQVDatabase::StudyRecord& record = studies.front();
        EXPECT_EQ(record.timeDate, expected);
        const auto series = db.GetSeries(record.id);
        ASSERT_EQ(series.size(), 1u);
        EXPECT_EQ(series.front().timeDate, expected);
        const auto images = db.GetSeriesImages({series.front().id});
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images.front().timeDate, expected);
        if (c.wellFormed) {
            EXPECT_EQ(record.timeDate, CQVDatabase::ParseDateTime(Text(c.date) + QLatin1Char(' ') + Text(c.time)))
                << "a well-formed pair is stored as before";
        }

        // The texts of the study, series and image lists.
        const QString date = Text(c.shownDate);
        const QString time = Text(c.shownTime);
        EXPECT_EQ(Shown(CResponseStudyListDatabase::StudyCell(record, 8, QString())), Shown(date));
        EXPECT_EQ(Shown(CResponseStudyListDatabase::StudyCell(record, 9, QString())), Shown(time));
        CResponseSeriesListDatabase seriesList;
        seriesList.InitColumns();
        seriesList.FillList(series);
        ASSERT_EQ(seriesList.RowModel()->rowCount(), 1);
        EXPECT_EQ(Shown(seriesList.RowModel()->CellAt(0, 4)), Shown(date));
        EXPECT_EQ(Shown(seriesList.RowModel()->CellAt(0, 5)), Shown(time));
        CResponseImageListDatabase imageList;
        imageList.InitColumns();
        imageList.FillList(images);
        ASSERT_EQ(imageList.RowModel()->rowCount(), 1);
        EXPECT_EQ(Shown(imageList.RowModel()->CellAt(0, 4)),
                  Shown(time.isEmpty() ? date : date + QLatin1Char(' ') + time));

        // The day filter finds the study on its day and on no other; the
        // search finds it by the texts it shows.
        if (expected != 0) {
            EXPECT_TRUE(record.Matches(date));
        }
        if (expected != 0) {
            const QDate day = QDate::fromString(Text(c.stored).left(8), QStringLiteral("yyyyMMdd"));
            EXPECT_EQ(StudiesOnDay(db, day), 1u) << "on its day";
            EXPECT_EQ(StudiesOnDay(db, day.addDays(1)), 0u) << "on the next day";
            EXPECT_EQ(StudiesOnDay(db, day.addDays(-1)), 0u) << "on the day before";
        }
        if (!time.isEmpty()) {
            EXPECT_TRUE(record.Matches(time));
        } else {
            EXPECT_FALSE(record.Matches(QStringLiteral("0:00:00"))) << "a day alone is searched as no time";
        }
    }
}
