/*
 * Exercises XmlDocument from four sides: moving a current position through the tree, judging
 * whether a document is usable, writing text that comes back unchanged, and saving without harm to
 * an existing file. The failed save needs a process of its own, so FailedSaveLeavesTheOldFile
 * starts FailedSaveChild through RunTestInChild and passes the target path in an environment
 * variable. Files are created below the test home folder.
 */
#include "settings/XmlDocument.h"

#include "tests/support/ChildTest.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

TEST(XmlDocument, SearchEnterLeaveFollowTheCurrentPosition)
{
    XmlDocument doc;
    ASSERT_TRUE(
        doc.LoadFromText(QStringLiteral("<root><a n='1'/><b/><a n='2'><c v='x'/><deep><c v='y'/></deep></a></root>")));
    ASSERT_TRUE(doc.IsUsable());
    EXPECT_FALSE(doc.EnterElement()); // no current element yet
    // A search looks at one level only: finding the root makes it current, and entering it makes
    // its children the next level to search.
    ASSERT_TRUE(doc.FindElement(QStringLiteral("root")));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.FindElement(QStringLiteral("a")));
    EXPECT_EQ(doc.GetAttribute(QStringLiteral("n")), QStringLiteral("1"));
    // The same search again goes on after the current element, so it passes b and reaches the
    // second a.
    ASSERT_TRUE(doc.FindElement(QStringLiteral("a")));
    EXPECT_EQ(doc.GetAttribute(QStringLiteral("n")), QStringLiteral("2"));
    EXPECT_FALSE(doc.FindElement(QStringLiteral("a")));
    EXPECT_EQ(doc.GetAttribute(QStringLiteral("n")), QStringLiteral("2")); // position unchanged
    EXPECT_FALSE(doc.FindElement(QStringLiteral("b")));                    // b lies before the current one
    // Goes back to the start of this level without leaving it.
    doc.RestartSearch();
    EXPECT_TRUE(doc.FindElement(QStringLiteral("b")));
    EXPECT_FALSE(doc.FindElement(QStringLiteral("A"))); // case counts
    // The search starts behind b, so this is the a with n='2', the one that has children.
    ASSERT_TRUE(doc.FindElement(QStringLiteral("a")));
    ASSERT_TRUE(doc.EnterElement());
    int found = 0;
    // A search that fails ends the loop. The second c sits inside deep, one level further down,
    // and must not be counted.
    while (doc.FindElement(QStringLiteral("c")))
        ++found;
    EXPECT_EQ(found, 1); // only direct children
    ASSERT_TRUE(doc.LeaveElement());
    EXPECT_EQ(doc.CurrentName(), QStringLiteral("a"));
    EXPECT_EQ(doc.GetAttribute(QStringLiteral("missing")), QString());
}

TEST(XmlDocument, UsableNeedsExactlyOneRoot)
{
    const struct {
        const char* text;
        bool usable;
    } cases[] = {{"<a/>", true}, {"<a/><b/>", false}, {"", false}, {"<a>", false}, {"<?xml version='1.0'?><a/>", true}};
    for (const auto& c : cases) {
        XmlDocument doc;
        // The result is ignored because some of the texts are malformed; IsUsable has to answer
        // correctly after a failed load too.
        doc.LoadFromText(QString::fromLatin1(c.text));
        EXPECT_EQ(doc.IsUsable(), c.usable) << c.text;
    }
}

TEST(XmlDocument, WritesDeclarationEscapesAndDropsCharactersXmlCannotHold)
{
    XmlDocument doc;
    ASSERT_TRUE(doc.InsertDeclaration(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" ?>")));
    ASSERT_TRUE(doc.AppendElement(QStringLiteral("settings")));
    // XML turns a raw line break or tab in an attribute into a space when reading, so these two
    // only survive if written as character references. U+0001 is not allowed in XML 1.0 at all.
    ASSERT_TRUE(doc.SetAttribute(QStringLiteral("t"), QStringLiteral("a<b>&\"c\" \u00e9\u6f22\nline\ttab") + QChar(1)));
    ASSERT_TRUE(doc.SetIntAttribute(QStringLiteral("n"), -5));
    const QString path = TestHomeFolder() + QStringLiteral("/doc.xml");
    ASSERT_TRUE(doc.SaveToFile(path));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Looks at the raw bytes, since a parser would not show whether the declaration is kept as
    // given and comes first.
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\" ?>"));

    XmlDocument back;
    ASSERT_TRUE(back.LoadFromFile(path));
    ASSERT_TRUE(back.IsUsable());
    ASSERT_TRUE(back.FindElement(QStringLiteral("settings")));
    // Everything is back except the U+0001 at the end.
    EXPECT_EQ(back.GetAttribute(QStringLiteral("t")), QStringLiteral("a<b>&\"c\" \u00e9\u6f22\nline\ttab"));
    EXPECT_EQ(back.GetAttribute(QStringLiteral("n")), QStringLiteral("-5"));
}

