/*
 * Drives archive import from end to end, and the extractor on its own where the details of
 * unpacking matter. The fixture connects a factory to recorded messages and a scripted list of
 * passwords, so a test sets the answers, imports, and then checks the tree, the prompts and the
 * messages. Tests that use the extractor directly look at its file list, skipped entries, limits
 * and error text. The last two tests leave the fixture aside, because they concern services
 * installed for the whole program: the user prompts and the cleanup at shutdown.
 */
#include "ImportTestSupport.h"

#include "foundation/FileUtils.h"
#include "foundation/UITasks.h"
#include "foundation/UserPrompts.h"
#include "foundation/Worker.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/import/QVImportFactory.h"
#include "model/import/ZipExtractor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <sys/stat.h>

namespace {
// Only the number varies. The other fields keep their defaults, so all instances share the same
// default study and series UIDs.
CtFileFields Instance(int number)
{
    CtFileFields fields;
    fields.instanceNumber = number;
    return fields;
}

class ZipImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = NewTestFolder(QStringLiteral("zip"));
        // The sink takes the lock so that it may be called from a thread other than the test's
        // own.
        factory.SetMessageSink([this](const QString& text) {
            std::lock_guard lock(mutex);
            messages << text;
        });
        factory.SetPasswordPrompt([this](const QString&) -> std::optional<QString> {
            std::lock_guard lock(mutex);
            // Counted before the answer is chosen, so a cancelled prompt counts as well. One wrong
            // answer followed by Cancel makes 2.
            ++prompts;
            if (answers.isEmpty())
                return std::nullopt;
            return answers.takeFirst();
        });
    }

    std::shared_ptr<CDicomContainer> Import(const QString& path, bool singleFileOnPool = false,
                                            OpenKind kind = OpenKind::Default)
    {
        // The cast gives null both when nothing was imported and when the result is not a
        // container.
        return std::dynamic_pointer_cast<CDicomContainer>(
            factory.AddToDicomContainer(path, true, nullptr, true, &worker, nullptr, false, singleFileOnPool, kind));
    }

    QString folder;
    CWorker worker;
    CQVImportFactory factory;
    // Both callbacks hold this while they touch messages, answers and prompts.
    std::mutex mutex;
    QStringList messages;
    QStringList answers; // typed passwords, in order; none left means Cancel
    int prompts = 0;
};

