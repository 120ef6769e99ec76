/*
 * Runs the import factory against files written or copied for the tests, and checks what it files,
 * what it tells the user and when it counts as cancelled. The tests mostly follow one path: build
 * a folder, import it or a file in it, then compare the container's object paths, types or counts
 * with what was put on disk. The outcome of an import is read from three places: the returned
 * object (null, a picture or a container), the collected messages, and the factory's cancelled
 * state. Callbacks may arrive on the worker's threads while an import is under way, so what they
 * collect is guarded by a mutex or kept in an atomic.
 */
#include "ImportFactoryFixture.h"
#include "ImportTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/ImageFixtures.h"

#include "foundation/Worker.h"
#include "import/QVImportFactory.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "objects/CommonImageObject.h"
#include "objects/ImageEnvironment.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {
// GoogleTest builds a new fixture object for each test, so the worker, the factory and the message
// list start fresh and nothing carries over from one test to the next. Within one test they are
// shared by its imports, and messages add up across those calls.
class ImportFactoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The sink has to be set before the first import, or the messages of that import would be
        // missing from the list the tests compare.
        m_factory.SetMessageSink([this](const QString& text) {
            std::lock_guard lock(m_messagesMutex);
            m_messages << text;
        });
    }

    // The defaults give a plain adding import: no container handed in, datasets kept loaded, and a
    // single file not sent through the pool. Tests name just the arguments they vary. Whatever
    // comes back is the common base type, because a single picture is returned as itself and not
    // as a container.
    std::shared_ptr<CCollectionObject> Import(const QString& path, std::shared_ptr<CDicomContainer> container = {},
                                              bool add = true, bool unload = false, bool singleFileOnPool = false,
                                              OpenKind kind = OpenKind::Default)
    {
        return m_factory.AddToDicomContainer(path, add, std::move(container), true, &m_worker, nullptr, unload,
                                             singleFileOnPool, kind);
    }

    // Gives null both when the import returned nothing and when it returned a picture, so one
    // check against null covers both.
    static std::shared_ptr<CDicomContainer> AsContainer(const std::shared_ptr<CCollectionObject>& result)
    {
        return std::dynamic_pointer_cast<CDicomContainer>(result);
    }

    // Returns a copy taken under the lock and leaves the list as it is. A test that imports
    // several times and expects one message per import must clear the list itself.
    QStringList Messages()
    {
        std::lock_guard lock(m_messagesMutex);
        return m_messages;
    }

    // Declared before the factory and so destroyed after it: the factory never outlives the worker
    // its imports were given.
    CWorker m_worker;
    CQVImportFactory m_factory;
    std::mutex m_messagesMutex;
    QStringList m_messages;
};

TEST_F(ImportFactoryTest, EmptyFolderReportsNoImagesWithTheFolder)
{
    // Names are appended straight to the folder throughout these tests, which relies on
    // NewTestFolder returning a path that ends in a slash.
    const QString folder = NewTestFolder(QStringLiteral("empty"));
    EXPECT_EQ(Import(folder), nullptr);
    // Comparing the whole list checks the wording, the folder as it was passed in, and that the
    // message is given once.
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("No DICOM images found in %1").arg(folder)});
    EXPECT_FALSE(m_factory.WasCancelled());
}

// A folder is read in name order, whatever order the directory lists it
// in: the first file filed (the one a viewer shows while the rest loads) is
// the folder's first, and sub-folders follow the folder's own files.
TEST_F(ImportFactoryTest, FolderIsReadInNameOrder)
{
    const QString folder = NewTestFolder(QStringLiteral("nameorder"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("a-sub")));
    // Written last to first: tmpfs lists newest first, ext4 by hash.
    for (int i = 11; i >= 0; --i) {
        // File 0 goes into the sub-folder with patient P00; files 1 to 11 stay in the folder
        // itself as P01 to P11. In a plain sort of full paths "a-sub/img00.dcm" would come before
        // "img01.dcm", so P00 announced first would show that the sub-folder was read too early.
        CtFileFields fields;
        fields.patientId = QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0')).toStdString();
        const QString name = QStringLiteral("img%1.dcm").arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(WriteCtFile(folder + (i == 0 ? QStringLiteral("a-sub/") : QString()) + name, fields));
    }
    std::mutex mutex;
    QStringList announced;
    // The callback is told of nodes of more than one kind, so the cast picks out the patients.
    // Their order in the list is the order in which they were announced.
    auto container = std::make_shared<CDicomContainer>(nullptr, [&](const CCollectionObject* node) {
        std::lock_guard lock(mutex);
        if (const auto* patient = dynamic_cast<const CDicomPatient*>(node))
            announced << patient->patientId;
    });
    ASSERT_TRUE(Import(folder, container));
    // Must stop the test here, since front() on an empty list is undefined.
    ASSERT_FALSE(announced.isEmpty());
    // The walker files the first file itself before it hands out any other.
    EXPECT_EQ(announced.front(), QStringLiteral("P01"));
    // Twelve files with twelve patient IDs give twelve patients, which also shows that the file in
    // the sub-folder was filed.
    EXPECT_EQ(container->GetPatients().size(), 12u);
}

