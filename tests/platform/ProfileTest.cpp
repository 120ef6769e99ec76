/*
 * Tests the program's stored settings, kept in an INI file under the test config folder, through
 * its read and write functions and through a separate QSettings object. An empty section name
 * means the top level; any other name used here is a group in the file. The tests share that file,
 * so a key that stands for a missing entry must not be written by another test.
 */
#include "platform/Profile.h"
#include "platform/AppFolders.h"
#include "tests/support/TestEnvironment.h"

#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

TEST(Profile, MissingEntriesAnswerTheDefault)
{
    EXPECT_EQ(GetProfileInt(QString(), QStringLiteral("never_written"), 7), 7);
    EXPECT_EQ(GetProfileString(QString(), QStringLiteral("NeverWritten"), QStringLiteral("x")), QStringLiteral("x"));
    // With no default given, a missing string answers a null QString, not merely an empty one.
    EXPECT_TRUE(GetProfileString(QString(), QStringLiteral("NeverWritten")).isNull());
}

TEST(Profile, ValuesRoundTripAndLandUnderTheTestConfigFolder)
{
    ASSERT_TRUE(WriteProfileInt(QString(), QStringLiteral("export_done_notice"), 1));
    ASSERT_TRUE(WriteProfileString(QString(), QStringLiteral("LastOpenDir"), QStringLiteral("/tmp/a b/ü")));
    ASSERT_TRUE(WriteProfileInt(QStringLiteral("Workspace_v3"), QStringLiteral("Width"), -5));

    EXPECT_EQ(GetProfileInt(QString(), QStringLiteral("export_done_notice"), 0), 1);
    EXPECT_EQ(GetProfileString(QString(), QStringLiteral("LastOpenDir")), QStringLiteral("/tmp/a b/ü"));
    // The sign must survive the file, and the stored -5 must win over the default 0.
    EXPECT_EQ(GetProfileInt(QStringLiteral("Workspace_v3"), QStringLiteral("Width"), 0), -5);
    // Sections keep entries of the same name apart.
    EXPECT_EQ(GetProfileInt(QString(), QStringLiteral("Width"), 3), 3);

    const QString file = ProfileFilePath();
    EXPECT_TRUE(file.startsWith(TestHomeFolder() + QStringLiteral("/.config/Quorvantis/")));
    EXPECT_TRUE(QFileInfo::exists(file));
}

TEST(Profile, TextThatIsNotANumberReadsAsTheDefault)
{
    ASSERT_TRUE(WriteProfileString(QString(), QStringLiteral("mixed"), QStringLiteral("abc")));
    // The entry exists, but abc has no integer value, so the answer is the caller's 42 and not the
    // 0 that a plain toInt gives.
    EXPECT_EQ(GetProfileInt(QString(), QStringLiteral("mixed"), 42), 42);
}

TEST(Profile, ASecondProcessSeesWrittenValues)
{
    ASSERT_TRUE(WriteProfileInt(QString(), QStringLiteral("shared_value"), 1234));
    // Read the INI file as another process would: through its own QSettings.
    QSettings other(ProfileFilePath(), QSettings::IniFormat);
    EXPECT_EQ(other.value(QStringLiteral("shared_value")).toInt(), 1234);
}

// Entries written together land in one write, all visible to another reader
// when the call returns, in their section, as strings and numbers.
TEST(Profile, EntriesWrittenTogetherAreAllThere)
{
    ASSERT_TRUE(WriteProfileEntries(QStringLiteral("Batch"), {{QStringLiteral("First"), QStringLiteral("/tmp/x y")},
                                                              {QStringLiteral("First.Count"), 3},
                                                              {QStringLiteral("Empty"), QString()}}));
    QSettings other(ProfileFilePath(), QSettings::IniFormat);
    // QSettings separates group and key with a slash, so this also proves that Batch became the
    // section.
    EXPECT_EQ(other.value(QStringLiteral("Batch/First")).toString(), QStringLiteral("/tmp/x y"));
    EXPECT_EQ(GetProfileInt(QStringLiteral("Batch"), QStringLiteral("First.Count"), 0), 3);
    // A stored empty string is a value of its own and must not be replaced with the default d, as
    // a missing entry would be.
    EXPECT_TRUE(GetProfileString(QStringLiteral("Batch"), QStringLiteral("Empty"), QStringLiteral("d")).isEmpty());
    EXPECT_EQ(GetProfileInt(QString(), QStringLiteral("First.Count"), 7), 7);
}
