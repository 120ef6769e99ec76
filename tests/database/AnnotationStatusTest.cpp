/*
 * Saves annotations and status types in a fresh database and checks what comes back. Annotation
 * tests store records under an image path, load them again and count rows, including for empty
 * lists, missing paths and unreadable columns. Status tests build on the eight default types of a
 * new database and follow one type from its creation to a study and back. Defaults are filled in
 * while a database is opened, so one test opens the same file several times, and the last test
 * uses an object that was given no path.
 */
#include "tests/database/DatabaseTestSupport.h"

namespace {

// The negative box value, the quotes and the separators are there to be damaged by a careless
// round trip; the fractions are exact in binary, so storing them loses nothing.
CQVDatabase::AnnotationRecord Annotation(uint32_t frame, int type, const char* name)
{
    CQVDatabase::AnnotationRecord a;
    a.frameNumber = frame;
    a.type = type;
    a.box[0] = 1.25f;
    a.box[3] = -7.5f;
    a.color = 0x00FF8040;
    a.thickness = 2.5f;
    a.opacity = 128;
    a.name = QString::fromUtf8(name);
    a.comment = QStringLiteral("it's \"quoted\"");
    a.infoBoxPoint[1] = 3.0f;
    a.infoBoxPointSet = true;
    a.data = QStringLiteral("1,2|3,4");
    return a;
}

} // namespace

TEST(Annotations, SavedRowsComeBackByFrameAndASaveReplacesThePath)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    const QString path = QStringLiteral("/images/a.dcm");
    // Saved as frames 3, 0, 3, the records come back as 0, 3, 3, and the two of frame 3 keep their
    // saved order, b before c.
    db.SaveAnnotationRecords(path, QStringLiteral("1.2"),
                             {Annotation(3, 1, "b"), Annotation(0, 2, "a"), Annotation(3, 4, "c")});
    auto loaded = db.LoadAnnotationRecords(path);
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0].frameNumber, 0u);
    EXPECT_EQ(loaded[1].name, QStringLiteral("b"));
    EXPECT_EQ(loaded[2].type, 4);
    const auto& a = loaded[1];
    EXPECT_EQ(a.color, 0x00FF8040u);
    EXPECT_FLOAT_EQ(a.box[0], 1.25f);
    EXPECT_FLOAT_EQ(a.box[3], -7.5f);
    EXPECT_FLOAT_EQ(a.thickness, 2.5f);
    EXPECT_EQ(a.opacity, 128);
    EXPECT_EQ(a.comment, QStringLiteral("it's \"quoted\""));
    EXPECT_TRUE(a.infoBoxPointSet);
    EXPECT_FLOAT_EQ(a.infoBoxPoint[1], 3.0f);
    EXPECT_EQ(a.data, QStringLiteral("1,2|3,4"));
    EXPECT_EQ(Scalar(db.GetConnection(), QStringLiteral("SELECT sop_instance_uid FROM annotations LIMIT 1")),
              QStringLiteral("1.2"));

    db.SaveAnnotationRecords(path, QString(), {Annotation(1, 5, "only")});
    loaded = db.LoadAnnotationRecords(path);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].name, QStringLiteral("only"));
    // Saving an empty list removes the rows of the path.
    db.SaveAnnotationRecords(path, QString(), {});
    EXPECT_TRUE(db.LoadAnnotationRecords(path).empty());

    // The entry without a path is skipped, so the table ends with 1 + 2 = 3 rows; counting the
    // whole table would show a row stored under an empty path.
    db.SaveAnnotationRecordsBatch({{QStringLiteral("/images/b.dcm"), QString(), {Annotation(0, 1, "x")}},
                                   {QString(), QString(), {Annotation(0, 1, "no path")}},
                                   {path, QString(), {Annotation(2, 1, "y"), Annotation(2, 3, "z")}}});
    EXPECT_EQ(db.LoadAnnotationRecords(QStringLiteral("/images/b.dcm")).size(), 1u);
    EXPECT_EQ(db.LoadAnnotationRecords(path).size(), 2u);
    EXPECT_EQ(Count(db, "annotations"), 3);
    db.DeleteAllAnnotations();
    EXPECT_EQ(Count(db, "annotations"), 0);
}

