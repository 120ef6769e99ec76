/*
 * Runs real ZIP archives through the import and checks what comes out: objects, password prompts,
 * messages and the files left on disk. Archives are written by libzip or by command-line tools,
 * then go either through CQVImportFactory, which returns a container or null, or straight into
 * CZipExtractor when a test needs its file lists, limits or error text. The fixture scripts the
 * password answers and records the messages, so a test sets the answers before an import and reads
 * the counters after it. Two tests stand outside the fixture because they depend on process-wide
 * state: the installed user prompts and the program's shutdown.
 */
#include "ImportTestSupport.h"

#include "foundation/FileUtils.h"
#include "foundation/UITasks.h"
#include "foundation/UserPrompts.h"
#include "foundation/Worker.h"
#include "import/QVImportFactory.h"
#include "import/ZipExtractor.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "tests/support/ChildTest.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Gives each file its own instance number, so files built for one archive differ in content and
// not just in name.
CtFileFields Instance(int number)
{
    CtFileFields fields;
    fields.instanceNumber = number;
    return fields;
}

// The two callbacks write the members below under m_mutex, while the tests read and reset them
// without it. That holds only while no import is running, so touch them before Import is called or
// after it has returned.
class ZipImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // File names are appended to this path without a separator, so it has to end in one.
        m_folder = NewTestFolder(QStringLiteral("zip"));
        m_factory.SetMessageSink([this](const QString& text) {
            std::lock_guard lock(m_mutex);
            m_messages << text;
        });
        m_factory.SetPasswordPrompt([this](const QString&) -> std::optional<QString> {
            std::lock_guard lock(m_mutex);
            // Counted before the answer is looked up, so a cancelled prompt counts too: one
            // scripted answer followed by Cancel gives 2.
            ++m_prompts;
            if (m_answers.isEmpty())
                return std::nullopt;
            return m_answers.takeFirst();
        });
    }

    // The cast gives null both when the factory returns nothing and when it returns something
    // other than a CDicomContainer; the tests read null as "nothing was imported".
    std::shared_ptr<CDicomContainer> Import(const QString& path, bool singleFileOnPool = false,
                                            OpenKind kind = OpenKind::Default)
    {
        return std::dynamic_pointer_cast<CDicomContainer>(m_factory.AddToDicomContainer(
            path, true, nullptr, true, &m_worker, nullptr, false, singleFileOnPool, kind));
    }

    QString m_folder;
    CWorker m_worker;
    CQVImportFactory m_factory;
    std::mutex m_mutex;
    QStringList m_messages;
    QStringList m_answers; // typed passwords, in order; none left means Cancel
    int m_prompts = 0;
};

