// The document's image commands through a real window's router: states,
// the failing-filter message, the two clipboard copies, the toolbar combos
// and the picture items of the menus.
#include "tests/app/AppTestSupport.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/support/Corpus.h"

#include "app/frame/MainFrame.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/QuorvantisView.h"
#include "foundation/ui/ImageMenuItem.h"
#include "foundation/ui/LayoutMenuItem.h"
#include "foundation/ui/QVSplitterWnd.h"
#include "foundation/ui/QVToolbarComboBoxButton.h"
#include "graphics/ImageLayerRenderers.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "objects/DCMImageObject.h"
#include "objects/ImageEnvironment.h"
#include "resources/ResourceIds.h"
#include "settings/Animation.h"
#include "settings/SettingsManager.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

// Four 64 x 64 CT images s1..s4 of one series and a colour image rgb.
class ImageCommands : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        InstallImageLayerRenderers();
        folder = NewTestFolder(QStringLiteral("imagecommands"));
        for (int i = 1; i <= 4; ++i) {
            CtFileFields image;
            image.instanceNumber = i;
            image.rows = image.columns = 64;
            ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("s%1.dcm").arg(i), image));
        }
        ASSERT_TRUE(QFile::copy(CorpusFile("SC_rgb_small_odd.dcm"), folder + QStringLiteral("rgb.dcm")));
    }
    void SetUp() override
    {
        settings::GetSettingsManager().ResetToDefaults();
        frame = scoped.app.OnFileNewWindow();
        ASSERT_TRUE(frame);
        frame->show();
        ASSERT_TRUE(LoadTestFolder(*frame->GetDocument(), folder, 5));
        const auto* container = dynamic_cast<const CDicomContainer*>(frame->GetDocument()->GetMainContainer().get());
        ASSERT_TRUE(container);
        for (CDicomObject* object : AllObjects(*container))
            objects[object->GetFileName().section('.', 0, 0)] = object;
    }
    void TearDown() override { frame->GetDocument()->WaitForSeriesTransforms(); }

    void Show(QWidget* cell, const char* name)
    {
        auto* view = qobject_cast<CQuorvantisView*>(cell);
        ASSERT_TRUE(view);
        CDicomObject* object = objects.at(QString::fromLatin1(name));
        view->SetObject(object, false);
        if (auto* image = dynamic_cast<CDCMImageObject*>(object))
            image->WaitForLoader();
    }
    bool Enabled(int id) { return frame->GetRouter()->Query(id).enabled; }

    static inline QString folder;
    ScopedApp scoped;
    CMainFrame* frame = nullptr;
    std::map<QString, CDicomObject*> objects;
};

} // namespace

TEST_F(ImageCommands, StatesFollowTheShownImage)
{
    Show(frame->GetMainViewWidget(), "s2");
    struct Case {
        int id;
        bool enabled;
    };
    const Case untouched[] = {
        {ID_IMAGE_FLIP_HORIZONTAL, true}, {ID_IMAGE_ROTATE_RIGHT, true}, {ID_IMAGE_RESTORE_ORIENTATION, false},
        {ID_FILTER_BLUR, true},           {ID_FILTER_CLEAR, false},      {ID_COPY_IMAGE_TO_CLIPBOARD, true},
        {ID_EXPORT_TO_CLIPBOARD, true},   {ID_IMAGE_SIZE, true},         {ID_FILTER_DILATION, true},
        {ID_FILTER_EDGE, true},           {ID_EXPORT_TO_IMAGE, true},    {ID_EXPORT_TO_VIDEO, true},
        {ID_EXPORT_TO_DICOM, true},       {ID_EXPORT_TO_TEXT, true},
    };
    for (const Case& c : untouched)
        EXPECT_EQ(Enabled(c.id), c.enabled) << c.id;

    ASSERT_TRUE(frame->GetRouter()->Execute(ID_IMAGE_ROTATE_LEFT));
    EXPECT_TRUE(Enabled(ID_IMAGE_RESTORE_ORIENTATION));
    ASSERT_TRUE(frame->GetRouter()->Execute(ID_FILTER_SHARPEN));
    EXPECT_TRUE(Enabled(ID_FILTER_CLEAR));
    ASSERT_TRUE(frame->GetRouter()->Execute(ID_FILTER_CLEAR));
    EXPECT_FALSE(Enabled(ID_FILTER_CLEAR));
    EXPECT_FALSE(Enabled(ID_IMAGE_RESTORE_ORIENTATION));
}

TEST_F(ImageCommands, AFilterTheImageRefusesTellsTheUser)
{
    Show(frame->GetMainViewWidget(), "rgb");
    QStringList texts;
    WhenModal([&](QDialog* dialog) {
        for (QLabel* label : dialog->findChildren<QLabel*>())
            texts.append(label->text());
        dialog->reject();
    });
    ASSERT_TRUE(frame->GetRouter()->Execute(ID_FILTER_EDGE_CANNY));
    EXPECT_TRUE(texts.contains(QStringLiteral("Could not apply the filter."))) << texts.join('|').toStdString();
}

