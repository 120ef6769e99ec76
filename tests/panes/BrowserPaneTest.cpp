/*
 * Exercises the patient browser pane end to end: a real document loads DICOM files from the test
 * home, a fake frame stands in for the views, and the pane's tree is read back through its model.
 * A test changes settings and notifies the document, sends Qt events to the widgets, or runs
 * commands through the pane's router, then compares tree texts, shown objects or files on disk.
 * Loading and refreshing run on threads, so tests drain until the work has landed and run an idle
 * pass for what the pane defers. Settings and the pane's callbacks outlive a single test, which is
 * why the fixture resets them around each one.
 */
#include "panes/DicomBrowserPane.h"
#include "panes/ThumbnailStrip.h"
#include "panes/ViewTree.h"

#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/panes/BrowserTestSupport.h"

#include "document/QuorvantisDoc.h"
#include "foundation/UITasks.h"
#include "foundation/ui/PopupMenuButton.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "objects/TagEditing.h"
#include "platform/IdleHook.h"
#include "platform/Resources.h"
#include "platform/ui/DialogBuilder.h"
#include "platform/ui/IconRegistry.h"
#include "resources/ResourceIds.h"
#include "settings/DicomServer.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

// Brings the shared settings to one known state: name order ascending, names as the appearance, no
// level hidden, first tab active. The expected texts and orders in the tests below are written
// against these values.
void ResetBrowserSettings()
{
    auto& manager = settings::GetSettingsManager();
    // Loading has to come before the setters, since it would otherwise overwrite them with stored
    // values.
    manager.Load();
    settings::DicomBrowser* browser = manager.GetDicomBrowser();
    browser->SetSortPatientsBy(settings::DicomBrowser::PatientAsc);
    browser->SetPatientAppearance(settings::DicomBrowser::AppearanceName);
    browser->SetHideImageLevel(false);
    browser->SetHideSeriesLevel(false);
    browser->SetHideStudyLevel(false);
    browser->SetHidePatientLevel(false);
    browser->SetLastActiveTab(0);
}

// The tree as far as it was made: one line per item, two blanks per level.
void Dump(const CBrowserTreeModel& model, const BrowserItem* parent, int depth, QStringList& lines)
{
    for (const auto& child : model.ChildrenOf(parent)) {
        // The indent comes from the depth: a root at depth 0 has none, and a patient under the
        // search root at depth 1 reads "  SMITH ANNA". Tests that compare lines rely on these two
        // blanks.
        lines.append(QString(depth * 2, QLatin1Char(' ')) + model.ItemText(child.get()));
        Dump(model, child.get(), depth + 1, lines);
    }
}

// A null parent stands for the top level, so the lines start with the roots at depth 0 and each
// item is followed by its descendants.
QStringList Dump(const CBrowserTreeModel& model)
{
    QStringList lines;
    Dump(model, nullptr, 0, lines);
    return lines;
}

// Direct children only, in model order, so a test can check one level without depending on which
// deeper items exist yet.
QStringList Texts(const CBrowserTreeModel& model, const BrowserItem* parent)
{
    QStringList texts;
    for (const auto& child : model.ChildrenOf(parent))
        texts.append(model.ItemText(child.get()));
    return texts;
}

// Depth-first search for an exact text, giving the first hit or null. Texts need not be unique:
// sorted by date, SMITH ANNA stands under two days and only the first is found. Items not made
// yet, such as the studies of a patient never opened, are not found either.
BrowserItem* FindItem(const CBrowserTreeModel& model, const BrowserItem* parent, const QString& text)
{
    for (const auto& child : model.ChildrenOf(parent)) {
        if (model.ItemText(child.get()) == text)
            return child.get();
        // A child's whole subtree is searched before its next sibling, which decides which of two
        // equal texts wins.
        if (BrowserItem* found = FindItem(model, child.get(), text))
            return found;
    }
    return nullptr;
}

// Delivers press and release straight to the widget, so the handlers have run by the time this
// returns and the caller can check results at once. The point is in the widget's own coordinates;
// for the tree that widget is the viewport, which receives an item view's mouse events.
void SendClick(QWidget* widget, const QPoint& point, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = {})
{
    const QPointF global = widget->mapToGlobal(QPointF(point));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(point), global, button, button, modifiers);
    QApplication::sendEvent(widget, &press);
    // The fourth argument is the button that changed, the fifth the buttons still held. After a
    // release none is held, hence NoButton.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(point), global, button, Qt::NoButton, modifiers);
    QApplication::sendEvent(widget, &release);
}

// Holds a document, a fake frame and a pane wired together for one test. Start and Stop are
// separate from SetUp and TearDown so that a test can tear everything down and begin again between
// its cases.
class BrowserPane : public ::testing::Test
{
protected:
    void SetUp() override { Start(); }
    void TearDown() override { Stop(); }

    // Settings are reset first, so the document and the pane come up over known values. The frame
    // is attached to the document before the pane gets that document.
    void Start()
    {
        ResetBrowserSettings();
        doc = std::make_unique<CQuorvantisDoc>();
        frame = std::make_unique<CFakeFrame>();
        doc->SetFrame(frame.get());
        pane = std::make_unique<CDicomBrowserControlBar>();
        // A real size and a shown pane matter, because the simulated clicks aim at the row
        // rectangles the tree lays out.
        pane->resize(360, 700);
        pane->SetDocument(doc.get());
        pane->show();
    }
    // Undoes Start in reverse. The callbacks belong to the pane's class, not to one pane, and the
    // lambdas installed by tests capture local variables by reference, so they are emptied before
    // another test could call them.
    void Stop()
    {
        CDicomBrowserControlBar::SetRemoveQuestion({});
        CDicomBrowserControlBar::SetMenuRunner({});
        CDicomBrowserControlBar::SetMessageSink({});
        CDicomBrowserControlBar::SetNodeSender({});
        CDicomBrowserControlBar::SetFolderCopier({});
        // The pane goes first because it was given a raw pointer to the document. The document is
        // closed while it still has its frame, then detached, and the frame is destroyed last so
        // that the document is not left pointing at a dead one.
        pane.reset();
        doc->OnCloseDocument();
        doc->SetFrame(nullptr);
        doc.reset();
        frame.reset();
    }

