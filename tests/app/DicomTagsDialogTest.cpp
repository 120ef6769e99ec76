// "DICOM Tags" driven by its control ids through a real window: the editing
// switch and its questions, a write over a series that every window then
// shows, Escape and a vanished object writing nothing, the object the
// dialog opened on surviving a change of the current image, the export and
// the pane's "Edit".
#include "tests/app/AppTestSupport.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/support/UrlCatcher.h"

#include "app/commands/DicomTagsDlg.h"
#include "app/frame/MainFrame.h"
#include "document/DocumentTitle.h"
#include "document/ObserverHint.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/QuorvantisView.h"
#include "graphics/ImageLayerRenderers.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/TreeNavigation.h"
#include "objects/DCMImageObject.h"
#include "panes/DicomBrowserPane.h"
#include "panes/DicomTagsListCtrl.h"
#include "panes/DicomTagsPane.h"
#include "panes/ViewTree.h"
#include "platform/IdleHook.h"
#include "platform/Profile.h"
#include "platform/ui/DialogBuilder.h"
#include "resources/ResourceIds.h"
#include "settings/Application.h"
#include "settings/SettingsManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

QString PatientNameOf(const QString& path)
{
    DcmFileFormat file;
    OFString name;
    if (file.loadFile(path.toStdString().c_str()).bad() ||
        file.getDataset()->findAndGetOFString(DCM_PatientName, name).bad())
        return {};
    return QString::fromLatin1(name.c_str());
}

// The texts of the next modal box, closed with its Cancel side (or OK side).
QStringList* CloseNextBox(bool accept)
{
    auto* texts = new QStringList;
    WhenModal([texts, accept](QDialog* box) {
        for (QLabel* label : box->findChildren<QLabel*>())
            *texts << label->text();
        for (QAbstractButton* button : box->findChildren<QAbstractButton*>())
            *texts << button->text();
        if (accept)
            box->accept();
        else
            box->reject();
    });
    return texts;
}

// Series "A" s1..s3 and series "B" b1 of one patient.
class DicomTagsDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallImageLayerRenderers();
        settings::GetSettingsManager().ResetToDefaults();
        WriteProfileInt(QString(), QStringLiteral("dicom_tags_editing_dlg"), 1);
        folder = NewTestFolder(QStringLiteral("dicomtags"));
        for (int i = 1; i <= 3; ++i) {
            CtFileFields image;
            image.instanceNumber = i;
            ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("s%1.dcm").arg(i), image));
        }
        CtFileFields other;
        other.seriesUid += ".2";
        other.seriesNumber = 2;
        ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("b1.dcm"), other));
        frame = scoped.app.OnFileNewWindow();
        ASSERT_TRUE(frame);
        frame->show();
        ASSERT_TRUE(LoadTestFolder(*frame->GetDocument(), folder, 4));
        Show("s2");
    }
    void TearDown() override { WriteProfileInt(QString(), QStringLiteral("dicom_tags_editing_dlg"), 0); }

    CQuorvantisView* View() { return qobject_cast<CQuorvantisView*>(frame->GetMainViewWidget()); }
    CDicomObject* Object(const char* name)
    {
        const auto* container = dynamic_cast<const CDicomContainer*>(frame->GetDocument()->GetMainContainer().get());
        for (CDicomObject* object : AllObjects(*container))
            if (object->GetFileName() == QString::fromLatin1(name) + QStringLiteral(".dcm"))
                return object;
        return nullptr;
    }
    void Show(const char* name)
    {
        CDicomObject* object = Object(name);
        ASSERT_TRUE(object);
        View()->SetObject(object, false);
        if (auto* image = dynamic_cast<CDCMImageObject*>(object))
            image->WaitForLoader();
        View()->OnActivateView(true);
    }
    QString NameIn(const char* file) { return PatientNameOf(folder + QString::fromLatin1(file) + ".dcm"); }
    // Edits Patient Name in the open dialog, in editing mode.
    static void EditPatientName(CDicomTagsDlg& dialog, const char* name)
    {
        if (!dialog.IsEditing())
            dialog.Item<QAbstractButton>(IDC_TAGS_EDIT)->click();
        ASSERT_TRUE(dialog.IsEditing());
        dialog.List()->AddTag(u"0010", u"0010", DcmVR(EVR_PN), QString::fromLatin1(name));
        ASSERT_FALSE(dialog.List()->GetTagEdits().empty());
    }

    // An export ends by showing what it wrote: the desktop's answer comes
    // while the test runs, not in a later one (where a desktop without a file
    // manager would stop it on a message).
    CUrlCatcher desktop;
    QString folder;
    ScopedApp scoped;
    CMainFrame* frame = nullptr;
};

} // namespace

