// The download dialog's identifier datasets: which keys are sent with which
// values for the date filters, modalities, filter pages and wildcard modes.
#include "dicom/network/QueryKeys.h"

#include "foundation/DicomDateTime.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>

#include <QDateTime>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The title, host and port are placeholders that no test here reads back; the wildcard mode is
// what decides how the page text is framed.
DicomServer Node(std::int32_t wildCards)
{
    return DicomServer(QStringLiteral("AE"), QStringLiteral("h"), QStringLiteral("d"), 104, DicomServer::ProtocolCMove,
                       true, true, 1, wildCards);
}

// Tells a key that was not sent ("<absent>") from one sent without a value (empty text). The tests
// need the difference because an empty key still asks the peer to return the attribute. Several
// values come back joined by a backslash.
QString Value(DcmDataset& keys, const DcmTagKey& tag)
{
    OFString value;
    if (keys.findAndGetOFStringArray(tag, value).bad())
        return QStringLiteral("<absent>");
    return QString::fromUtf8(value.c_str());
}

// The tags come back in dataset order, which is ascending, so the result can be compared with a
// plain list.
std::vector<DcmTagKey> ValuedTags(DcmDataset& keys)
{
    std::vector<DcmTagKey> tags;
    for (unsigned long i = 0; i < keys.card(); ++i) {
        DcmElement* element = keys.getElement(i);
        if (element && element->getLength() > 0)
            tags.push_back(element->getTag());
    }
    return tags;
}

// Read as UTC this is 2024-06-10 06:13:20. Expected dates are derived from it, so they do not
// depend on the day the tests run.
constexpr std::int64_t kNow = 1718000000; // a fixed moment

} // namespace

TEST(QueryKeys, DefaultsGiveSeventeenKeysWithOnlyTheLevelValued)
{
    std::unique_ptr<DcmDataset> keys = BuildStudyQuery(StudyQueryFilters(), Node(3), kNow);
    EXPECT_EQ(keys->card(), 17u);
    EXPECT_EQ(ValuedTags(*keys), std::vector<DcmTagKey>{DCM_QueryRetrieveLevel});
    EXPECT_EQ(Value(*keys, DCM_QueryRetrieveLevel), QStringLiteral("STUDY"));
    EXPECT_EQ(Value(*keys, DCM_SpecificCharacterSet), QStringLiteral("<absent>"));
}

TEST(QueryKeys, ModalitiesText)
{
    // All twenty bits set and no bit set both give empty text, so neither restricts the query.
    // Bits 1 and 11 alone give CT and MR, joined by the backslash that separates DICOM values.
    EXPECT_EQ(ModalitiesText(0xFFFFF), QString());
    EXPECT_EQ(ModalitiesText((1u << 1) | (1u << 11)), QStringLiteral("CT\\MR"));
    EXPECT_EQ(ModalitiesText(0), QString());
    StudyQueryFilters filters;
    filters.modalities = ModalitiesText((1u << 1) | (1u << 11));
    std::unique_ptr<DcmDataset> keys = BuildStudyQuery(filters, Node(3), kNow);
    EXPECT_EQ(Value(*keys, DCM_ModalitiesInStudy), QStringLiteral("CT\\MR"));
}

TEST(QueryKeys, WildCardModesOnAPatientName)
{
    // Mode 7 lies outside the four wildcard modes: the name key is still sent, but empty, so the
    // typed text does not restrict the answer.
    const std::pair<int, const char*> cases[] = {{0, "smith"}, {1, "*smith"}, {2, "smith*"}, {3, "*smith*"}, {7, ""}};
    for (const auto& [mode, expected] : cases) {
        StudyQueryFilters filters;
        filters.activePage = FilterPatientName;
        filters.pageText = QStringLiteral("smith");
        std::unique_ptr<DcmDataset> keys = BuildStudyQuery(filters, Node(mode), kNow);
        EXPECT_EQ(Value(*keys, DCM_PatientName), QString::fromLatin1(expected)) << mode;
    }
}

TEST(QueryKeys, DateFilters)
{
    const QString today = TimeToDicomDate(kNow, true);
    struct Case {
        int filter;
        QString date;
        QString time;
    };
    // The offsets are seconds: 172740 is two days less a minute and 2678400 is 31 days. With kNow
    // read as UTC, filter 6 gives 20240608-20240610 and filter 8 gives 20240510-20240610. Filter 1
    // is the one case here that also sends a time range.
    const Case cases[] = {
        {0, QString(), QString()},
        {1, today, QStringLiteral("000000-115959")},
        {3, today, QString()},
        {4, TimeToDicomDate(kNow - 86400, true), QString()},
        {6, TimeToDicomDate(kNow - 172740, true) + QStringLiteral("-") + today, QString()},
        {8, TimeToDicomDate(kNow - 2678400, true) + QStringLiteral("-") + today, QString()},
        // Hour filters: an open date range only; the time is checked on the answers.
        {17, TimeToDicomDate(kNow - 86400, true) + QStringLiteral("-"), QString()},
        {10, TimeToDicomDate(kNow - 1800, true) + QStringLiteral("-"), QString()},
    };
    for (const Case& c : cases) {
        StudyQueryFilters filters;
        filters.dateFilter = c.filter;
        std::unique_ptr<DcmDataset> keys = BuildStudyQuery(filters, Node(3), kNow);
        const QString date = Value(*keys, DCM_StudyDate);
        const QString time = Value(*keys, DCM_StudyTime);
        EXPECT_EQ(date, c.date) << c.filter;
        EXPECT_EQ(time, c.time) << c.filter;
    }
    // Filter 19 takes its span from the two date fields; while the second is missing, the date key
    // goes out empty instead of as an open range.
    StudyQueryFilters range;
    range.dateFilter = 19;
    range.fromDate = QDate(2024, 1, 5);
    EXPECT_EQ(Value(*BuildStudyQuery(range, Node(3), kNow), DCM_StudyDate), QString()) << "no second date";
    range.toDate = QDate(2024, 2, 1);
    EXPECT_EQ(Value(*BuildStudyQuery(range, Node(3), kNow), DCM_StudyDate), QStringLiteral("20240105-20240201"));
}

