/*
 * Checks two pieces of plain data handling with no peer or storage folder: splitting a list into
 * chunks, and merging query rows. A table of item and chunk counts runs through one helper, which
 * puts both splitting functions through the same numbers and returns the sizes for comparison. The
 * merge tests build rows by hand, merge them in place and inspect what remains and in which order.
 */
#include "dicom/network/Chunks.h"
#include "dicom/network/QueryEntry.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// Splits `items` numbered strings and as many blank entries over `n`, and expects the same sizes
// from both. `items` must not be negative, as it also sizes a vector.
std::vector<int> ChunkSizes(int items, int n)
{
    QStringList files;
    for (int i = 0; i < items; ++i)
        files << QString::number(i);
    std::vector<int> sizes;
    QStringList joined;
    for (const QStringList& chunk : SplitFilesIntoChunks(files, n)) {
        sizes.push_back(static_cast<int>(chunk.size()));
        joined += chunk;
    }
    // A count of 0 gives no chunks even for 5 files, so `joined` stays empty and the order can't
    // be compared.
    EXPECT_TRUE(sizes.empty() || joined == files) << "chunks keep the input order";

    std::vector<RetriveEntry> entries(static_cast<std::size_t>(items));
    std::vector<int> entrySizes;
    for (const auto& chunk : SplitIntoChunks(entries, n))
        entrySizes.push_back(static_cast<int>(chunk.size()));
    EXPECT_EQ(entrySizes, sizes);
    return sizes;
}

// Rows made here differ only in the arguments passed, so a test controls exactly which field keeps
// two rows apart.
QueryEntry StudyRow(const QString& uid, const QString& name, const QUuid& server, const QString& description = {})
{
    return QueryEntry(uid, name, QStringLiteral("ID1"), QString(), description, QStringLiteral("20240101"),
                      QStringLiteral("101010"), QStringLiteral("CT"), QStringLiteral("3"), QStringLiteral("1"), server,
                      QString(), QString(), QString(), QString(), QString(), QueryEntry::LevelStudy);
}

} // namespace

TEST(Chunks, EarlierChunksAreTheSmallerOnes)
{
    const struct {
        int items, n;
        std::vector<int> sizes;
    } cases[] = {
        {10, 3, {3, 3, 4}}, {7, 4, {1, 2, 2, 2}}, {2, 5, {1, 1}},     {0, 3, {}},
        {5, 0, {}},         {4, 1, {4}},          {3, -1, {1, 1, 1}}, // a negative count reads as a large one
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChunkSizes(c.items, c.n), c.sizes) << c.items << " over " << c.n;
}

TEST(QueryEntry, MergeCollapsesRowsDifferingOnlyInThePatientNameAndKeepsNodesApart)
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    std::vector<QueryEntry> rows{
        StudyRow(QStringLiteral("1.2.3"), QStringLiteral("Doe John"), a),
        StudyRow(QStringLiteral("1.2.1"), QStringLiteral("Roe"), a),
        StudyRow(QStringLiteral("1.2.3"), QStringLiteral("DOE^JOHN"), a), // same row, other spelling
        StudyRow(QStringLiteral("1.2.3"), QStringLiteral("Doe John"), b), // same study, other node
        StudyRow(QStringLiteral("1.2.3"), QStringLiteral("Doe John"), a, QStringLiteral("Head")),
    };
    MergeQueryEntries(rows);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].studyInstanceUid, QStringLiteral("1.2.1"));
    // Strictly less, so two equal neighbours left unmerged would fail here as well.
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_TRUE(rows[i - 1] < rows[i]) << "ascending at " << i;
    // The first of two equal rows stays.
    const auto kept = std::find_if(rows.begin(), rows.end(), [&](const QueryEntry& r) {
        // Node and empty description are both needed: the row of node `b` and the "Head" row share
        // this study UID.
        return r.serverId == a && r.studyInstanceUid == QStringLiteral("1.2.3") && r.description.isEmpty();
    });
    ASSERT_NE(kept, rows.end());
    EXPECT_EQ(kept->patientName, QStringLiteral("Doe John"));
}

TEST(QueryEntry, FieldsThatJoinIntoTheSameTextStayTwoRows)
{
    const QUuid node = QUuid::createUuid();
    // Joined without a separator, "1.2" and "3" read "1.23", just like "1.23" and an empty field
    // below.
    QueryEntry first(QStringLiteral("1.2"), QStringLiteral("3"), QString(), QString(), QString(), QString(), QString(),
                     QString(), QString(), QString(), node, QueryEntry::LevelSeries);
    QueryEntry second(QStringLiteral("1.23"), QString(), QString(), QString(), QString(), QString(), QString(),
                      QString(), QString(), QString(), node, QueryEntry::LevelSeries);
    std::vector<QueryEntry> rows{first, second};
    MergeQueryEntries(rows);
    EXPECT_EQ(rows.size(), 2u);
}
