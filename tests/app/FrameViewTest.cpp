// The image views inside a real main window: the grid's active pane, the
// window's shortcuts reaching the active view once, the status bar and the
// Cine toolbar following the view, and the view's context menu filled like
// the window's other menus.
#include "tests/app/AppTestSupport.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/support/Corpus.h"

#include "app/frame/FramePanes.h"
#include "app/frame/FrameToolBars.h"
#include "app/frame/MainFrame.h"
#include "app/frame/QVStatusBar.h"
#include "app/viewer/StartupEnvironment.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/QuorvantisView.h"
#include "foundation/ui/QVSplitterWnd.h"
#include "foundation/ui/QVToolbarEditBoxButton.h"
#include "foundation/ui/ToolbarSliderItem.h"
#include "graphics/ImageLayerRenderers.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "objects/DCMImageObject.h"
#include "objects/ImageEnvironment.h"
#include "panes/DicomBrowserPane.h"
#include "panes/ThumbnailStrip.h"
#include "panes/ViewTree.h"
#include "platform/ui/IconRegistry.h"
#include "resources/ResourceIds.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"
#include "tools/Tool.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

namespace {

// One series of four 64 x 64 single-frame CT images, s1..s4.
class FrameViews : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        InstallImageLayerRenderers();
        folder = NewTestFolder(QStringLiteral("frameviews"));
        for (int i = 1; i <= 4; ++i) {
            CtFileFields image;
            image.instanceNumber = i;
            image.rows = 64;
            image.columns = 64;
            ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("s%1.dcm").arg(i), image));
        }
    }

    void SetUp() override
    {
        settings::GetSettingsManager().ResetToDefaults();
        CTool::Instance().SetState(kToolSelect);
        frame = scoped.app.OnFileNewWindow();
        ASSERT_TRUE(frame);
        frame->show();
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
        ASSERT_TRUE(LoadTestFolder(*frame->GetDocument(), folder, 4));
        const auto* container = dynamic_cast<const CDicomContainer*>(frame->GetDocument()->GetMainContainer().get());
        ASSERT_TRUE(container);
        for (CDicomObject* object : AllObjects(*container))
            objects[object->GetFileName().section('.', 0, 0)] = object;
        ASSERT_EQ(objects.size(), 4u);
    }
    void TearDown() override
    {
        CTool::Instance().SetState(kToolSelect);
        settings::GetSettingsManager().ResetToDefaults();
    }

    CQuorvantisView* MainView() const { return qobject_cast<CQuorvantisView*>(frame->GetMainViewWidget()); }
    CQuorvantisView* Cell(int row, int column) const
    {
        return qobject_cast<CQuorvantisView*>(frame->GetSplitter()->GetPane(row, column));
    }
    void Show(CQuorvantisView* view, const char* name)
    {
        CDicomObject* object = objects.at(QString::fromLatin1(name));
        view->SetObject(object, false);
        if (auto* image = dynamic_cast<CDCMImageObject*>(object))
            image->WaitForLoader();
    }
    QString Shown(const CQuorvantisView* view) const
    {
        auto* object = dynamic_cast<CDicomObject*>(view->GetShownObject());
        return object ? object->GetFileName().section('.', 0, 0) : QString();
    }
    static void Click(CQuorvantisView* view, Qt::MouseButton button)
    {
        const QPointF at(30, 30);
        const QPointF global(view->Canvas()->mapToGlobal(at));
        QMouseEvent press(QEvent::MouseButtonPress, at, global, button, button, Qt::NoModifier);
        QApplication::sendEvent(view->Canvas(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, button, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view->Canvas(), &release);
    }
    static bool RedFrameAt(CQuorvantisView* view)
    {
        const QImage picture = view->Canvas()->grab().toImage();
        return picture.pixelColor(1, 1) == QColor(255, 0, 0) &&
               picture.pixelColor(picture.width() / 2, picture.height() - 2) == QColor(255, 0, 0);
    }
    CToolbarSliderItem* RateSlider() const { return FindSlider(frame, ID_CINE_FPS_SLIDER); }
    static QImage Picture(const QIcon& icon) { return icon.pixmap(24, 24).toImage(); }

    static inline QString folder;
    ScopedApp scoped;
    CMainFrame* frame = nullptr;
    std::map<QString, CDicomObject*> objects;
};

} // namespace