TEST_F(ZipImportTest, EqualNamesInDifferentFoldersAreBothImported)
{
    const QString archive = m_folder + QStringLiteral("study.zip");
    // The first entry is a bare folder. It must not show up as a file, so two paths are expected
    // from three entries.
    ASSERT_TRUE(WriteZip(archive, {{"study/", {}},
                                   {"study/series1/img1.dcm", CtFileBytes(Instance(1))},
                                   {"study/series2/img1.dcm", CtFileBytes(Instance(2))}}));
    auto container = Import(archive);
    ASSERT_NE(container, nullptr);
    const QStringList paths = ObjectPaths(*container);
    ASSERT_EQ(paths.size(), 2);
    EXPECT_TRUE(paths[0].endsWith(QStringLiteral("/study/series1/img1.dcm")));
    EXPECT_TRUE(paths[1].endsWith(QStringLiteral("/study/series2/img1.dcm")));
    // Extracted into a folder only this user can enter.
    const QString extracted = QFileInfo(paths[0]).absolutePath() + QStringLiteral("/../..");
    // The path ends in study/series1/img1.dcm, so its folder is two levels below the extraction
    // folder and the "/../.." leads back to that root. cleanPath resolves the dots before stat is
    // called.
    EXPECT_TRUE(paths[0].startsWith(GetTempFolder()));
    struct stat info {
    };
    ASSERT_EQ(::stat(QFile::encodeName(QDir::cleanPath(extracted)).constData(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions:
    // everything for the owner, nothing for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(m_prompts, 0);
}

TEST_F(ZipImportTest, EncryptedArchiveAsksOnceAndCancelImportsNothing)
{
    // Made by the zip tool: standard encrypted entries.
    const QString content = m_folder + QStringLiteral("content/");
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(WriteCtFile(content + QStringLiteral("s/%1.dcm").arg(i), Instance(i)));
    const QString archive = m_folder + QStringLiteral("locked.zip");
    ASSERT_TRUE(ZipWithTool(archive, content, "s3cret"));
    m_answers = {QStringLiteral("s3cret")};
    auto container = Import(archive);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->GetObjectCount(), 3u);
    EXPECT_EQ(m_prompts, 1);

    // A wrong password is asked again and the right one then serves every entry.
    m_prompts = 0;
    m_answers = {QStringLiteral("wrong"), QStringLiteral("s3cret")};
    container = Import(archive);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->GetObjectCount(), 3u);
    EXPECT_EQ(m_prompts, 2);

    // Cancel imports nothing at all.
    m_prompts = 0;
    // Messages pile up over the imports of one test, so the list is emptied before its exact
    // content is compared.
    m_messages.clear();
    m_answers = {QStringLiteral("wrong")};
    EXPECT_EQ(Import(archive), nullptr);
    EXPECT_TRUE(m_factory.WasCancelled());
    // The first prompt takes "wrong", the second finds the list empty and returns no value, which
    // is the Cancel.
    EXPECT_EQ(m_prompts, 2);
    // The whole list is compared, so this also shows that neither the wrong password nor the
    // Cancel adds a message of its own.
    EXPECT_EQ(m_messages, QStringList{QStringLiteral("No DICOM images found in %1").arg(archive)});
}

// What the usual tools make: ZIP64 records, AES encryption (asked for, a
// wrong password asked again), bzip2 entries, alone and together. LZMA is
// read when the installed libzip has it, else refused with a message.
TEST_F(ZipImportTest, ArchivesOfEveryKindTheToolsMakeImport)
{
    const QString content = m_folder + QStringLiteral("content/");
    std::vector<ZipEntry> entries;
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(WriteCtFile(content + QStringLiteral("s/%1.dcm").arg(i), Instance(i)));
        // The same three files are kept in memory for libzip and on disk for the tools, so all
        // writers pack equal content and one expected count of 3 fits every imported case.
        entries.emplace_back("s/" + std::to_string(i) + ".dcm", CtFileBytes(Instance(i)), "S3cret");
    }
    auto sevenZip = [&](const QString& archive, const QStringList& options) {
        return RunArchiver(QStringLiteral("7z"),
                           QStringList{QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-bd"), archive,
                                       QStringLiteral(".")} +
                               options,
                           content);
    };
    // Returns a writer to be called later from the table. The two flags are captured by value
    // because they are parameters that end when this outer call returns; entries is captured by
    // reference and outlives the loop.
    auto withLibzip = [&](bool aes, bool bzip2) {
        return [&, aes, bzip2](const QString& archive) {
            // Changes are made on a copy, since both libzip cases start from the same entries and
            // clearing the passwords in place would spoil the other case.
            std::vector<ZipEntry> copy = entries;
            for (ZipEntry& e : copy) {
                e.aes = aes;
                e.bzip2 = bzip2;
                // The shared entries carry a password from the start. Without AES it has to go, or
                // the bzip2 case would no longer be the unencrypted archive its table row claims.
                if (!aes)
                    e.password.clear();
            }
            return WriteZip(archive, copy);
        };
    };
    const QString aes = QStringLiteral("-mem=AES256");
    const QString bzip2 = QStringLiteral("-mm=BZip2");
    const QString password = QStringLiteral("-pS3cret");
    // The second argument 0 asks about decompression, which is what the import needs; a library
    // could read a method it cannot write. The answer becomes the expected result of the LZMA row.
    const bool lzma = zip_compression_method_supported(ZIP_CM_LZMA, 0) != 0;
    const struct {
        const char* name;
        std::function<bool(const QString&)> write;
        bool encrypted;
        bool imported;
    } cases[] = {
        {"ZIP64 records by zip", [&](const QString& a) { return ZipWithTool(a, content, {}, {QStringLiteral("-fz")}); },
         false, true},
        {"AES-256 by 7z",
         [&](const QString& a) {
             return sevenZip(a, {password, aes});
         },
         true, true},
        {"bzip2 by 7z", [&](const QString& a) { return sevenZip(a, {bzip2}); }, false, true},
        {"AES-256 and bzip2 by 7z",
         [&](const QString& a) {
             return sevenZip(a, {password, aes, bzip2});
         },
         true, true},
        {"AES-256 by libzip", withLibzip(true, false), true, true},
        {"bzip2 by libzip", withLibzip(false, true), false, true},
        {"LZMA by 7z", [&](const QString& a) { return sevenZip(a, {QStringLiteral("-mm=LZMA")}); }, false, lzma},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString archive = m_folder + QStringLiteral("kind%1.zip").arg(++n);
        ASSERT_TRUE(c.write(archive));
        m_prompts = 0;
        m_messages.clear();
        // Both answers are set for unencrypted archives as well: a prompt there would raise
        // m_prompts above the expected 0. For encrypted ones the wrong password comes first, hence
        // 2.
        m_answers = {QStringLiteral("wrong"), QStringLiteral("S3cret")};
        auto container = Import(archive);
        ASSERT_EQ(container != nullptr, c.imported) << m_messages.join(QLatin1Char('|')).toStdString();
        if (c.imported) {
            EXPECT_EQ(container->GetObjectCount(), 3u);
            EXPECT_EQ(m_prompts, c.encrypted ? 2 : 0);
        } else {
            // First the reason why the archive could not be read, then the closing message that no
            // images were found.
            ASSERT_EQ(m_messages.size(), 2);
            EXPECT_TRUE(m_messages[0].contains(QStringLiteral("cannot be read"))) << m_messages[0].toStdString();
        }
    }
}