TEST_F(DicomTagsDialog, CtrlTOpensViewingAndEditWarnsOnceUnlessSuppressed)
{
    frame->GetRouter()->UpdateActions();
    const CommandState state = frame->GetRouter()->Query(ID_DICOM_TAGS);
    EXPECT_TRUE(state.handled && state.enabled);
    EXPECT_TRUE(frame->GetRouter()->Query(ID_TAGS_START_EDITOR).enabled);
    WriteProfileInt(QString(), QStringLiteral("dicom_tags_editing_dlg"), 0);

    bool opened = false;
    QStringList warning;
    WhenModal([&](QDialog* shown) {
        auto* dialog = dynamic_cast<CDicomTagsDlg*>(shown);
        ASSERT_TRUE(dialog);
        opened = true;
        EXPECT_FALSE(dialog->IsEditing());
        for (int id : {IDC_TAGS_ADD, IDC_TAGS_REMOVE, IDC_TAGS_APPLY, IDC_TAG_EDIT_SCOPE})
            EXPECT_FALSE(dialog->GetDlgItem(id)->isEnabled()) << id;
        EXPECT_EQ(dialog->GetDlgItemText(IDC_TAG_EDIT_SCOPE), QStringLiteral("Image"));
        QStringList* box = CloseNextBox(true);
        dialog->Item<QAbstractButton>(IDC_TAGS_EDIT)->click();
        warning = *box;
        delete box;
        EXPECT_TRUE(dialog->IsEditing());
        EXPECT_TRUE(dialog->IsDlgButtonChecked(IDC_TAGS_EDIT));
        for (int id : {IDC_TAGS_ADD, IDC_TAGS_REMOVE, IDC_TAGS_APPLY, IDC_TAG_EDIT_SCOPE})
            EXPECT_TRUE(dialog->GetDlgItem(id)->isEnabled()) << id;
        dialog->EndDialog(IDCANCEL);
    });
    QTest::keyClick(frame->GetActiveViewWidget(), Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(warning.join('\n').contains(QStringLiteral("Warning!!! You can corrupt the DICOM file")))
        << warning.join('|').toStdString();
}

TEST_F(DicomTagsDialog, ApplyWritesTheSeriesAndEveryWindowReloads)
{
    CRecordingObserver heard;
    CDicomTagsDlg dialog(frame->GetDocument(), true, frame);
    dialog.Create();
    ASSERT_TRUE(dialog.IsEditing()) << "opened for editing";
    EditPatientName(dialog, "NEW^NAME");
    dialog.Item<QComboBox>(IDC_TAG_EDIT_SCOPE)->setCurrentIndex(1); // Series
    frame->GetDocument()->Attach(&heard);
    dialog.Item<QAbstractButton>(IDC_TAGS_APPLY)->click();
    EXPECT_FALSE(dialog.isVisible());
    for (const char* file : {"s1", "s2", "s3"})
        EXPECT_EQ(NameIn(file), QStringLiteral("NEW^NAME")) << file;
    EXPECT_EQ(NameIn("b1"), QStringLiteral("DOE^JOHN")) << "another series";
    // The window reloads what it has opened.
    EXPECT_TRUE(DrainUntil([&heard] { return !heard.heard.empty(); }, std::chrono::seconds(10)));
    frame->GetDocument()->Detach(&heard);

    // It shows the edited file as it now is, filed under its new name, with
    // a window that draws it; the old patient keeps only the other series.
    const auto shownIsEdited = [this] {
        const CDicomPatient* patient = GetParentPatient(View()->GetShownObject());
        return patient && patient->name == QStringLiteral("NEW NAME");
    };
    ASSERT_TRUE(DrainUntil(shownIsEdited, std::chrono::seconds(10)));
    auto* shown = dynamic_cast<CDCMImageObject*>(View()->GetShownObject());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->GetFileName(), QStringLiteral("s2.dcm"));
    shown->WaitForLoader();
    std::int32_t center = 0;
    std::int32_t width = 0;
    shown->GetWindow(0, center, width);
    EXPECT_GT(width, 0);
    const auto* container = dynamic_cast<const CDicomContainer*>(frame->GetDocument()->GetMainContainer().get());
    QStringList filed;
    for (CDicomObject* object : AllObjects(*container))
        filed << GetParentPatient(object)->name + QStringLiteral("/") + object->GetFileName();
    filed.sort();
    EXPECT_EQ(filed, (QStringList{QStringLiteral("DOE JOHN/b1.dcm"), QStringLiteral("NEW NAME/s1.dcm"),
                                  QStringLiteral("NEW NAME/s2.dcm"), QStringLiteral("NEW NAME/s3.dcm")}));
}