TEST_F(ZipImportTest, EqualNamesInDifferentFoldersAreBothImported)
{
    const QString archive = folder + QStringLiteral("study.zip");
    // Both files are called img1.dcm and differ only in their folder. If extraction dropped the
    // folders, one would overwrite the other and only a single path would remain.
    ASSERT_TRUE(WriteZip(archive, {{"study/", {}},
                                   {"study/series1/img1.dcm", CtFileBytes(Instance(1))},
                                   {"study/series2/img1.dcm", CtFileBytes(Instance(2))}}));
    auto container = Import(archive);
    ASSERT_NE(container, nullptr);
    const QStringList paths = ObjectPaths(*container);
    ASSERT_EQ(paths.size(), 2);
    // ObjectPaths sorts its result, so series1 is sure to come first.
    EXPECT_TRUE(paths[0].endsWith(QStringLiteral("/study/series1/img1.dcm")));
    EXPECT_TRUE(paths[1].endsWith(QStringLiteral("/study/series2/img1.dcm")));
    // Extracted into a folder only this user can enter.
    const QString extracted = QFileInfo(paths[0]).absolutePath() + QStringLiteral("/../..");
    EXPECT_TRUE(paths[0].startsWith(GetTempFolder()));
    struct stat info {
    };
    // The file lies two folders below the extraction root, in study/series1, so two steps up lead
    // to that root. cleanPath resolves the dots before stat sees them.
    ASSERT_EQ(::stat(QFile::encodeName(QDir::cleanPath(extracted)).constData(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: everything for the owner,
    // nothing for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(prompts, 0);
}

TEST_F(ZipImportTest, EncryptedArchiveAsksOnceAndCancelImportsNothing)
{
    // Made by the zip tool: standard encrypted entries.
    const QString content = folder + QStringLiteral("content/");
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(WriteCtFile(content + QStringLiteral("s/%1.dcm").arg(i), Instance(i)));
    const QString archive = folder + QStringLiteral("locked.zip");
    ASSERT_TRUE(ZipWithTool(archive, content, "s3cret"));
    // A single answer has to open all three entries. If the password were not remembered, the
    // second entry would find the list empty and cancel the import.
    answers = {QStringLiteral("s3cret")};
    auto container = Import(archive);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->GetObjectCount(), 3u);
    EXPECT_EQ(prompts, 1);

    // A wrong password is asked again and the right one then serves every entry.
    prompts = 0;
    answers = {QStringLiteral("wrong"), QStringLiteral("s3cret")};
    container = Import(archive);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->GetObjectCount(), 3u);
    EXPECT_EQ(prompts, 2);

    // Cancel imports nothing at all.
    prompts = 0;
    messages.clear();
    // The wrong answer uses up the list, so the second prompt returns Cancel.
    answers = {QStringLiteral("wrong")};
    EXPECT_EQ(Import(archive), nullptr);
    EXPECT_TRUE(factory.WasCancelled());
    EXPECT_EQ(prompts, 2);
    // The earlier successful imports left their messages out of this check through the clear
    // above; cancelling adds only the usual notice that nothing was found.
    EXPECT_EQ(messages, QStringList{QStringLiteral("No DICOM images found in %1").arg(archive)});
}

TEST_F(ZipImportTest, HostileEntryNamesWriteNothingOutsideTheFolder)
{
    const QString archive = folder + QStringLiteral("hostile.zip");
    const QByteArray bytes = CtFileBytes(Instance(1));
    // The names try a direct climb, a climb hidden behind a folder (a/../../ ends one level above
    // the start), an absolute path, a backslash climb, a drive letter and a control character.
    // Only the last entry is acceptable.
    ASSERT_TRUE(WriteZip(archive, {{"../x.dcm", bytes},
                                   {"a/../../y.dcm", bytes},
                                   {"/abs.dcm", bytes},
                                   {"..\\w.dcm", bytes},
                                   {"C:\\z.dcm", bytes},
                                   {std::string("ctl\x01.dcm"), bytes},
                                   {"safe/ok.dcm", bytes}}));
    CZipExtractor extractor(archive);
    // Skipped entries do not make the extraction fail: it reports success with one file and six
    // skipped names.
    ASSERT_TRUE(extractor.ExtractZipArchive());
    ASSERT_EQ(extractor.files.size(), 1);
    EXPECT_EQ(extractor.files.front(), extractor.extractFolder + QStringLiteral("safe/ok.dcm"));
    EXPECT_EQ(extractor.skippedEntries.size(), 6);
    // Comparing with the files on disk catches anything that was written inside the folder but not
    // reported.
    EXPECT_EQ(FilesBelow(extractor.extractFolder), extractor.files);
    // Nothing beside the extraction folder or the archive.
    EXPECT_EQ(QDir(QFileInfo(QDir::cleanPath(extractor.extractFolder)).absolutePath())
                  .entryList({QStringLiteral("*.dcm")}, QDir::Files),
              QStringList{});
    EXPECT_EQ(FilesBelow(folder), QStringList{archive});

    // The import files the safe entry and tells about the others.
    auto container = Import(archive);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->GetObjectCount(), 1u);
    // All six names are gathered into one message, so the user is not told about each entry
    // separately.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.front().startsWith(QStringLiteral("6 entries of %1").arg(archive)));
}

TEST_F(ZipImportTest, DamagedEntryFailsWithoutAskingAndLeavesNoPart)
{
    const QString archive = folder + QStringLiteral("damaged.zip");
    QByteArray payload = CtFileBytes(Instance(1));
    // The last flag stores the entries uncompressed. The changed byte then hits the file content
    // itself, and the failure comes from the checksum and not from a broken deflate stream.
    ASSERT_TRUE(WriteZip(archive, {{"good.dcm", payload, {}, false, true}, {"bad.dcm", payload, {}, false, true}}));
    // Flip a byte inside the second (stored) entry's data: its CRC no longer matches.
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // The first match is the name in the entry's local header, directly before its data. The
    // central directory repeats the name, but only at the end of the archive.
    const qsizetype second = bytes.indexOf("bad.dcm");
    ASSERT_GT(second, 0);
    // Skips the 7 characters of the name and goes 400 bytes into the data. XOR with a value other
    // than zero is certain to change the byte.
    bytes[second + 7 + 400] = char(bytes[second + 7 + 400] ^ 0x5A);
    file.seek(0);
    file.write(bytes);
    file.close();

    CZipExtractor extractor(archive);
    EXPECT_FALSE(extractor.ExtractZipArchive());
    // The entry is not encrypted, so a checksum mismatch must not be mistaken for a wrong
    // password.
    EXPECT_EQ(extractor.passwordPrompts, 0);
    EXPECT_FALSE(extractor.errorText.isEmpty());
    // The data is written before the mismatch can be known, so the incomplete result has to be
    // removed afterwards.
    EXPECT_FALSE(QFile::exists(extractor.extractFolder + QStringLiteral("bad.dcm")));

    // The first entry is intact, yet the import yields nothing: one damaged entry rejects the
    // whole archive.
    EXPECT_EQ(Import(archive), nullptr);
    EXPECT_EQ(prompts, 0);
    ASSERT_EQ(messages.size(), 2); // the failed entry, then no images
    EXPECT_TRUE(messages[0].contains(QStringLiteral("bad.dcm")));
}