TEST_F(ImageCommands, ClipboardCopiesTheViewOrTheWholeGrid)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    Show(frame->GetMainViewWidget(), "s1");
    clipboard->clear();
    ASSERT_TRUE(frame->GetRouter()->Execute(ID_COPY_IMAGE_TO_CLIPBOARD));
    auto* main = qobject_cast<CQuorvantisView*>(frame->GetMainViewWidget());
    EXPECT_EQ(clipboard->image().size(), main->Canvas()->size());

    // Room for three columns of views beside the panes, whatever the screen.
    frame->resize(1500, 900);
    ASSERT_TRUE(frame->SetLayout(IDocumentFrame::LayoutGrid, 2, 3, true));
    QApplication::processEvents();
    CQVSplitterWnd* grid = frame->GetSplitter();
    ASSERT_TRUE(grid);
    const char* shown[] = {"s1", nullptr, "s2", "s3", "s4", "s1"};
    for (int i = 0; i < 6; ++i) {
        auto* cell = qobject_cast<CQuorvantisView*>(grid->GetPane(i / 3, i % 3));
        ASSERT_TRUE(cell);
        if (shown[i])
            Show(cell, shown[i]);
        else
            cell->SetObject(nullptr, false);
    }
    grid->SetActivePane(0, 0);
    QApplication::processEvents();
    clipboard->clear();
    ASSERT_TRUE(frame->GetRouter()->Execute(ID_EXPORT_TO_CLIPBOARD));
    const QImage copied = clipboard->image();
    EXPECT_EQ(copied.size(), grid->size());
    // The empty cell stays black; a shown one is not.
    const int cellWidth = grid->width() / 3;
    const int cellHeight = grid->height() / 2;
    auto litPixels = [&](int column, int row) {
        int lit = 0;
        for (int y = row * cellHeight; y < (row + 1) * cellHeight; y += 2)
            for (int x = column * cellWidth; x < (column + 1) * cellWidth; x += 2)
                lit += copied.pixelColor(x, y) != QColor(Qt::black) ? 1 : 0;
        return lit;
    };
    EXPECT_EQ(litPixels(1, 0), 0);
    for (auto [column, row] : {std::pair{0, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}})
        EXPECT_GT(litPixels(column, row), 0) << column << "," << row;
}

// The router asks for a command's state before running it; the combos'
// update handlers, which put the stored choice back, must not undo the
// user's choice before the command reads it.
TEST_F(ImageCommands, ToolbarCombosApplyTheChosenItem)
{
    Show(frame->GetMainViewWidget(), "s2");
    auto* view = qobject_cast<CQuorvantisView*>(frame->GetMainViewWidget());
    ASSERT_TRUE(view);
    const settings::Animation* animation = settings::GetSettingsManager().GetAnimation();
    ASSERT_TRUE(animation);
    struct Case {
        int id;
        int item;
        std::function<int()> applied;
    };
    const Case cases[] = {
        {ID_CINE_SOURCE, settings::TargetStudy, [&] { return int(animation->target); }},
        {ID_APPLY_COLOR_MAP, 3, [&] { return view->GetColorMap(); }},
    };
    for (const Case& c : cases) {
        CQVToolbarComboBoxButton* combo = frame->FindCombo(c.id);
        ASSERT_TRUE(combo) << c.id;
        combo->SelectItem(c.item, true);
        EXPECT_EQ(c.applied(), c.item) << c.id;
        EXPECT_EQ(combo->GetCurSel(), c.item) << c.id;
    }
}

namespace {

// The menu of the window's menu bar that holds a command's plain item
// (before the first opening puts pictures in its place).
QMenu* MenuHolding(CMainFrame* frame, int id)
{
    QAction* action = frame->GetRouter()->Action(id);
    for (QMenu* menu : frame->menuBar()->findChildren<QMenu*>())
        if (menu->actions().contains(action))
            return menu;
    return nullptr;
}

QAction* PictureItem(QMenu* menu, int id)
{
    for (QAction* action : menu->actions())
        if (auto* layout = qobject_cast<CLayoutMenuItem*>(action); layout && layout->CommandId() == id)
            return action;
        else if (auto* picture = qobject_cast<CImageMenuItem*>(action); picture && picture->CommandId() == id)
            return action;
    return nullptr;
}

enum class Way { Mouse, Keyboard, Accessibility };

const char* WayName(Way way)
{
    return way == Way::Mouse ? "mouse" : way == Way::Keyboard ? "keyboard" : "accessibility action";
}

// Opens `menu` as the user does and chooses the picture item of `id` one way.
void Choose(QMenu* menu, int id, Way way)
{
    menu->popup(QPoint(20, 20));
    QCoreApplication::processEvents();
    ASSERT_TRUE(menu->isVisible());
    QAction* item = PictureItem(menu, id);
    ASSERT_TRUE(item) << id;
    switch (way) {
    case Way::Mouse: {
        const QPoint at = menu->actionGeometry(item).center();
        QWidget* picture = menu->childAt(at);
        ASSERT_TRUE(picture);
        QTest::mouseMove(picture, picture->mapFrom(menu, at));
        QTest::mouseClick(picture, Qt::LeftButton, {}, picture->mapFrom(menu, at));
        break;
    }
    case Way::Keyboard:
        for (int i = 0; i < menu->actions().size() && menu->activeAction() != item; ++i)
            QTest::keyClick(menu, Qt::Key_Down);
        // The arrows pass over a greyed item, as over a greyed plain one.
        if (menu->activeAction() == item)
            QTest::keyClick(menu, Qt::Key_Return);
        else
            EXPECT_FALSE(item->isEnabled()) << "the arrows never reach " << id;
        break;
    case Way::Accessibility: {
        QAccessibleInterface* accessibleMenu = QAccessible::queryAccessibleInterface(menu);
        ASSERT_TRUE(accessibleMenu);
        QAccessibleInterface* accessibleItem = accessibleMenu->child(int(menu->actions().indexOf(item)));
        ASSERT_TRUE(accessibleItem && accessibleItem->actionInterface());
        EXPECT_EQ(accessibleItem->text(QAccessible::Name), item->text());
        accessibleItem->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        break;
    }
    }
    menu->hide();
    QCoreApplication::processEvents();
}

} // namespace