TEST_F(DicomTagsDialog, CloseAsksEscapeAndAVanishedObjectWriteNothing)
{
    {
        CDicomTagsDlg dialog(frame->GetDocument(), true, frame);
        dialog.Create();
        EditPatientName(dialog, "KEPT^NOT");
        QStringList* box = CloseNextBox(false); // "Continue &editing"
        dialog.Item<QAbstractButton>(IDC_TAGS_CLOSE)->click();
        EXPECT_TRUE(box->contains(QStringLiteral("Cancel tags editing"))) << box->join('|').toStdString();
        EXPECT_TRUE(box->contains(QStringLiteral("&Close dialog")));
        delete box;
        EXPECT_TRUE(dialog.isVisible()) << "kept open";
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible());
    }
    {
        CDicomTagsDlg dialog(frame->GetDocument(), true, frame);
        dialog.Create();
        EditPatientName(dialog, "KEPT^NOT");
        frame->GetDocument()->ResetMainContainer(); // the object left the document
        QStringList* box = CloseNextBox(true);
        dialog.Item<QAbstractButton>(IDC_TAGS_APPLY)->click();
        EXPECT_TRUE(box->join('|').contains(QStringLiteral("no longer open"))) << box->join('|').toStdString();
        delete box;
    }
    for (const char* file : {"s1", "s2", "s3", "b1"})
        EXPECT_EQ(NameIn(file), QStringLiteral("DOE^JOHN")) << file;
}

