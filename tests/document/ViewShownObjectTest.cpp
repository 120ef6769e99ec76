/*
 * Tests what a view does with a shown encapsulated PDF compared with a shown CT image. The suite
 * writes one file of either kind into a shared folder, and the fixture loads that folder into a
 * new document for each test and puts a single view on it. Input goes to the canvas as Qt events,
 * and the effects are read from the caught URLs, the frame commands recorded by the host, the
 * drawn pixels or a counting annotation store.
 */
#include "tests/document/DocumentTestSupport.h"
#include "tests/document/ViewTestHost.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/support/UrlCatcher.h"

#include "annotations/MRectObject.h"
#include "document/AnnotationStore.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/QuorvantisView.h"
#include "foundation/ui/QVInformationDlg.h"
#include "graphics/ImageLayerRenderers.h"
#include "graphics/ResourcePictures.h"
#include "model/DicomContainer.h"
#include "objects/DicomEncapsulatedObject.h"
#include "objects/ImageEnvironment.h"
#include "objects/ImageObject.h"
#include "platform/Resources.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"
#include "tools/Tool.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Hands out one rectangle for every file asked about, and counts the asks.
class CCountingStore : public IAnnotationStore
{
public:
    bool IsAvailable() const override { return true; }
    AnnotationsByFrame LoadAnnotations(const QString& filePath) const override
    {
        // The interface makes loading const, so the list of asked paths has to be mutable. A path
        // is added on every call, which makes repeated asks visible as duplicates.
        asked.push_back(filePath);
        return {{0u, {std::make_shared<CMRectObject>()}}};
    }
    void SaveAnnotations(const QString&, const CImageObject&) override {}
    void SaveAnnotationsBatch(const std::vector<std::pair<QString, const CImageObject*>>&) override {}
    void DeleteAllAnnotations() override {}
    mutable QStringList asked;
};

// The text is 76 bytes long. DICOM values have even length, so an odd count would gain a padding
// byte on writing and could upset the byte-for-byte comparison of the extracted file.
const QByteArray kPdf = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF";

// Wraps the PDF bytes in a data set with the Encapsulated PDF Storage class and no image
// attributes. The UIDs are fixed, so a second file written this way into the same folder would be
// a duplicate instance.
bool WritePdfFile(const QString& path)
{
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.104.1");
    ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1143.18.1");
    ds->putAndInsertString(DCM_PatientID, "P1");
    ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.100");
    ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1143.100.2");
    ds->putAndInsertString(DCM_Modality, "DOC");
    ds->putAndInsertString(DCM_MIMETypeOfEncapsulatedDocument, "application/pdf");
    ds->putAndInsertUint8Array(DCM_EncapsulatedDocument, reinterpret_cast<const Uint8*>(kPdf.constData()),
                               unsigned(kPdf.size()));
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

class ViewShownObject : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        InstallImageLayerRenderers();
        // As the program installs it at start-up.
        SetResourcePictureLookup([](int id) { return ResourceStore::Image(ImageKind::Png, id); });
        // The folder is static because the files are written once for the suite; the tests read
        // them but load their own documents.
        folder = NewTestFolder(QStringLiteral("encapsulated"));
        ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("ct.dcm"), CtFileFields{}));
        ASSERT_TRUE(WritePdfFile(folder + QStringLiteral("doc.dcm")));
    }

    // Clears the process-wide lookup so that it does not stay set for suites that run later.
    static void TearDownTestSuite() { SetResourcePictureLookup({}); }

    void SetUp() override
    {
        settings::GetSettingsManager().ResetToDefaults();
        CTool::Instance().SetState(kToolSelect);
        // A true result also means that the main container is a CDicomContainer with exactly two
        // objects, so the cast below cannot give null.
        ASSERT_TRUE(LoadTestFolder(m_document, folder, 2));
        const auto* container = dynamic_cast<const CDicomContainer*>(m_document.GetMainContainer().get());
        // The conditional picks which member receives the object. If both objects had the same
        // type, one pointer would stay null and the assertion after the loop would stop the
        // set-up.
        for (CDicomObject* object : AllObjects(*container))
            (object->GetType() == CollectionTypePdf ? m_pdf : m_image) = object;
        ASSERT_TRUE(m_pdf && m_image);
        m_host = std::make_unique<CViewTestHost>(&m_document, 1, 1);
        m_host->resize(300, 300);
        m_host->show();
        QApplication::processEvents();
    }
    // The host's destructor still calls the document, so it has to run while the document exists.
    void TearDown() override { m_host.reset(); }

    CQuorvantisView& View() { return *m_host->View(); }

    // Sends just the double-click event, at the middle of the 300 x 300 window. sendEvent returns
    // after the handler has run, so a test can check the effects straight away.
    void DoubleClick()
    {
        const QPointF at(150, 150);
        QMouseEvent event(QEvent::MouseButtonDblClick, at, View().Canvas()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(View().Canvas(), &event);
    }
    void ReleaseEnter()
    {
        QKeyEvent event(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(View().Canvas(), &event);
    }

    static inline QString folder;
    CQuorvantisDoc m_document;
    std::unique_ptr<CViewTestHost> m_host;
    CUrlCatcher m_desktop;
    CDicomObject* m_pdf = nullptr;
    CDicomObject* m_image = nullptr;
};

} // namespace