// The picture items of View > Split screen, Image > Color maps and
// Image > Fusion > Color act alike by mouse, by keyboard (arrows and Return)
// and by the accessibility action, and show their command's state as plain
// items do: the current map checked, the fusion colours greyed while fusion
// is off.
TEST_F(ImageCommands, PictureMenuItemsActAlikeByMouseKeyboardAndAccessibilityAction)
{
    Show(frame->GetMainViewWidget(), "s2");
    auto* view = qobject_cast<CQuorvantisView*>(frame->GetMainViewWidget());
    ASSERT_TRUE(view);
    QMenu* maps = MenuHolding(frame, ID_COLORMAP_NONE);
    QMenu* fusion = MenuHolding(frame, ID_FUSION_COLOR_JET);
    QMenu* layouts = MenuHolding(frame, ID_LAYOUT_1X2);
    ASSERT_TRUE(maps && fusion && layouts);
    const auto checked = [](QMenu* menu, int id) {
        QAction* item = PictureItem(menu, id);
        return item && item->isChecked();
    };

    for (Way way : {Way::Mouse, Way::Keyboard, Way::Accessibility}) {
        SCOPED_TRACE(WayName(way));
        ASSERT_TRUE(frame->GetRouter()->Execute(ID_COLORMAP_NONE));
        ASSERT_EQ(view->GetColorMap(), 0);

        // Image > Color maps: "None" carries the check mark; Jet is taken.
        Choose(maps, ID_COLORMAP_JET, way);
        EXPECT_EQ(view->GetColorMap(), 3);
        maps->popup(QPoint(20, 20));
        QCoreApplication::processEvents();
        EXPECT_TRUE(checked(maps, ID_COLORMAP_JET));
        EXPECT_FALSE(checked(maps, ID_COLORMAP_NONE));
        EXPECT_TRUE(PictureItem(maps, ID_COLORMAP_HOT)->isEnabled());
        maps->hide();

        // Image > Fusion > Color with fusion off: every colour greyed, and
        // choosing one changes nothing.
        const int fusionMap = view->GetFusionColorMap();
        Choose(fusion, ID_FUSION_COLOR_JET, way);
        EXPECT_EQ(view->GetFusionColorMap(), fusionMap);
        for (int id : {int(ID_FUSION_COLOR_JET), int(ID_FUSION_COLOR_HOT), int(ID_FUSION_COLOR_NONE)}) {
            QAction* item = PictureItem(fusion, id);
            if (!item)
                continue; // a colour the fusion menu does not list
            EXPECT_FALSE(item->isEnabled()) << id;
        }

        // View > Split screen: the grid of the chosen picture, checked next time.
        Choose(layouts, ID_LAYOUT_2X1, way);
        ASSERT_EQ(frame->GetLayoutKind(), IDocumentFrame::LayoutGrid);
        ASSERT_TRUE(frame->GetSplitter());
        EXPECT_EQ(frame->GetSplitter()->GetRowCount(), 2);
        EXPECT_EQ(frame->GetSplitter()->GetColumnCount(), 1);
        layouts->popup(QPoint(20, 20));
        QCoreApplication::processEvents();
        EXPECT_TRUE(checked(layouts, ID_LAYOUT_2X1));
        EXPECT_FALSE(checked(layouts, ID_LAYOUT_1X1));
        layouts->hide();
        ASSERT_TRUE(frame->GetRouter()->Execute(ID_LAYOUT_1X1));
        QCoreApplication::processEvents();
        view = qobject_cast<CQuorvantisView*>(frame->GetMainViewWidget());
        ASSERT_TRUE(view);
        Show(view, "s2");
    }
}
