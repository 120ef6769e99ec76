// Annotations in the document: attaching, spine-label copies across a
// generated study, the database (a recording store) and annotation files.
#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"

#include "annotations/AnnotationFile.h"
#include "annotations/MRectObject.h"
#include "annotations/SpineLabelObject.h"
#include "document/AnnotationStore.h"
#include "document/ObserverHint.h"
#include "document/QuorvantisDoc.h"
#include "foundation/UITasks.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomSeries.h"
#include "model/TreeNavigation.h"
#include "objects/ImageObject.h"
#include "settings/SettingsManager.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>

namespace {

// Writes five small CT images to a new folder, opens them in a document and checks what annotation
// commands do to the images, the observer and the stored rows. SetUp installs the recording store
// and then calls Open, which builds the document, waits for loading to finish and only then
// connects the fake frame and the observer. Commands act on the image shown in the frame's first
// cell, so tests set that cell before they draw. The store belongs to the fixture and outlives a
// document, so calling Open again shows what survives in storage alone.
struct PlaneSpec {
    const char* series;      // Series Instance UID suffix
    const char* orientation; // Image Orientation (Patient)
    const char* position;    // Image Position (Patient)
    const char* frameOfReference;
    int instance;
};

// 64 x 64 pixels of 1 mm.
bool WritePlane(const QString& path, const PlaneSpec& spec)
{
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    char uid[100];
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    // A new instance UID for each file keeps the images distinct, while the fixed patient and
    // study values below place them all in one study.
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid));
    ds->putAndInsertString(DCM_PatientID, "SPINE1");
    ds->putAndInsertString(DCM_PatientName, "SPINE^TEST");
    ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.77");
    ds->putAndInsertString(DCM_SeriesInstanceUID,
                           (std::string("1.2.826.0.1.3680043.2.1143.77.") + spec.series).c_str());
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertString(DCM_InstanceNumber, std::to_string(spec.instance).c_str());
    ds->putAndInsertString(DCM_FrameOfReferenceUID, spec.frameOfReference);
    // Six direction cosines, first along a row and then down a column. The doubled backslash in
    // the source is a single one in the data, where DICOM uses it to separate values.
    ds->putAndInsertString(DCM_ImageOrientationPatient, spec.orientation);
    ds->putAndInsertString(DCM_ImagePositionPatient, spec.position);
    // With 1 mm pixels, distances in millimetres and in pixels are the same number, which keeps
    // the expected positions below easy to work out.
    ds->putAndInsertString(DCM_PixelSpacing, "1\\1");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_Rows, 64);
    ds->putAndInsertUint16(DCM_Columns, 64);
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 16);
    // The high bit is counted from zero, so 16 stored bits put it at 15.
    ds->putAndInsertUint16(DCM_HighBit, 15);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    std::vector<Uint16> pixels(64 * 64, 100);
    // The length counts 16-bit values, not bytes: 64 * 64 = 4096.
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

// Keeps what the document stores, as annotation-file values, and counts the
// writes so a test sees whether images were stored together.
class CRecordingStore : public IAnnotationStore
{
public:
    bool IsAvailable() const override { return true; }
    AnnotationsByFrame LoadAnnotations(const QString& filePath) const override
    {
        // A path with no row yields an empty result, the same as an image that never had
        // annotations.
        AnnotationsByFrame out;
        if (auto found = rows.find(filePath); found != rows.end())
            ReadAnnotationsJson(found->second, out);
        return out;
    }
    void SaveAnnotations(const QString& filePath, const CImageObject& image) override
    {
        ++singleSaves;
        // Converting to JSON at once takes a snapshot, so later edits to the image do not alter
        // the row until it is saved again.
        rows[filePath] = AnnotationsToJson(image);
    }
    void SaveAnnotationsBatch(const std::vector<std::pair<QString, const CImageObject*>>& images) override
    {
        // One entry per call, holding the number of images in it. The vector's size is therefore
        // the number of batches, and a test clears it before the step it wants to measure.
        batchSizes.push_back(images.size());
        for (const auto& [path, image] : images)
            rows[path] = AnnotationsToJson(*image);
    }
    void DeleteAllAnnotations() override { rows.clear(); }

    std::map<QString, nlohmann::json> rows;
    int singleSaves = 0;
    std::vector<std::size_t> batchSizes;
};

// Counts over all frames of the image and matches both the type and the exact text. The object
// must be an image, because the cast result is used directly.
int CountLabels(const CDicomObject* object, const QString& text)
{
    const auto* image = dynamic_cast<const CImageObject*>(object);
    int count = 0;
    for (const auto& [frame, list] : image->annotations)
        for (const auto& item : list)
            if (auto* a = dynamic_cast<const CAnnotationObject*>(item.get());
                a && a->GetTypeId() == kAnnotationSpineLabel && a->comment == text)
                ++count;
    return count;
}