// More entries than the 16-bit count of a plain archive holds: the zip tool
// writes ZIP64 end records, and every entry comes out.
TEST_F(ZipImportTest, ArchiveWithMoreEntriesThanZip32CountsExtracts)
{
    const QString content = m_folder + QStringLiteral("many/");
    ASSERT_TRUE(QDir().mkpath(content));
    // A 16-bit count ends at 65535, so this is 65 entries too many for it.
    constexpr int count = 65600;
    for (int i = 0; i < count; ++i) {
        QFile file(content + QStringLiteral("%1").arg(i));
        // Opening for writing is enough to create the file, and the destructor closes it. The
        // files stay empty because only their number matters here.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString archive = m_folder + QStringLiteral("many.zip");
    ASSERT_TRUE(ZipWithTool(archive, content));
    CZipExtractor extractor(archive);
    ASSERT_TRUE(extractor.ExtractZipArchive());
    EXPECT_EQ(extractor.files.size(), count);
}

TEST_F(ZipImportTest, HostileEntryNamesWriteNothingOutsideTheFolder)
{
    const QString archive = m_folder + QStringLiteral("hostile.zip");
    const QByteArray bytes = CtFileBytes(Instance(1));
    // The first six names try to leave the folder or are not plain names: "a/../../y.dcm", for
    // example, goes down one level and up two, ending one above the root. Only the last entry may
    // be written.
    ASSERT_TRUE(WriteZip(archive, {{"../x.dcm", bytes},
                                   {"a/../../y.dcm", bytes},
                                   {"/abs.dcm", bytes},
                                   {"..\\w.dcm", bytes},
                                   {"C:\\z.dcm", bytes},
                                   {std::string("ctl\x01.dcm"), bytes},
                                   {"safe/ok.dcm", bytes}}));
    CZipExtractor extractor(archive);
    // Refused names do not make the extraction fail. It succeeds with the remaining entry and
    // lists the others in skippedEntries.
    ASSERT_TRUE(extractor.ExtractZipArchive());
    ASSERT_EQ(extractor.files.size(), 1);
    EXPECT_EQ(extractor.files.front(), extractor.extractFolder + QStringLiteral("safe/ok.dcm"));
    EXPECT_EQ(extractor.skippedEntries.size(), 6);
    // Compares the disk with the extractor's own list, so a file written without being reported
    // would show up here.
    EXPECT_EQ(FilesBelow(extractor.extractFolder), extractor.files);
    // Nothing beside the extraction folder or the archive.
    EXPECT_EQ(QDir(QFileInfo(QDir::cleanPath(extractor.extractFolder)).absolutePath())
                  .entryList({QStringLiteral("*.dcm")}, QDir::Files),
              QStringList{});
    EXPECT_EQ(FilesBelow(m_folder), QStringList{archive});

    // The import files the safe entry and tells about the others.
    auto container = Import(archive);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->GetObjectCount(), 1u);
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_TRUE(m_messages.front().startsWith(QStringLiteral("6 entries of %1").arg(archive)));
}

