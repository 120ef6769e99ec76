/*
 * Checks how date choices become time ranges, how stored values are shown, and how status types
 * travel to and from JSON files. The date tests work inside a ZoneScope, which switches the time
 * zone of the process, and compare ranges as readable text made by Stored(). The import tests
 * write small files beside a fresh database, import them in add or replace mode, and compare the
 * status types before and after. Refused or failed imports have to leave the database as it was.
 */
#include "database/DatabaseFilters.h"
#include "database/StatusTypesFile.h"
#include "foundation/DicomDateTime.h"
#include "tests/database/DatabaseTestSupport.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

namespace {

// Runs the body with the process in another time zone.
struct ZoneScope {
    // The environment belongs to the whole process, so no other thread should read it while a
    // scope begins or ends.
    explicit ZoneScope(const char* zone)
    {
        const char* old = std::getenv("TZ");
        // The value is copied because setenv may change the memory that getenv points to. m_had
        // tells an unset variable from an empty one, so the destructor can restore either case.
        m_old = old ? old : "";
        m_had = old != nullptr;
        setenv("TZ", zone, 1);
        // Makes the C library take up the new variable; without this call some conversions may go
        // on using the old zone.
        tzset();
    }
    ~ZoneScope()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string m_old;
    bool m_had = false;
};

// A local moment of the running zone, as seconds since 1970.
int64_t LocalMoment(int year, int month, int day, int hour, int minute, int second)
{
    std::tm parts{};
    // std::tm counts years from 1900 and months from 0, so March 2026 becomes 126 and 2.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies; 0 would put a
    // summer moment one hour off.
    parts.tm_isdst = -1;
    return int64_t(std::mktime(&parts));
}

// Gives text such as "20260310 152030", so a failing check shows a date instead of a count of
// seconds.
QString Stored(int64_t seconds)
{
    return TimeToDicomDate(seconds, false) + QLatin1Char(' ') + TimeToDicomTime(seconds, false);
}

} // namespace

TEST(DatabaseFilters, DateChoicesCoverLocalDaysOnTheStoredScale)
{
    ZoneScope zone("America/New_York");
    // New York puts its clocks forward on 8 March 2026, so the longer choices cross a day of 23
    // hours. Stepping back from local midnight in blocks of 24 hours would miss the start by an
    // hour.
    const int64_t now = LocalMoment(2026, 3, 10, 15, 20, 30);
    const QDate none;
    // Choices 1 and 2 are the halves of today, 3 to 5 are today and the two days before it.
    // Choices 6 to 9 start 2, 7, 31 and 93 days back and run to the end of today. Choices 10 and
    // 17 are measured from the present moment: the last 30 minutes and the last 24 hours.
    struct Case {
        int choice;
        const char* start;
        const char* end;
    } cases[] = {
        {1, "20260310 000000", "20260310 115959"},  {2, "20260310 120000", "20260310 235959"},
        {3, "20260310 000000", "20260310 235959"},  {4, "20260309 000000", "20260309 235959"},
        {5, "20260308 000000", "20260308 235959"},  {6, "20260308 000000", "20260310 235959"},
        {7, "20260303 000000", "20260310 235959"},  {8, "20260207 000000", "20260310 235959"},
        {9, "20251207 000000", "20260310 235959"},  {10, "20260310 145030", "20260310 152030"},
        {17, "20260309 152030", "20260310 152030"},
    };
    for (const Case& c : cases) {
        const StudyTimeRange range = DateChoiceRange(c.choice, now, none, none);
        EXPECT_TRUE(range.bounded) << "choice " << c.choice;
        EXPECT_EQ(Stored(range.start), QString::fromLatin1(c.start)) << "choice " << c.choice;
        EXPECT_EQ(Stored(range.end), QString::fromLatin1(c.end)) << "choice " << c.choice;
    }
    // All dates, an unknown choice and a picker without a date filter nothing.
    for (int choice : {0, 20, -1, 18, 19}) {
        const StudyTimeRange range = DateChoiceRange(choice, now, none, none);
        EXPECT_FALSE(range.bounded) << choice;
        EXPECT_EQ(range.start, 0) << choice;
        EXPECT_EQ(range.end, 0) << choice;
    }
    // Choice 18 takes a single day from the first date and ignores the second; choice 19 runs from
    // the first date to the end of the second.
    const StudyTimeRange custom = DateChoiceRange(18, now, QDate(2025, 1, 2), QDate(2025, 5, 5));
    EXPECT_EQ(Stored(custom.start), QStringLiteral("20250102 000000"));
    EXPECT_EQ(Stored(custom.end), QStringLiteral("20250102 235959"));
    const StudyTimeRange span = DateChoiceRange(19, now, QDate(2025, 1, 2), QDate(2025, 5, 5));
    EXPECT_EQ(Stored(span.end), QStringLiteral("20250505 235959"));
    // In the last minute of a day "Last 2 days" starts a day later.
    const StudyTimeRange late = DateChoiceRange(6, LocalMoment(2026, 3, 10, 23, 59, 30), none, none);
    // At 15:20 the same choice started on 8 March, two days back; here it starts only one day
    // back.
    EXPECT_EQ(Stored(late.start), QStringLiteral("20260309 000000"));
}

