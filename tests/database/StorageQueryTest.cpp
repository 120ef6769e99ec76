/*
 * Checks how CQVDatabase files images and finds them again. AddStudy records each object either by
 * its own path or, with copying on, by a short name relative to the storage folder;
 * ResolveStoredPath turns that name back into an absolute path. Further tests decide from the rows
 * and the files on disk whether a received file's data is held and whether a row still names the
 * file, then check the study filters and lookups. Tests and table cases that write rows start with
 * a fresh OpenDatabase, which is why they can count on the first image having id 1.
 */
#include "tests/database/DatabaseTestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <optional>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

TEST(Storage, CopiesAreNumberedInOrderAndNumbersAreReused)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    const QString source = o.folder + QStringLiteral("/src.dcm");
    WriteFile(source, "DICM");
    // The stored name is relative to the storage folder and uses a backslash, so it has to go
    // through ResolveStoredPath before it can be opened.
    EXPECT_EQ(db.CopyToStorage(source), QStringLiteral("f-00000\\image-000000000.dcm"));
    EXPECT_EQ(db.CopyToStorage(source), QStringLiteral("f-00000\\image-000000001.dcm"));
    QFile::remove(db.GetStorageFolder() + QStringLiteral("/f-00000/image-000000001.dcm"));
    // Number 1 is free again once its file is gone, so the next number depends on the files
    // present and not on a running counter.
    EXPECT_EQ(db.CopyToStorage(source), QStringLiteral("f-00000\\image-000000001.dcm"));
    // A sub-folder made by hand takes the next copies, from its first number.
    QDir().mkpath(db.GetStorageFolder() + QStringLiteral("/f-00007"));
    // The image number carries the folder's number: folder 7 starts at 7 * 1000 = 7000. The new
    // folder is taken although f-00000 still has room.
    EXPECT_EQ(db.CopyToStorage(source), QStringLiteral("f-00007\\image-000007000.dcm"));
    EXPECT_EQ(ReadFile(db.ResolveStoredPath(QStringLiteral("f-00007\\image-000007000.dcm"))), QByteArray("DICM"));
    // A source that cannot be read gives an empty name, which callers must check before storing
    // it.
    EXPECT_EQ(db.CopyToStorage(o.folder + QStringLiteral("/missing.dcm")), QString());
}

TEST(Storage, ConcurrentCopiesNeverShareASlot)
{
    OpenDatabase o;
    CQVDatabase other(o.db->GetPath()); // a second database object on the same file
    ASSERT_TRUE(other.InitDatabase());
    const QString source = o.folder + QStringLiteral("/src.dcm");
    WriteFile(source, QByteArray(4096, 'd'));
    // Each thread fills its own list through its own database object, so the test needs no lock
    // and the two objects compete only for the storage folder.
    std::vector<QString> a, b;
    std::thread t1([&] {
        for (int i = 0; i < 40; ++i)
            a.push_back(o.db->CopyToStorage(source));
    });
    std::thread t2([&] {
        for (int i = 0; i < 40; ++i)
            b.push_back(other.CopyToStorage(source));
    });
    t1.join();
    t2.join();
    std::set<QString> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    // 2 * 40 copies must give 80 different names; a slot handed out twice would shrink the set.
    EXPECT_EQ(all.size(), 80u);
    // Needed besides the size: a single failed copy adds one empty name, and 79 names plus that
    // one still make 80.
    EXPECT_EQ(all.count(QString()), 0u);
}

