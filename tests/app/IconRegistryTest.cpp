// The command pictures: every picture of the registry draws at the sizes the
// program shows it, the drawings are all different, pictures follow the
// look's text colour, and the main window's toolbars, menus, panes and user
// toolbars show the registry's picture of each command.
#include "tests/app/AppTestSupport.h"
#include "tests/platform/ui/ToolBarPictures.h"

#include "app/frame/CustomizeDlg.h"
#include "app/frame/FrameLooks.h"
#include "app/frame/MainFrame.h"
#include "app/frame/QuorvantisApp.h"
#include "platform/Resources.h"
#include "platform/ui/CommandRouter.h"
#include "platform/ui/IconRegistry.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using toolbar_pictures::ExpectRegistryPictures;
using toolbar_pictures::RegistryCommandOf;
using toolbar_pictures::VisiblePixels;

// Mean lightness (0..255) of the visible pixels of a picture.
double InkLightness(const QIcon& icon, int side, QIcon::Mode mode = QIcon::Normal)
{
    const QImage image = icon.pixmap(QSize(side, side), mode).toImage().convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128) {
                sum += QColor(image.pixel(x, y)).lightness();
                ++count;
            }
    return count ? sum / count : -1;
}

// Restores the application palette a test changes.
struct PaletteGuard {
    PaletteGuard() : saved(QApplication::palette()) {}
    ~PaletteGuard() { QApplication::setPalette(saved); }
    QPalette saved;
};

} // namespace

// Each picture draws at the toolbar and menu sizes, at the exact pixel size
// asked for, and twice as large for a display with a device pixel ratio of 2.
TEST(IconRegistry, EveryPictureDrawsAtEverySize)
{
    ASSERT_FALSE(IconRegistry::Commands().empty());
    for (int id : IconRegistry::Commands()) {
        SCOPED_TRACE(qPrintable(QStringLiteral("%1 %2").arg(id).arg(IconRegistry::Source(id))));
        const QIcon icon = IconRegistry::Icon(id);
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(icon.cacheKey(), IconRegistry::Icon(id).cacheKey());
        for (int side : {16, 22, 24, 32}) {
            EXPECT_EQ(icon.pixmap(QSize(side, side)).size(), QSize(side, side));
            EXPECT_GT(VisiblePixels(icon, side), 4) << side;
            const QPixmap doubled = icon.pixmap(QSize(side, side), 2.0);
            EXPECT_EQ(doubled.size(), QSize(2 * side, 2 * side)) << side;
            EXPECT_EQ(doubled.devicePixelRatio(), 2.0) << side;
        }
    }
    EXPECT_TRUE(IconRegistry::Icon(0).isNull());
    EXPECT_TRUE(IconRegistry::Source(0).isEmpty());
}

// Two commands share a picture only where they name the same source, and two
// different drawings never look the same.
TEST(IconRegistry, DrawingsDifferFromEachOther)
{
    QHash<QString, QImage> drawn;
    for (int id : IconRegistry::Commands()) {
        const QString source = IconRegistry::Source(id);
        if (!source.startsWith(QLatin1String("drawing:")) || drawn.contains(source))
            continue;
        const QImage image = IconRegistry::Icon(id).pixmap(24, 24).toImage();
        for (auto it = drawn.constBegin(); it != drawn.constEnd(); ++it)
            EXPECT_NE(image, it.value()) << qPrintable(source) << " looks like " << qPrintable(it.key());
        drawn.insert(source, image);
    }
    EXPECT_GE(drawn.size(), 30);
}