TEST_F(ViewShownObject, DoubleClickOrEnterOpensTheExtractedDocumentAndAnImageGoesFullScreen)
{
    View().SetObject(m_pdf, false);
    const QString document = dynamic_cast<CDicomEncapsulatedObject*>(m_pdf)->GetDocumentPath();
    ASSERT_FALSE(document.isEmpty());
    QFile extracted(document);
    ASSERT_TRUE(extracted.open(QIODevice::ReadOnly));
    EXPECT_EQ(extracted.readAll(), kPdf);

    DoubleClick();
    ReleaseEnter();
    // One URL comes from the double-click and one from Enter; both must name the same extracted
    // file.
    ASSERT_EQ(m_desktop.urls.size(), 2);
    EXPECT_EQ(m_desktop.urls[0], QUrl::fromLocalFile(document));
    EXPECT_EQ(m_desktop.urls[1], QUrl::fromLocalFile(document));
    EXPECT_TRUE(m_host->frameCommands.empty());

    View().SetObject(m_image, false);
    DoubleClick();
    ReleaseEnter();
    // The count is still the 2 from the PDF, so the image opened nothing outside. The two inputs
    // together must give exactly one full-screen command.
    EXPECT_EQ(m_desktop.urls.size(), 2);
    EXPECT_EQ(m_host->frameCommands, std::vector<int>{ID_VIEW_FULLSCREEN});
}

// A shown PDF is its icon with the caption below it, not an empty view.
TEST_F(ViewShownObject, APdfIsDrawnAsItsIconWithItsCaption)
{
    View().SetObject(m_pdf, false);
    QApplication::processEvents();
    const QImage shown = View().Canvas()->grab().toImage();
    // Counts pixels with a grey value above 128 in the rows from top up to but not including
    // bottom, clamped to the picture. For a height of 300 the middle is 150, so the icon is sought
    // in rows 100 to 199 and the caption in rows 200 to 249.
    const auto lit = [&shown](int top, int bottom) {
        int count = 0;
        for (int y = std::max(top, 0); y < std::min(bottom, shown.height()); ++y)
            for (int x = 0; x < shown.width(); ++x)
                count += qGray(shown.pixel(x, y)) > 128 ? 1 : 0;
        return count;
    };
    const int middle = shown.height() / 2;
    EXPECT_GT(lit(middle - 50, middle + 50), 500); // the icon, 100 pixels square in the middle
    EXPECT_GT(lit(middle + 50, middle + 100), 50); // the caption below it
}

TEST_F(ViewShownObject, AMissingDocumentFileIsReportedAndNothingElseHappens)
{
    View().SetObject(m_pdf, false);
    ASSERT_TRUE(QFile::remove(dynamic_cast<CDicomEncapsulatedObject*>(m_pdf)->GetDocumentPath()));
    QString message;
    // The handler is registered before the double-click because a modal dialog keeps control until
    // it is closed. It rejects a dialog of any type, so an unexpected one shows up as an empty
    // message and does not block the test.
    WhenModal([&message](QDialog* dialog) {
        if (auto* box = dynamic_cast<CQVInformationDlg*>(dialog))
            message = box->message;
        dialog->reject();
    });
    DoubleClick();
    EXPECT_EQ(message, QStringLiteral("Can't find external viewer\nFile type: PDF document (.pdf)"));
    EXPECT_TRUE(m_desktop.urls.isEmpty());
    EXPECT_TRUE(m_host->frameCommands.empty());
}

TEST_F(ViewShownObject, AnImageBringsItsStoredAnnotationsOncePerFile)
{
    CCountingStore store;
    // The store lives on this function's stack, so it must be unregistered before the function
    // ends. Keep assertions that can return early out of the steps up to that point.
    SetAnnotationStore(&store);
    View().SetObject(m_image, false);
    View().SetObject(m_pdf, false);
    // Showing the PDF in between makes this a real second showing of the image. The single path
    // expected below means that neither this step nor the PDF asked the store.
    View().SetObject(m_image, false);
    SetAnnotationStore(nullptr);
    EXPECT_EQ(store.asked, QStringList{m_image->GetPath()});
    const auto& annotations = dynamic_cast<CImageObject*>(m_image)->annotations;
    ASSERT_EQ(annotations.count(0), 1u);
    EXPECT_EQ(annotations.at(0).size(), 1u);
}