TEST(QueryKeys, HourFilterKeepsStudiesAfterMidnight)
{
    // "Last 24 hours" at 00:30: a study of today at 00:10 is inside the span and stays.
    const QDateTime halfPastMidnight(QDate(2024, 3, 10), QTime(0, 30, 0));
    const std::int64_t now = halfPastMidnight.toSecsSinceEpoch();
    // 24 hours before 2024-03-10 00:30 is 2024-03-09 00:30. Comparing times without their dates
    // would drop 00:10 of the following day.
    const auto start = DateFilterStart(17, now);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->first, QStringLiteral("20240309"));
    EXPECT_EQ(start->second, QStringLiteral("003000"));
    auto row = [](const char* date, const char* time) {
        QueryEntry e;
        e.date = QString::fromLatin1(date);
        e.time = QString::fromLatin1(time);
        return e;
    };
    // Two rows have to go: 00:29:59, one second before the start, and the one of 8 March. The row
    // of 9 March without a time stays, as its date alone does not put it before the start.
    std::vector<QueryEntry> rows = {row("20240310", "001000"), row("20240309", "002959"), row("20240309", "003000"),
                                    row("20240309", ""), row("20240308", "235959")};
    DropRowsBefore(rows, *start);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].time, QStringLiteral("001000"));
    EXPECT_EQ(rows[1].time, QStringLiteral("003000"));
    EXPECT_TRUE(rows[2].time.isEmpty());
    // Filter 6 is not an hour filter: its date range in the query settles it, so there is no start
    // to check the answers against.
    EXPECT_FALSE(DateFilterStart(6, now));
}

TEST(QueryKeys, CustomTagGroups)
{
    struct Case {
        const char* group;
        const char* element;
        const char* value;
        int mode;
        const char* expected; // under (group, element); nullptr: not put
    };
    // Groups 0003 and FFFF and an empty element add no key. "10" is read as hexadecimal 0010, and
    // an empty value in mode 3 still gets both wildcards, hence "**".
    const Case cases[] = {
        {"0009", "0010", "abc", 0, "abc"}, {"0003", "0010", "abc", 0, nullptr}, {"FFFF", "0010", "abc", 0, nullptr},
        {"0010", "10", "x", 0, "x"},       {"0010", "0010", "", 3, "**"},       {"0010", "", "x", 0, nullptr},
    };
    for (const Case& c : cases) {
        StudyQueryFilters filters;
        filters.activePage = FilterCustomTag;
        filters.customGroup = QString::fromLatin1(c.group);
        filters.customElement = QString::fromLatin1(c.element);
        filters.pageText = QString::fromLatin1(c.value);
        std::unique_ptr<DcmDataset> keys = BuildStudyQuery(filters, Node(c.mode), kNow);
        const quint16 group = quint16(QString::fromLatin1(c.group).toUInt(nullptr, 16));
        const quint16 element = quint16(QString::fromLatin1(c.element).toUInt(nullptr, 16));
        if (c.expected) {
            EXPECT_EQ(Value(*keys, DcmTagKey(group, element)), QString::fromLatin1(c.expected)) << c.group;
        } else {
            // Seventeen is the size of the default query, so this shows that no key was added
            // under any tag.
            EXPECT_EQ(keys->card(), 17u) << c.group << " " << c.element;
        }
    }
}

TEST(QueryKeys, NonAsciiValuesAreDeclaredUtf8)
{
    StudyQueryFilters filters;
    filters.activePage = FilterPatientName;
    filters.pageText = QStringLiteral("Äneas");
    std::unique_ptr<DcmDataset> keys = BuildStudyQuery(filters, Node(2), kNow);
    EXPECT_EQ(Value(*keys, DCM_PatientName), QStringLiteral("Äneas*"));
    EXPECT_EQ(Value(*keys, DCM_SpecificCharacterSet), QStringLiteral("ISO_IR 192"));
}

TEST(QueryKeys, SeriesKeysCarryThePatientIdOnlyWhenTheStudyIsAmbiguous)
{
    QueryEntry study;
    study.studyInstanceUid = QStringLiteral("1.2.3");
    study.patientId = QStringLiteral("P1");
    std::unique_ptr<DcmDataset> plain = BuildSeriesQueryKeys(study, false);
    EXPECT_EQ(plain->card(), 11u);
    EXPECT_EQ(Value(*plain, DCM_QueryRetrieveLevel), QStringLiteral("SERIES"));
    EXPECT_EQ(Value(*plain, DCM_StudyInstanceUID), QStringLiteral("1.2.3"));
    // The Patient ID key is present but empty here, so it is asked for without narrowing the
    // match; passing true sends P1.
    EXPECT_EQ(Value(*plain, DCM_PatientID), QString());
    EXPECT_EQ(Value(*BuildSeriesQueryKeys(study, true), DCM_PatientID), QStringLiteral("P1"));
}