TEST(DatabaseFilters, ModalityTextIsEmptyForAllAndForNone)
{
    EXPECT_EQ(ModalityFilterText(true, kAllModalities), QString());
    EXPECT_EQ(ModalityFilterText(false, 0), QString());
    // Bits 1, 11 and 19 give CT, MR and PX, in bit order and joined by the backslash that DICOM
    // puts between values. Since both "all" and "none" give empty text, the text alone cannot tell
    // them apart.
    EXPECT_EQ(ModalityFilterText(false, (1u << 1) | (1u << 11) | (1u << 19)), QStringLiteral("CT\\MR\\PX"));
    EXPECT_EQ(ModalityCode(18), QStringLiteral("US"));
}

TEST(DatabaseFilters, StoredDatesReadTheSameInEveryZone)
{
    // Parsed once, outside the zones, then shown in each. A detour through local time would turn
    // midnight into the evening of 6 March in New York.
    const int64_t birth = CQVDatabase::ParseDateTime(QStringLiteral("19800307"));
    for (const char* name : {"America/New_York", "Asia/Tokyo", "UTC"}) {
        ZoneScope zone(name);
        EXPECT_EQ(DisplayDate(birth, false), QStringLiteral("7-March-1980")) << name;
    }
    EXPECT_EQ(DisplayDate(0, false), QString());
    // Zero means no date. Both halves are then empty, and the space between them remains.
    EXPECT_EQ(DisplayDateTime(0, true), QStringLiteral(" "));
    EXPECT_EQ(DisplayTime(CQVDatabase::ParseDateTime(QStringLiteral("20240102 090507")), false),
              QStringLiteral("9:05:07"));
}

