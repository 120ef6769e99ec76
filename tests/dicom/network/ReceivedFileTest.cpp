#include "StoreTestSender.h"

#include "dicom/network/ReceivedFile.h"
#include "dicom/network/dstorscp.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrda.h>
#include <gtest/gtest.h>

namespace {

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

bool WriteText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(ReceivedFiles, OnlyUidsOfDigitsAndDotsMayNameAFile)
{
    const struct {
        std::string uid;
        bool valid;
    } cases[] = {
        {"1.2.3", true},
        {"1.2.840.10008.5.1.4.1.1.2", true},
        {"0", true},
        {std::string(64, '1'), true},
        {std::string(65, '1'), false},
        {"", false},
        {"1..2", false},
        {"1.2.", false},
        {".1.2", false},
        {"../../evil", false},
        {"x/../../../evil", false},
        {"/evil", false},
        {"1.2.3 ", false},
        {std::string("1.2\0.3", 6), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidUid(c.uid), c.valid) << '"' << c.uid << '"';

    EXPECT_EQ(PathDirectlyIn(QStringLiteral("/s"), QStringLiteral("CT.1.dcm")), QStringLiteral("/s/CT.1.dcm"));
    EXPECT_EQ(PathDirectlyIn(QStringLiteral("/s/"), QStringLiteral("CT.1.dcm")), QStringLiteral("/s/CT.1.dcm"));
    for (const QString& bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"),
                               QStringLiteral("../x"), QStringLiteral("a") + QChar(0)})
        EXPECT_TRUE(PathDirectlyIn(QStringLiteral("/s"), bad).isEmpty()) << bad.toStdString();
    EXPECT_TRUE(PathDirectlyIn(QString(), QStringLiteral("CT.1.dcm")).isEmpty());
}

TEST(ReceivedFiles, AnIncomingFileIsHiddenUntilCommittedAndGoneOtherwise)
{
    QTemporaryDir dir;
    const QString final = dir.filePath(QStringLiteral("CT.1.2.dcm"));
    ASSERT_TRUE(WriteText(final, "old"));

    {
        CIncomingFile first(final);
        CIncomingFile second(final);
        ASSERT_TRUE(first.IsOpen() && second.IsOpen());
        // Two transfers of one instance never share a file; neither touches the final name.
        EXPECT_NE(first.TempPath(), second.TempPath());
        EXPECT_TRUE(QFileInfo(first.TempPath()).fileName().startsWith(QLatin1Char('.')));
        EXPECT_TRUE(first.TempPath().endsWith(QLatin1String(".part")));
        EXPECT_EQ(QFileInfo(first.TempPath()).absolutePath(), QFileInfo(final).absolutePath());
        EXPECT_EQ(QFileInfo(first.TempPath()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
        ASSERT_TRUE(WriteText(first.TempPath(), "first"));
        ASSERT_TRUE(WriteText(second.TempPath(), "second"));
        EXPECT_EQ(ReadAll(final), "old");
        EXPECT_TRUE(second.Commit());
        EXPECT_EQ(ReadAll(final), "second");
        // `first` breaks off: its bytes go with it.
    }
    EXPECT_EQ(Entries(dir.path()), QStringList{QStringLiteral("CT.1.2.dcm")});
    EXPECT_EQ(ReadAll(final), "second");

    CIncomingFile missingFolder(dir.filePath(QStringLiteral("no-such-folder/CT.1.dcm")));
    EXPECT_FALSE(missingFolder.IsOpen());
    EXPECT_FALSE(missingFolder.Error().isEmpty());
    EXPECT_FALSE(missingFolder.Commit());
}

namespace {

struct NamingCase {
    const char* what;
    DcmThreadStorageSCP::E_DirectoryGenerationMode directories;
    const char* sopClass;
    const char* sopInstance;
    bool withDataset;
    const char* seriesDate; // null: none in the dataset
    const char* name;       // expected path below the output folder, or the failure's text
    bool fails;
};

} // namespace

TEST(StorageNaming, NamesFollowTheModalityAndTheUid)
{
    OFString today;
    ASSERT_TRUE(DcmDate::getCurrentDate(today).good());
    const std::string undefFolder = std::string("undef/") + today.c_str() + "/";
    const NamingCase cases[] = {
        {"CT", DcmThreadStorageSCP::DGM_NoSubdirectory, UID_CTImageStorage, "1.2.3", false, nullptr, "CT.1.2.3.dcm",
         false},
        {"MR", DcmThreadStorageSCP::DGM_NoSubdirectory, UID_MRImageStorage, "1.2.3", false, nullptr, "MR.1.2.3.dcm",
         false},
        {"class the toolkit does not map", DcmThreadStorageSCP::DGM_NoSubdirectory, "1.2.3.4.5.6", "1.2.3", false,
         nullptr, "UNKNOWN.1.2.3.dcm", false},
        {"UIDs from the dataset", DcmThreadStorageSCP::DGM_NoSubdirectory, "", "", true, nullptr,
         "CT.1.2.826.0.1.7.dcm", false},
        {"no SOP Class UID", DcmThreadStorageSCP::DGM_NoSubdirectory, "", "1.2.3", false, nullptr,
         "Invalid SOP Class UID", true},
        {"no SOP Instance UID", DcmThreadStorageSCP::DGM_NoSubdirectory, UID_CTImageStorage, "", false, nullptr,
         "Invalid SOP Instance UID", true},
        {"path in the UID", DcmThreadStorageSCP::DGM_NoSubdirectory, UID_CTImageStorage, "x/../../../evil", false,
         nullptr, "Invalid SOP Instance UID", true},
        {"series date", DcmThreadStorageSCP::DGM_SeriesDate, UID_CTImageStorage, "1.2.3", true, "20240315",
         "data/2024/03/15/CT.1.2.3.dcm", false},
        {"old-style series date", DcmThreadStorageSCP::DGM_SeriesDate, UID_CTImageStorage, "1.2.3", true, "2024.03.15",
         "data/2024/03/15/CT.1.2.3.dcm", false},
        {"no series date", DcmThreadStorageSCP::DGM_SeriesDate, UID_CTImageStorage, "1.2.3", true, nullptr, nullptr,
         false},
        {"malformed series date", DcmThreadStorageSCP::DGM_SeriesDate, UID_CTImageStorage, "1.2.3", true, "../../x",
         nullptr, false},
        {"series date without a dataset", DcmThreadStorageSCP::DGM_SeriesDate, UID_CTImageStorage, "1.2.3", false,
         nullptr, "Could not generate directory name", true},
    };
    for (const NamingCase& c : cases) {
        SCOPED_TRACE(c.what);
        DcmThreadStorageSCP scp;
        scp.setOutputDirectory("/out");
        scp.setFilenameExtension(".dcm");
        scp.setDirectoryGenerationMode(c.directories);
        DcmDataset dataset = MakeCtDataset("1.2.826.0.1.5", "1.2.826.0.1.6", "1.2.826.0.1.7");
        dataset.findAndDeleteElement(DCM_SeriesDate);
        if (c.seriesDate)
            dataset.putAndInsertString(DCM_SeriesDate, c.seriesDate);
        OFString filename, directory, sopClass = c.sopClass, sopInstance = c.sopInstance;
        const OFCondition cond =
            scp.generateDirAndFilename(filename, directory, sopClass, sopInstance, c.withDataset ? &dataset : nullptr);
        if (c.fails) {
            EXPECT_TRUE(cond.bad());
            EXPECT_STREQ(cond.text(), c.name);
            continue;
        }
        ASSERT_TRUE(cond.good()) << cond.text();
        const std::string expected = c.name ? std::string(c.name) : undefFolder + "CT.1.2.3.dcm";
        EXPECT_EQ(std::string(filename.c_str()), "/out/" + expected);
        EXPECT_EQ(std::string(directory.c_str()) + "/", "/out/" + expected.substr(0, expected.rfind('/') + 1));
    }
}