TEST_F(ZipImportTest, LimitsStopOversizedArchives)
{
    const QString archive = folder + QStringLiteral("big.zip");
    const QByteArray zeros(256 * 1024, '\0'); // compresses to almost nothing
    // Each entry unpacks to 262144 bytes, 786432 in all, while the archive stays tiny. Limits
    // based on the archive's own size would therefore notice nothing.
    ASSERT_TRUE(WriteZip(archive, {{"a.bin", zeros}, {"b.bin", zeros}, {"c.bin", zeros}}));
    const struct {
        CZipExtractor::Limits limits;
        // Each failing row breaks one limit. Three entries exceed 2, and 262144 bytes exceed
        // 102400 for one entry. For the total of 614400, two entries fit with 524288 and the third
        // goes over. The default limits accept the archive.
        bool ok;
    } cases[] = {
        {{}, true},
        {{2, std::int64_t(1) << 30, std::int64_t(1) << 30}, false}, // entries
        {{100, 100 * 1024, std::int64_t(1) << 30}, false},          // one entry
        {{100, std::int64_t(1) << 30, 600 * 1024}, false},          // the whole archive
    };
    for (const auto& c : cases) {
        CZipExtractor extractor(archive);
        extractor.limits = c.limits;
        EXPECT_EQ(extractor.ExtractZipArchive(), c.ok) << c.limits.maxEntries << " " << c.limits.maxTotalBytes;
        if (!c.ok) {
            EXPECT_FALSE(extractor.errorText.isEmpty());
            // Whatever was written stays within the cap; no file is left half written.
            for (const QString& path : FilesBelow(extractor.extractFolder))
                EXPECT_EQ(QFileInfo(path).size(), zeros.size()) << path.toStdString();
        }
    }
}

TEST_F(ZipImportTest, EntryNamesAreReadWholeAndDecodedByTheirFlag)
{
    const std::string longName = std::string(40, 'd') + "/" + std::string(300, 'n') + ".dcm";
    // The first name is UTF-8 and flagged as such; the second has no flag, so its byte 0x81 is
    // read through the old code page. Its literal is split in two because "b" and "e" are hex
    // digits and would otherwise be taken into the escape.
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
    };
    for (const auto& c : cases)
        EXPECT_EQ(CZipExtractor::DecodeEntryName(QByteArray::fromStdString(c.raw), c.utf8), c.expected);

    const QString archive = folder + QStringLiteral("names.zip");
    // The contents need not be DICOM, since the extractor only unpacks and does not read the
    // files.
    ASSERT_TRUE(WriteZip(archive, {{longName.substr(0, 40) + "/" + std::string(200, 'n') + ".dcm", "x"},
                                   {"caf\xC3\xA9.dcm", "y", {}, true}}));
    CZipExtractor extractor(archive);
    ASSERT_TRUE(extractor.ExtractZipArchive());
    ASSERT_EQ(extractor.files.size(), 2);
    // 200 letters and the 4 characters of ".dcm" make 204, so the name was not cut off by a fixed
    // buffer.
    EXPECT_EQ(GetFileNamePart(extractor.files[0]).size(), 204);
    EXPECT_EQ(extractor.files[1], extractor.extractFolder + QStringLiteral("caf\u00E9.dcm"));
}

TEST_F(ZipImportTest, ArchiveKindTravelsWithTheRequest)
{
    // The same archive under several names and roads.
    const QByteArray entry = CtFileBytes(Instance(1));
    // All four archives have the same content, so differences in the results below come only from
    // the name, the route and the requested kind.
    for (const QString& name :
         {QStringLiteral("a.zip"), QStringLiteral("b.dmz"), QStringLiteral("c.ZIP"), QStringLiteral("scan.dcm")})
        ASSERT_TRUE(WriteZip(folder + name, {{"img.dcm", entry}}));
    // By default only the lower-case endings .zip and .dmz make a file an archive; c.ZIP and
    // scan.dcm are then treated as ordinary files and yield nothing. Asking for an archive
    // overrides the name. The flag for the pool route does not change either rule.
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
        auto container = Import(folder + c.name, c.onPool, c.kind);
        // Both sides are needed: a null container has no count to ask for, and a container with
        // another number of objects is not a success.
        EXPECT_EQ(container != nullptr && container->GetObjectCount() == 1, c.imported)
            << c.name.toStdString() << " onPool=" << c.onPool << " kind=" << int(c.kind);
    }

    // In a list only archive names count, unless the command was one for archives.
    for (const OpenKind kind : {OpenKind::Default, OpenKind::ZipArchive}) {
        auto container = std::dynamic_pointer_cast<CDicomContainer>(
            factory.AddToDicomContainer(QStringList{folder + QStringLiteral("a.zip"), folder + QStringLiteral("c.ZIP")},
                                        true, nullptr, true, &worker, nullptr, false, true, kind));
        ASSERT_NE(container, nullptr);
        // By default a.zip alone is unpacked, which gives 1. With the archive kind c.ZIP is
        // unpacked too, which gives 2.
        EXPECT_EQ(ObjectPaths(*container).size(), kind == OpenKind::ZipArchive ? 2 : 1) << int(kind);
    }
}

