/*
 * Checks the toolbar items that embed a control. Items with the same command id in one main window
 * show the same value, and a change by the user sends one command through that window's router,
 * while other windows stay as they are. Frame builds such a window with two bars, and
 * CountingTarget counts the commands that come out of its router. Further tests cover saving a
 * slider, its direction in upright bars, the layout picture, a button with a popup menu, and a
 * toolbar built from a JSON template.
 */
#include "foundation/ui/FoundationUI.h"
#include "foundation/ui/LayoutMenuItem.h"
#include "foundation/ui/MenuItemWidget.h"
#include "foundation/ui/QVToolbarComboBoxButton.h"
#include "foundation/ui/QVToolbarComboBoxMenuButton.h"
#include "foundation/ui/QVToolbarEditBoxButton.h"
#include "foundation/ui/ToolbarSliderItem.h"
#include "platform/Resources.h"
#include "platform/ui/CommandRouter.h"
#include "tests/foundation/ui/UiTestSupport.h"

#include <QMainWindow>
#include <QMenu>
#include <QToolBar>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace {

// Both bars of a frame, and all frames, use these same ids, so a value that leaked from one window
// into another would show.
constexpr int kZoomCombo = 40330;
constexpr int kOpacitySlider = 40331;
constexpr int kFpsEdit = 40332;

// Counts the commands that reach one frame.
class CountingTarget : public CCommandTarget
{
public:
    // Reading an id that never arrived creates an entry of 0, so the tests can compare without
    // looking it up first.
    std::map<int, int> count;
    bool OnCmdMsg(int id) override
    {
        ++count[id];
        // Reports every command as handled, whatever its id.
        return true;
    }
};

// A main window with two toolbars, each holding its own copy of the items.
struct Frame {
    QMainWindow window;
    CountingTarget target;
    CCommandRouter* router = nullptr;
    CQVToolbarComboBoxButton* combo[2] = {};
    CToolbarSliderItem* slider[2] = {};
    CQVToolbarEditBoxButton* edit[2] = {};

    Frame()
    {
        router = new CCommandRouter(&window);
        // The provider captures this and hands out the address of target, so a Frame must stay
        // where it was built.
        router->SetChainProvider([this] { return std::vector<CCommandTarget*>{&target}; });
        for (int i = 0; i < 2; ++i) {
            QToolBar* bar = window.addToolBar(QStringLiteral("bar%1").arg(i));
            combo[i] = new CQVToolbarComboBoxButton(kZoomCombo, -1, false, 80, bar);
            for (const char* z : {"50%", "100%", "200%"})
                combo[i]->AddItem(QString::fromLatin1(z));
            bar->addAction(combo[i]);
            slider[i] = new CToolbarSliderItem(kOpacitySlider, bar);
            bar->addAction(slider[i]);
            edit[i] = new CQVToolbarEditBoxButton(kFpsEdit, -1, 40, bar);
            bar->addAction(edit[i]);
        }
        window.show();
    }
};

} // namespace

TEST(ToolbarItems, ComboChoiceIsMirroredWithinItsFrameOnly)
{
    Frame a, b;
    // QComboBox emits activated() for a choice by the user, not for a change made in code.
    // Emitting it by hand leaves the box's own index alone, so the item has to apply index 2 to
    // itself as well as to its twin.
    Q_EMIT a.combo[0]->Combo()->activated(2); // the user picks "200%" in frame a
    EXPECT_EQ(a.combo[1]->GetCurSel(), 2);
    EXPECT_EQ(a.combo[0]->GetText(), QStringLiteral("200%"));
    EXPECT_EQ(b.combo[0]->GetCurSel(), 0);
    EXPECT_EQ(b.combo[1]->GetCurSel(), 0);
    EXPECT_EQ(a.target.count[kZoomCombo], 1);
    EXPECT_EQ(b.target.count[kZoomCombo], 0);

    b.combo[1]->SelectItem(1, false); // programmatic, without notification
    EXPECT_EQ(b.combo[1]->GetCurSel(), 1);
    EXPECT_EQ(b.target.count[kZoomCombo], 0);
}

TEST(ToolbarItems, EditBoxIsMirroredWithinItsFrameOnly)
{
    Frame a, b;
    a.edit[1]->Edit()->setFocus();
    // textEdited() stands for typing, which setText() does not report. The text 25 travels only as
    // the signal's argument, and the other bar's copy has to take it from there.
    Q_EMIT a.edit[1]->Edit()->textEdited(QStringLiteral("25"));
    EXPECT_EQ(a.edit[0]->GetContents(), QStringLiteral("25"));
    EXPECT_TRUE(b.edit[0]->GetContents().isEmpty());
    EXPECT_EQ(a.target.count[kFpsEdit], 1);
}