// Counts annotations of any kind over all frames, so an image with empty lists gives 0. As in
// CountLabels, the object must be an image.
std::size_t AnnotationCount(const CDicomObject* object)
{
    std::size_t count = 0;
    for (const auto& [frame, list] : dynamic_cast<const CImageObject*>(object)->annotations)
        count += list.size();
    return count;
}

// One study: an axial image (z = 0) and, in the same frame of reference,
// sagittal images, one of them shifted 200 mm forward so the label's point
// falls far outside it; another series lies in a frame of reference of its own.
class DocumentAnnotations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Settings are shared by the whole process, and one test here switches annotations off, so
        // each test starts again from the defaults.
        settings::GetSettingsManager().ResetToDefaults();
        SetAnnotationStore(&m_store);
        m_folder = NewTestFolder(QStringLiteral("docannot"));
        // In the sagittal planes rows run along y and columns run down z, so x only sets the
        // plane's place. The third one starts at y = 200, which puts a point at y = 32 in column
        // 32 - 200 = -168.
        const PlaneSpec planes[] = {
            {"1", "1\\0\\0\\0\\1\\0", "0\\0\\0", "1.2.3.4", 1},
            {"2", "0\\1\\0\\0\\0\\-1", "10\\0\\20", "1.2.3.4", 1},
            {"2", "0\\1\\0\\0\\0\\-1", "20\\0\\20", "1.2.3.4", 2},
            {"2", "0\\1\\0\\0\\0\\-1", "30\\200\\20", "1.2.3.4", 3},
            {"3", "0\\1\\0\\0\\0\\-1", "10\\0\\20", "9.9.9", 1},
        };
        int n = 0;
        for (const PlaneSpec& p : planes)
            ASSERT_TRUE(WritePlane(m_folder + QStringLiteral("/f%1.dcm").arg(n++), p));
        Open();
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order, so the observer and the frame go before the
        // document. Disconnecting them here keeps the document from holding pointers to them, and
        // the store is unset because it is a member too.
        m_document->Detach(m_observer.get());
        m_document->SetFrame(nullptr);
        SetAnnotationStore(nullptr);
    }

    void Open()
    {
        // On a second call the old document lets go of the observer and frame before it is
        // replaced, since both are used again or rebuilt below.
        if (m_document) {
            m_document->Detach(m_observer.get());
            m_document->SetFrame(nullptr);
        }
        m_document = std::make_unique<CQuorvantisDoc>();
        m_document->OnOpenDocument({m_folder});
        // Loading runs on other threads that post work back to the UI, so idle threads alone do
        // not mean it is done. The wait also needs an empty task queue and all five images.
        ASSERT_TRUE(DrainUntil([&] {
            return !m_document->HasRunningThreads() && PendingUIThreadTaskCount() == 0 && Container() &&
                   Container()->GetObjectCount() == 5;
        }));
        // Set before the frame is handed over, because after a second Open the cell would still
        // point to an image of the previous document.
        m_frame.cells.front()->shown = Object("1", 1);
        m_document->SetFrame(&m_frame);
        // Created only after loading, so its counts start at zero and hold no hints from opening
        // the files.
        m_observer = std::make_unique<CRecordingObserver>();
        m_document->Attach(m_observer.get());
    }

    CDicomContainer* Container() const { return dynamic_cast<CDicomContainer*>(m_document->GetMainContainer().get()); }
    // Pointers found here belong to the current document; look them up again after Open or a
    // refresh. The dot before the suffix makes the whole last UID component match, so "1" would
    // not find a series ending in ".11". Returns null when nothing matches.
    CDicomObject* Object(const char* series, int instance) const
    {
        for (CDicomObject* o : AllObjects(*Container()))
            if (GetParentSeries(o)->seriesInstanceUid.endsWith(QLatin1Char('.') + QLatin1String(series)) &&
                o->GetInstanceNumber() == instance)
                return o;
        return nullptr;
    }
    std::shared_ptr<CSpineLabelObject> PlaceL3()
    {
        auto label = std::make_shared<CSpineLabelObject>();
        label->comment = QStringLiteral("L3");
        // A rectangle without size marks a point. On the axial image, pixel (32, 32) is the
        // patient position (32, 32, 0).
        label->SetRect({32, 32, 32, 32});
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns one.
        EXPECT_TRUE(m_document->AddSpineLabel(label, 32, 32));
        return label;
    }

    CRecordingStore m_store;
    QString m_folder;
    std::unique_ptr<CQuorvantisDoc> m_document;
    CFakeFrame m_frame;
    std::unique_ptr<CRecordingObserver> m_observer;
};