TEST_F(ZipImportTest, DamagedEntryFailsWithoutAskingAndLeavesNoPart)
{
    const QString archive = m_folder + QStringLiteral("damaged.zip");
    QByteArray payload = CtFileBytes(Instance(1));
    // The last flag stores the data uncompressed, so a changed byte in the archive is a changed
    // byte of the payload and shows up as a checksum error, not as a broken compressed stream.
    ASSERT_TRUE(WriteZip(archive, {{"good.dcm", payload, {}, false, true}, {"bad.dcm", payload, {}, false, true}}));
    // Flip a byte inside the second (stored) entry's data: its CRC no longer matches.
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // The first match is the name in the entry's local header, directly ahead of its data; the
    // central directory repeats the name only at the end of the archive.
    const qsizetype second = bytes.indexOf("bad.dcm");
    ASSERT_GT(second, 0);
    // Skips the 7 characters of "bad.dcm" and goes 400 bytes further, past any extra field and
    // into the data. The payload must be long enough for that, or the change would hit another
    // record. XOR with a nonzero value always alters the byte.
    bytes[second + 7 + 400] = char(bytes[second + 7 + 400] ^ 0x5A);
    file.seek(0);
    file.write(bytes);
    file.close();

    CZipExtractor extractor(archive);
    EXPECT_FALSE(extractor.ExtractZipArchive());
    // A checksum error must not be mistaken for a wrong password, which would ask the user about
    // an archive that has none.
    EXPECT_EQ(extractor.passwordPrompts, 0);
    EXPECT_FALSE(extractor.errorText.isEmpty());
    EXPECT_FALSE(QFile::exists(extractor.extractFolder + QStringLiteral("bad.dcm")));

    // The intact good.dcm is not imported either: one damaged entry fails the whole archive.
    EXPECT_EQ(Import(archive), nullptr);
    EXPECT_EQ(m_prompts, 0);
    ASSERT_EQ(m_messages.size(), 2); // the failed entry, then no images
    EXPECT_TRUE(m_messages[0].contains(QStringLiteral("bad.dcm")));
}