TEST_F(FrameViews, APressActivatesAGridPaneAndOnlyThatPaneHasTheRedFrame)
{
    EXPECT_FALSE(RedFrameAt(MainView())); // a single view never has it
    ASSERT_TRUE(frame->SetLayout(IDocumentFrame::LayoutGrid, 2, 2, true));
    QApplication::processEvents();
    ASSERT_TRUE(Cell(0, 0) && Cell(1, 1));
    EXPECT_EQ(frame->GetActiveViewWidget(), Cell(0, 0));
    EXPECT_TRUE(RedFrameAt(Cell(0, 0)));

    Click(Cell(1, 1), Qt::LeftButton);
    EXPECT_EQ(frame->GetActiveViewWidget(), Cell(1, 1));
    EXPECT_EQ(CTool::Instance().GetOwnerView(), static_cast<IToolView*>(Cell(1, 1)));
    EXPECT_TRUE(RedFrameAt(Cell(1, 1)));
    for (auto [row, column] : {std::pair{0, 0}, {0, 1}, {1, 0}})
        EXPECT_FALSE(RedFrameAt(Cell(row, column))) << row << "," << column;
}

TEST_F(FrameViews, TheWindowsShortcutsReachTheActiveViewOnce)
{
    CQuorvantisView* view = MainView();
    Show(view, "s1");
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(Shown(view), QStringLiteral("s2")); // one step, not two
    QTest::keyClick(view, Qt::Key_Up);
    EXPECT_EQ(Shown(view), QStringLiteral("s1"));

    const struct {
        Qt::Key key;
        int kind;
    } tools[] = {{Qt::Key_W, kToolWindow}, {Qt::Key_Z, kToolZoom},     {Qt::Key_F, kToolFrame},
                 {Qt::Key_P, kToolPan},    {Qt::Key_X, kToolCursor3D}, {Qt::Key_Escape, kToolSelect}};
    for (const auto& tool : tools) {
        QTest::keyClick(view, tool.key);
        EXPECT_EQ(CTool::Instance().GetKind(), tool.kind) << QKeySequence(tool.key).toString().toStdString();
    }

    // In full screen Escape only leaves full screen.
    QTest::keyClick(view, Qt::Key_W);
    ASSERT_TRUE(frame->GetRouter()->Execute(ID_VIEW_FULLSCREEN));
    ASSERT_TRUE(frame->IsFullScreenMode());
    QTest::keyClick(frame->GetMainViewWidget(), Qt::Key_Escape);
    EXPECT_FALSE(frame->IsFullScreenMode());
    EXPECT_EQ(CTool::Instance().GetKind(), kToolWindow);
}