TEST_F(DocumentAnnotations, DrawingWhileHiddenShowsAnnotations)
{
    settings::GetSettingsManager().GetAnnotation()->show = false;
    auto rect = std::make_shared<CMRectObject>();
    rect->SetRect({2, 2, 20, 20});
    EXPECT_TRUE(m_document->AddAnnotation(rect));
    EXPECT_TRUE(settings::GetSettingsManager().GetAnnotation()->show);
    // AddAnnotation is given no image, so the owner shows that it took the one in the first cell.
    EXPECT_EQ(rect->GetOwner(), dynamic_cast<CImageObject*>(Object("1", 1)));
    EXPECT_EQ(m_observer->Count(HintAnnotationsAdded), 1);
    EXPECT_TRUE(m_document->CanDeleteAllInImage());
}

TEST_F(DocumentAnnotations, SpineLabelCopiesFollowTheFrameOfReference)
{
    const auto label = PlaceL3();
    struct Case {
        const char* series;
        int instance;
        int copies;
    };
    // The label's point projects straight onto each sagittal plane, so lying 22 mm or 12 mm away
    // from it in x does not prevent a copy. Only leaving the image area or having another frame of
    // reference does.
    const Case cases[] = {
        {"1", 1, 1},                           // the label itself
        {"2", 1, 1}, {"2", 2, 1}, {"2", 3, 0}, // projects 168 px outside
        {"3", 1, 0},                           // another frame of reference
    };
    for (const Case& c : cases)
        EXPECT_EQ(CountLabels(Object(c.series, c.instance), QStringLiteral("L3")), c.copies)
            << c.series << "/" << c.instance;
    // The copy lands where the axial point projects: column = y, row = 20 - z.
    const auto* copy = dynamic_cast<const CImageObject*>(Object("2", 1))->GetFrameAnnotations(0)->front().get();
    const FloatRect r = dynamic_cast<const CAnnotationObject*>(copy)->GetRect();
    EXPECT_NEAR(r.left, 32.0f, 1e-3f);
    EXPECT_NEAR(r.top, 20.0f, 1e-3f);
    // Every changed image went to the database in one transaction.
    ASSERT_EQ(m_store.batchSizes.size(), 1u);
    // Two is the number of sagittal images that received a copy.
    EXPECT_EQ(m_store.batchSizes[0], 2u);

    label->SetRect({40, 32, 40, 32});
    // The copy was fetched before the move and is read again afterwards, so the update has to move
    // the existing object instead of replacing it.
    m_document->UpdateSpineLabelCopies(label, 0);
    const FloatRect moved = dynamic_cast<const CAnnotationObject*>(copy)->GetRect();
    EXPECT_NEAR(moved.left, 32.0f, 1e-3f); // y unchanged
    EXPECT_NEAR(moved.top, 20.0f, 1e-3f);  // z unchanged; the x move is across the sagittal plane
    // This time y changes from 32 to 50, and since columns follow y on the sagittal image, the
    // copy's left edge moves to 50.
    label->SetRect({32, 50, 32, 50});
    m_document->UpdateSpineLabelCopies(label, 0);
    EXPECT_NEAR(dynamic_cast<const CAnnotationObject*>(copy)->GetRect().left, 50.0f, 1e-3f);
}

TEST_F(DocumentAnnotations, DeletedSpineLabelsStayDeletedAfterReopening)
{
    const auto label = PlaceL3();
    // Forgets the batch written when the label was placed, so that the count below covers the
    // deletion alone.
    m_store.batchSizes.clear();
    m_document->DeleteSpineLabelCopies(label);
    for (CDicomObject* o : AllObjects(*Container()))
        EXPECT_EQ(CountLabels(o, QStringLiteral("L3")), 0);
    // The axial image and both sagittal copies are stored together.
    ASSERT_EQ(m_store.batchSizes.size(), 1u);
    EXPECT_EQ(m_store.batchSizes[0], 3u);

    // The new document has nothing in memory, so labels could only come back from rows. Placing
    // the label stored some, and the deletion must have overwritten them with lists that no longer
    // hold it.
    Open();
    for (CDicomObject* o : AllObjects(*Container())) {
        m_document->LoadAnnotationsFromDatabase(o);
        EXPECT_EQ(CountLabels(o, QStringLiteral("L3")), 0);
    }
}