TEST(Storage, InsideTestComparesWholeComponents)
{
    // Never opened: the calls below work on path text alone, and nothing under /data has to exist.
    CQVDatabase db(QStringLiteral("/data/Clinic.qvdb"));
    EXPECT_EQ(db.GetStorageFolder(), QStringLiteral("/data/Clinic.qvstorage"));
    // Paths are cleaned before the comparison, so "//" and "/./" do no harm and ".." cannot lead
    // out unnoticed. The folder itself is not inside itself, "qvstorage2" only shares the
    // beginning of the name, letter case counts, and a stored relative name is not inside until it
    // has been resolved.
    const struct {
        const char* path;
        bool inside;
    } cases[] = {
        {"/data/Clinic.qvstorage/f-00000/image-000000000.dcm", true},
        {"/data//Clinic.qvstorage/./f-00000/x.dcm", true},
        {"/data/Clinic.qvstorage", false},
        {"/data/Clinic.qvstorage2/f-00000/x.dcm", false},
        {"/data/Clinic.qvstorage/../secret.txt", false},
        {"/data/Clinic.qvstorage/f-00000/../../secret.txt", false},
        {"/data/clinic.qvstorage/f-00000/x.dcm", false},
        {"f-00000\\image-000000000.dcm", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(db.IsInStorageFolder(QString::fromLatin1(c.path)), c.inside) << c.path;

    // Only a path inside the storage folder is shortened; any other stays absolute, and
    // ResolveStoredPath leaves such a path unchanged.
    EXPECT_EQ(db.MakeStoredPath(QStringLiteral("/data/Clinic.qvstorage/f-00003/image-000003117.dcm")),
              QStringLiteral("f-00003\\image-000003117.dcm"));
    EXPECT_EQ(db.MakeStoredPath(QStringLiteral("/elsewhere/a.dcm")), QStringLiteral("/elsewhere/a.dcm"));
    EXPECT_EQ(db.ResolveStoredPath(QStringLiteral("f-00003\\image-000003117.dcm")),
              QStringLiteral("/data/Clinic.qvstorage/f-00003/image-000003117.dcm"));
    EXPECT_EQ(db.ResolveStoredPath(QStringLiteral("/elsewhere/a.dcm")), QStringLiteral("/elsewhere/a.dcm"));
}

TEST(Storage, CopyingLinkedFilesIntoStorageSkipsStoredOnesAndRunsOnce)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    auto study = MakeStudy(o.folder, QStringLiteral("9.1"), {"CT"}, 2);
    // Imported without copying, so both rows start out naming the files in the test folder.
    ASSERT_EQ(db.AddStudy(study, false), ISQLiteDB::kOk);
    // Id 1 comes twice. Its second turn must find the image already stored; otherwise a third file
    // would appear.
    db.CopyFilesIntoStorage({1, 2, 1});
    EXPECT_EQ(db.GetImagePath(1), QStringLiteral("f-00000\\image-000000000.dcm"));
    EXPECT_EQ(db.GetImagePath(2), QStringLiteral("f-00000\\image-000000001.dcm"));
    db.CopyFilesIntoStorage({1, 2});
    // Still two files after the second call, which shows that images already in storage were
    // passed over.
    EXPECT_EQ(QDir(db.GetStorageFolder() + QStringLiteral("/f-00000")).entryList(QDir::Files).size(), 2);
    // The linked originals stay where they were.
    EXPECT_TRUE(QFileInfo::exists(study.series[0].objects[0].path));
}

// The program's own received files get a second name in the storage folder (one set of bytes); a user's file
// imported with "copy", a file on another file system and a link planted in place of a file are copied.
TEST(Storage, ReceivedFilesAreLinkedIntoStorageOtherFilesCopied)
{
    enum class Source { Plain, OtherFileSystem, SymbolicLink };
    const struct {
        const char* name;
        bool received;
        Source source;
        bool linked;
    } cases[] = {
        {"a user's file imported with copy", false, Source::Plain, false},
        {"a received file", true, Source::Plain, true},
        {"a received file on another file system", true, Source::OtherFileSystem, false},
        {"a link in place of a received file", true, Source::SymbolicLink, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new database for each case, so the imported image has id 1 every time.
        OpenDatabase o;
        CQVDatabase& db = *o.db;
        // On Linux this is usually a file system in memory, apart from the one holding the test
        // folder; hard links cannot cross between the two.
        QTemporaryDir memory(QStringLiteral("/dev/shm/qv-storage-XXXXXX"));
        auto study = MakeStudy(o.folder, QStringLiteral("9.2"), {"CT"}, 1);
        // A reference into the study, so assigning a new path below changes what AddStudy imports.
        QString& file = study.series[0].objects[0].path;
        // Read before the file is moved, for the comparison at the end.
        const QByteArray bytes = ReadFile(file);
        struct stat home {
        }, shm{};
        if (c.source == Source::OtherFileSystem) {
            ASSERT_TRUE(memory.isValid());
            ASSERT_EQ(::stat(QFile::encodeName(o.folder).constData(), &home), 0);
            ASSERT_EQ(::stat(QFile::encodeName(memory.path()).constData(), &shm), 0);
            // With both folders on one device a link would succeed, so the case cannot be set up
            // and is skipped.
            if (home.st_dev == shm.st_dev)
                continue; // no second file system here
            const QString moved = memory.filePath(QStringLiteral("r.dcm"));
            // A plain rename cannot cross file systems, so copying and removing stands ready as
            // the second way.
            ASSERT_TRUE(QFile::rename(file, moved) || (QFile::copy(file, moved) && QFile::remove(file)));
            file = moved;
        } else if (c.source == Source::SymbolicLink) {
            const QString target = o.folder + QStringLiteral("/elsewhere.dcm");
            ASSERT_TRUE(QFile::rename(file, target));
            // The received path now is a symbolic link; its data lies in elsewhere.dcm.
            ASSERT_TRUE(QFile::link(target, file));
        }
        {
            // Linking is in force only while such an object exists. The optional creates it for
            // received files alone, and the block ends it right after the import.
            std::optional<CQVDatabase::ReceivedFilesImport> received;
            if (c.received)
                received.emplace();
            ASSERT_EQ(db.AddStudy(study, true), ISQLiteDB::kOk);
        }
        const QString stored = db.ResolveStoredPath(db.GetImagePath(1));
        ASSERT_TRUE(db.IsInStorageFolder(stored)) << stored.toStdString();
        struct stat original {
        }, copy{};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &original), 0);
        // lstat does not follow links, so a symbolic link placed in storage would show up as one
        // and fail the next check; stat above follows the received path to its data.
        ASSERT_EQ(::lstat(QFile::encodeName(stored).constData(), &copy), 0);
        EXPECT_TRUE(S_ISREG(copy.st_mode));
        // Two names belong to one file only if both device and inode agree, since inode numbers
        // are unique only within a device.
        EXPECT_EQ(copy.st_dev == original.st_dev && copy.st_ino == original.st_ino, c.linked);
        // The received file is only ever deleted: the database keeps every byte.
        ASSERT_TRUE(QFile::remove(file));
        EXPECT_EQ(ReadFile(stored), bytes);
    }
}

