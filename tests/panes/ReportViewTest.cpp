/*
 * Drives the structured-report view with corpus reports and freshly written ones, and checks its
 * page, held object, links, wheel stepping and copying. The fixture collects clicked image links
 * in a list and owns the reports it opens, so the pointers handed to a view stay valid for the
 * whole test body. A written report refers to the CT corpus image, whose instance UID is kept so
 * that a clicked link can be compared with it. Commands are caught by a recording target that a
 * router is given as its whole chain.
 */
#include "panes/DICOMSRView.h"

#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/panes/PaneTestSupport.h"
#include "tests/support/Corpus.h"

#include "objects/DsrObject.h"
#include "platform/ui/CommandRouter.h"
#include "resources/ResourceIds.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmsr/dsrdoc.h>

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QWheelEvent>

namespace {

class ReportView : public PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        // The handler is static on the view class, so one registration serves the views a test
        // creates later.
        CDICOMSRView::SetImageLinkHandler([this](CDICOMSRView*, const QString& uid) { links.push_back(uid); });
    }
    void TearDown() override
    {
        // The handler captures this fixture and would outlive it, so it is replaced before the
        // fixture is destroyed.
        CDICOMSRView::SetImageLinkHandler(nullptr);
        PaneTest::TearDown();
    }
    // Returns a borrowed pointer; the fixture keeps the report. A failed open is recorded as a
    // test failure, but the pointer still comes back and the test goes on.
    CDsrObject* OpenReport(const QString& path)
    {
        reports.push_back(std::make_unique<CDsrObject>(path));
        EXPECT_TRUE(reports.back()->Open(true, true)) << path.toStdString();
        return reports.back().get();
    }
    // A report whose only content is a reference to CT_small, with a
    // presentation state when asked.
    QString WriteReferringReport(const QString& folder, bool presentationState)
    {
        DcmFileFormat ct;
        EXPECT_TRUE(ct.loadFile(CorpusFile(QStringLiteral("CT_small.dcm")).toStdString().c_str()).good());
        OFString sopClass;
        OFString sopInstance;
        // The UIDs are read from the image itself, so the reference in the report names an
        // instance that exists.
        ct.getDataset()->findAndGetOFString(DCM_SOPClassUID, sopClass);
        ct.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, sopInstance);
        // A side effect the link test relies on: ctUid is empty until a report has been written.
        ctUid = QString::fromLatin1(sopInstance.c_str());

        DSRDocument report(DSRTypes::DT_BasicTextSR);
        // The tree is built through its cursor. Adding an item makes it the current one, so the
        // concept name goes to the root container and AM_belowCurrent then hangs the image under
        // that container.
        report.getTree().addContentItem(DSRTypes::RT_isRoot, DSRTypes::VT_Container);
        report.getTree().getCurrentContentItem().setConceptName(DSRCodedEntryValue("1", "99QV", "Report"));
        report.getTree().addContentItem(DSRTypes::RT_contains, DSRTypes::VT_Image, DSRTypes::AM_belowCurrent);
        DSRImageReferenceValue image(sopClass, sopInstance);
        if (presentationState)
            image.setPresentationState(
                DSRCompositeReferenceValue(UID_GrayscaleSoftcopyPresentationStateStorage, "1.2.826.0.1.3680043.2.1"));
        report.getTree().getCurrentContentItem().setImageReference(image);
        DcmFileFormat file;
        EXPECT_TRUE(report.write(*file.getDataset()).good());
        // Two names, so the second report does not overwrite the file of the first, whose object
        // the fixture still holds.
        const QString path = folder + (presentationState ? QStringLiteral("/ps.dcm") : QStringLiteral("/plain.dcm"));
        EXPECT_TRUE(file.saveFile(path.toStdString().c_str(), EXS_LittleEndianExplicit).good());
        return path;
    }
    // The middle of the first linked text of the page, in viewport coordinates.
    static QPoint FirstLinkPoint(CDICOMSRView& view)
    {
        for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                // Fragments of one character are passed over, so the point found lies inside a
                // link's text and not at its edge. A fragment of 10 characters at position 20
                // gives cursor position 25.
                if (fragment.charFormat().isAnchor() && fragment.length() > 1) {
                    QTextCursor cursor(view.document());
                    cursor.setPosition(fragment.position() + fragment.length() / 2);
                    return view.cursorRect(cursor).center();
                }
            }
        }
        // Means that no link was found; the caller tests x for a negative value before it clicks.
        return {-1, -1};
    }
    std::vector<std::unique_ptr<CDsrObject>> reports;
    std::vector<QString> links;
    QString ctUid;
};