TEST(DatabaseFilters, SliceLocationsShowTwoSignificantDigits)
{
    // The results match printf's %.2g: 123.4 turns into 1.2e+02 because two digits cannot reach
    // the units place, and 0.00005 gets an exponent because it is below 0.0001.
    const std::pair<double, const char*> cases[] = {{12.34, "12"}, {0.456, "0.46"},    {-3.75, "-3.8"},
                                                    {5.0, "5"},    {123.4, "1.2e+02"}, {0.00005, "5e-05"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(TwoDigitNumber(value), QString::fromLatin1(text)) << value;
}

TEST(StatusTypesFile, ExportWritesSortedKeysWithFourSpaceIndents)
{
    std::vector<CQVDatabase::StatusType> types(1);
    types[0].name = QStringLiteral("Read \"urgent\"");
    types[0].color = 0x00C86432; // r 0x32, g 0x64, b 0xC8
    types[0].sortOrder = 4;
    // Compared byte for byte, so key order, indents and the missing final line break are all
    // fixed. Red is the lowest byte of the colour, which is why 0x32 appears as "r": 50.
    EXPECT_EQ(StatusTypesJson(types), QByteArray("{\n"
                                                 "    \"statusTypes\": [\n"
                                                 "        {\n"
                                                 "            \"color\": {\n"
                                                 "                \"b\": 200,\n"
                                                 "                \"g\": 100,\n"
                                                 "                \"r\": 50\n"
                                                 "            },\n"
                                                 "            \"name\": \"Read \\\"urgent\\\"\",\n"
                                                 "            \"sortOrder\": 4\n"
                                                 "        }\n"
                                                 "    ],\n"
                                                 "    \"version\": 1\n"
                                                 "}"));
}

TEST(StatusTypesFile, RefusedFilesChangeNothing)
{
    OpenDatabase o;
    const auto before = o.db->GetStatusTypes();
    ASSERT_FALSE(before.empty());
    const QString folder = o.folder + QStringLiteral("/files/");
    // The huge file is valid JSON followed by spaces, so only its size can get it refused. The
    // others fail on empty content, a cut-off list, a missing key and an object in place of the
    // list.
    const std::pair<const char*, QByteArray> cases[] = {
        {"empty.json", QByteArray()},
        {"huge.json", QByteArray("{\"statusTypes\": []}") + QByteArray(int(kMaxStatusFileBytes), ' ')},
        {"broken.json", QByteArray("{\"statusTypes\": [")},
        {"nolist.json", QByteArray("{\"types\": []}")},
        {"notarray.json", QByteArray("{\"statusTypes\": {}}")},
    };
    for (const auto& [name, bytes] : cases) {
        WriteFile(folder + QLatin1String(name), bytes);
        // Replace mode has the most to lose, since it removes the existing types.
        EXPECT_FALSE(ImportStatusTypesFile(*o.db, folder + QLatin1String(name), true)) << name;
        EXPECT_EQ(o.db->GetStatusTypes().size(), before.size()) << name;
    }
    EXPECT_FALSE(ImportStatusTypesFile(*o.db, folder + QStringLiteral("missing.json"), true));
}

TEST(StatusTypesFile, ColoursAreClampedAndAddModeSkipsExactNames)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    // The defaults are removed so that the expected positions depend only on "Done" and the file.
    for (const auto& type : db.GetStatusTypes())
        db.DeleteStatusType(type.id);
    db.AddStatusType(QStringLiteral("Done"), 0, 0);
    const QString path = o.folder + QStringLiteral("/statuses.json");
    WriteFile(path, "{\"statusTypes\": ["
                    "{\"name\": \"Hot\", \"color\": {\"r\": 300, \"g\": -5}},"
                    "{\"name\": \"Half\", \"color\": {\"r\": 12.5, \"g\": 1, \"b\": 2}},"
                    "{\"name\": \"Done\"}, {\"name\": \"done\"}, {\"name\": \"\"}, 7,"
                    "{\"name\": \"Twice\"}, {\"name\": \"Twice\"}]}");
    ASSERT_TRUE(ImportStatusTypesFile(db, path, false));
    const auto types = db.GetStatusTypes();
    // Of the eight entries, "Done" is already there, and the empty name and the 7 are dropped.
    // Five are added to the existing one, which makes 6. Names are matched by exact case, and
    // against the types present before the import, so "done" and both "Twice" get in.
    ASSERT_EQ(types.size(), 6u);
    EXPECT_EQ(types[1].name, QStringLiteral("Hot"));
    // Red 300 is cut to 255 and green -5 to 0, while the missing blue falls back to 200. In the
    // next colour, red 12.5 is not a whole number and becomes 200 too.
    EXPECT_EQ(types[1].color, 255u | 0u << 8 | 200u << 16);
    EXPECT_EQ(types[2].color, 200u | 1u << 8 | 2u << 16);
    EXPECT_EQ(types[3].name, QStringLiteral("done"));
    EXPECT_EQ(types[4].name, QStringLiteral("Twice"));
    EXPECT_EQ(types[5].name, QStringLiteral("Twice"));
    // Every imported type takes a place of its own after the existing ones.
    for (size_t i = 1; i < types.size(); ++i)
        EXPECT_GT(types[i].sortOrder, types[i - 1].sortOrder);

    // Replace mode: the file's types alone, studies lose their status.
    ASSERT_TRUE(ImportStatusTypesFile(db, path, true));
    // Again six, but now the "Done" of the file is one of them, and places are counted from 0.
    EXPECT_EQ(db.GetStatusTypes().size(), 6u);
    EXPECT_EQ(db.GetStatusTypes().front().sortOrder, 0);
}

TEST(StatusTypesFile, NewTypesGoAfterTheHighestPlace)
{
    std::vector<CQVDatabase::StatusType> types(2);
    types[0].sortOrder = 0;
    types[1].sortOrder = 3; // a type between them was deleted
    // One more than the highest place, not the number of types: 2 would put a new type before the
    // one at 3.
    EXPECT_EQ(NextStatusSortOrder(types), 4);
    EXPECT_EQ(NextStatusSortOrder({}), 0);
}

// A pipe is refused at once, without waiting for a writer; an import whose
// writes fail part-way (here a trigger refuses one name) leaves every status
// and every study's status as they were, also in replace mode.
TEST(StatusTypesFile, APipeIsRefusedAndAFailedImportChangesNothing)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    const QString pipe = o.folder + QStringLiteral("/statuses.json");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_FALSE(ImportStatusTypesFile(db, pipe, false));

    db.AddStudy(MakeStudy(o.folder, QStringLiteral("1.2.3"), {"CT"}, 1), false);
    const int64_t study = db.GetStudies(QString(), 0, 0).front().id;
    const auto before = db.GetStatusTypes();
    ASSERT_TRUE(db.UpdateStudyStatus({study}, before.front().id));
    // RAISE(ABORT) undoes only the failing statement, so "Fine", inserted before "Boom", would
    // remain unless the import rolls back its whole transaction.
    ASSERT_EQ(db.GetConnection()->Execute(
                  QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON status_types WHEN NEW.name = 'Boom' "
                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
                  {}),
              ISQLiteDB::kOk);
    const QString path = o.folder + QStringLiteral("/boom.json");
    WriteFile(path, "{\"statusTypes\": [{\"name\": \"Fine\"}, {\"name\": \"Boom\"}, {\"name\": \"Later\"}]}");
    for (const bool replace : {false, true}) {
        EXPECT_FALSE(ImportStatusTypesFile(db, path, replace)) << replace;
        const auto after = db.GetStatusTypes();
        ASSERT_EQ(after.size(), before.size()) << replace;
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_EQ(after[i].name, before[i].name) << replace;
        // Replacing would normally clear the status of the study, so this shows that the undo
        // reaches the studies as well.
        EXPECT_EQ(db.GetStudy(study).statusId, before.front().id) << replace;
    }
}