TEST_F(ZipImportTest, ArchiveInsideAScannedFolderIsNotExtracted)
{
    const QString sub = folder + QStringLiteral("scan/");
    ASSERT_TRUE(WriteZip(sub + QStringLiteral("inner.zip"), {{"img.dcm", CtFileBytes(Instance(1))}}));
    ASSERT_TRUE(WriteCtFile(sub + QStringLiteral("plain.dcm"), Instance(2)));
    auto container = Import(sub);
    ASSERT_NE(container, nullptr);
    // The archive lies in the scanned folder but adds no object; only the plain file arrives,
    // under its original path.
    EXPECT_EQ(ObjectPaths(*container), QStringList{sub + QStringLiteral("plain.dcm")});

    // Given as a path of a list, it is.
    auto listed = std::dynamic_pointer_cast<CDicomContainer>(
        factory.AddToDicomContainer(QStringList{sub + QStringLiteral("inner.zip"), sub + QStringLiteral("plain.dcm")},
                                    true, nullptr, true, &worker, nullptr, false, false));
    ASSERT_NE(listed, nullptr);
    // One object comes from inside the archive and one from the plain file, so naming the archive
    // explicitly is what makes the difference.
    EXPECT_EQ(listed->GetObjectCount(), 2u);
}
} // namespace

namespace {
// Stands in for the window layer's prompts and records what the import asks.
class RecordingPrompts final : public IUserPrompts
{
public:
    // Only its address matters: it lets a test recognise the owner that is handed to the password
    // prompt.
    QObject window;
    // The method is const but has to return a mutable pointer, hence the cast.
    QObject* ActiveWindow() const override { return const_cast<QObject*>(&window); }
    void ShowInformation(const QString&, const QString& message, const QString&, QObject*) override
    {
        notices << message;
    }
    std::optional<QString> AskPassword(QObject* owner) override
    {
        owners.push_back(owner);
        return password;
    }
    void SetBusyCursor(bool) override {}

    QStringList notices;
    std::vector<QObject*> owners;
    // Empty until a test sets it, and an empty value is reported as Cancel.
    std::optional<QString> password;
};

TEST(ImportUserPrompts, WithoutPromptsOfItsOwnTheImportAsksTheInstalledOnes)
{
    const QString folder = NewTestFolder(QStringLiteral("prompts"));
    const QString content = folder + QStringLiteral("content/");
    ASSERT_TRUE(WriteCtFile(content + QStringLiteral("s/1.dcm"), Instance(1)));
    const QString archive = folder + QStringLiteral("locked.zip");
    ASSERT_TRUE(ZipWithTool(archive, content, "s3cret"));

    RecordingPrompts prompts;
    // The pointer is kept for the whole program while the object is a local, so it must be cleared
    // before this test ends.
    SetUserPrompts(&prompts);
    CWorker worker;
    CQVImportFactory factory;
    // No sink or password prompt is set on this factory, which is what makes it turn to the
    // installed prompts.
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
    // The whole list is compared, so this also proves that the successful import before it showed
    // no notice.
    EXPECT_EQ(prompts.notices, QStringList{QStringLiteral("No DICOM images found in %1").arg(archive)});
    SetUserPrompts(nullptr);
}
} // namespace

namespace {
// Shutting down the UI services stands in for the end of the program. The extractor is still alive
// at that point, so the files are removed by the shutdown and not by its destructor.
TEST(ZipExtraction, ExtractedFilesGoWhenTheProgramEnds)
{
    const QString folder = NewTestFolder(QStringLiteral("atexit"));
    const QString archive = folder + QStringLiteral("a.zip");
    // One file lies in a subfolder, so the cleanup has to reach below the top level.
    ASSERT_TRUE(WriteZip(archive, {{"x/one.dcm", "1"}, {"two.dcm", "2"}}));
    CZipExtractor extractor(archive);
    ASSERT_TRUE(extractor.ExtractZipArchive());
    ASSERT_EQ(extractor.files.size(), 2);
    ShutdownUIServices();
    for (const QString& path : extractor.files)
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    // Only what was extracted may go; the user's own archive has to survive.
    EXPECT_TRUE(QFile::exists(archive));
}
} // namespace