// Records the commands that reach the window of the view.
class CommandRecorder : public CCommandTarget
{
public:
    CommandRecorder()
    {
        // The id is captured by value because the loop variable is gone when a command arrives.
        for (int id : {int(ID_VIEW_NEXT_SERIES), int(ID_VIEW_PREVIOUS_SERIES)})
            MapCommand(id, [this, id] { commands.push_back(id); });
    }
    std::vector<int> commands;
};

} // namespace

TEST_F(ReportView, CorpusReportsRenderWithTheStyleSheet)
{
    CDICOMSRView view(&document);
    EXPECT_EQ(view.document()->defaultStyleSheet(), CDICOMSRView::ReportStyleSheet());
    for (const char* name : {"test-SR.dcm", "reportsi.dcm"}) {
        CDsrObject* report = OpenReport(CorpusFile(QString::fromLatin1(name)));
        view.SetObject(report);
        EXPECT_EQ(view.GetShownObject(), report);
        EXPECT_TRUE(view.Html().contains(QLatin1String("<body"))) << name;
        // Markup alone would pass the check for the body tag; this one needs readable text on the
        // page.
        EXPECT_FALSE(view.toPlainText().trimmed().isEmpty()) << name;
    }
    // Another kind of object is remembered and leaves the page as it is.
    const QString page = view.Html();
    TestDicomObject* image = Open(CorpusFile(QStringLiteral("CT_small.dcm")));
    view.SetObject(image);
    EXPECT_EQ(view.GetShownObject(), image);
    EXPECT_EQ(view.Html(), page);
}

// The report belongs to the document's tree: a reset of the tree or the
// removal of the report lets it go (the document must not take a freed
// object for the current one); another object's removal changes nothing.
TEST_F(ReportView, ReportIsLetGoWithTheTree)
{
    // Each case names the hint sent, the object sent with it and whether the view may keep its
    // report.
    struct Case {
        unsigned hint;
        bool removesShown; // data: the shown report, else another object
        bool kept;
    };
    // The reset is sent with the unrelated image, so there the report goes because of the hint
    // alone. For a removal the object decides: the same hint clears the page in the second case
    // and leaves it in the third.
    const Case cases[] = {
        {HintContainerReset, false, false},
        {HintObjectRemoved, true, false},
        {HintObjectRemoved, false, true},
        {HintContainerReplaced, false, true},
    };
    TestDicomObject* other = Open(CorpusFile(QStringLiteral("CT_small.dcm")));
    for (const Case& c : cases) {
        // A new view for each case, so no case starts from a page that an earlier one has emptied.
        CDICOMSRView view(&document);
        CDsrObject* report = OpenReport(CorpusFile(QStringLiteral("test-SR.dcm")));
        view.SetObject(report);
        ASSERT_FALSE(view.Html().isEmpty());
        // The two arms have different pointer types; the cast gives the conditional their common
        // base.
        CCollectionObject* removed = c.removesShown ? static_cast<CCollectionObject*>(report) : other;
        document.Notify(nullptr, c.hint, removed);
        EXPECT_EQ(view.GetShownObject(), c.kept ? report : nullptr) << c.hint;
        EXPECT_EQ(view.Html().isEmpty(), !c.kept) << c.hint;
        EXPECT_EQ(view.toPlainText().trimmed().isEmpty(), !c.kept) << c.hint;
    }
}

