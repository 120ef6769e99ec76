#pragma once
// Checks shared by the window suites: every button of a toolbar that shows
// a picture shows the icon registry's picture (its own command's, for a
// command button), the picture draws at the toolbar sizes, and no two
// buttons of the bar share a picture.
#include "foundation/ui/PopupMenuButton.h"
#include "platform/ui/CommandRouter.h"
#include "platform/ui/IconRegistry.h"

#include <QAction>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace toolbar_pictures {

// Pixels of the picture at side x side that are not transparent.
inline int VisiblePixels(const QIcon& icon, int side)
{
    const QImage image = icon.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32);
    int visible = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            visible += qAlpha(image.pixel(x, y)) > 64;
    return visible;
}

// The registry command whose icon `icon` is, or 0.
inline int RegistryCommandOf(const QIcon& icon)
{
    if (icon.isNull())
        return 0;
    for (int id : IconRegistry::Commands())
        if (IconRegistry::Icon(id).cacheKey() == icon.cacheKey())
            return id;
    return 0;
}

// The pictured buttons of `bar` and their pictures' registry commands;
// failures name the bar and the button.
inline void ExpectRegistryPictures(QToolBar* bar, CCommandRouter& router, int* checked = nullptr)
{
    QHash<QAction*, int> commandOf;
    for (int id = 1; id < 65536; ++id)
        if (router.HasAction(id))
            commandOf.insert(router.Action(id), id);
    QHash<QString, QString> shownBy; // picture source -> button
    int count = 0;
    for (QAction* action : bar->actions()) {
        if (action->isSeparator())
            continue;
        QAction* command = action;
        QToolButton* button = nullptr;
        if (auto* popup = qobject_cast<CPopupMenuButton*>(action)) {
            button = popup->Button();
            command = nullptr;
        } else if (auto* holder = qobject_cast<QWidgetAction*>(action)) {
            button = qobject_cast<QToolButton*>(bar->widgetForAction(holder));
            if (!button) // a combo, slider, edit or label
                continue;
            command = button->defaultAction();
        } else {
            button = qobject_cast<QToolButton*>(bar->widgetForAction(action));
        }
        if (!button || button->toolButtonStyle() == Qt::ToolButtonTextOnly)
            continue;
        if (!command && button->icon().isNull() && !button->text().isEmpty())
            continue; // a menu button that shows its text alone ("Format")
        const QString name = bar->windowTitle() + QLatin1Char('/') +
                             (command ? command->text() : button->text()).remove(QLatin1Char('&'));
        const QIcon icon = button->icon();
        const int pictured = RegistryCommandOf(icon);
        EXPECT_NE(pictured, 0) << qPrintable(name) << ": the picture is not the registry's";
        if (command && commandOf.contains(command) && pictured != 0) {
            EXPECT_EQ(IconRegistry::Source(pictured), IconRegistry::Source(commandOf.value(command)))
                << qPrintable(name) << ": shows another command's picture";
        }
        for (int side : {16, 24})
            EXPECT_GT(VisiblePixels(icon, side), 4) << qPrintable(name) << " at " << side << " pixels";
        const QString source = IconRegistry::Source(pictured);
        if (pictured != 0) {
            EXPECT_FALSE(shownBy.contains(source))
                << qPrintable(name) << " and " << qPrintable(shownBy.value(source)) << " share " << qPrintable(source);
            shownBy.insert(source, name);
        }
        ++count;
    }
    if (checked)
        *checked += count;
}

} // namespace toolbar_pictures