// Run as a child process with a small file size limit, which binds the
// superuser as well: the save of a document larger than it fails.
TEST(XmlDocument, FailedSaveChild)
{
    // Set only by the parent test, so an ordinary run of the suite skips this one.
    const QByteArray path = qgetenv("QV_XML_CHILD_FILE");
    if (path.isEmpty())
        GTEST_SKIP() << "only runs as a child of FailedSaveLeavesTheOldFile";
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit fails with an error and does not kill the
    // process. The limit stays for the life of the process, which is why a child takes it on.
    const rlimit limit{4096, 4096};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    XmlDocument doc;
    ASSERT_TRUE(doc.AppendElement(QStringLiteral("new")));
    // 65536 characters against a limit of 4096 bytes, so the write breaks off part-way.
    ASSERT_TRUE(doc.SetAttribute(QStringLiteral("big"), QString(64 * 1024, QLatin1Char('x'))));
    EXPECT_FALSE(doc.SaveToFile(QString::fromLocal8Bit(path)));
}

TEST(XmlDocument, FailedSaveLeavesTheOldFile)
{
    // The child inherits the variable; this guard keeps it from starting children of its own if
    // the filter ever matches this test.
    if (!qgetenv("QV_XML_CHILD_FILE").isEmpty())
        GTEST_SKIP();
    XmlDocument doc;
    doc.AppendElement(QStringLiteral("new"));
    // Saving does not create missing folders.
    EXPECT_FALSE(doc.SaveToFile(TestHomeFolder() + QStringLiteral("/no/such/folder/x.xml")));

    const QString folder = TestHomeFolder() + QStringLiteral("/keep");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/keep.xml");
    const auto writeOld = [&] {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<old/>");
    };
    const auto expectOld = [&](const char* how) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << how;
        EXPECT_EQ(f.readAll(), QByteArray("<old/>")) << how;
        // The listing includes hidden files, so a temporary file left behind by the failed save
        // also fails the check.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("keep.xml")})
            << how;
    };

    // The write itself fails part-way (a file size limit, as a full disk).
    writeOld();
    const auto [code, out] =
        RunTestInChild(QStringLiteral("XmlDocument.FailedSaveChild"), {{QStringLiteral("QV_XML_CHILD_FILE"), path}});
    EXPECT_EQ(code, 0) << out.toStdString();
    // An exit code of 0 is not enough: a child whose test was skipped, or whose filter matched
    // nothing, ends with 0 as well.
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
    expectOld("file size limit");

    // The folder cannot be written (permissions do not bind the superuser).
    if (::geteuid() != 0) {
        // The file itself stays writable, so this save can only fail because it needs to create a
        // new file in the folder and does not overwrite the old one in place.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        EXPECT_FALSE(doc.SaveToFile(path));
        // Write permission returns first, so that the folder can be cleaned up whatever the check
        // says.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        expectOld("read-only folder");
    }
}

TEST(XmlDocument, ReadsOtherEncodings)
{
    const QString path = TestHomeFolder() + QStringLiteral("/utf16.xml");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QString text = QStringLiteral("<a v=\"\u00e9t\u00e9\"/>");
        // The byte order mark for little-endian UTF-16; utf16() gives host order, so the two agree
        // on a little-endian machine.
        f.write("\xFF\xFE");
        f.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    }
    XmlDocument doc;
    ASSERT_TRUE(doc.LoadFromFile(path));
    ASSERT_TRUE(doc.FindElement(QStringLiteral("a")));
    EXPECT_EQ(doc.GetAttribute(QStringLiteral("v")), QStringLiteral("\u00e9t\u00e9"));
}