TEST_F(ImportFactoryTest, FolderWithPictureAndDicomFilesOnlyTheDicomFile)
{
    const QString folder = NewTestFolder(QStringLiteral("mixed"));
    ASSERT_TRUE(WritePngFile(folder + QStringLiteral("photo.png")));
    ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("sub/ct1.dcm"), {}));
    auto container = AsContainer(Import(folder));
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(ObjectPaths(*container), QStringList{folder + QStringLiteral("sub/ct1.dcm")});
    // A picture met in a folder is passed over without a message.
    EXPECT_TRUE(Messages().isEmpty());
}

// Copies of a file that the program writes aside (a tag edit under way, or
// left by a kill) are never filed: only the file itself is; other hidden
// files are still read.
TEST_F(ImportFactoryTest, FolderLeavesOutTheProgramsOwnTemporaries)
{
    const QString folder = NewTestFolder(QStringLiteral("temporaries"));
    ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("IM1.dcm"), {}));
    // The copies hold a complete, readable image, so their names are the one thing that can keep
    // them out.
    for (const char* name : {".IM1.dcm.qvedit-Ab12Cd", ".IM1.dcm.qvanon-zz99ZZ", ".IM1.dcm.a1B2c3.part"})
        ASSERT_TRUE(QFile::copy(folder + QStringLiteral("IM1.dcm"), folder + QString::fromLatin1(name)));
    ASSERT_TRUE(WriteCtFile(folder + QStringLiteral(".hidden.dcm"), {}));
    auto container = AsContainer(Import(folder));
    ASSERT_NE(container, nullptr);
    QStringList paths = ObjectPaths(*container);
    // Sorting takes the filing order out of the comparison; "." sorts before "I", so the hidden
    // file comes first in the expected list.
    paths.sort();
    EXPECT_EQ(paths, (QStringList{folder + QStringLiteral(".hidden.dcm"), folder + QStringLiteral("IM1.dcm")}));
}

// The probe sees the first bytes of the header read: files without a
// preamble still take the full probe, files shorter than a preamble are
// passed over, and a FIFO in the folder is neither read nor waited on.
TEST_F(ImportFactoryTest, FolderProbeTakesFilesWithoutPreambleAndSkipsShortFilesAndFifos)
{
    const QString folder = NewTestFolder(QStringLiteral("probe"));
    ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("ct1.dcm"), {}));
    {
        // The same image as a bare dataset: no preamble, no meta header.
        DcmFileFormat ct;
        ASSERT_TRUE(ct.loadFile(QFile::encodeName(folder + QStringLiteral("ct1.dcm")).constData()).good());
        DcmDataset* dataset = ct.getDataset();
        // A SOP Instance UID and instance number of its own make this a second object rather than
        // a repeat of ct1.dcm.
        ASSERT_TRUE(dataset->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.99.1").good());
        ASSERT_TRUE(dataset->putAndInsertString(DCM_InstanceNumber, "2").good());
        // The transfer syntax is passed explicitly because a bare dataset has no meta header in
        // which it could be recorded.
        ASSERT_TRUE(dataset
                        ->saveFile(QFile::encodeName(folder + QStringLiteral("nometa.dcm")).constData(),
                                   EXS_LittleEndianExplicit)
                        .good());
    }
    // Four bytes, where a DICOM file has a 128-byte preamble before these letters. A probe that
    // looked at offset 128 without checking the length would read past the data.
    ASSERT_TRUE(WriteBytes(folder + QStringLiteral("short.dcm"), "DICM"));
    // Nothing ever writes to this pipe, so an ordinary blocking open for reading would wait
    // forever and hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("pipe.dcm")).constData(), 0600), 0);
    auto container = AsContainer(Import(folder));
    ASSERT_NE(container, nullptr);
    QStringList paths = ObjectPaths(*container);
    paths.sort();
    EXPECT_EQ(paths, (QStringList{folder + QStringLiteral("ct1.dcm"), folder + QStringLiteral("nometa.dcm")}))
        << paths.join(QLatin1Char(';')).toStdString();
}