// A value its VR cannot hold is refused before anything is written, and the
// dialog stays open with the edits.
TEST_F(DicomTagsDialog, ApplyRefusesAValueItsVRCannotHold)
{
    QFile file(folder + QStringLiteral("s2.dcm"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    CDicomTagsDlg dialog(frame->GetDocument(), true, frame);
    dialog.Create();
    ASSERT_TRUE(dialog.IsEditing());
    dialog.List()->AddTag(u"0008", u"0020", DcmVR(EVR_DA), QStringLiteral("hello"));
    QStringList* box = CloseNextBox(true);
    dialog.Item<QAbstractButton>(IDC_TAGS_APPLY)->click();
    const QString shown = box->join('|');
    delete box;
    EXPECT_TRUE(shown.contains(QStringLiteral("(0008,0020) Study Date")) && shown.contains(QStringLiteral("hello")))
        << shown.toStdString();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.List()->GetTagEdits().empty());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

// A Series Description written into one image of a series shows wherever
// that image's series is named once the windows reloaded: the series node
// the image is filed under again, and the window title.
TEST_F(DicomTagsDialog, AnImagesNewSeriesDescriptionShowsInItsSeriesAndTheTitle)
{
    settings::Application* application = settings::GetSettingsManager().GetApplication();
    application->SetTitleType(settings::Application::TitleDicomAttributes);
    application->SetTitleSeriesName(true);
    CDicomTagsDlg dialog(frame->GetDocument(), true, frame);
    dialog.Create();
    dialog.List()->AddTag(u"0008", u"103E", DcmVR(EVR_LO), QStringLiteral("EDITED SERIES"));
    dialog.Item<QAbstractButton>(IDC_TAGS_APPLY)->click(); // scope Image
    ASSERT_TRUE(DrainUntil(
        [this] {
            CDicomObject* shown = dynamic_cast<CDicomObject*>(View()->GetShownObject());
            return shown && shown->GetFileName() == QStringLiteral("s2.dcm") && shown == Object("s2");
        },
        std::chrono::seconds(10)));
    const CDicomSeries* series = GetParentSeries(Object("s2"));
    ASSERT_TRUE(series);
    EXPECT_EQ(series->description, QStringLiteral("EDITED SERIES"));
    EXPECT_EQ(series, GetParentSeries(Object("s1"))) << "still one series";
    // The title the running program gives the window of the shown image.
    const QString title = ComposeObjectTitle(Object("s2"));
    EXPECT_TRUE(title.contains(QStringLiteral("EDITED SERIES"))) << title.toStdString();
    settings::GetSettingsManager().ResetToDefaults();
}

// The export button's menu comes from the menu resource and each entry
// exports in its own format; the editing buttons show their pictures.
TEST_F(DicomTagsDialog, ExportMenuEntriesWriteTheirFormatAndButtonsHavePictures)
{
    CDicomTagsDlg dialog(frame->GetDocument(), false, frame);
    dialog.Create();
    QMenu* menu = dialog.Item<QPushButton>(IDC_TAGS_EXPORT)->menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("&Text file(.txt)"));
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("&Comma delimited Excel file(.csv)"));
    for (const auto& [entry, suffix] : {std::pair{0, "*.txt"}, std::pair{1, "*.csv"}}) {
        const QString out = NewTestFolder(QStringLiteral("dicomtags-menu"));
        dialog.pickFolder = [&out](QString& chosen) {
            chosen = out;
            return true;
        };
        menu->actions()[entry]->trigger();
        EXPECT_EQ(QDir(out).entryList({QString::fromLatin1(suffix)}, QDir::Files).size(), 1) << suffix;
    }
    for (const int id : {IDC_TAGS_EDIT, IDC_TAGS_ADD, IDC_TAGS_REMOVE})
        EXPECT_FALSE(dialog.Item<QPushButton>(id)->icon().isNull()) << id;
    const QIcon edit = dialog.Item<QPushButton>(IDC_TAGS_EDIT)->icon();
    EXPECT_NE(edit.pixmap(16, QIcon::Normal, QIcon::Off).toImage(),
              edit.pixmap(16, QIcon::Normal, QIcon::On).toImage());
}

TEST_F(DicomTagsDialog, ApplyAndExportKeepTheObjectTheDialogOpenedOn)
{
    CDicomTagsDlg dialog(frame->GetDocument(), true, frame);
    dialog.Create();
    EditPatientName(dialog, "OPENED^ON");
    Show("s3"); // a cine step moves the current image under the dialog

    const QString out = NewTestFolder(QStringLiteral("dicomtags-export"));
    dialog.pickFolder = [&out](QString& chosen) {
        chosen = out;
        return true;
    };
    ASSERT_TRUE(dialog.Export(true));
    const QStringList written = QDir(out).entryList({QStringLiteral("*.csv")}, QDir::Files);
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(written.front().startsWith(QStringLiteral("s2"))) << written.front().toStdString();
    dialog.pickFolder = [](QString&) { return false; }; // picker cancelled
    EXPECT_FALSE(dialog.Export(false));

    dialog.Item<QAbstractButton>(IDC_TAGS_APPLY)->click(); // scope Image
    EXPECT_EQ(NameIn("s2"), QStringLiteral("OPENED^ON"));
    EXPECT_EQ(NameIn("s3"), QStringLiteral("DOE^JOHN"));
}