// Caps on entries and bytes, and the free space the disk keeps: the
// extraction stops with a message naming the archive, and nothing of the
// archive stays on disk. Free space is asked before each entry (with the size
// it declares) and again while a large entry is written.
TEST_F(ZipImportTest, LimitsStopOversizedArchivesAndLeaveNothingBehind)
{
    const QString archive = m_folder + QStringLiteral("big.zip");
    const QByteArray zeros(256 * 1024, '\0'); // compresses to almost nothing
    // Three entries of 256 KiB make 768 KiB. The caps below are chosen around that: 600 KiB in
    // total admits two entries (512 KiB) but not the third.
    ASSERT_TRUE(WriteZip(archive, {{"a.bin", zeros}, {"b.bin", zeros}, {"c.bin", zeros}}));
    const QString large = m_folder + QStringLiteral("large.zip");
    ASSERT_TRUE(WriteZip(large, {{"zeros.bin", QByteArray(20 << 20, '\0')}}));
    // The free-space cases leave the limits at their defaults, so this has to agree with the
    // extractor's default minFreeBytes.
    constexpr std::int64_t margin = std::int64_t(1) << 30;
    // Imitates a disk that fills up by subtracting what now lies in the extraction folder. With
    // margin + 600 KiB, two entries leave 88 KiB above the margin, too little for a third of 256
    // KiB; with 800 KiB, all three fit and 32 KiB remain.
    auto lessWhatWasWritten = [](std::int64_t free) {
        return [free](const QString& extractFolder) {
            std::int64_t written = 0;
            for (const QString& path : FilesBelow(extractFolder))
                written += QFileInfo(path).size();
            return free - written;
        };
    };
    // The first answer lets the entry start, and later ones report a full disk. The counter is
    // shared because the function object is copied from the table into the extractor, and each
    // copy has to continue the same count.
    auto freeUntilFirstAnswer = [] {
        auto calls = std::make_shared<int>(0);
        return [calls](const QString&) { return ++*calls == 1 ? std::int64_t(1) << 40 : std::int64_t(0); };
    };
    const struct {
        const char* name;
        QString archive;
        // Filled by position: number of entries, bytes per entry, bytes in total. Members left
        // out, such as minFreeBytes, keep their defaults.
        CZipExtractor::Limits limits;
        CZipExtractor::FreeSpaceQuery freeSpace;
        bool ok;
        QString says; // the message, when the case is about it
    } cases[] = {
        {"no cap reached", archive, {}, {}, true, {}},
        {"entries", archive, {2, std::int64_t(1) << 30, std::int64_t(1) << 30}, {}, false, {}},
        {"one entry",
         archive,
         {100, 100 * 1024, std::int64_t(1) << 30},
         {},
         false,
         QStringLiteral("\"a.bin\" in %1 is too large to extract").arg(archive)},
        // Each entry is under the entry cap: the archive as a whole is named.
        {"the whole archive",
         archive,
         {100, std::int64_t(1) << 30, 600 * 1024},
         {},
         false,
         QStringLiteral("%1 is too large to extract: its entries together exceed the total size allowed").arg(archive)},
        {"room for two entries", archive, {}, lessWhatWasWritten(margin + 600 * 1024), false, {}},
        {"room for all three", archive, {}, lessWhatWasWritten(margin + 800 * 1024), true, {}},
        {"disk filling while writing", large, {}, freeUntilFirstAnswer(), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CZipExtractor extractor(c.archive);
        extractor.limits = c.limits;
        extractor.freeSpace = c.freeSpace;
        EXPECT_EQ(extractor.ExtractZipArchive(), c.ok);
        if (c.ok) {
            EXPECT_EQ(extractor.files.size(), 3);
        } else {
            EXPECT_TRUE(extractor.errorText.contains(c.archive)) << extractor.errorText.toStdString();
            if (!c.says.isEmpty()) {
                EXPECT_EQ(extractor.errorText, c.says);
            }
            // After a failure the list is empty as well, so no caller is handed paths of files
            // that were already deleted.
            EXPECT_TRUE(extractor.files.isEmpty());
            EXPECT_FALSE(QFileInfo::exists(extractor.extractFolder));
        }
    }

    // Through the import: the message names the archive, then no images.
    CZipExtractor::Limits noRoom;
    // More than any disk has free, yet only half the maximum, which leaves headroom if an entry's
    // size is added to it.
    noRoom.minFreeBytes = std::numeric_limits<std::int64_t>::max() / 2;
    m_factory.SetArchiveLimits(noRoom);
    // Only this process's extraction folders: tests running beside this one
    // share the temporary folder.
    const auto ownFolders = [] {
        // The process id is padded with zeros to four digits: process 87 looks for "0087-crl-*".
        const QString pattern = QStringLiteral("%1-crl-*").arg(unsigned(::getpid()), 4, 10, QLatin1Char('0'));
        return QDir(GetTempFolder()).entryList({pattern}, QDir::Dirs | QDir::NoDotAndDotDot);
    };
    // Earlier tests in this process may have left folders, so the check compares before and after
    // instead of expecting none.
    const QStringList before = ownFolders();
    EXPECT_EQ(Import(large), nullptr);
    ASSERT_EQ(m_messages.size(), 2);
    EXPECT_TRUE(m_messages[0].startsWith(QStringLiteral("Extracting %1 would leave less than").arg(large)));
    EXPECT_EQ(m_messages[1], QStringLiteral("No DICOM images found in %1").arg(large));
    EXPECT_EQ(ownFolders(), before);
}

TEST_F(ZipImportTest, EntryNamesAreReadWholeAndDecodedByTheirFlag)
{
    // 245 bytes in all, with a last component of 204, which stays below the usual 255-byte limit
    // for a file name.
    const std::string longName = std::string(40, 'd') + "/" + std::string(200, 'n') + ".dcm";
    // The flag says whether the raw bytes are UTF-8; otherwise they are read as code page 437,
    // where 0x81 is "ü". That literal is split after "\x81" because a hex escape takes in all hex
    // digits that follow, and "b" and "e" are such digits.
    const struct {
        std::string raw;
        bool utf8;
        QString expected;
    } cases[] = {
        {"caf\xC3\xA9.dcm", true, QStringLiteral("caf\u00E9.dcm")},
        {"\x81"
         "ber.dcm",
         false, QStringLiteral("\u00FCber.dcm")}, // code page 437
        {"plain.dcm", false, QStringLiteral("plain.dcm")},
        {longName, false, QString::fromStdString(longName)},
    };
    std::vector<ZipEntry> entries;
    for (const auto& c : cases)
        entries.emplace_back(c.raw, "x", std::string(), c.utf8);
    const QString archive = m_folder + QStringLiteral("names.zip");
    ASSERT_TRUE(WriteZip(archive, entries));
    CZipExtractor extractor(archive);
    ASSERT_TRUE(extractor.ExtractZipArchive());
    ASSERT_EQ(extractor.files.size(), qsizetype(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(extractor.files[qsizetype(i)], extractor.extractFolder + cases[i].expected);
}

TEST_F(ZipImportTest, ArchiveKindTravelsWithTheRequest)
{
    // The same archive under several names and roads.
    const QByteArray entry = CtFileBytes(Instance(1));
    for (const QString& name :
         {QStringLiteral("a.zip"), QStringLiteral("b.dmz"), QStringLiteral("c.ZIP"), QStringLiteral("scan.dcm")})
        ASSERT_TRUE(WriteZip(m_folder + name, {{"img.dcm", entry}}));
    // By default the suffix decides, and case matters: "c.ZIP" is not taken for an archive.
    // OpenKind::ZipArchive overrides the name, so even "scan.dcm" is opened as one.
    const struct {
        QString name;
        bool onPool;
        OpenKind kind;
        bool imported;
    } cases[] = {
        {QStringLiteral("a.zip"), false, OpenKind::Default, true},
        {QStringLiteral("b.dmz"), false, OpenKind::Default, true},
        {QStringLiteral("a.zip"), true, OpenKind::Default, true}, // a lone archive handed over as a file
        {QStringLiteral("c.ZIP"), false, OpenKind::Default, false},
        {QStringLiteral("c.ZIP"), false, OpenKind::ZipArchive, true},
        {QStringLiteral("scan.dcm"), false, OpenKind::ZipArchive, true},
        {QStringLiteral("scan.dcm"), true, OpenKind::Default, false},
    };
    for (const auto& c : cases) {
        auto container = Import(m_folder + c.name, c.onPool, c.kind);
        EXPECT_EQ(container != nullptr && container->GetObjectCount() == 1, c.imported)
            << c.name.toStdString() << " onPool=" << c.onPool << " kind=" << int(c.kind);
    }

    // In a list only archive names count, unless the command was one for archives.
    for (const OpenKind kind : {OpenKind::Default, OpenKind::ZipArchive}) {
        // Two archives are listed. By default only "a.zip" counts, giving one object; with
        // ZipArchive "c.ZIP" is opened too, giving two.
        auto container = std::dynamic_pointer_cast<CDicomContainer>(m_factory.AddToDicomContainer(
            QStringList{m_folder + QStringLiteral("a.zip"), m_folder + QStringLiteral("c.ZIP")}, true, nullptr, true,
            &m_worker, nullptr, false, true, kind));
        ASSERT_NE(container, nullptr);
        EXPECT_EQ(ObjectPaths(*container).size(), kind == OpenKind::ZipArchive ? 2 : 1) << int(kind);
    }
}

TEST_F(ZipImportTest, ArchiveInsideAScannedFolderIsNotExtracted)
{
    const QString sub = m_folder + QStringLiteral("scan/");
    ASSERT_TRUE(WriteZip(sub + QStringLiteral("inner.zip"), {{"img.dcm", CtFileBytes(Instance(1))}}));
    ASSERT_TRUE(WriteCtFile(sub + QStringLiteral("plain.dcm"), Instance(2)));
    auto container = Import(sub);
    ASSERT_NE(container, nullptr);
    // The scan passes over inner.zip and still imports the ordinary file beside it.
    EXPECT_EQ(ObjectPaths(*container), QStringList{sub + QStringLiteral("plain.dcm")});

    // Given as a path of a list, it is.
    auto listed = std::dynamic_pointer_cast<CDicomContainer>(
        m_factory.AddToDicomContainer(QStringList{sub + QStringLiteral("inner.zip"), sub + QStringLiteral("plain.dcm")},
                                      true, nullptr, true, &m_worker, nullptr, false, false));
    ASSERT_NE(listed, nullptr);
    // One object from inside the archive and one from the plain file.
    EXPECT_EQ(listed->GetObjectCount(), 2u);
}
} // namespace

namespace {
// Stands in for the window layer's prompts and records what the import asks.
class RecordingPrompts final : public IUserPrompts
{
public:
    // Serves only as an address to compare with: ActiveWindow hands it out, and the test looks for
    // the same pointer among the recorded owners.
    QObject window;
    // The method is const but has to return a non-const pointer, hence the cast.
    QObject* ActiveWindow() const override { return const_cast<QObject*>(&window); }
    void ShowInformation(const QString&, const QString& message, const QString&, QObject*) override
    {
        notices << message;
    }
    std::optional<QString> AskPassword(QObject* owner) override
    {
        owners.push_back(owner);
        // An unset password stands for Cancel, as in the fixture's callback.
        return password;
    }
    void SetBusyCursor(bool) override {}

    QStringList notices;
    std::vector<QObject*> owners;
    std::optional<QString> password;
};

TEST(ImportUserPrompts, WithoutPromptsOfItsOwnTheImportAsksTheInstalledOnes)
{
    const QString folder = NewTestFolder(QStringLiteral("prompts"));
    const QString content = folder + QStringLiteral("content/");
    ASSERT_TRUE(WriteCtFile(content + QStringLiteral("s/1.dcm"), Instance(1)));
    const QString archive = folder + QStringLiteral("locked.zip");
    ASSERT_TRUE(ZipWithTool(archive, content, "s3cret"));

    // Declared before the guard, so on leaving the test the guard uninstalls the prompts while
    // they still exist; factory and worker, declared later, are destroyed before either.
    RecordingPrompts prompts;
    SetUserPrompts(&prompts);
    // Never left pointing at this test's prompts, even when an assertion ends it early.
    const auto uninstall = qScopeGuard([] { SetUserPrompts(nullptr); });
    CWorker worker;
    CQVImportFactory factory;
    auto import = [&](const QString& path) {
        return std::dynamic_pointer_cast<CDicomContainer>(
            factory.AddToDicomContainer(path, true, nullptr, true, &worker, nullptr, false, false));
    };
    prompts.password = QStringLiteral("s3cret");
    auto container = import(archive);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->GetObjectCount(), 1u);
    // The dialog's owner is the window that was active when the import began.
    EXPECT_EQ(prompts.owners, std::vector<QObject*>{&prompts.window});

    prompts.password.reset(); // Cancel
    EXPECT_EQ(import(archive), nullptr);
    // The list spans both imports, so the successful first one left no notice.
    EXPECT_EQ(prompts.notices, QStringList{QStringLiteral("No DICOM images found in %1").arg(archive)});
}
} // namespace

namespace {
// The program's end is run in a process of its own: after it, no later test
// of this process could ask the user anything.
TEST(ZipExtraction, ExtractedFilesGoWhenTheProgramEnds)
{
    // Without the variable this is the parent, which starts the same test again in a child with it
    // set and judges the result. The child skips this block and does the real work below.
    if (qgetenv("QV_ZIP_END_CHILD").isEmpty()) {
        const auto [code, out] = RunTestInChild(QStringLiteral("ZipExtraction.ExtractedFilesGoWhenTheProgramEnds"),
                                                {{QStringLiteral("QV_ZIP_END_CHILD"), QStringLiteral("1")}});
        EXPECT_EQ(code, 0) << out.toStdString();
        // The exit code alone would not do: a test filter that matches nothing also ends with 0.
        EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
        return;
    }
    const QString folder = NewTestFolder(QStringLiteral("atexit"));
    const QString archive = folder + QStringLiteral("a.zip");
    // "empty/" becomes a folder and not a file, so two files are expected from three entries.
    ASSERT_TRUE(WriteZip(archive, {{"x/one.dcm", "1"}, {"two.dcm", "2"}, {"empty/", {}}}));
    CZipExtractor extractor(archive);
    ASSERT_TRUE(extractor.ExtractZipArchive());
    ASSERT_EQ(extractor.files.size(), 2);
    // A file the extractor does not know about: deleting just the listed files would leave it, and
    // its folder, behind.
    ASSERT_TRUE(WriteBytes(extractor.extractFolder + QStringLiteral("x/later.tmp"), "3"));
    // The extractor is still in scope here, so the clean-up seen below comes from the shutdown and
    // not from its destructor.
    ShutdownUIServices();
    for (const QString& path : extractor.files)
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    // The folders go too, with whatever was put into them meanwhile.
    EXPECT_FALSE(QFileInfo::exists(extractor.extractFolder));
    // The clean-up covers what was extracted; the user's own archive has to stay.
    EXPECT_TRUE(QFile::exists(archive));
}
} // namespace