// A real image's data set in every encoding it is stored in, bare (as old writers and archives keep it) or as a
// file, opens alone and is filed from a folder; text, a picture, zeros and random bytes beside them open as no
// DICOM object, alone or in the folder.
TEST_F(ImportFactoryTest, EveryStoredEncodingOpensAloneAndFromAFolderAndNoOtherFileDoes)
{
    const QString folder = NewTestFolder(QStringLiteral("encodings"));
    QStringList images;
    for (const StoredEncoding& encoding : StoredEncodings()) {
        // The names carry no extension, so they give no hint of the content. The list grows by one
        // per round, giving image1, image2 and so on, and the UID ends in the same number to keep
        // the objects apart in the folder import.
        const QString path = folder + QStringLiteral("image%1").arg(images.size() + 1);
        SCOPED_TRACE(path.toStdString() + (encoding.bare ? ": bare, " : ": file, ") + encoding.name);
        ASSERT_TRUE(WriteStored(CorpusFile(QStringLiteral("CT_small.dcm")), encoding, path,
                                "1.2.826.0.1.3680043.2.1143.79." + std::to_string(images.size() + 1)));
        images << path;
        const auto alone = AsContainer(Import(path));
        ASSERT_NE(alone, nullptr);
        EXPECT_EQ(ObjectPaths(*alone), QStringList{path});
        // One frame rules out both other answers: -1 for nothing filed and 0 for an object that is
        // filed but does not open.
        EXPECT_EQ(FramesOfFirstObject(alone), 1);
    }
    for (const NotDicomFile& other : NotDicomFiles()) {
        SCOPED_TRACE(other.name);
        const QString path = folder + QString::fromLatin1(other.name);
        ASSERT_TRUE(WriteBytes(path, other.bytes));
        const auto result = Import(path);
        // A picture among these files may rightly come back as a picture; what must not come back
        // is a container.
        EXPECT_TRUE(result == nullptr || result->GetType() == CollectionTypeCommonImage);
    }
    // The folder now holds the images and the other files side by side, so this import has to tell
    // them apart.
    const auto container = AsContainer(Import(folder));
    ASSERT_NE(container, nullptr);
    QStringList filed = ObjectPaths(*container);
    filed.sort();
    // Both lists need the same text order: images were added by number, but as text "image10"
    // sorts before "image2".
    images.sort();
    EXPECT_EQ(filed, images);
}

TEST_F(ImportFactoryTest, SinglePictureComesBackAsPictureAndLeavesTheContainer)
{
    const QString folder = NewTestFolder(QStringLiteral("picture"));
    ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("ct.dcm"), {}));
    ASSERT_TRUE(WritePngFile(folder + QStringLiteral("photo.png")));
    auto container = AsContainer(Import(folder + QStringLiteral("ct.dcm")));
    ASSERT_NE(container, nullptr);

    // The container is handed in with its one CT object, yet the result is the picture itself. The
    // count of 1 below shows that the picture was not filed there.
    auto result = Import(folder + QStringLiteral("photo.png"), container, true);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetType(), CollectionTypeCommonImage);
    EXPECT_TRUE(std::dynamic_pointer_cast<CCommonImageObject>(result)->IsLoaded());
    EXPECT_EQ(container->GetObjectCount(), 1u);
    EXPECT_TRUE(Messages().isEmpty());
}

TEST_F(ImportFactoryTest, SingleFileThatNothingReadsIsReported)
{
    const QString folder = NewTestFolder(QStringLiteral("unreadable"));
    ASSERT_TRUE(WriteBytes(folder + QStringLiteral("notes.txt"), "plain text, not an image"));
    // One file exists but is no image, the other does not exist; both must give the same message
    // with their own path.
    const struct {
        QString path;
    } cases[] = {{folder + QStringLiteral("notes.txt")}, {folder + QStringLiteral("missing.dcm")}};
    for (const auto& c : cases) {
        // Without this the second round would also see the message of the first and the comparison
        // would fail.
        m_messages.clear();
        EXPECT_EQ(Import(c.path), nullptr) << c.path.toStdString();
        EXPECT_EQ(Messages(), QStringList{QStringLiteral("Could not open file %1").arg(c.path)});
    }
}