// Whether a received file may go because the database holds its data: only a file of the storage folder's own that
// a row names and that is the received file's second name (the import's hard link) or a copy of its bytes. A row
// naming the received file itself (however spelt, also inside the storage folder), a row that links the instance on
// a medium elsewhere, a copy that is gone, a link planted in the storage folder, another instance's copy and a copy
// of another version of the same instance (a corrected resend) do not.
// And whether a row names the received file itself, so that it must stay whatever else holds its data: by identity,
// however the row spells it (through a linked folder, a symbolic link on a medium leading to it, inside the storage
// folder), never for a second name in another folder or a copy.
TEST(Storage, AReceivedFileIsHeldOnlyByTheStorageFoldersCopyOfItsData)
{
    // The ways in which rows can relate to the received file. The switch below sets up each one on
    // disk and in the database.
    enum class Row {
        None,
        Copy,
        SecondName,
        LinkToMedium,
        LinkToItself,
        LinkToItselfOtherSpelling,
        CopyGone,
        LinkToMediumAndCopy,
        PlantedLinkInStorage,
        CopyOfAnotherInstance,
        CopyOfAnotherVersion,
        CopyOfAnotherVersionOfAnotherSize,
        ItselfInsideTheStorageFolder,
        SymbolicLinkOnMediumToItself,
        SecondNameElsewhere,
        LinkToItselfAndCopy,
    };
    // The two answers are independent: held asks whether the storage folder has the data, named
    // whether a row leads to this very file. The last case has both, so the file must stay
    // although its data is stored.
    const struct {
        const char* name;
        Row row;
        bool held;
        bool named;
    } cases[] = {
        {"no row", Row::None, false, false},
        {"a copy in the storage folder", Row::Copy, true, false},
        {"the storage folder's second name of the received file", Row::SecondName, true, false},
        {"only a link to the instance on a medium", Row::LinkToMedium, false, false},
        {"a link to the received file itself", Row::LinkToItself, false, true},
        {"a link to the received file through another path", Row::LinkToItselfOtherSpelling, false, true},
        {"a copy whose file is gone", Row::CopyGone, false, false},
        {"a link to a medium and, in another study, a copy", Row::LinkToMediumAndCopy, true, false},
        {"a symbolic link in the storage folder to the medium", Row::PlantedLinkInStorage, false, false},
        {"a copy of another instance", Row::CopyOfAnotherInstance, false, false},
        {"a copy of another version of the instance, of the same size", Row::CopyOfAnotherVersion, false, false},
        {"a copy of another version of the instance", Row::CopyOfAnotherVersionOfAnotherSize, false, false},
        {"the received file lying in the storage folder, a row naming it", Row::ItselfInsideTheStorageFolder, false,
         true},
        {"a symbolic link on a medium leading to the received file", Row::SymbolicLinkOnMediumToItself, false, true},
        {"a second name of the received file in another folder", Row::SecondNameElsewhere, false, false},
        {"a link to the received file itself and, in another study, a copy", Row::LinkToItselfAndCopy, true, true},
    };
    const QString uid = QStringLiteral("1.2.826.0.1.3680043.9.84.1.1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDatabase o;
        CQVDatabase& db = *o.db;
        // One case puts the received file in the storage folder itself, to show that the location
        // alone does not make it a stored copy.
        const QString received = c.row == Row::ItselfInsideTheStorageFolder
                                     ? db.GetStorageFolder() + QStringLiteral("/CT.%1.dcm").arg(uid)
                                     : o.folder + QStringLiteral("/incoming/CT.%1.dcm").arg(uid);
        const QString medium = o.folder + QStringLiteral("/cd/DICOM/IMG0001");
        WriteFile(received, "received bytes");
        // The same bytes as the received file, so a link to the medium is turned down for where it
        // lies and not for its content.
        WriteFile(medium, "received bytes");
        // One study holding one object of `path` with `objectUid`.
        const auto add = [&](const QString& path, const QString& objectUid, bool copy, const QString& studyUid) {
            CQVDatabase::ImportStudy study = MakeStudy(o.folder, studyUid, {"CT"}, 1);
            study.series[0].objects[0].path = path;
            study.series[0].objects[0].sopInstanceUid = objectUid;
            return db.AddStudy(study, copy);
        };
        switch (c.row) {
        case Row::None:
            break;
        case Row::Copy:
        case Row::CopyGone:
            ASSERT_EQ(add(received, uid, true, QStringLiteral("7.1")), ISQLiteDB::kOk);
            if (c.row == Row::CopyGone) {
                // Removes the stored file but leaves its row, so a check that trusted the row
                // alone would wrongly answer true.
                ASSERT_TRUE(QFile::remove(db.ResolveStoredPath(db.GetImagePath(1))));
            }
            break;
        case Row::SecondName: {
            // Stays alive until the end of this case block, so the import below makes a hard link.
            const CQVDatabase::ReceivedFilesImport linking;
            ASSERT_EQ(add(received, uid, true, QStringLiteral("7.1")), ISQLiteDB::kOk);
            struct stat st {
            };
            ASSERT_EQ(::stat(QFile::encodeName(received).constData(), &st), 0);
            // Two names show that a link was really made; with a silent copy this case would only
            // repeat the plain copy case.
            ASSERT_EQ(st.st_nlink, 2u);
            break;
        }
        case Row::LinkToMedium:
            ASSERT_EQ(add(medium, uid, false, QStringLiteral("7.1")), ISQLiteDB::kOk);
            break;
        case Row::LinkToItself:
            ASSERT_EQ(add(received, uid, false, QStringLiteral("7.1")), ISQLiteDB::kOk);
            break;
        case Row::LinkToItselfOtherSpelling:
            // The folder is reached through a symbolic link, and the path below also contains
            // "/./", so comparing path text would miss that it is the same file.
            ASSERT_TRUE(QFile::link(o.folder + QStringLiteral("/incoming"), o.folder + QStringLiteral("/alias")));
            ASSERT_EQ(add(o.folder + QStringLiteral("/alias/./CT.%1.dcm").arg(uid), uid, false, QStringLiteral("7.1")),
                      ISQLiteDB::kOk);
            break;
        case Row::LinkToMediumAndCopy:
            ASSERT_EQ(add(medium, uid, false, QStringLiteral("7.1")), ISQLiteDB::kOk);
            // A second study UID gives the same instance a second row, so the search must not stop
            // at the first row, which links to the medium.
            ASSERT_EQ(add(received, uid, true, QStringLiteral("7.2")), ISQLiteDB::kOk);
            break;
        case Row::PlantedLinkInStorage: {
            const QString planted = db.GetStorageFolder() + QStringLiteral("/f-00000/image-000000000.dcm");
            ASSERT_TRUE(QDir().mkpath(QFileInfo(planted).path()));
            // A symbolic link with a proper storage name that leads out to the medium.
            ASSERT_TRUE(QFile::link(medium, planted));
            ASSERT_EQ(add(planted, uid, false, QStringLiteral("7.1")), ISQLiteDB::kOk);
            // Makes sure the row does count as a path inside storage, so that only the link itself
            // can be the reason for the answer false.
            ASSERT_TRUE(db.IsInStorageFolder(db.ResolveStoredPath(db.GetImagePath(1))));
            break;
        }
        case Row::CopyOfAnotherInstance:
            // The bytes are equal and only the instance UID differs, so equal content is not
            // enough.
            ASSERT_EQ(add(received, uid + QStringLiteral("9"), true, QStringLiteral("7.1")), ISQLiteDB::kOk);
            break;
        case Row::CopyOfAnotherVersion:
        case Row::CopyOfAnotherVersionOfAnotherSize: {
            // The earlier version was filed; the corrected one received since could not be.
            const QString earlier = o.folder + QStringLiteral("/earlier/CT.%1.dcm").arg(uid);
            // "received bytez" has 14 bytes like "received bytes", so only comparing the content
            // tells them apart; the other text already differs in length.
            WriteFile(earlier, c.row == Row::CopyOfAnotherVersion ? "received bytez" : "received bytes, older");
            ASSERT_EQ(add(earlier, uid, true, QStringLiteral("7.1")), ISQLiteDB::kOk);
            break;
        }
        case Row::ItselfInsideTheStorageFolder:
            ASSERT_EQ(add(received, uid, false, QStringLiteral("7.1")), ISQLiteDB::kOk);
            // Without this the case could pass merely because the path was not seen as lying in
            // the storage folder.
            ASSERT_TRUE(db.IsInStorageFolder(db.ResolveStoredPath(db.GetImagePath(1))));
            break;
        case Row::SymbolicLinkOnMediumToItself: {
            const QString link = o.folder + QStringLiteral("/cd/DICOM/IMG0002");
            // The row names the link, but opening it ends at the received file, so deleting that
            // file would leave the row without data.
            ASSERT_TRUE(QFile::link(received, link));
            ASSERT_EQ(add(link, uid, false, QStringLiteral("7.1")), ISQLiteDB::kOk);
            break;
        }
        case Row::SecondNameElsewhere: {
            const QString second = o.folder + QStringLiteral("/kept/CT.%1.dcm").arg(uid);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(second).path()));
            // A hard link shares device and inode with the received file, yet its data outlives
            // the removal of the other name. So equal identity alone must not count as naming the
            // file.
            ASSERT_EQ(::link(QFile::encodeName(received).constData(), QFile::encodeName(second).constData()), 0);
            ASSERT_EQ(add(second, uid, false, QStringLiteral("7.1")), ISQLiteDB::kOk);
            break;
        }
        case Row::LinkToItselfAndCopy:
            ASSERT_EQ(add(received, uid, false, QStringLiteral("7.1")), ISQLiteDB::kOk);
            // The same file is imported twice: one row names it directly, the other names its copy
            // in storage.
            ASSERT_EQ(add(received, uid, true, QStringLiteral("7.2")), ISQLiteDB::kOk);
            break;
        }
        EXPECT_EQ(db.HoldsReceivedFile(received, uid), c.held);
        // The answer is an optional, so the expected value is wrapped to require a known yes or
        // no.
        EXPECT_EQ(db.NamesFile(received, {uid}), std::optional<bool>(c.named));
    }
    // No database open: nothing is named. A database that did not open: its rows are not known.
    const QString anyFile = QDir::tempPath() + QStringLiteral("/CT.1.2.3.dcm");
    // An empty path means there are no rows at all, so the answer is a definite false, unlike the
    // empty optional for the database that was never opened.
    EXPECT_EQ(CQVDatabase(QString()).NamesFile(anyFile, {uid}), std::optional<bool>(false));
    EXPECT_EQ(CQVDatabase(QDir::tempPath() + QStringLiteral("/never-opened.qvdb")).NamesFile(anyFile, {uid}),
              std::nullopt);
}