    // Writes the sample files, loads all ten objects and settles the pane. It returns void because
    // the ASSERT_ macros leave the function with a bare return.
    void LoadThreePatients()
    {
        patients = WriteThreePatients(QStringLiteral("browser"));
        ASSERT_EQ(patients.objects, 10);
        ASSERT_TRUE(LoadTestFolder(*doc, patients.folder, patients.objects));
        // The pane puts off some work, such as following the current object with the selection,
        // until idle time. Running it here lets each test start from a settled tree.
        IdleHook::RunIdlePass();
    }
    CBrowserTreeModel& Model() const { return *pane->TreeModel(); }
    // Null if there is no main container or it is of another type. Patient goes through this
    // pointer without a check, so it needs a document that has been loaded.
    CDicomContainer* Main() const { return dynamic_cast<CDicomContainer*>(doc->GetMainContainer().get()); }
    // Looks the patient up by its displayed name and returns null when it is gone, which the
    // removal test uses as its evidence. The container owns the object, so look it up again after
    // anything that may remove or reload it.
    CDicomPatient* Patient(const QString& name) const
    {
        for (const auto& p : Main()->GetPatients())
            if (p->name == name)
                return p.get();
        return nullptr;
    }
    // Finds the tree item by object identity, not by text, searching depth first from the given
    // parent or from the roots. Null means that no item has been made for the object, which is
    // normal for a study or series whose parent was not opened. Under date order a patient may
    // have several items, and the first is returned.
    BrowserItem* ItemOf(const CCollectionObject* object, const BrowserItem* parent = nullptr) const
    {
        for (const auto& child : Model().ChildrenOf(parent)) {
            if (child->object == object)
                return child.get();
            if (BrowserItem* found = ItemOf(object, child.get()))
                return found;
        }
        return nullptr;
    }
    // The result is in viewport coordinates, ready for SendClick or a context menu event. The
    // item's ancestors must be expanded, since a row the tree does not show has an empty
    // rectangle.
    QPoint CentreOf(const BrowserItem* item) const { return pane->Tree()->visualRect(Model().IndexOf(item)).center(); }

    std::unique_ptr<CQuorvantisDoc> doc;
    std::unique_ptr<CFakeFrame> frame;
    std::unique_ptr<CDicomBrowserControlBar> pane;
    ThreePatients patients;
};

} // namespace

// The opened root stays visible with zero counts, while the root for received files does not exist
// until something has been received.
TEST_F(BrowserPane, AnEmptyDocumentShowsOnlyTheEmptyOpenedRoot)
{
    pane->RebuildTree(CDicomBrowserControlBar::RebuildAll);
    EXPECT_EQ(Dump(Model()), QStringList{QStringLiteral("All patients(Patients: 0, Images: 0)")});
    EXPECT_EQ(pane->ReceivedRoot(), nullptr);
}

TEST_F(BrowserPane, ThreePatientsWithTheirIconsAndReceivedFilesFirst)
{
    LoadThreePatients();
    ASSERT_EQ(Model().TopLevel().size(), 1u);
    BrowserItem* opened = pane->OpenedRoot();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(Model().ItemText(opened), QStringLiteral("All patients(Patients: 3, Images: 10)"));
    // Name order; female, male and unstated sex have icons 0, 1 and 6.
    std::vector<std::pair<QString, int>> shown;
    // Text and icon are compared as pairs in tree order, so a wrong order fails as well as an icon
    // on the wrong patient.
    for (const auto& child : opened->children)
        shown.emplace_back(Model().ItemText(child.get()), child->image);
    const std::vector<std::pair<QString, int>> expected = {
        {QStringLiteral("DOE CHRIS"), 6}, {QStringLiteral("JONES BOB"), 1}, {QStringLiteral("SMITH ANNA"), 0}};
    EXPECT_EQ(shown, expected);

    // Received files make a root of their own before the opened one.
    doc->RefreshReceivedContainer({patients.jonesFiles.front()}, QString(), false);
    // The refresh finishes on other threads and then through tasks queued for the UI thread.
    // Waiting for idle threads alone could stop before those tasks ran, so the container and the
    // pane's root are awaited too.
    ASSERT_TRUE(DrainUntil([&] {
        return !doc->HasRunningThreads() && PendingUIThreadTaskCount() == 0 && doc->GetReceivedContainer() &&
               pane->ReceivedRoot();
    }));
    ASSERT_EQ(Model().TopLevel().size(), 2u);
    EXPECT_EQ(Model().ItemText(Model().TopLevel()[0].get()),
              QStringLiteral("Downloaded patients(Patients: 1, Images: 1)"));
    // The received root was made later but takes index 0, which moves the opened root to index 1.
    // Code that wants the opened root should ask for it and not assume a position.
    EXPECT_EQ(Model().TopLevel()[1].get(), pane->OpenedRoot());
}