TEST_F(ImportFactoryTest, ASingleDicomFileWithoutPixelsIsNotAnnouncedAsABrokenImage)
{
    const QString path = NewTestFolder(QStringLiteral("nopixels")) + QStringLiteral("header.dcm");
    ASSERT_TRUE(WriteCtFile(path, {}));
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(path.toUtf8().constData()).good());
    // The pixel data is removed and the file saved under the same path, which leaves a valid DICOM
    // file with no image in it.
    file.getDataset()->findAndDeleteElement(DCM_PixelData);
    ASSERT_TRUE(file.saveFile(path.toUtf8().constData()).good());

    QStringList problems;
    ImageEnvironment environment;
    // Load problems take a different way to the user than the factory's messages, so they are
    // collected in a list of their own.
    environment.reportLoadProblem = [&problems](const QString& text) { problems << text; };
    SetImageEnvironment(std::move(environment));
    EXPECT_EQ(Import(path), nullptr);
    // The environment is set through a free function and is not part of the fixture. It is put
    // back before the local list goes out of scope, because the callback holds a reference to that
    // list.
    SetImageEnvironment({});
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("Could not open file %1").arg(path)});
}

// A file opened alone that is no image comes back as its own kind, with the
// keys read from it, and an image as an image.
TEST_F(ImportFactoryTest, ASingleFileComesBackAsItsOwnKind)
{
    const QString pdf = NewTestFolder(QStringLiteral("kinds")) + QStringLiteral("document.dcm");
    ASSERT_TRUE(WritePdfFixture(pdf));
    const struct {
        QString path;
        int type;
        int instanceNumber;
    } cases[] = {
        {CorpusFile(QStringLiteral("test-SR.dcm")), CollectionTypeStructuredReport, 1},
        {pdf, CollectionTypePdf, 0},
        {CorpusFile(QStringLiteral("CT_small.dcm")), CollectionTypeDicomImage, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // The UID is read directly with DCMTK, so the expected value does not depend on the import
        // being tested.
        DcmFileFormat read;
        ASSERT_TRUE(read.loadFile(c.path.toUtf8().constData()).good());
        OFString uid;
        read.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
        auto container = AsContainer(Import(c.path));
        // Unlike a picture, a report or a PDF stored as DICOM is filed in a container, just as an
        // image is.
        ASSERT_NE(container, nullptr);
        const std::vector<CDicomObject*> objects = AllObjects(*container);
        ASSERT_EQ(objects.size(), 1u);
        EXPECT_EQ(objects.front()->GetType(), c.type);
        EXPECT_TRUE(objects.front()->IsLoaded());
        EXPECT_EQ(objects.front()->GetInstanceNumber(), c.instanceNumber);
        EXPECT_EQ(objects.front()->GetSopInstanceUid(), QString::fromLatin1(uid.c_str()));
        EXPECT_EQ(objects.front()->GetPath(), c.path);
    }
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join(QLatin1Char(' ')).toStdString();
}

TEST_F(ImportFactoryTest, DicomDirInsideAScannedFolderIsNotReadAsDirectory)
{
    // Every file of the medium is read once as a plain file (loaded leaves);
    // leaves made from directory records would carry no dataset.
    const QString folder = NewTestFolder(QStringLiteral("medium"));
    ASSERT_TRUE(CopyTree(PydicomCorpusFolder() + QStringLiteral("/dicomdirtests"), folder));
    // Images only: the TINY media hold files without pixel data, which are no images.
    int imageFiles = 0;
    // The expected number is counted from the copied folders, so it follows the corpus rather than
    // a fixed figure.
    for (const QString& part : {QStringLiteral("77654033"), QStringLiteral("98892001"), QStringLiteral("98892003")})
        imageFiles += int(FilesBelow(folder + part).size());
    auto container = AsContainer(Import(folder));
    ASSERT_NE(container, nullptr);
    const auto objects = AllObjects(*container);
    EXPECT_EQ(int(objects.size()), imageFiles);
    for (CDicomObject* object : objects)
        EXPECT_NE(object->GetLoadedFile(), nullptr) << object->GetPath().toStdString();
}

TEST_F(ImportFactoryTest, PathListsArePassedAsListsAndBarsStayInNames)
{
    const QString folder = NewTestFolder(QStringLiteral("list"));
    const QString barred = folder + QStringLiteral("a|b.dcm");
    CtFileFields second;
    second.instanceNumber = 2;
    ASSERT_TRUE(WriteCtFile(barred, {}));
    ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("sub/two.dcm"), second));

    // One path with a bar is one file, never split.
    auto single = AsContainer(Import(barred));
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(ObjectPaths(*single), QStringList{barred});

    // Mixes a file, a folder and a path that does not exist. The missing entry is passed over
    // without a message, whereas a missing file opened alone is reported.
    auto listed = AsContainer(m_factory.AddToDicomContainer(
        QStringList{barred, folder + QStringLiteral("sub"), folder + QStringLiteral("gone.dcm")}, true, nullptr, true,
        &m_worker, nullptr, false, false));
    ASSERT_NE(listed, nullptr);
    // Compared unsorted: the objects are expected in the order of the list.
    EXPECT_EQ(ObjectPaths(*listed), (QStringList{barred, folder + QStringLiteral("sub/two.dcm")}));
    EXPECT_TRUE(Messages().isEmpty());
}