TEST_F(DicomTagsDialog, ThePanesEditOpensTheDialogForEditing)
{
    auto* pane = frame->GetTagsPane() ? frame->GetTagsPane()->findChild<CDicomTagsPane*>() : nullptr;
    ASSERT_TRUE(pane);
    frame->GetTagsPane()->show();
    pane->RefreshActiveList();
    auto* edit = qobject_cast<QAbstractButton*>(DialogBuilder::FindControl(pane, CDicomTagsPane::IdEditor));
    ASSERT_TRUE(edit);
    EXPECT_TRUE(edit->isEnabled());
    bool editing = false;
    WhenModal([&](QDialog* shown) {
        auto* dialog = dynamic_cast<CDicomTagsDlg*>(shown);
        ASSERT_TRUE(dialog);
        editing = dialog->IsEditing();
        dialog->EndDialog(IDCANCEL);
    });
    edit->click();
    EXPECT_TRUE(editing);
}

// Apply rewrites the files and every window reloads them: the browser drops
// the items of what the reload freed while it shows the edited series
// expanded with an image of it selected. Run it under AddressSanitizer with
// QV_TAG_APPLY_LOOPS=50 for the long form.
TEST_F(DicomTagsDialog, ApplyAgainAndAgainWithTheBrowserShowingTheSeries)
{
    auto* pane =
        frame->GetBrowserPane() ? dynamic_cast<CDicomBrowserControlBar*>(frame->GetBrowserPane()->widget()) : nullptr;
    ASSERT_TRUE(pane);
    frame->GetBrowserPane()->show();
    // Freed memory reads without a fault, so the tree's text answers are
    // watched: an item whose object has left the document is answered with
    // a live stand-in in its place, and a browser that reads it shows the
    // stand-in's text. The item's own text is shown instead, as for a tree
    // whose items are not read.
    CBrowserTreeModel* treeModel = pane->Tree()->Model();
    const auto answer = treeModel->TextProvider();
    ASSERT_TRUE(answer);
    CDicomSeries standIn;
    standIn.description = QStringLiteral("READ OF A DROPPED OBJECT");
    const auto liveNodes = [this] {
        std::map<const CCollectionObject*, int> live;
        std::function<void(CCollectionObject*)> walk = [&](CCollectionObject* node) {
            live.emplace(node, int(node->GetType()));
            for (CCollectionObject* child = node->GetFirstChild(); child; child = GetNextSibling(child))
                walk(child);
        };
        CQuorvantisDoc* document = frame->GetDocument();
        if (const auto& main = document->GetMainContainer())
            walk(main.get());
        if (const auto& received = document->GetReceivedContainer())
            walk(received.get());
        return live;
    };
    QStringList droppedReads;
    treeModel->SetTextProvider([&](const BrowserItem& item) -> QString {
        if (!item.object)
            return answer(item);
        const auto live = liveNodes();
        const auto found = live.find(item.object);
        if (found != live.end() && found->second == item.objectType)
            return answer(item);
        BrowserItem probe = item;
        probe.object = &standIn;
        if (answer(probe) == standIn.description)
            droppedReads << QStringLiteral("type %1 item \"%2\"").arg(item.objectType).arg(item.text);
        return item.text;
    });
    // The nodes of the tree before each Apply are held, so that what the
    // document drops stays readable; as it is dropped it is made to look like
    // memory used again: no longer marked for removal, with the stand-in's
    // texts. A browser that still decides by reading it keeps its items.
    std::vector<std::shared_ptr<CCollectionObject>> held;
    const auto holdTree = [&] {
        held.clear();
        const auto* container = dynamic_cast<const CDicomContainer*>(frame->GetDocument()->GetMainContainer().get());
        ASSERT_TRUE(container);
        for (const auto& patient : container->GetPatients()) {
            held.push_back(patient);
            for (const auto& study : patient->GetStudies()) {
                held.push_back(study);
                for (const auto& series : study->GetSeriesList()) {
                    held.push_back(series);
                    for (const auto& object : series->GetObjects())
                        held.push_back(object);
                }
            }
        }
    };
    CRecordingObserver reuse;
    reuse.onUpdate = [&](unsigned hint, void*) {
        if (hint != HintObjectRemoved)
            return;
        const auto live = liveNodes();
        for (const auto& node : held) {
            if (live.count(node.get()))
                continue;
            node->SetMarkedForRemoval(false);
            if (auto* patient = dynamic_cast<CDicomPatient*>(node.get()))
                patient->name = standIn.description;
            if (auto* series = dynamic_cast<CDicomSeries*>(node.get()))
                series->description = standIn.description;
        }
    };
    frame->GetDocument()->Attach(&reuse);
    const std::shared_ptr<void> restore(nullptr, [&](void*) {
        reuse.DetachFromSubject();
        treeModel->SetTextProvider(answer);
    });
    // With a screen reader on, as on many desktops, the tree's view reads the
    // text of the row it moves to while rows go.
    QAccessible::setActive(true);
    const int loops = std::max(1, qEnvironmentVariableIntValue("QV_TAG_APPLY_LOOPS"));
    int edit = 0;
    for (const int scope : {1, 0}) { // Series, Image
        for (int i = 0; i < loops; ++i) {
            SCOPED_TRACE(testing::Message() << "scope " << scope << " edit " << i);
            Show("s2");
            IdleHook::RunIdlePass(); // the browser follows the view: the series opens, s2 selected
            BrowserItem* selected = pane->Tree()->SelectedItem();
            ASSERT_TRUE(selected && selected->object == Object("s2"));
            holdTree();
            const QString name = QStringLiteral("EDIT%1^ROUND").arg(++edit);
            CDicomTagsDlg dialog(frame->GetDocument(), true, frame);
            dialog.Create();
            EditPatientName(dialog, name.toLatin1().constData());
            dialog.Item<QComboBox>(IDC_TAG_EDIT_SCOPE)->setCurrentIndex(scope);
            dialog.Item<QAbstractButton>(IDC_TAGS_APPLY)->click();
            ASSERT_EQ(NameIn("s2"), name);
            // A view may paint before the browser next looks at its tree.
            std::function<void(const QModelIndex&)> paint = [&](const QModelIndex& parent) {
                for (int row = 0; row < treeModel->rowCount(parent); ++row) {
                    const QModelIndex index = treeModel->index(row, 0, parent);
                    treeModel->data(index, Qt::DisplayRole);
                    paint(index);
                }
            };
            paint(QModelIndex());
            const QString shown = QString(name).replace(u'^', u' ');
            ASSERT_TRUE(DrainUntil(
                [&] {
                    IdleHook::RunIdlePass();
                    const CDicomPatient* patient = GetParentPatient(Object("s2"));
                    return patient && patient->name == shown && pane->Tree()->SelectedItem() &&
                           pane->Tree()->SelectedItem()->object == Object("s2");
                },
                std::chrono::seconds(20)));
            // Every row the tree shows reads from a live object.
            const auto* container =
                dynamic_cast<const CDicomContainer*>(frame->GetDocument()->GetMainContainer().get());
            EXPECT_EQ(container->GetObjectCount(), 4u);
            std::function<void(const QModelIndex&)> readAll = [&](const QModelIndex& parent) {
                QAbstractItemModel* model = pane->Tree()->model();
                for (int row = 0; row < model->rowCount(parent); ++row) {
                    const QModelIndex index = model->index(row, 0, parent);
                    EXPECT_FALSE(model->data(index, Qt::DisplayRole).toString().isEmpty());
                    readAll(index);
                }
            };
            readAll(QModelIndex());
            EXPECT_TRUE(droppedReads.isEmpty()) << "the browser read objects the document dropped: "
                                                << droppedReads.join(QStringLiteral(", ")).toStdString();
            droppedReads.clear();
        }
    }
    QAccessible::setActive(false);
}
