/*
 * Checks the program's folders for the test process. The config, settings, templates, data and
 * documents paths are compared as exact strings under the test home folder, while the temporary
 * and program folders are examined on disk.
 */
#include "platform/AppFolders.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

TEST(AppFolders, FollowTheXdgFoldersOfTheProcess)
{
    const QString home = TestHomeFolder();
    ASSERT_FALSE(home.isEmpty());
    EXPECT_EQ(AppFolders::ConfigFolder(), home + QStringLiteral("/.config/Quorvantis"));
    EXPECT_EQ(AppFolders::SettingsFolder(), home + QStringLiteral("/.config/Quorvantis/settings"));
    EXPECT_EQ(AppFolders::TemplatesFolder(), home + QStringLiteral("/.config/Quorvantis/templates"));
    EXPECT_EQ(AppFolders::DataFolder(), home + QStringLiteral("/.local/share/Quorvantis"));
    EXPECT_EQ(AppFolders::DocumentsFolder(), home + QStringLiteral("/Documents"));
}

TEST(AppFolders, RelativeXdgValuesAreIgnored)
{
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // A relative value would make the folder depend on the working directory, so the answer must
    // fall back to .local/share in the home folder.
    qputenv("XDG_DATA_HOME", "relative/path");
    EXPECT_EQ(AppFolders::DataFolder(), TestHomeFolder() + QStringLiteral("/.local/share/Quorvantis"));
    qputenv("XDG_DATA_HOME", saved);
}

TEST(AppFolders, PrivateTempFolderIsOwnerOnly)
{
    const QString folder = AppFolders::PrivateTempFolder();
    ASSERT_FALSE(folder.isEmpty());
    struct stat st {
    };
    // lstat does not follow links, so a symbolic link to a directory would fail the S_ISDIR check
    // below.
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    // A second call must answer the same folder, not a fresh one.
    EXPECT_EQ(AppFolders::PrivateTempFolder(), folder);
}

TEST(AppFolders, ProgramDataFolderExists)
{
    // The folder of what the program ships (not merely some folder): the licence the first start shows is in it.
    const QString folder = AppFolders::ProgramDataFolder();
    EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/licenses/EULA.txt")).isFile()) << folder.toStdString();
}