// Runs one loaded document through several sort and level settings. Sorted by date, the root's
// children are days with patients below, so a patient with studies on two days appears twice.
TEST_F(BrowserPane, TreeShapeFollowsTheSortAndTheHiddenLevels)
{
    LoadThreePatients();
    settings::DicomBrowser* browser = settings::GetSettingsManager().GetDicomBrowser();

    // One row of settings with the tree they should give. An empty groups map means that only the
    // root's children are compared.
    struct Case {
        const char* name;
        int sort;
        bool hidePatient;
        QStringList rootChildren;
        // group text -> its children
        std::map<QString, QStringList> groups;
    };
    // With the patient level hidden, studies of later patients land before those of earlier ones.
    // The patients come in the order DOE, JONES, SMITH, so the list ends up as SMITH's CHEST and
    // KNEE, JONES's HEAD, then DOE's ABDOMEN.
    const Case cases[] = {
        {"by date ascending",
         settings::DicomBrowser::DateAsc,
         false,
         {QStringLiteral("No date"), QStringLiteral("7-March-2019"), QStringLiteral("15-January-2020")},
         {{QStringLiteral("7-March-2019"), {QStringLiteral("DOE CHRIS"), QStringLiteral("SMITH ANNA")}},
          {QStringLiteral("15-January-2020"), {QStringLiteral("SMITH ANNA")}},
          {QStringLiteral("No date"), {QStringLiteral("JONES BOB")}}}},
        {"by name descending",
         settings::DicomBrowser::PatientDesc,
         false,
         {QStringLiteral("SMITH ANNA"), QStringLiteral("JONES BOB"), QStringLiteral("DOE CHRIS")},
         {}},
        {"patient level hidden",
         settings::DicomBrowser::PatientAsc,
         true,
         // Each patient's studies start again at the first place.
         {QStringLiteral("CHEST(CT: 3 series)"), QStringLiteral("KNEE(CT: 1 series)"),
          QStringLiteral("HEAD(CT: 1 series)"), QStringLiteral("ABDOMEN(CT: 1 series)")},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both settings are written in each round, so nothing carries over from the case before.
        browser->SetSortPatientsBy(c.sort);
        browser->SetHidePatientLevel(c.hidePatient);
        doc->Notify(nullptr, HintBrowserOptionsChanged, nullptr);
        // The root is asked for again after the notice, as the pane may have rebuilt its tree.
        BrowserItem* root = pane->OpenedRoot();
        ASSERT_NE(root, nullptr);
        QStringList children = Texts(Model(), root);
        if (c.sort == settings::DicomBrowser::DateAsc)
            std::sort(children.begin(), children.end()); // the order of an undated study is not the point here
        // For the date case both lists are sorted as plain strings, giving "15-January-2020",
        // "7-March-2019", "No date". That checks which groups exist, not their order.
        QStringList expected = c.rootChildren;
        if (c.sort == settings::DicomBrowser::DateAsc)
            std::sort(expected.begin(), expected.end());
        // Only the first two entries, SMITH's studies, are put in string order, CHEST before KNEE.
        // HEAD and ABDOMEN must already be in their places.
        if (c.hidePatient && children.size() >= 2) // one patient's studies keep their arrival order
            std::sort(children.begin(), children.begin() + 2);
        EXPECT_EQ(children, expected);
        for (const auto& [group, members] : c.groups) {
            const BrowserItem* item = FindItem(Model(), root, group);
            ASSERT_NE(item, nullptr) << group.toStdString();
            // The texts are sorted before comparing, so the members in the table have to be listed
            // alphabetically, as DOE CHRIS before SMITH ANNA is.
            QStringList texts = Texts(Model(), item);
            texts.sort();
            EXPECT_EQ(texts, members) << group.toStdString();
        }
    }
    // The last case left ascending name order, and the button's picture must have followed it
    // there.
    EXPECT_EQ(pane->SortButtonImage(), ID_SORT_PATIENTS_ASCENDING);
}

// The sort button shows the picture of the current direction: Ascending
// until the first options notice, then whatever the sort commands left; its
// drop-down checks the current key and direction.
TEST_F(BrowserPane, SortButtonPictureAndChecksFollowTheSort)
{
    // The button has no accessor here, so it is found by its object name, which is "popup"
    // followed by the command number.
    auto* sortButton = pane->ToolBar()->findChild<CPopupMenuButton*>(QStringLiteral("popup%1").arg(ID_BROWSER_SORT));
    ASSERT_TRUE(sortButton);
    // QIcon has no comparison of its own. Rendering at one size and converting to one pixel format
    // makes two icons comparable as images.
    const auto picture = [](const QIcon& icon) {
        return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    const auto registered = [&](int command) { return picture(IconRegistry::Icon(command)); };
    // If both directions had the same picture, the comparisons below would pass whatever the
    // button showed.
    ASSERT_NE(registered(ID_SORT_PATIENTS_ASCENDING), registered(ID_SORT_PATIENTS_DESCENDING));
    EXPECT_EQ(picture(sortButton->Button()->icon()), registered(ID_SORT_PATIENTS_ASCENDING));

    // Check marks are brought up to date by UpdateActions before they are read. The ids are tried
    // in a fixed order, keys before directions, so the result reads as key, then direction.
    const auto checked = [this] {
        std::vector<int> ids;
        pane->Router()->UpdateActions();
        for (int id :
             {ID_SORT_PATIENTS_NAME, ID_SORT_PATIENTS_DATE, ID_SORT_PATIENTS_ASCENDING, ID_SORT_PATIENTS_DESCENDING})
            if (pane->Router()->Action(id)->isChecked())
                ids.push_back(id);
        return ids;
    };
    EXPECT_EQ(checked(), (std::vector<int>{ID_SORT_PATIENTS_NAME, ID_SORT_PATIENTS_ASCENDING}));

    // The steps form a chain, each starting from the state the previous one left. Descending keeps
    // the name key, Date keeps descending, Ascending keeps the date key, and Name keeps ascending.
    // Reordering the rows would change what is expected of them.
    const struct {
        int command;
        int direction;
        int key;
    } steps[] = {{ID_SORT_PATIENTS_DESCENDING, ID_SORT_PATIENTS_DESCENDING, ID_SORT_PATIENTS_NAME},
                 {ID_SORT_PATIENTS_DATE, ID_SORT_PATIENTS_DESCENDING, ID_SORT_PATIENTS_DATE}, // keeps the direction
                 {ID_SORT_PATIENTS_ASCENDING, ID_SORT_PATIENTS_ASCENDING, ID_SORT_PATIENTS_DATE},
                 {ID_SORT_PATIENTS_NAME, ID_SORT_PATIENTS_ASCENDING, ID_SORT_PATIENTS_NAME}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        ASSERT_TRUE(pane->Router()->Execute(step.command));
        EXPECT_EQ(pane->SortButtonImage(), step.direction);
        EXPECT_EQ(picture(sortButton->Button()->icon()), registered(step.direction));
        EXPECT_EQ(checked(), (std::vector<int>{step.key, step.direction}));
    }
}

// With images hidden, the series row stands in for the shown image. The second half checks that a
// rebuild reuses existing items, so that expansion is not lost.
TEST_F(BrowserPane, HiddenImageLevelSelectsTheSeriesAndRebuildsKeepExpansion)
{
    LoadThreePatients();
    settings::GetSettingsManager().GetDicomBrowser()->SetHideImageLevel(true);
    doc->Notify(nullptr, HintBrowserOptionsChanged, nullptr);

    CDicomPatient* smith = Patient(QStringLiteral("SMITH ANNA"));
    CDicomStudy* study = nullptr;
    // SMITH has two studies, and the one with three series is picked by its child count, so the
    // test does not depend on study order.
    for (const auto& s : smith->GetStudies())
        if (s->GetChildCount() == 3)
            study = s.get();
    ASSERT_NE(study, nullptr);
    // The second series is used on purpose: a selection that merely fell on the first one would
    // not pass.
    CDicomSeries* series = study->GetSeriesList()[1].get();
    CDicomObject* image = series->GetFirstObject();
    // The fake view must already show the image when the notice goes out, so that frame and notice
    // agree on the current object.
    frame->cells.front()->shown = image;
    doc->Notify(nullptr, HintCurrentObjectChanged, image);
    // The notice only marks the selection as due; the idle pass carries it out. Reading the
    // selected item before that pass would give the old one.
    EXPECT_TRUE(pane->IsSelectPending());
    IdleHook::RunIdlePass();
    EXPECT_FALSE(pane->IsSelectPending());
    BrowserItem* selected = pane->Tree()->SelectedItem();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->object, series);
    EXPECT_FALSE(Model().hasChildren(Model().IndexOf(selected))) << "no expand button on a series";
    BrowserItem* studyItem = ItemOf(study);
    ASSERT_NE(studyItem, nullptr);
    EXPECT_TRUE(Model().hasChildren(Model().IndexOf(studyItem)));

    // Items of unchanged objects survive a rebuild, expanded as they were.
    BrowserItem* patientItem = ItemOf(smith);
    // Selecting the series has opened its ancestors, which provides the expansion that the rebuild
    // must keep.
    ASSERT_TRUE(pane->Tree()->IsExpanded(patientItem));
    doc->Notify(nullptr, HintContainerContentAdded, nullptr);
    // These compare pointers, not texts: the very same items must still be in the tree after the
    // notice.
    EXPECT_EQ(ItemOf(smith), patientItem);
    EXPECT_EQ(ItemOf(study), studyItem);
    EXPECT_TRUE(pane->Tree()->IsExpanded(patientItem));
    EXPECT_TRUE(pane->Tree()->IsExpanded(studyItem));
}

// Typing into the search box replaces both roots by a single result root, and stopping the search
// brings both back, received files first.
TEST_F(BrowserPane, SearchKeepsMatchingPatientsAndStopSearchingRestoresBothRoots)
{
    LoadThreePatients();
    doc->RefreshReceivedContainer({patients.jonesFiles.front()}, QString(), false);
    ASSERT_TRUE(DrainUntil(
        [&] { return !doc->HasRunningThreads() && PendingUIThreadTaskCount() == 0 && pane->ReceivedRoot(); }));
    auto* search = DialogBuilder::Find<QLineEdit>(pane.get(), CDicomBrowserControlBar::IdSearch);
    auto* stop = DialogBuilder::Find<QToolButton>(pane.get(), CDicomBrowserControlBar::IdStopSearch);
    ASSERT_NE(search, nullptr);
    ASSERT_NE(stop, nullptr);
    EXPECT_FALSE(stop->isEnabled());

    // Setting the text notifies the pane directly, so the tree can be checked on the next line
    // without draining. The lower-case "smi" has to match SMITH ANNA, so case does not count.
    search->setText(QStringLiteral("smi"));
    // Only the first two lines are compared, which leaves open how far the tree below the patient
    // has been made.
    EXPECT_EQ(Dump(Model()).mid(0, 2), (QStringList{QStringLiteral("Search result"), QStringLiteral("  SMITH ANNA")}));
    EXPECT_EQ(Model().TopLevel().size(), 1u);
    EXPECT_EQ(pane->Strip()->filterText, QStringLiteral("smi"));
    EXPECT_TRUE(stop->isEnabled());

    search->setText(QStringLiteral("nobody"));
    // Without a match the tree is a single root carrying the message, with nothing below it.
    EXPECT_EQ(Dump(Model()), QStringList{QStringLiteral("Nothing found. Try another keyword.")});

    // The stop button is clicked through real mouse events, which a disabled button would ignore,
    // so this also depends on the search having enabled it.
    SendClick(stop, stop->rect().center(), Qt::LeftButton);
    EXPECT_TRUE(search->text().isEmpty());
    ASSERT_EQ(Model().TopLevel().size(), 2u);
    EXPECT_EQ(Model().ItemText(Model().TopLevel()[0].get()),
              QStringLiteral("Downloaded patients(Patients: 1, Images: 1)"));
    EXPECT_EQ(Model().ItemText(Model().TopLevel()[1].get()), QStringLiteral("All patients(Patients: 3, Images: 10)"));
}

// Follows one patient through the ways of opening it: plain click, Ctrl+click, and commands from
// the context menu. The menu commands use the item that was right-clicked, so each right click
// comes before the commands it serves.
TEST_F(BrowserPane, SelectingShowsCtrlClickFillsTheGridAndTheMenuActsOnTheClickedItem)
{
    LoadThreePatients();
    CDicomPatient* smith = Patient(QStringLiteral("SMITH ANNA"));
    CDicomPatient* jones = Patient(QStringLiteral("JONES BOB"));

    // A click on a patient opens it down to its first image and shows that.
    BrowserItem* jonesItem = ItemOf(jones);
    ASSERT_NE(jonesItem, nullptr);
    SendClick(pane->Tree()->viewport(), CentreOf(jonesItem), Qt::LeftButton);
    EXPECT_EQ(frame->GetActiveView()->GetShownObject(), jones->GetFirstObject());

    // Ctrl+click on a patient: the first image of each of its series in the grid.
    BrowserItem* smithItem = ItemOf(smith);
    ASSERT_NE(smithItem, nullptr);
    SendClick(pane->Tree()->viewport(), CentreOf(smithItem), Qt::LeftButton, Qt::ControlModifier);
    // SMITH has three series in one study and one in the other, so four images are expected.
    std::set<CCollectionObject*> expected;
    for (const auto& study : smith->GetStudies())
        for (const auto& series : study->GetSeriesList())
            expected.insert(series->GetFirstObject());
    std::set<CCollectionObject*> inGrid;
    // Cells showing something else are skipped here. The check is that each expected image has a
    // cell, not that the grid holds nothing more.
    for (CFakeView* cell : frame->cells)
        if (cell->shown && expected.count(cell->shown))
            inGrid.insert(cell->shown);
    EXPECT_EQ(inGrid, expected);

    // A right click selects the item first; the menu's commands act on it.
    QStringList seen;
    // The runner takes the place of showing the menu, which would otherwise wait for a user. It
    // records the texts of plain entries, leaves out separators and submenus, and marks disabled
    // entries with " (off)".
    CDicomBrowserControlBar::SetMenuRunner([&](QMenu* menu, const QPoint&) {
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && !action->menu())
                seen.append(action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
    });
    CDicomStudy* chest = nullptr;
    for (const auto& study : smith->GetStudies())
        if (study->GetChildCount() == 3)
            chest = study.get();
    ASSERT_NE(chest, nullptr);
    CDicomSeries* series = chest->GetSeriesList()[2].get();
    // The study has to be opened first, because items for its series are needed both for the
    // lookup and for a visible row to click.
    pane->Tree()->Expand(ItemOf(chest));
    BrowserItem* seriesItem = ItemOf(series);
    ASSERT_NE(seriesItem, nullptr);
    const QPoint at = CentreOf(seriesItem);
    QContextMenuEvent mouseMenu(QContextMenuEvent::Mouse, at, pane->Tree()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(pane->Tree()->viewport(), &mouseMenu);
    EXPECT_EQ(pane->Tree()->SelectedItem(), seriesItem);
    EXPECT_EQ(pane->ContextItem(), seriesItem);
    // Action texts keep the ampersands of their mnemonics, so these have to appear in the expected
    // strings.
    EXPECT_EQ(seen,
              (QStringList{QStringLiteral("Add in S&plit screen   Ctrl + Left Click"),
                           QStringLiteral("Ope&n All Patient Series"), QStringLiteral("Open &multiple series... (off)"),
                           QStringLiteral("&Import to local database (off)"),
                           QStringLiteral("&Copy to Folder... (off)"), QStringLiteral("&Anonymize... (off)"),
                           QStringLiteral("&Open containing folder"), QStringLiteral("&Remove (off)")}));
    ASSERT_TRUE(pane->Router()->Execute(ID_ADD_IN_SPLIT_SCREEN));
    EXPECT_EQ(frame->GetActiveView()->GetShownObject(), series->GetFirstObject());

    // All series of the clicked item's patient replace the grid, one cell each.
    ASSERT_TRUE(pane->Router()->Execute(ID_OPEN_ALL_PATIENT_SERIES));
    // A multiset counts repeats. An image standing in two cells, or one left over from before,
    // would make the comparison with one entry for each of the four series fail.
    std::multiset<CCollectionObject*> shownNow;
    for (CFakeView* cell : frame->cells)
        if (cell->shown)
            shownNow.insert(cell->shown);
    EXPECT_EQ(shownNow, std::multiset<CCollectionObject*>(expected.begin(), expected.end()));

    // The keyboard's menu key shows nothing in the tree.
    seen.clear();
    bool shown = false;
    CDicomBrowserControlBar::SetMenuRunner([&](QMenu*, const QPoint&) { shown = true; });
    // Same position and widget as the mouse event above; the reason alone differs, so nothing else
    // can explain why the menu stays away.
    QContextMenuEvent keyMenu(QContextMenuEvent::Keyboard, at, pane->Tree()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(pane->Tree()->viewport(), &keyMenu);
    EXPECT_FALSE(shown);
}

// "Send to PACS" lists the nodes enabled for sending by their list index
// (or the node settings entry without any) and sends the files under the
// clicked item to the chosen node.
TEST_F(BrowserPane, SendToPacsListsTheNodesAndSendsTheClickedStudy)
{
    LoadThreePatients();
    settings::DicomServers* servers = settings::GetSettingsManager().GetDicomServers();
    // The server list belongs to the shared settings, so it is emptied here and again at the end
    // to keep nodes from leaking into other tests.
    servers->servers.clear();
    std::vector<std::pair<int, bool>> entries; // command, enabled
    CDicomBrowserControlBar::SetMenuRunner([&](QMenu* menu, const QPoint&) {
        entries.clear();
        // The submenu is recognised by holding the advanced send command, which avoids depending
        // on its title or position.
        for (QMenu* sub : menu->findChildren<QMenu*>()) {
            if (!sub->actions().contains(pane->Router()->Action(ID_SEND_TO_PACS_ADVANCED)))
                continue;
            for (QAction* action : sub->actions())
                if (action->isVisible() && !action->isSeparator() &&
                    action != pane->Router()->Action(ID_SEND_TO_PACS_ADVANCED))
                    for (int id : {40340, 40341, 40342, 40343, int(ID_ADD_DICOM_DESTINATION)})
                        if (pane->Router()->HasAction(id) && pane->Router()->Action(id) == action)
                            entries.emplace_back(id, action->isEnabled());
        }
    });
    CDicomStudy* chest = nullptr;
    for (const auto& study : Patient(QStringLiteral("SMITH ANNA"))->GetStudies())
        if (study->GetChildCount() == 3)
            chest = study.get();
    ASSERT_NE(chest, nullptr);
    // The patient is opened so that the study below it has an item and a row to click.
    pane->Tree()->Expand(ItemOf(Patient(QStringLiteral("SMITH ANNA"))));
    BrowserItem* chestItem = ItemOf(chest);
    ASSERT_NE(chestItem, nullptr);
    const auto rightClick = [&] {
        const QPoint at = CentreOf(chestItem);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, pane->Tree()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(pane->Tree()->viewport(), &event);
    };

    rightClick();
    EXPECT_EQ(entries, (std::vector<std::pair<int, bool>>{{ID_ADD_DICOM_DESTINATION, false}}));

    // Node 1 is the one not enabled for sending. Commands are numbered from 40340 by list index,
    // so it leaves a gap: nodes 0 and 2 appear as 40340 and 40342, and node 2 does not move up to
    // 40341.
    for (int i = 0; i < 3; ++i)
        servers->servers.push_back(std::make_unique<DicomServer>(u"AE", u"127.0.0.1", QStringLiteral("Node %1").arg(i),
                                                                 104, DicomServer::ProtocolCMove, true, i != 1, 1,
                                                                 DicomServer::WildCardsNone));
    rightClick();
    // Without a sender installed the nodes are listed but off.
    EXPECT_EQ(entries, (std::vector<std::pair<int, bool>>{{40340, false}, {40342, false}}));

    QString sentTo;
    QStringList sent;
    // Copies the description and the file list out during the call, so the checks below need
    // neither the node nor the list afterwards.
    CDicomBrowserControlBar::SetNodeSender([&](const DicomServer& node, const QStringList& files) {
        sentTo = node.description;
        sent = files;
    });
    rightClick();
    EXPECT_EQ(entries, (std::vector<std::pair<int, bool>>{{40340, true}, {40342, true}}));
    ASSERT_TRUE(pane->Router()->Execute(40342));
    EXPECT_EQ(sentTo, QStringLiteral("Node 2"));
    // The files are compared as a set, both lists being sorted first, since the order of sending
    // is not at issue.
    QStringList expected = patients.smithStudy2019;
    expected.sort();
    sent.sort();
    EXPECT_EQ(sent, expected);
    CDicomBrowserControlBar::SetNodeSender({});
    servers->servers.clear();
}

// "Copy to Folder" copies the clicked item whole: its level decides the
// scope and its first object names it.
TEST_F(BrowserPane, CopyToFolderTakesTheScopeOfTheClickedLevel)
{
    LoadThreePatients();
    CDicomPatient* smith = Patient(QStringLiteral("SMITH ANNA"));
    ASSERT_NE(smith, nullptr);
    CDicomStudy* study = smith->GetStudies().front().get();
    CDicomSeries* series = study->GetSeriesList().front().get();
    CCollectionObject* image = series->GetFirstObject();
    int scope = -1;
    CCollectionObject* copied = nullptr;
    CDicomBrowserControlBar::SetFolderCopier([&](int s, CCollectionObject* object, QWidget*) {
        scope = s;
        copied = object;
    });
    // Opened from the top down: each call needs the item of its object, which may not exist until
    // the level above has been opened.
    pane->Tree()->Expand(ItemOf(smith));
    pane->Tree()->Expand(ItemOf(study));
    pane->Tree()->Expand(ItemOf(series));
    // The series is the first of its study, so image, series and study all name the same image and
    // differ only in scope: 0, 1 and 2. The patient has scope 3 and names its own first object.
    const struct {
        CCollectionObject* clicked;
        int scope;
        CCollectionObject* object;
    } cases[] = {{image, 0, image}, {series, 1, image}, {study, 2, image}, {smith, 3, smith->GetFirstObject()}};
    for (const auto& c : cases) {
        BrowserItem* item = ItemOf(c.clicked);
        ASSERT_NE(item, nullptr) << c.scope;
        const QPoint at = CentreOf(item);
        // An empty runner lets the right click set the context item without a menu coming up.
        CDicomBrowserControlBar::SetMenuRunner([](QMenu*, const QPoint&) {});
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, pane->Tree()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(pane->Tree()->viewport(), &event);
        // Both values are reset in each round, so a command that does not reach the copier cannot
        // pass on the results of the round before.
        scope = -1;
        copied = nullptr;
        ASSERT_TRUE(pane->Router()->Execute(ID_COPY_IMAGE_TO_FOLDER)) << c.scope;
        EXPECT_EQ(scope, c.scope);
        EXPECT_EQ(copied, c.object) << c.scope;
    }
}

// Goes through each answer to the removal question and checks three things separately: the
// document, the tree and the files on disk.
TEST_F(BrowserPane, RemoveAnswersDecideWhatGoesAndFilesThatStayAreReported)
{
    struct Case {
        const char* name;
        int answer;
        bool itemsGone;
        bool filesGone;
        bool blockOneFile; // a folder stands where one file was: it cannot be deleted as a file
    };
    const Case cases[] = {
        {"cancel", CDicomBrowserControlBar::RemoveCancel, false, false, false},
        {"remove from the browser", CDicomBrowserControlBar::RemoveFromBrowser, true, false, false},
        {"delete", CDicomBrowserControlBar::RemoveAndDelete, true, true, false},
        {"delete with a file that stays", CDicomBrowserControlBar::RemoveAndDelete, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removal changes both the document and the files, so each case starts with a new fixture
        // and freshly written samples.
        Stop();
        Start();
        LoadThreePatients();
        EXPECT_FALSE(pane->Router()->Query(ID_BROWSER_REMOVE).enabled) << "off until the dialog is installed";
        int asked = 0;
        CDicomBrowserControlBar::SetRemoveQuestion([&](QWidget*) {
            ++asked;
            return c.answer;
        });
        QStringList messages;
        CDicomBrowserControlBar::SetMessageSink([&](const QString& m) { messages.append(m); });
        // Done after loading, so the document still lists the file. The folder in its place has a
        // subfolder, so deleting the path as a file fails while the other file can still go.
        if (c.blockOneFile) {
            QFile::remove(patients.jonesFiles[1]);
            ASSERT_TRUE(QDir().mkpath(patients.jonesFiles[1] + QStringLiteral("/inside")));
        }
        CDicomPatient* jones = Patient(QStringLiteral("JONES BOB"));
        // JONES BOB has this one study, so removing it must take the patient's row away as well,
        // not leave an empty patient behind.
        CDicomStudy* study = jones->GetStudies().front().get();
        pane->Tree()->Expand(ItemOf(jones));
        BrowserItem* studyItem = ItemOf(study);
        ASSERT_NE(studyItem, nullptr);
        pane->Tree()->SelectItem(studyItem);

        ASSERT_TRUE(pane->Router()->Execute(ID_BROWSER_REMOVE));
        // One question covers the whole command, although the study has two files.
        EXPECT_EQ(asked, 1);
        // The patient is looked up anew by name, since the pointer taken above may refer to an
        // object that has been removed.
        EXPECT_EQ(Patient(QStringLiteral("JONES BOB")) == nullptr, c.itemsGone);
        EXPECT_EQ(FindItem(Model(), nullptr, QStringLiteral("JONES BOB")) == nullptr, c.itemsGone);
        EXPECT_EQ(FindItem(Model(), nullptr, QStringLiteral("HEAD(CT: 1 series)")) == nullptr, c.itemsGone);
        // The first file is checked because the second path may now be the blocking folder, which
        // would count as existing.
        EXPECT_EQ(QFile::exists(patients.jonesFiles[0]), !c.filesGone);
        if (c.itemsGone)
            EXPECT_EQ(Model().ItemText(pane->OpenedRoot()), QStringLiteral("All patients(Patients: 2, Images: 8)"));
        // Items leave the browser even when a file could not be deleted; the user learns of it
        // from a single message with the count and the path.
        if (c.blockOneFile) {
            ASSERT_EQ(messages.size(), 1);
            EXPECT_TRUE(messages.front().startsWith(QStringLiteral("1 file(s) could not be deleted")))
                << messages.front().toStdString();
            EXPECT_TRUE(messages.front().contains(patients.jonesFiles[1]));
        } else {
            EXPECT_TRUE(messages.isEmpty());
        }
    }
}

// A search that matches nobody says so under every sort order: sorted by
// date, no empty date group is left under the root.
TEST_F(BrowserPane, NoMatchSaysNothingFoundUnderEverySortOrder)
{
    LoadThreePatients();
    auto* search = DialogBuilder::Find<QLineEdit>(pane.get(), CDicomBrowserControlBar::IdSearch);
    ASSERT_NE(search, nullptr);
    for (const auto order : {settings::DicomBrowser::PatientAsc, settings::DicomBrowser::PatientDesc,
                             settings::DicomBrowser::DateAsc, settings::DicomBrowser::DateDesc}) {
        SCOPED_TRACE(int(order));
        settings::GetSettingsManager().GetDicomBrowser()->SetSortPatientsBy(order);
        doc->Notify(nullptr, HintBrowserOptionsChanged, nullptr);
        search->setText(QStringLiteral("nobody"));
        EXPECT_EQ(Dump(Model()), QStringList{QStringLiteral("Nothing found. Try another keyword.")});
        // A search with a match right after one without must replace the message by the normal
        // result root.
        search->setText(QStringLiteral("smi"));
        EXPECT_EQ(Model().ItemText(Model().TopLevel()[0].get()), QStringLiteral("Search result"));
        // Clearing ends the search, so the next order is applied to the full tree.
        search->clear();
    }
}

// Import on a date group or on the search root imports every patient below
// it, not only the first.
TEST_F(BrowserPane, ImportOfADateGroupOrTheSearchRootTakesEveryPatientBelow)
{
    LoadThreePatients();
    QStringList imported;
    CDicomBrowserControlBar::SetDatabaseImporter([&](const QStringList& paths, QWidget*) { imported = paths; });
    // The list is cleared before the command, so an import that does not happen gives an empty
    // list and not the previous answer. Sorting makes the result comparable with filesOf.
    const auto importFrom = [&](BrowserItem* item) {
        imported.clear();
        pane->Tree()->SelectItem(item);
        EXPECT_TRUE(pane->Router()->Execute(ID_IMPORT_CURRENT_TO_DATABASE));
        imported.sort();
        return imported;
    };
    // Picks the sample files by the patient prefix in their names and builds full paths with a
    // forward slash, because the comparison is by exact string.
    const auto filesOf = [&](std::initializer_list<const char*> names) {
        QStringList files;
        for (const QString& file : QDir(patients.folder).entryList({QStringLiteral("*.dcm")}, QDir::Files))
            for (const char* name : names)
                if (file.startsWith(QLatin1String(name)))
                    files.append(patients.folder + QLatin1Char('/') + file);
        files.sort();
        return files;
    };

    settings::GetSettingsManager().GetDicomBrowser()->SetSortPatientsBy(settings::DicomBrowser::DateAsc);
    doc->Notify(nullptr, HintBrowserOptionsChanged, nullptr);
    // 7 March 2019 holds a study of SMITH (who has one of 2020 too) and DOE's.
    BrowserItem* day = FindItem(Model(), nullptr, QStringLiteral("7-March-2019"));
    ASSERT_NE(day, nullptr);
    // The prefix "smith" covers the files of both her studies. The import therefore takes whole
    // patients found under the day, including SMITH's study of 2020, not just what is dated that
    // day.
    EXPECT_EQ(importFrom(day), filesOf({"smith", "doe"}));

    settings::GetSettingsManager().GetDicomBrowser()->SetSortPatientsBy(settings::DicomBrowser::PatientAsc);
    doc->Notify(nullptr, HintBrowserOptionsChanged, nullptr);
    auto* search = DialogBuilder::Find<QLineEdit>(pane.get(), CDicomBrowserControlBar::IdSearch);
    // This keyword has to match all three patients; the size check makes sure of that, as
    // otherwise the import below would prove less.
    search->setText(QStringLiteral("1"));
    ASSERT_EQ(Texts(Model(), Model().TopLevel()[0].get()).size(), 3);
    EXPECT_EQ(importFrom(Model().TopLevel()[0].get()), filesOf({"smith", "doe", "jones"}));
    search->clear();
    // Stop does not clear this callback, so the test does it before the list it captures goes out
    // of scope.
    CDicomBrowserControlBar::SetDatabaseImporter({});
}

// A Patient Name edit with scope Series on the CT of a CT+PT study moves the CT to a patient of its own: each
// study row then names the modality of the series it holds.
TEST_F(BrowserPane, StudyRowsNameTheModalityTheyHoldAfterASeriesMovesAway)
{
    const QString folder = NewTestFolder(QStringLiteral("browser-ctpt"));
    // Files 1 and 2 share the default series. File 3 gets a series UID, description and number of
    // its own but stays in the same study, which gives two series under one study row.
    for (int i = 1; i <= 3; ++i) {
        CtFileFields image;
        image.instanceNumber = i;
        if (i == 3) {
            image.seriesUid += ".2";
            image.seriesDescription = "PET";
            image.seriesNumber = 2;
        }
        const QString path = folder + QStringLiteral("f%1.dcm").arg(i);
        ASSERT_TRUE(WriteCtFile(path, image));
        if (i == 3) {
            // The modality is changed in the written file by loading it, replacing the element and
            // saving it again, so the document reads it as PT from the start.
            DcmFileFormat file;
            ASSERT_TRUE(file.loadFile(path.toStdString().c_str()).good());
            file.getDataset()->putAndInsertString(DCM_Modality, "PT");
            ASSERT_TRUE(file.saveFile(path.toStdString().c_str()).good());
        }
    }
    ASSERT_TRUE(LoadTestFolder(*doc, folder, 3));
    IdleHook::RunIdlePass();
    CDicomPatient* patient = Patient(QStringLiteral("DOE JOHN"));
    ASSERT_TRUE(patient);
    CDicomObject* ct = nullptr;
    CDicomObject* pt = nullptr;
    // File names tell the two series apart: f1.dcm is in the CT series and f3.dcm is the PT image.
    for (CDicomObject* object : AllObjects(*Main())) {
        if (object->GetFileName() == QStringLiteral("f1.dcm"))
            ct = object;
        if (object->GetFileName() == QStringLiteral("f3.dcm"))
            pt = object;
    }
    ASSERT_TRUE(ct && pt);
    // The fake view does not let go of an object the document drops, as a real view does: it shows one that
    // stays.
    doc->ShowObject(pt, false);
    const BrowserItem* before = ItemOf(patient->GetStudies().front().get());
    ASSERT_TRUE(before);
    const QString study = Model().ItemText(before);
    // Before the edit the row names CT for both series. This is the text that must change once the
    // CT series is gone.
    ASSERT_TRUE(study.endsWith(QStringLiteral("(CT: 2 series)"))) << study.toStdString();

    DicomTagNode edit(nullptr, QStringLiteral("(0010,0010)"), QString(), QString(), QString(), QString(),
                      QStringLiteral("MOVED^CT"), TagEditChange);
    // The paths are collected before the edit because the refresh needs them afterwards. Series
    // scope gives two files, f1 and f2, and leaves the PT file out.
    const QStringList rewritten = TagEditTargetFiles(ct, TagEditScopeSeries);
    ASSERT_EQ(rewritten.size(), 2);
    ASSERT_TRUE(ApplyTagEdits(ct, {edit}, TagEditScopeSeries).good());
    // The edit changed the files; the document takes up the new contents by reading these paths
    // again.
    doc->RefreshMainContainer(QString(), rewritten);
    // Besides idle threads and an empty task queue, this waits for the end state itself: still
    // three objects in total, so none is lost or doubled, and the new patient present. The stored
    // name "MOVED^CT" is looked up as "MOVED CT".
    ASSERT_TRUE(DrainUntil([&] {
        return !doc->HasRunningThreads() && PendingUIThreadTaskCount() == 0 && Main() &&
               Main()->GetObjectCount() == 3 && Patient(QStringLiteral("MOVED CT"));
    }));
    IdleHook::RunIdlePass();
    const struct {
        const char* patient;
        const char* ending;
    } rows[] = {{"DOE JOHN", "(PT: 1 series)"}, {"MOVED CT", "(CT: 1 series)"}};
    for (const auto& row : rows) {
        CDicomPatient* owner = Patient(QString::fromLatin1(row.patient));
        ASSERT_TRUE(owner) << row.patient;
        // Each patient must hold exactly one study, so the row read below is certain to be the one
        // that took part in the split.
        ASSERT_EQ(owner->GetStudies().size(), 1u) << row.patient;
        // Study rows are made when their patient opens.
        const BrowserItem* patientItem = ItemOf(owner);
        ASSERT_TRUE(patientItem) << row.patient;
        pane->Tree()->expand(Model().IndexOf(patientItem));
        const BrowserItem* item = ItemOf(owner->GetStudies().front().get());
        ASSERT_TRUE(item) << row.patient;
        const QString text = Model().ItemText(item);
        EXPECT_TRUE(text.endsWith(QString::fromLatin1(row.ending))) << row.patient << ": " << text.toStdString();
    }
}