TEST_F(DocumentAnnotations, DeleteCommandsAndTheirEnabling)
{
    // Nothing has been drawn yet, so both commands start out disabled and the later checks prove
    // that the label enabled them.
    EXPECT_FALSE(m_document->CanDeleteAllInSeries());
    EXPECT_FALSE(m_document->CanDeleteAllAnnotations());
    PlaceL3();
    EXPECT_TRUE(m_document->CanDeleteAllInSeries());
    EXPECT_TRUE(m_document->CanDeleteAllAnnotations());
    m_document->OnDeleteAllSavedInDatabase();
    EXPECT_FALSE(m_document->CanDeleteAllAnnotations());
    // No rows at all, not rows with empty lists: saving the images after the database was cleared
    // would fail here.
    EXPECT_TRUE(m_store.rows.empty());
    // Images opened afterwards are read from the database again, and find nothing.
    Open();
    for (CDicomObject* o : AllObjects(*Container())) {
        m_document->LoadAnnotationsFromDatabase(o);
        EXPECT_EQ(AnnotationCount(o), 0u);
    }
}

TEST_F(DocumentAnnotations, SeriesFiles)
{
    // Sagittal series of three: annotate the first and the last.
    m_frame.cells.front()->shown = Object("2", 1);
    // Instance 2 stays empty on purpose, so the file has to keep a place for an image without
    // annotations. The rectangles end at 21 and 23, which makes them differ.
    for (int instance : {1, 3}) {
        m_frame.cells.front()->shown = Object("2", instance);
        auto rect = std::make_shared<CMRectObject>();
        rect->SetRect({2, 2, 20, 20.0f + static_cast<float>(instance)});
        ASSERT_TRUE(m_document->AddAnnotation(rect));
    }
    const QString path = m_folder + QStringLiteral("/series.qvannot");
    QString error;
    ASSERT_TRUE(m_document->SaveSeriesAnnotationsFile(path, &error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    file.close();
    // Line ends and layout are checked on the raw text, because the parsed value no longer carries
    // them.
    EXPECT_TRUE(text.contains("\r\n"));
    EXPECT_LT(text.indexOf("\"images\""), text.indexOf("\"scope\": \"series\""));
    const auto value = nlohmann::json::parse(text.toStdString());
    // One entry per image of the series, with an empty list for the middle one. This matters
    // because entries can be applied by position.
    ASSERT_EQ(value["images"].size(), 3u);
    EXPECT_EQ(value["images"][0]["annotations"].size(), 1u);
    EXPECT_EQ(value["images"][1]["annotations"].size(), 0u);
    EXPECT_EQ(value["images"][2]["annotations"].size(), 1u);

    // A copy in another folder matches no path: entries apply by position,
    // the surplus is ignored, and everything is stored in one transaction.
    auto moved = value;
    for (auto& image : moved["images"])
        image["file_path"] = "/elsewhere/x.dcm";
    // A fourth entry for a series of three. It repeats the first one's rectangle, so applying it
    // to any image would raise a count below.
    moved["images"].push_back(moved["images"][0]);
    const QString copyPath = m_folder + QStringLiteral("/moved.qvannot");
    ASSERT_TRUE(WriteAnnotationFile(copyPath, moved));
    m_store.batchSizes.clear();
    ASSERT_TRUE(m_document->LoadSeriesAnnotationsFile(copyPath, &error)) << error.toStdString();
    // Loading adds to what is there and does not replace it: one drawn plus one from the file
    // gives 2.
    EXPECT_EQ(AnnotationCount(Object("2", 1)), 2u);
    EXPECT_EQ(AnnotationCount(Object("2", 2)), 0u);
    EXPECT_EQ(AnnotationCount(Object("2", 3)), 2u);
    ASSERT_EQ(m_store.batchSizes.size(), 1u);

    // A damaged entry after good ones: a message, nothing applied or stored.
    auto hostile = value;
    // Only the third entry is damaged, so the first two are readable and could be applied by a
    // loader that worked entry by entry.
    hostile["images"][2]["annotations"][0]["type"] = "rectangle";
    const QString hostilePath = m_folder + QStringLiteral("/hostile.qvannot");
    ASSERT_TRUE(WriteAnnotationFile(hostilePath, hostile));
    m_store.batchSizes.clear();
    // The earlier successful steps may already have raised this hint, so the check compares with
    // the count from just before the failing load.
    const int hints = m_observer->Count(HintAnnotationsAdded);
    error.clear();
    EXPECT_FALSE(m_document->LoadSeriesAnnotationsFile(hostilePath, &error));
    // The message counts images from 1, so index 2 is reported as image 3.
    EXPECT_TRUE(error.startsWith(QStringLiteral("image 3: "))) << error.toStdString();
    // Still 2 although this image's own entry was good, so the whole file must be read before any
    // of it is applied.
    EXPECT_EQ(AnnotationCount(Object("2", 1)), 2u);
    EXPECT_TRUE(m_store.batchSizes.empty());
    EXPECT_EQ(m_observer->Count(HintAnnotationsAdded), hints);
}

TEST_F(DocumentAnnotations, ImageFileLoadedTwiceDoubles)
{
    auto rect = std::make_shared<CMRectObject>();
    rect->SetRect({2, 2, 20, 20});
    ASSERT_TRUE(m_document->AddAnnotation(rect));
    const QString path = m_folder + QStringLiteral("/image.qvannot");
    QString error;
    ASSERT_TRUE(m_document->SaveImageAnnotationsFile(path, &error));
    // The file keeps its single rectangle, so each load adds one more: 1 + 1 = 2, then 2 + 1 = 3.
    for (std::size_t expected : {2u, 3u}) {
        ASSERT_TRUE(m_document->LoadImageAnnotationsFile(path, &error)) << error.toStdString();
        EXPECT_EQ(AnnotationCount(Object("1", 1)), expected);
    }
    // Text that is not an object of annotations: a message, nothing added.
    ASSERT_TRUE(WriteBytes(path, "[]"));
    // An empty array is valid JSON, so this fails on the shape of the content and not on its
    // syntax.
    EXPECT_FALSE(m_document->LoadImageAnnotationsFile(path, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(AnnotationCount(Object("1", 1)), 3u);
}

// A file read again as a new object (rewritten by a tag edit, or removed
// and added again) shows the annotations stored for it, and a drawing added
// then keeps them stored.
TEST_F(DocumentAnnotations, AFileReadAgainKeepsItsStoredAnnotations)
{
    // The first round refreshes the file in place; the second removes the image and adds its path
    // again. Both must end in the same state.
    for (const bool removedByUser : {false, true}) {
        CDicomObject* before = Object("1", 1);
        ASSERT_NE(before, nullptr);
        m_frame.cells.front()->shown = before;
        m_document->LoadAnnotationsFromDatabase(before); // the view did so when it showed the image
        auto rect = std::make_shared<CMRectObject>();
        rect->SetRect({2, 2, 20, 20});
        ASSERT_TRUE(m_document->AddAnnotation(rect));
        CQuorvantisDoc::SaveAnnotationsToDatabase(dynamic_cast<CImageObject*>(before)); // as the view stores it
        // Copied now because the old object must not be used once it has been removed or replaced.
        const QString path = before->GetPath();

        if (removedByUser) {
            // Empties the cell first, so the frame does not keep pointing to an image that is
            // about to leave the document.
            m_frame.cells.front()->shown = nullptr;
            ASSERT_TRUE(m_document->RemoveObject(before));
            ASSERT_TRUE(m_document->AddPathsToMainContainer({path}));
        } else {
            m_document->RefreshMainContainer(path, {path});
        }
        ASSERT_TRUE(DrainUntil([&] {
            return !m_document->HasRunningThreads() && PendingUIThreadTaskCount() == 0 && Container() &&
                   Container()->GetObjectCount() == 5;
        })) << removedByUser;
        // Looked up afresh, since the re-read file is represented by a new object. Its path must
        // be the same, because stored rows are found by path.
        CDicomObject* after = Object("1", 1);
        ASSERT_NE(after, nullptr);
        ASSERT_EQ(after->GetPath(), path);
        m_document->LoadAnnotationsFromDatabase(after); // the view shows the re-read image
        EXPECT_EQ(AnnotationCount(after), 1u) << removedByUser;

        m_frame.cells.front()->shown = after;
        auto second = std::make_shared<CMRectObject>();
        second->SetRect({30, 30, 40, 40});
        ASSERT_TRUE(m_document->AddAnnotation(second));
        CQuorvantisDoc::SaveAnnotationsToDatabase(dynamic_cast<CImageObject*>(after));
        // The stored rectangle and the new one. Saving replaces the whole row, so if the stored
        // one had not been loaded first, only 1 would be left.
        EXPECT_EQ(m_store.rows[path]["annotations"].size(), 2u) << removedByUser;
        // Clears both the rows and the image, because the second round begins with this same image
        // and expects to count from zero.
        m_store.rows.clear();
        dynamic_cast<CImageObject*>(after)->annotations.clear();
    }
}

} // namespace