TEST_F(FrameViews, StatusBarAndCineToolbarFollowTheActiveView)
{
    CQuorvantisView* view = MainView();
    Show(view, "s1");
    CQVStatusBar* status = frame->GetStatusBar();
    view->SetZoom(2.0f, true);
    EXPECT_EQ(status->PaneText(ID_VIEW_ZOOM_LEVEL), QStringLiteral("200%"));
    EXPECT_EQ(status->ZoomSlider()->value(), 200);
    status->ZoomSlider()->setValue(150); // as the user drags it
    EXPECT_FLOAT_EQ(view->m_zoom, 1.5f);

    frame->OnIdleUpdateCmdUI();
    EXPECT_EQ(status->PaneText(ID_INDICATOR_PLANE), QStringLiteral(" Frame: 1/1 "));
    EXPECT_FALSE(status->PaneText(ID_INDICATOR_IMAGE_SIZE).isEmpty());

    CToolbarSliderItem* rate = RateSlider();
    ASSERT_TRUE(rate);
    rate->Slider()->setValue(25); // as the user drags it
    EXPECT_DOUBLE_EQ(view->CineIntervalNow(), 40.0);
    auto* fpsBox = CQVToolbarEditBoxButton::CopiesIn(ID_CINE_FPS_EDIT, frame).value(0);
    ASSERT_TRUE(fpsBox);
    EXPECT_EQ(fpsBox->GetContents(), QStringLiteral("25"));
    // The number boxes are on exactly when their slider is: a box drawn
    // disabled beside a working slider reads as broken.
    frame->OnIdleUpdateCmdUI();
    EXPECT_TRUE(rate->isEnabled());
    EXPECT_TRUE(fpsBox->isEnabled());
    auto* opacityBox = CQVToolbarEditBoxButton::CopiesIn(ID_FUSION_OPACITY_EDIT, frame).value(0);
    ASSERT_TRUE(opacityBox);
    EXPECT_FALSE(opacityBox->isEnabled()); // no fusion

    QAction* play = frame->GetRouter()->Action(ID_CINE_PLAY_PAUSE);
    ASSERT_TRUE(frame->GetRouter()->Execute(ID_CINE_PLAY_PAUSE));
    ASSERT_TRUE(view->IsCinePlaying());
    EXPECT_EQ(Picture(play->icon()), Picture(IconRegistry::Icon(IconRegistry::kCinePausePicture)));
    ASSERT_TRUE(frame->GetRouter()->Execute(ID_CINE_STOP));
    EXPECT_FALSE(view->IsCinePlaying());
    EXPECT_EQ(Picture(play->icon()), Picture(IconRegistry::Icon(ID_CINE_PLAY_PAUSE)));
}

TEST_F(FrameViews, TheContextMenuIsTheWindowsMenuWithItsGeneratedItems)
{
    settings::GetSettingsManager().GetDicomServers()->servers.clear();
    CQuorvantisView* view = MainView();
    Show(view, "s1");
    bool seen = false;
    std::vector<int> sendItems;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        seen = menu->actions().contains(frame->GetRouter()->Action(ID_TOOL_PAN));
        for (QMenu* submenu : menu->findChildren<QMenu*>())
            if (frame->GetRouter()->Placeholder(submenu, ID_SEND_SERIES_PLACEHOLDER)) {
                Q_EMIT submenu->aboutToShow();
                for (QAction* action : submenu->actions())
                    if (action->property("qvGenerated").isValid())
                        sendItems.push_back(action->property("qvCommand").toInt());
            }
        menu->close();
    });
    Click(view, Qt::RightButton);
    EXPECT_TRUE(seen);
    EXPECT_EQ(sendItems, std::vector<int>{40445}); // "Add DICOM destination" without nodes
}

// F4 and F8 pressed in the browser (tree, strip, search field) reach the
// window's commands as they do from the image area: once, docked or floating.
TEST_F(FrameViews, F4AndF8FromTheBrowserReachTheWindowOnce)
{
    // F8 opens the series picker: each one is closed as soon as it shows.
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    closer.start();
    Show(MainView(), "s1"); // F4's command wants a current image
    std::vector<int> ran;
    QObject context;
    QObject::connect(frame->GetRouter(), &CCommandRouter::commandExecuted, &context, [&ran](int id) {
        if (id == ID_OPEN_ALL_PATIENT_SERIES || id == ID_OPEN_MULTIPLE_SERIES)
            ran.push_back(id);
    });
    auto* pane = frame->findChild<CDicomBrowserControlBar*>();
    ASSERT_TRUE(pane);
    auto* dock = qobject_cast<QDockWidget*>(pane->parentWidget());
    ASSERT_TRUE(dock);

    for (const bool floating : {false, true}) {
        dock->setFloating(floating);
        QWidget* window = floating ? static_cast<QWidget*>(dock) : frame;
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        for (QWidget* focus : {static_cast<QWidget*>(pane->Tree()), static_cast<QWidget*>(pane->Strip()),
                               static_cast<QWidget*>(pane->SearchEdit())}) {
            SCOPED_TRACE(std::string(floating ? "floating " : "docked ") + focus->metaObject()->className());
            // The picker F8 opened last time took the activation with it.
            window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
            pane->Tabs()->setCurrentWidget(focus == pane->Strip() ? focus : pane->Tree()->parentWidget());
            focus->setFocus();
            // The window's shortcuts are live: a key they take must not run again.
            frame->GetRouter()->UpdateActions();
            ran.clear();
            QTest::keyClick(focus, Qt::Key_F4);
            QTest::keyClick(focus, Qt::Key_F8);
            QTest::keyClick(focus, Qt::Key_F7);
            EXPECT_EQ(ran, (std::vector<int>{ID_OPEN_ALL_PATIENT_SERIES, ID_OPEN_MULTIPLE_SERIES}));
        }
    }
    dock->setFloating(false);
}