TEST(ToolbarItems, SliderKeepsOneValuePerFrame)
{
    Frame a, b;
    // The active window decides which frame a lookup by id refers to, so each frame is activated
    // before its sliders are used.
    QApplication::setActiveWindow(&a.window);
    ASSERT_EQ(QApplication::activeWindow(), &a.window);
    a.slider[0]->SetRange(0, 100);
    QApplication::setActiveWindow(&b.window);
    b.slider[0]->SetRange(0, 100);
    b.slider[0]->SetValue(10, false);

    QApplication::setActiveWindow(&a.window);
    // The second argument asks for a notification. Two sliders change, yet only one command may go
    // out.
    a.slider[0]->SetValue(30, true);
    EXPECT_EQ(a.slider[1]->Slider()->value(), 30);
    EXPECT_EQ(b.slider[0]->Slider()->value(), 10);
    EXPECT_EQ(b.slider[1]->Slider()->value(), 10);
    EXPECT_EQ(a.target.count[kOpacitySlider], 1); // exactly one command, to its own frame
    EXPECT_EQ(b.target.count[kOpacitySlider], 0);

    // GetValue() is static and gets nothing but the id, so the same call answers 30 or 10
    // depending on the active window. An id without a slider gives -1.
    EXPECT_EQ(CToolbarSliderItem::GetValue(kOpacitySlider), 30);
    QApplication::setActiveWindow(&b.window);
    EXPECT_EQ(CToolbarSliderItem::GetValue(kOpacitySlider), 10);
    EXPECT_EQ(CToolbarSliderItem::GetValue(12345), -1);

    // The user moving the slider notifies as well.
    b.slider[1]->Slider()->setValue(55);
    // This move came from the control itself and not through SetValue(), and it must still reach
    // the twin and send one command.
    EXPECT_EQ(b.slider[0]->Slider()->value(), 55);
    EXPECT_EQ(b.target.count[kOpacitySlider], 1);
}

TEST(ToolbarItems, SavedSliderRestoresWidthRangeAndPosition)
{
    CToolbarSliderItem saved(kOpacitySlider);
    saved.SetWidth(210);
    // The range goes in before the value, because a QSlider clamps a value to the range it has at
    // that moment.
    saved.SetRange(-50, 50);
    saved.SetValue(-7, false);
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        saved.Serialize(out);
    }
    CToolbarSliderItem restored(kOpacitySlider);
    QDataStream in(bytes);
    ASSERT_TRUE(restored.Deserialize(in));
    EXPECT_EQ(restored.Width(), 210);
    EXPECT_EQ(restored.GetRangeMin(), -50);
    EXPECT_EQ(restored.GetRangeMax(), 50);
    EXPECT_EQ(restored.Slider()->value(), -7);

    // Six bytes are too few for the saved state. The failed read must leave the item as it was
    // built, at a width of 150 and not the saved 210.
    QDataStream truncated(bytes.left(6));
    CToolbarSliderItem untouched(kOpacitySlider);
    EXPECT_FALSE(untouched.Deserialize(truncated));
    EXPECT_EQ(untouched.Width(), 150);
}

TEST(ToolbarItems, SliderStandsUprightInAVerticalToolbar)
{
    Frame frame;
    // The slider is a child of the toolbar that shows it, which gives the bar without keeping a
    // pointer to it in Frame.
    auto* bar = qobject_cast<QToolBar*>(frame.slider[0]->Slider()->parentWidget());
    ASSERT_NE(bar, nullptr);
    // Adding a bar that the window already has moves it to the new area. The slider must turn with
    // it, and turn back when the bar returns to the top.
    frame.window.addToolBar(Qt::LeftToolBarArea, bar);
    EXPECT_TRUE(frame.slider[0]->IsVertical());
    EXPECT_EQ(frame.slider[0]->Slider()->orientation(), Qt::Vertical);
    frame.window.addToolBar(Qt::TopToolBarArea, bar);
    EXPECT_FALSE(frame.slider[0]->IsVertical());
    EXPECT_EQ(frame.slider[0]->Slider()->orientation(), Qt::Horizontal);
}

TEST(ToolbarItems, LayoutItemGrid)
{
    CLayoutMenuItem item(40267, QStringLiteral("2 x 5"));
    EXPECT_EQ(item.Rows(), 2);
    EXPECT_EQ(item.Columns(), 5);
    // The cells share a 40 x 40 area. Five columns with 2-pixel gaps leave (40 - 8) / 5 = 6 whole
    // pixels each, and two rows leave (40 - 2) / 2 = 19. The cells run along the first row before
    // the second.
    const auto cells = CLayoutMenuItem::CellRects(2, 5, QRect(QPoint(0, 0), CLayoutMenuItem::ItemSize()));
    ASSERT_EQ(cells.size(), 10u);
    for (const QRect& c : cells)
        EXPECT_EQ(c.size(), QSize(6, 19));
    // QRect::right() is the last pixel inside the cell, so a gap of 2 pixels gives a difference of
    // 3.
    EXPECT_EQ(cells[1].left() - cells[0].right(), 3); // 2 pixels apart
    // Centred in the 40 x 40 area inside the margins.
    EXPECT_EQ(cells.front().left() - 15, 55 - (cells.back().left() + cells.back().width()));
    EXPECT_EQ(CLayoutMenuItem(40300, QString()).Rows(), 0);
}