TEST(ImportCommandLine, SplitsBarJoinedListsOnly)
{
    // Empty pieces are dropped: "|/a||/b|" yields two paths and not five entries, and a null
    // string yields an empty list rather than one empty path.
    const struct {
        QString text;
        QStringList expected;
    } cases[] = {
        {QStringLiteral("/a/x.dcm"), {QStringLiteral("/a/x.dcm")}},
        {QStringLiteral("/a/x.dcm|/b"), {QStringLiteral("/a/x.dcm"), QStringLiteral("/b")}},
        {QStringLiteral("|/a||/b|"), {QStringLiteral("/a"), QStringLiteral("/b")}},
        {QString(), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommandLinePathList(c.text), c.expected) << c.text.toStdString();
}

TEST_F(ImportFactoryTest, ReplaceModeKeepsMarksOnlyWhereNothingWasMetAgain)
{
    const QString folder = NewTestFolder(QStringLiteral("replace"));
    CtFileFields other;
    // Patient, study and series all differ from the defaults, so the second file forms a branch of
    // its own that can be marked apart from the first.
    other.patientId = "P2";
    other.studyUid = "1.2.826.0.1.3680043.2.1143.200";
    other.seriesUid = "1.2.826.0.1.3680043.2.1143.200.1";
    ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("a/one.dcm"), {}));
    ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("b/other.dcm"), other));
    auto container = AsContainer(Import(folder));
    ASSERT_NE(container, nullptr);
    ASSERT_EQ(container->GetChildCount(), 2u);

    // With add set to false the import marks what the container already holds and leaves unmarked
    // what it meets again. Folder "a" holds the first patient's file, so P2 alone stays marked.
    ASSERT_NE(Import(folder + QStringLiteral("a"), container, false), nullptr);
    for (const auto& patient : container->GetPatients())
        EXPECT_EQ(patient->IsMarkedForRemoval(), patient->patientId == QStringLiteral("P2"))
            << patient->patientId.toStdString();
    // The marks by themselves remove nothing; the P2 branch goes at this call.
    container->RemoveMarked();
    EXPECT_EQ(ObjectPaths(*container), QStringList{folder + QStringLiteral("a/one.dcm")});
}

TEST_F(ImportFactoryTest, UnloadFlagFreesEveryFiledObjectAlsoWhenMetTwice)
{
    const QString folder = NewTestFolder(QStringLiteral("unload"));
    ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("one.dcm"), {}));
    auto container = AsContainer(Import(folder + QStringLiteral("one.dcm")));
    ASSERT_NE(container, nullptr);
    // The raw pointer is kept to show later that the second import kept this very object instead
    // of replacing it.
    CDicomObject* first = AllObjects(*container).front();
    ASSERT_NE(first->GetLoadedFile(), nullptr);

    // The folder holds the file that is already filed and loaded. The unload flag must free its
    // dataset even though no new object is made for it.
    ASSERT_NE(Import(folder, container, true, true), nullptr);
    ASSERT_EQ(AllObjects(*container).size(), 1u);
    EXPECT_EQ(AllObjects(*container).front(), first);
    EXPECT_EQ(first->GetLoadedFile(), nullptr);
}

TEST_F(ImportFactoryTest, SingleFileOnThePoolGoesThroughTheFileTask)
{
    const QString folder = NewTestFolder(QStringLiteral("onpool"));
    const QString path = folder + QStringLiteral("ct.dcm");
    ASSERT_TRUE(WriteCtFile(path, {}));
    // The last two flags ask for unloading and for the pool. The missing dataset below shows that
    // unloading is honoured on this way too.
    auto container = AsContainer(Import(path, nullptr, true, true, true));
    ASSERT_NE(container, nullptr);
    ASSERT_EQ(ObjectPaths(*container), QStringList{path});
    EXPECT_EQ(AllObjects(*container).front()->GetLoadedFile(), nullptr);
}