// A structured report is shown in a view of its own; the browse keys step on
// from it as they do from an image, and an image shown from the database tab
// takes its place.
TEST(FrameReportView, TheBrowseKeysStepOnFromAReport)
{
    InstallImageLayerRenderers();
    settings::GetSettingsManager().ResetToDefaults();
    const QString folder = NewTestFolder(QStringLiteral("framereport"));
    CtFileFields fields;
    fields.rows = 64;
    fields.columns = 64;
    ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("ct.dcm"), fields));
    ASSERT_TRUE(QFile::copy(CorpusFile(QStringLiteral("test-SR.dcm")), folder + QStringLiteral("sr.dcm")));
    // Reports get the program's own view, as at start-up.
    InstallPaneServices();
    ScopedApp scoped;
    CMainFrame* frame = scoped.app.OnFileNewWindow();
    ASSERT_TRUE(frame);
    frame->show();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    CQuorvantisDoc* document = frame->GetDocument();
    ASSERT_TRUE(LoadTestFolder(*document, folder, 2));
    const auto* container = dynamic_cast<const CDicomContainer*>(document->GetMainContainer().get());
    ASSERT_TRUE(container);
    CDicomObject* report = nullptr;
    CDicomObject* image = nullptr;
    for (CDicomObject* object : AllObjects(*container))
        (object->GetFileName() == QStringLiteral("sr.dcm") ? report : image) = object;
    ASSERT_TRUE(report && image);
    ASSERT_EQ(report->GetType(), CollectionTypeStructuredReport) << report->GetFileName().toStdString();

    // The report and the image are two patients: the first or the last
    // patient's key leads from the report to the image.
    const bool imageFirst = container->GetFirstObject() == image;
    document->ShowObject(report, false);
    QApplication::processEvents();
    ASSERT_EQ(frame->GetActiveView()->GetViewKind(), IDocumentView::Kind::StructuredReport);
    frame->GetActiveViewWidget()->setFocus();
    frame->GetRouter()->UpdateActions();
    QTest::keyClick(frame->GetActiveViewWidget(), imageFirst ? Qt::Key_Home : Qt::Key_End);
    QApplication::processEvents();
    EXPECT_EQ(document->GetCurrentObject(), image);
    EXPECT_EQ(frame->GetActiveView()->GetViewKind(), IDocumentView::Kind::Image);

    // From the database tab, in front of a report: the image tab comes back
    // with the image in place of the report (a study opened from the list).
    document->ShowObject(report, false);
    ASSERT_EQ(frame->GetActiveView()->GetViewKind(), IDocumentView::Kind::StructuredReport);
    frame->SetLayout(IDocumentFrame::LayoutDatabase, -1, -1, true);
    ASSERT_EQ(frame->GetActiveView()->GetViewKind(), IDocumentView::Kind::Database);
    document->ShowObject(image, false);
    QApplication::processEvents();
    ASSERT_EQ(frame->GetActiveView()->GetViewKind(), IDocumentView::Kind::Image);
    EXPECT_EQ(document->GetCurrentObject(), image);
    EXPECT_EQ(frame->GetLayoutKind(), IDocumentFrame::LayoutSingle);
    RemovePaneServices();
}