// The grid picture must stand out from the menu it sits in: with the light
// palettes the menu's background and the cells' fill are both white.
TEST(ToolbarItems, LayoutItemCellsStandOutFromTheMenu)
{
    QMenu menu;
    CLayoutMenuItem item(40267, QStringLiteral("2 x 5"));
    menu.addAction(&item);
    // Lays the menu out, so that the item's widget has its size before it is grabbed.
    menu.adjustSize();
    const QList<CMenuItemWidget*> widgets = menu.findChildren<CMenuItemWidget*>();
    ASSERT_EQ(widgets.size(), 1);
    QWidget* picture = widgets.front();
    const QImage image = picture->grab().toImage();
    const QColor background = image.pixelColor(2, 2); // outside the grid's 15 x 5 margins
    // Adds up the differences of the three colour channels, from 0 for equal colours to 765 for
    // black against white.
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    // Computed from the widget's own rectangle, so that the cells line up with the pixels of the
    // grabbed image.
    const auto cells = CLayoutMenuItem::CellRects(2, 5, picture->rect());
    ASSERT_FALSE(cells.empty());
    for (const QRect& cell : cells) {
        // Every cell's outline is drawn in a colour far from the background.
        EXPECT_GT(distance(image.pixelColor(cell.topLeft()), background), 150);
        // The middle of the left edge is sampled too, so a mark in the corner alone would not pass
        // as an outline.
        EXPECT_GT(distance(image.pixelColor(cell.left(), cell.center().y()), background), 150);
    }
}

TEST(ToolbarItems, ComboMenuButtonOpensTheResourceMenu)
{
    // The menu holds a single popup with two entries. The button must open that inner popup, which
    // is why two actions are expected further down and not the one named Colour maps.
    ASSERT_TRUE(ResourceStore::AddJson(R"({ "menus": [ { "id": 93290, "items": [
        { "popup": "Colour maps", "items": [ { "id": 41000, "text": "Grey" }, { "id": 41001, "text": "Hot iron" } ] } ] } ] })"));
    Frame frame;
    QToolBar* bar = frame.window.addToolBar(QStringLiteral("maps"));
    auto* maps = new CQVToolbarComboBoxMenuButton(40333, -1, false, 100, 93290, bar);
    auto* broken = new CQVToolbarComboBoxMenuButton(40334, -1, false, 100, 12345, bar);
    bar->addAction(maps);
    bar->addAction(broken);
    EXPECT_FALSE(broken->OnClick()); // no such menu
    ASSERT_TRUE(maps->OnClick());
    QMenu* menu = nullptr;
    // The popup may appear only after OnClick() has returned, so the test keeps looking for up to
    // 2 seconds.
    SpinUntil(
        [&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr;
        },
        2000);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Hot iron"));
    // The active popup belongs to the whole application, and one left open would get in the way of
    // later tests.
    menu->close();
}

TEST(ToolbarItems, EmbeddedControlsComeFromTheToolbarTemplate)
{
    // A bare number in the list is a command button and 0 is a separator; an object describes an
    // embedded control by its kind.
    ASSERT_TRUE(ResourceStore::AddJson(R"({ "toolbars": [ { "id": 93300, "buttonSize": [16, 16], "buttons": [
        40340, 0,
        { "id": 40330, "kind": "combo", "width": 80 },
        { "id": 40331, "kind": "slider", "width": 120 },
        { "id": 40341, "kind": "no-such-kind" } ] } ] })"));
    // Must come before BuildToolBar(), which needs the combo and slider kinds to be known; an
    // unknown kind only becomes a plain button.
    RegisterToolBarItemKinds();
    Frame frame;
    QToolBar* bar = frame.router->BuildToolBar(93300, QStringLiteral("Image"), &frame.window);
    ASSERT_NE(bar, nullptr);
    frame.window.addToolBar(bar);
    const QList<QAction*> items = bar->actions();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0], frame.router->Action(40340));
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[4], frame.router->Action(40341)); // an unknown kind keeps its command as a button

    auto* combo = qobject_cast<CQVToolbarComboBoxButton*>(items[2]);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->CommandId(), 40330);
    EXPECT_EQ(combo->Combo()->width(), 80);
    // The template sets the id and width but no entries, so the box is filled before index 1 can
    // be chosen.
    combo->AddItem(QStringLiteral("50%"));
    combo->AddItem(QStringLiteral("100%"));
    Q_EMIT combo->Combo()->activated(1);
    // The frame's own two bars hold items with this id as well, so the new one is a third copy.
    // One choice still means one command.
    EXPECT_EQ(frame.target.count[40330], 1);

    auto* slider = qobject_cast<CToolbarSliderItem*>(items[3]);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->CommandId(), 40331);
    EXPECT_EQ(slider->Width(), 120);
    QApplication::setActiveWindow(&frame.window);
    slider->SetRange(0, 100);
    slider->SetValue(40, true);
    EXPECT_EQ(frame.target.count[40331], 1);
}