// Drawings and the theme's monochrome icons are drawn in the palette's text
// colour: dark in the light looks, light in the black look, and greyed when
// disabled.
TEST(IconRegistry, PicturesFollowTheLook)
{
    PaletteGuard guard;
    const QIcon drawing = IconRegistry::Icon(ID_TOOL_DISTANCE);
    const QIcon theme = IconRegistry::Icon(ID_IMAGE_ROTATE_LEFT);
    ASSERT_EQ(IconRegistry::Source(ID_IMAGE_ROTATE_LEFT), QStringLiteral("theme:object-rotate-left"));
    for (int look : {174, 176, 177}) {
        ApplyLookPalette(look);
        EXPECT_LT(InkLightness(drawing, 24), 80) << look;
        EXPECT_LT(InkLightness(theme, 24), 80) << look;
        EXPECT_GT(InkLightness(drawing, 24, QIcon::Disabled), InkLightness(drawing, 24) + 40) << look;
    }
    ApplyLookPalette(175);
    EXPECT_GT(InkLightness(drawing, 24), 180);
    EXPECT_GT(InkLightness(theme, 24), 180);
    EXPECT_LT(InkLightness(drawing, 24, QIcon::Disabled), InkLightness(drawing, 24) - 40);
}

// Drawings drawn ahead on a helper thread for a window's first paint are the
// pictures of the look they were drawn in, each its own drawing; a paint in
// another look by then does not take them. Sizes no other test draws at, so
// that no picture comes from an icon's own cache.
TEST(IconRegistry, DrawingsDrawnAheadFollowTheLookOfThePaint)
{
    PaletteGuard guard;
    struct Case {
        int aheadLook, paintLook, side;
        bool light;
    };
    for (const Case& c : {Case{175, 175, 30, true}, Case{175, 174, 31, false}, Case{174, 174, 33, false}}) {
        SCOPED_TRACE(c.side);
        ApplyLookPalette(c.aheadLook);
        IconRegistry::DrawAhead(QSize(c.side, c.side));
        ApplyLookPalette(c.paintLook);
        QHash<QString, QImage> drawn;
        for (int id : IconRegistry::Commands()) {
            const QString source = IconRegistry::Source(id);
            if (!source.startsWith(QLatin1String("drawing:")) || drawn.contains(source))
                continue;
            const QIcon icon = IconRegistry::Icon(id);
            const double normal = InkLightness(icon, c.side);
            const double disabled = InkLightness(icon, c.side, QIcon::Disabled);
            if (c.light) {
                EXPECT_GT(normal, 180) << qPrintable(source);
                EXPECT_LT(disabled, normal - 40) << qPrintable(source);
            } else {
                EXPECT_LT(normal, 80) << qPrintable(source);
                EXPECT_GT(disabled, normal + 40) << qPrintable(source);
            }
            const QImage image = icon.pixmap(c.side, c.side).toImage();
            EXPECT_EQ(image.size(), QSize(c.side, c.side));
            for (auto it = drawn.constBegin(); it != drawn.constEnd(); ++it)
                EXPECT_NE(image, it.value()) << qPrintable(source) << " looks like " << qPrintable(it.key());
            drawn.insert(source, image);
        }
        EXPECT_GE(drawn.size(), 30);
    }
}