// The link payload is the SOP Instance UID alone, with or without a
// presentation state after it; other links ask for nothing.
TEST_F(ReportView, ImageLinksNameTheReferencedInstance)
{
    struct Case {
        const char* href;
        const char* uid;
    };
    // The UID is what follows the plus sign in the image parameter, up to an ampersand or the end.
    // The third link has a plus sign before its query and the last has the plus sign ahead of
    // "image=", so finding both pieces somewhere in the text is not enough.
    const Case cases[] = {
        {"file://dicom/image?image=1.2.840.10008.5.1.4.1.1.2+1.3.6.1.4", "1.3.6.1.4"},
        {"file://dicom/image?image=1.2.840.10008.5.1.4.1.1.2+1.3.6.1.4&pstate=1.2.840.10008.5.1.4.1.1.11.1+1.9",
         "1.3.6.1.4"},
        {"http://example.org/a+b?image=1", ""},
        {"http://example.org/page", ""},
        {"#anchor+image=", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDICOMSRView::ImageLinkUid(QString::fromLatin1(c.href)), QString::fromLatin1(c.uid)) << c.href;

    QTemporaryDir dir;
    CDICOMSRView view(&document);
    view.resize(800, 600);
    // The view needs a size and a layout before a link has a position that can be clicked.
    view.show();
    for (bool presentationState : {false, true}) {
        links.clear();
        view.SetObject(OpenReport(WriteReferringReport(dir.path(), presentationState)));
        const QPoint link = FirstLinkPoint(view);
        ASSERT_GE(link.x(), 0) << view.Html().toStdString();
        ClickAt(view, link);
        ASSERT_TRUE(DrainUntil([&] { return !links.empty(); }, std::chrono::seconds(5)));
        // The whole list is compared, so a click reported twice fails as well as a wrong UID.
        EXPECT_EQ(links, std::vector<QString>{ctUid}) << "presentation state " << presentationState;
    }
    // A link that names no image does nothing and the page stays.
    links.clear();
    const QString page = view.Html();
    view.OnLinkClicked(QStringLiteral("https://example.org/elsewhere"));
    // The condition is never true, so the event loop runs for the full time and a late call of the
    // handler would still be seen.
    DrainUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(links.empty());
    EXPECT_EQ(view.Html(), page);
}

// With three wheel lines the tilt steps on the third message, then on every
// second; a left tilt (negative x) steps back. Exports are off.
TEST_F(ReportView, HorizontalWheelStepsSeriesAndExportsAreOff)
{
    QWidget frame;
    CCommandRouter router(&frame);
    CommandRecorder recorder;
    router.SetChainProvider([&recorder] { return std::vector<CCommandTarget*>{&recorder}; });
    auto* view = new CDICOMSRView(&document, &frame);
    // The expected rhythm depends on this application-wide setting, so the test fixes it instead
    // of taking the desktop's value.
    QApplication::setWheelScrollLines(3);
    auto tilt = [view](int delta) {
        // The pixel delta stays null and the tilt goes into x of the angle delta, where 120 stands
        // for one notch of a common wheel.
        QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(delta, 0), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &event);
    };
    std::vector<int> stepsAt;
    for (int message = 1; message <= 7; ++message) {
        const std::size_t before = recorder.commands.size();
        tilt(120);
        if (recorder.commands.size() > before)
            stepsAt.push_back(message);
    }
    // Seven messages give three commands: the first takes three messages, the later ones two each.
    EXPECT_EQ(stepsAt, (std::vector<int>{3, 5, 7}));
    EXPECT_EQ(recorder.commands.front(), ID_VIEW_NEXT_SERIES);
    recorder.commands.clear();
    // Two messages are enough for one step back, so changing direction does not start the longer
    // first count again.
    tilt(-120);
    tilt(-120);
    EXPECT_EQ(recorder.commands, std::vector<int>{ID_VIEW_PREVIOUS_SERIES});

    for (int id :
         {int(ID_EXPORT_TO_IMAGE), int(ID_EXPORT_TO_VIDEO), int(ID_EXPORT_TO_DICOM), int(ID_EXPORT_TO_CLIPBOARD)}) {
        CCommandUI ui(id);
        // True with the command disabled: the view answers for the export commands itself and
        // turns them off.
        EXPECT_TRUE(view->OnUpdateCmdUI(ui));
        EXPECT_FALSE(ui.Enabled()) << id;
    }
}

// The window's Copy and Select all work on the page: Copy only with a
// selection, and it puts the selected text on the clipboard.
TEST_F(ReportView, CopyAndSelectAllActOnThePage)
{
    CDICOMSRView view(&document);
    view.SetObject(OpenReport(CorpusFile(QStringLiteral("test-SR.dcm"))));
    const auto enabled = [&view](int id) {
        CCommandUI ui(id);
        EXPECT_TRUE(view.OnUpdateCmdUI(ui));
        return ui.Enabled();
    };
    EXPECT_FALSE(enabled(ID_ANNOTATION_COPY));
    EXPECT_TRUE(enabled(ID_ANNOTATION_SELECT_ALL));
    // A known text, so the later check cannot pass on something left on the clipboard earlier.
    QApplication::clipboard()->setText(QStringLiteral("before"));

    ASSERT_TRUE(view.OnCmdMsg(ID_ANNOTATION_SELECT_ALL));
    EXPECT_TRUE(enabled(ID_ANNOTATION_COPY));
    ASSERT_TRUE(view.OnCmdMsg(ID_ANNOTATION_COPY));
    const QString copied = QApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains(QStringLiteral("Diagnosis"))) << copied.left(200).toStdString();
    // The fragment's plain text has ordinary line breaks, whereas the cursor's selectedText would
    // give Unicode paragraph separators and would not match.
    EXPECT_EQ(copied, view.textCursor().selection().toPlainText());
}
