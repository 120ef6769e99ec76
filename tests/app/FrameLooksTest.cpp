// The application looks as a menu shows them: a disabled command must read
// as disabled in every palette the View menu offers.
#include "app/frame/FrameLooks.h"
#include "resources/ResourceIds.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPalette>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

int Distance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The colour of a menu item's text: of the pixels in the item's rectangle,
// the one farthest from the item's background.
QColor TextColour(const QImage& image, const QRect& whole)
{
    const QRect item = whole.adjusted(3, 3, -3, -3); // the menu's frame may touch the item
    const QColor background = image.pixelColor(item.right() - 2, item.center().y());
    QColor farthest = background;
    for (int y = item.top(); y <= item.bottom(); ++y)
        for (int x = item.left(); x <= item.right(); ++x)
            if (Distance(image.pixelColor(x, y), background) > Distance(farthest, background))
                farthest = image.pixelColor(x, y);
    return farthest;
}

class FrameLooks : public ::testing::TestWithParam<int>
{
protected:
    void TearDown() override { ApplyLookPalette(0); }
};

TEST_P(FrameLooks, DisabledMenuCommandIsDrawnInTheDisabledTextColour)
{
    ApplyLookPalette(GetParam());
    const QPalette palette = QApplication::palette();
    const QColor disabledText = palette.color(QPalette::Disabled, QPalette::Text);
    const QColor enabledText = palette.color(QPalette::Active, QPalette::Text);
    // Far enough from the enabled text to be told apart at a glance.
    EXPECT_GT(Distance(disabledText, enabledText), 120);

    QMenu menu;
    QAction* enabled = menu.addAction(QStringLiteral("MMMM Copy"));
    QAction* disabled = menu.addAction(QStringLiteral("MMMM Cut"));
    disabled->setEnabled(false);
    menu.adjustSize();
    const QImage image = menu.grab().toImage();
    // Glyph edges are smoothed: the darkest (or brightest) pixel of a bold
    // enough text is its own colour, give or take the smoothing.
    EXPECT_LT(Distance(TextColour(image, menu.actionGeometry(disabled)), disabledText), 40) << "look " << GetParam();
    EXPECT_LT(Distance(TextColour(image, menu.actionGeometry(enabled)), enabledText), 40) << "look " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(EveryLook, FrameLooks,
                         ::testing::Values(0, int(ID_VIEW_APPLOOK_BLUE), int(ID_VIEW_APPLOOK_BLACK),
                                           int(ID_VIEW_APPLOOK_SILVER), int(ID_VIEW_APPLOOK_AQUA)));

} // namespace