TEST_F(ImportFactoryTest, WorkerStoppedByAnEarlierBatchStillRunsTheNext)
{
    const QString folder = NewTestFolder(QStringLiteral("reuse"));
    ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("ct.dcm"), {}));
    for (int round = 0; round < 3; ++round) {
        // The same worker and factory serve all three rounds, but each round gets a new container,
        // so the count stays at 1 rather than growing.
        auto container = AsContainer(Import(folder));
        ASSERT_NE(container, nullptr) << round;
        EXPECT_EQ(container->GetObjectCount(), 1u);
    }
}

TEST_F(ImportFactoryTest, CancelStopsALargeImportPromptlyAndIsReported)
{
    const QString folder = NewTestFolder(QStringLiteral("large"));
    const int fileCount = 400;
    for (int i = 0; i < fileCount; ++i) {
        CtFileFields fields;
        fields.instanceNumber = i + 1;
        ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("ct%1.dcm").arg(i, 4, 10, QLatin1Char('0')), fields));
    }
    // The tenth filed object presses Cancel. Every file after the tenth is
    // held before it is read until then, so the Cancel always meets the
    // import under way, however the pool's threads are scheduled.
    std::mutex cancelMutex;
    std::condition_variable cancelled;
    // Guarded by cancelMutex, and kept as a flag so that a file reaching the gate after the
    // notification does not wait for one that has already passed.
    bool cancelGiven = false;
    // Passes are counted from 0, so 0 to 9 let ten files through, just enough for the tenth filed
    // object to give the Cancel. Holding back one file more would leave the gate waiting for a
    // Cancel that cannot come.
    m_factory.FileGate().Set([&](int pass, const CTestGate::StopRequested&) {
        if (pass < 10)
            return;
        std::unique_lock lock(cancelMutex);
        // The time limit turns a missing Cancel into a failed check instead of a test that hangs.
        EXPECT_TRUE(cancelled.wait_for(lock, std::chrono::minutes(1), [&] { return cancelGiven; }))
            << "no Cancel after ten filed objects";
    });
    // The gate's function refers to local variables. This guard is declared after the ones it uses
    // and so runs before they are destroyed, should the test leave early.
    auto removeGate = qScopeGuard([this] { m_factory.FileGate().Set({}); });
    std::atomic<int> filed{0};
    auto container =
        std::make_shared<CDicomContainer>(nullptr, CDicomContainer::LevelCallback{}, CDicomContainer::LevelCallback{},
                                          CDicomContainer::LevelCallback{}, [&](CDicomObject*) {
                                              // fetch_add returns the value before the addition:
                                              // the tenth call gets 9, and 9 + 1 is 10. Exactly
                                              // one call goes on to cancel, even when several
                                              // threads file at once.
                                              if (filed.fetch_add(1) + 1 != 10)
                                                  return;
                                              // The stop is requested before the waiting files are
                                              // released; the other way round they could be read
                                              // before the pool knew of the Cancel.
                                              if (thread_pool* pool = m_worker.GetPool())
                                                  pool->RequestStop();
                                              std::lock_guard lock(cancelMutex);
                                              cancelGiven = true;
                                              cancelled.notify_all();
                                          });
    const auto start = std::chrono::steady_clock::now();
    auto result = Import(folder, container);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(m_factory.WasCancelled());
    EXPECT_NE(result, nullptr); // what was filed stays
    EXPECT_GE(container->GetObjectCount(), 10u);
    // Fewer than 400 objects shows that the import really stopped, and at least ten that the
    // objects filed before the Cancel were kept.
    EXPECT_LT(container->GetObjectCount(), std::uint64_t(fileCount));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    // The gate is cleared by hand here so that the second import runs without it; dismissing the
    // guard keeps that from being done twice.
    removeGate.dismiss();
    m_factory.FileGate().Set({});

    // The same folder without Cancel reads everything and says so.
    auto full = AsContainer(Import(folder));
    ASSERT_NE(full, nullptr);
    // Also shows that the cancelled state of the first import does not stick to the factory.
    EXPECT_FALSE(m_factory.WasCancelled());
    EXPECT_EQ(full->GetObjectCount(), std::uint64_t(fileCount));
}
} // namespace