// The main window: every pictured button of the eight toolbars, of the
// browser pane's toolbar and of a user toolbar shows its command's registry
// picture, distinct within its bar; every picture in the menus is the
// registry's; the tags pane's stop button has its picture.
TEST(IconRegistry, MainWindowShowsRegistryPictures)
{
    settings::GetSettingsManager().ResetToDefaults();
    ScopedApp scoped;
    CMainFrame* frame = scoped.app.OnFileNewWindow();
    ASSERT_TRUE(frame);
    QCoreApplication::processEvents();

    int buttons = 0;
    for (QToolBar* bar : frame->AllToolBars()) {
        SCOPED_TRACE(qPrintable(bar->windowTitle()));
        ExpectRegistryPictures(bar, *frame->GetRouter(), &buttons);
    }
    EXPECT_GE(buttons, 40);

    // The panes' own toolbars and buttons.
    for (QDockWidget* dock : frame->findChildren<QDockWidget*>())
        for (QToolBar* bar : dock->findChildren<QToolBar*>())
            if (CCommandRouter* router = CCommandRouter::ForWidget(bar))
                ExpectRegistryPictures(bar, *router, &buttons);
    // No button of the window is blank: every one without text shows a
    // picture (the panes' stop-search buttons were empty without a desktop
    // theme). Qt's own arrow and extension buttons are left aside.
    int blankButtons = 0;
    for (QToolButton* button : frame->findChildren<QToolButton*>()) {
        // A tab bar's scroll buttons are drawn by the style as arrows.
        if (button->arrowType() != Qt::NoArrow || button->objectName().startsWith(QLatin1String("qt_")) ||
            qobject_cast<QTabBar*>(button->parentWidget()))
            continue;
        if (button->text().isEmpty() && button->icon().isNull()) {
            ADD_FAILURE() << "a blank button: " << qPrintable(button->toolTip());
            ++blankButtons;
        }
    }
    EXPECT_EQ(blankButtons, 0);

    // A user toolbar made in the Customize dialog.
    QToolBar* user = frame->CreateUserToolBar(QStringLiteral("Mine"), {ID_TOOL_DISTANCE, ID_FILE_OPEN, ID_FUSION});
    ASSERT_TRUE(user);
    int userButtons = 0;
    ExpectRegistryPictures(user, *frame->GetRouter(), &userButtons);
    EXPECT_EQ(userButtons, 3);

    int pictured = 0;
    for (QMenu* menu : frame->menuBar()->findChildren<QMenu*>())
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && !action->icon().isNull()) {
                EXPECT_NE(RegistryCommandOf(action->icon()), 0) << qPrintable(action->text());
                ++pictured;
            }
    EXPECT_GE(pictured, 40);
}

// Every command a toolbar can hold has a picture of the registry that draws:
// each command button of the toolbar resources, and each command the
// Customize dialog offers for the user's toolbars (Calibration, Open ZIP,
// the local database commands, ... had none).
TEST(IconRegistry, EveryToolbarAndCustomizeCommandHasAPicture)
{
    std::vector<std::pair<int, QString>> commands;
    for (int bar : {int(IDR_MAINFRAME), int(IDR_TOOLBAR_VIEW), int(IDR_TOOLBAR_MEASURE), int(IDR_TOOLBAR_LAYOUT),
                    int(IDR_TOOLBAR_ORIENTATION), int(IDR_TOOLBAR_WINDOWING), int(IDR_TOOLBAR_CINE),
                    int(IDR_TOOLBAR_RECONSTRUCTION), int(IDR_DICOM_BROWSER_TOOLBAR), int(IDR_PRINT_PREVIEW),
                    int(IDR_PRINT_IMAGE_SELECT)}) {
        const auto toolbar = ResourceStore::ToolBar(bar);
        ASSERT_TRUE(toolbar) << bar;
        for (const ToolBarItemTemplate& item : toolbar->items)
            if (item.id != 0 && (item.kind.isEmpty() || item.kind == QLatin1String("menubutton")))
                commands.emplace_back(item.id, QStringLiteral("toolbar %1").arg(bar));
    }
    const auto offered = CCustomizeDlg::Commands();
    EXPECT_GE(offered.size(), 200u);
    commands.insert(commands.end(), offered.begin(), offered.end());
    for (const auto& [id, where] : commands) {
        const QIcon icon = IconRegistry::Icon(id);
        EXPECT_FALSE(icon.isNull()) << id << " " << qPrintable(where) << ": no picture";
        if (!icon.isNull()) {
            EXPECT_GT(VisiblePixels(icon, 16), 4) << id << " " << qPrintable(where);
        }
    }
    // The lists the menus fill when they open are no commands to offer.
    for (const auto& [id, path] : offered) {
        EXPECT_TRUE(id != ID_FILE_MRU_FILE1 && id != ID_RECENT_DATABASE_FIRST && !path.contains(QLatin1String("<<")))
            << qPrintable(path);
    }
}