TEST(Annotations, ARowWithAColumnThatIsNotANumberIsSkippedWhole)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    const QString path = QStringLiteral("/images/c.dcm");
    db.SaveAnnotationRecords(path, QString(), {Annotation(0, 1, "good")});
    // SQLite can keep text in a numeric column, so the row is added with plain SQL to get a box
    // value that no record could hold.
    db.GetConnection()->Query(QStringLiteral("INSERT INTO annotations(file_path, type, box_xmin) VALUES (?, 1, 'abc')"),
                              {}, path);
    const auto loaded = db.LoadAnnotationRecords(path);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].name, QStringLiteral("good"));
}

TEST(Statuses, AddChangeDeleteAndAssign)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    ASSERT_EQ(db.AddStudy(MakeStudy(o.folder, QStringLiteral("s.1"), {"CT"}, 1), false), ISQLiteDB::kOk);

    const int64_t id = db.AddStatusType(QStringLiteral("Billed"), 0x123456, 8);
    // The eight defaults come first, so the new row gets id 9.
    EXPECT_EQ(id, 9);
    EXPECT_TRUE(db.UpdateStatusType(static_cast<int>(id), QStringLiteral("Paid"), 0x654321, 0));
    auto types = db.GetStatusTypes();
    ASSERT_EQ(types.size(), 9u);
    // Same sort order as "Unread": the lower id comes first.
    EXPECT_EQ(types[0].name, QStringLiteral("Unread"));
    EXPECT_EQ(types[1].name, QStringLiteral("Paid"));
    EXPECT_EQ(types[1].color, 0x654321u);

    EXPECT_TRUE(db.UpdateStudyStatus({1}, static_cast<int>(id)));
    EXPECT_EQ(db.GetStudy(1).statusId, id);
    EXPECT_TRUE(db.DeleteStatusType(static_cast<int>(id)));
    // Deleting a type also resets the studies that used it to 0, so none points to a missing row.
    EXPECT_EQ(db.GetStudy(1).statusId, 0);
    EXPECT_EQ(db.GetStatusTypes().size(), 8u);
}

TEST(Statuses, DefaultsReturnOnlyWhenTheTableIsEmptyAtOpening)
{
    OpenDatabase o;
    for (const auto& s : o.db->GetStatusTypes()) {
        // Sort orders 0 to 2 stay, which leaves three types, and reopening must not add the
        // deleted ones again.
        if (s.sortOrder > 2) {
            ASSERT_TRUE(o.db->DeleteStatusType(s.id));
        }
    }
    CQVDatabase again(o.db->GetPath());
    ASSERT_TRUE(again.InitDatabase());
    EXPECT_EQ(again.GetStatusTypes().size(), 3u);
    for (const auto& s : again.GetStatusTypes())
        ASSERT_TRUE(again.DeleteStatusType(s.id));
    // Now the table is empty, so opening the file once more brings back all eight.
    CQVDatabase third(o.db->GetPath());
    ASSERT_TRUE(third.InitDatabase());
    const auto seeded = third.GetStatusTypes();
    ASSERT_EQ(seeded.size(), 8u);
    EXPECT_EQ(seeded[0].name, QStringLiteral("Unread"));
}

TEST(Statuses, WithoutADatabaseNothingHappens)
{
    // Braces are needed here: with parentheses the line would declare a function. InitDatabase is
    // not called, and each call has to report failure or return nothing.
    CQVDatabase closed{QString()};
    EXPECT_EQ(closed.AddStatusType(QStringLiteral("x"), 0, 0), -1);
    EXPECT_FALSE(closed.UpdateStatusType(1, QStringLiteral("x"), 0, 0));
    EXPECT_FALSE(closed.DeleteStatusType(1));
    EXPECT_TRUE(closed.GetStatusTypes().empty());
    EXPECT_TRUE(closed.LoadAnnotationRecords(QStringLiteral("/a")).empty());
}