TEST(Queries, ModalityAndTimeFilter)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    struct Made {
        const char* uid;
        std::initializer_list<const char*> modalities;
        const char* date;
    };
    // Every study ends up with a different modality text, so the cases can tell them apart by it.
    // "C%" and "O'X" carry characters with a meaning in SQL patterns and strings.
    const Made made[] = {
        {"q.1", {"PT", "CT"}, "20240101"}, {"q.2", {"MR"}, "20240201"}, {"q.3", {"US"}, "20240301"},
        {"q.4", {"CT"}, "20230101"},       {"q.5", {"C%"}, "20240101"}, {"q.6", {"O'X"}, "20240101"},
    };
    for (const Made& m : made) {
        auto study = MakeStudy(o.folder, QString::fromLatin1(m.uid), m.modalities, 1);
        study.date = QString::fromLatin1(m.date);
        ASSERT_EQ(db.AddStudy(study, false), ISQLiteDB::kOk);
    }
    const int64_t from = CQVDatabase::ParseDateTime(QStringLiteral("20240101"));
    const int64_t to = CQVDatabase::ParseDateTime(QStringLiteral("20241231"));
    // An empty filter lets every modality through, backslashes separate choices, empty parts are
    // dropped and letter case is ignored. A choice may match inside the text, as "'" finds "O'X",
    // but "%" and "_" stand for themselves: "_T" does not find "CT". With an end of 0 the time
    // range is off, even when the start is 5.
    const struct {
        const char* modalities;
        int64_t start, end;
        std::set<QString> expected;
    } cases[] = {
        {"", 0, 0, {"CT/PT", "MR", "US", "CT", "C%", "O'X"}},
        {"CT\\MR", 0, 0, {"CT/PT", "MR", "CT"}},
        {"CT\\MR", from, to, {"CT/PT", "MR"}},
        {"\\CT\\", 0, 0, {"CT/PT", "CT"}},
        {"ct", 0, 0, {"CT/PT", "CT"}},
        {"", 5, 0, {"CT/PT", "MR", "US", "CT", "C%", "O'X"}},
        {"", from, to, {"CT/PT", "MR", "US", "C%", "O'X"}},
        {"%", 0, 0, {"C%"}},
        {"C%", 0, 0, {"C%"}},
        {"_T", 0, 0, {}},
        {"O'X", 0, 0, {"O'X"}},
        {"'", 0, 0, {"O'X"}},
        {"!", 0, 0, {}},
    };
    for (const auto& c : cases) {
        std::set<QString> got;
        // The study with PT and CT reports "CT/PT", so the order of its modalities is not the
        // order in which they were given.
        for (const auto& s : db.GetStudies(QString::fromLatin1(c.modalities), c.start, c.end))
            got.insert(s.modality);
        EXPECT_EQ(got, c.expected) << c.modalities << " " << c.start;
    }
}

TEST(Queries, RecordsPathsAndLookups)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    // Two series with two images each, so the whole study has four paths.
    auto study = MakeStudy(o.folder, QStringLiteral("r.1"), {"CT", "MR"}, 2);
    ASSERT_EQ(db.AddStudy(study, true), ISQLiteDB::kOk);
    const auto studies = db.GetStudies(QString(), 0, 0);
    ASSERT_EQ(studies.size(), 1u);
    const int64_t studyId = studies[0].id;
    EXPECT_EQ(db.GetStudy(studyId).uid, QStringLiteral("r.1"));
    // An unknown id gives a record whose id is -1, so callers must test the id before using the
    // other fields.
    EXPECT_EQ(db.GetStudy(999).id, -1);
    const auto series = db.GetSeries(studyId);
    ASSERT_EQ(series.size(), 2u);
    EXPECT_EQ(db.GetSeriesbyId(series[1].id).modality, QStringLiteral("MR"));
    EXPECT_EQ(db.GetSeriesbyId(999).studyID, -1);
    const auto images = db.GetImages(series[0].id);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].instanceNumber, 1);
    // GetImages returns absolute paths, whereas GetImagePath returns the stored relative name.
    EXPECT_TRUE(images[0].path.startsWith(db.GetStorageFolder() + QLatin1Char('/')));
    EXPECT_EQ(db.GetStudiesFilePaths({studyId}).size(), 4u);
    // The paths follow the order of the ids passed in: the second series is asked for first and so
    // comes first.
    EXPECT_EQ(db.GetSeriesFilePaths({series[1].id, series[0].id}).front(), db.GetImages(series[1].id).front().path);
    // An id without a row is left out, so the result can be shorter than the request and must not
    // be matched to it by position.
    EXPECT_EQ(db.GetImagesPaths({images[1].id, 999}).size(), 1u);
    EXPECT_EQ(db.GetImagePath(999), QString());
    // A copied image is found by its absolute path and by its stored text.
    EXPECT_EQ(db.GetStudyFromImagePath(images[0].path), studyId);
    EXPECT_EQ(db.GetStudyFromImagePath(db.GetImagePath(images[0].id)), studyId);
    EXPECT_EQ(db.GetStudyFromImagePath(QStringLiteral("/nowhere.dcm")), -1);

    // Built with an empty path and never opened. Its lookups must give the same empty or -1
    // results as a search without a match, even for an image path that the open database does
    // find.
    CQVDatabase closed{QString()};
    EXPECT_TRUE(closed.GetStudies(QString(), 0, 0).empty());
    EXPECT_EQ(closed.GetStudy(1).id, -1);
    EXPECT_EQ(closed.GetStudyFromImagePath(images[0].path), -1);
}
