/*
 * Supplies toolbar buttons with pictures and menus, keyed by command id. One table names a theme
 * icon and a drawn fallback for each known command; ToolBarIcon chooses between them, and both the
 * "menubutton" kind and SetMissingToolBarIcons draw on it. The "qvCommand" property links the two:
 * it is stored when a menu button is built and read when a picture is still missing. Register the
 * item kind before building toolbars that use it.
 */
#include "app/FrameToolBars.h"

#include "foundation/ui/ToolbarSliderItem.h"

#include "platform/Resources.h"
#include "platform/ui/CommandRouter.h"

#include <QAction>
#include <QHash>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

namespace {

struct IconSpec {
    // Null means that the command has no theme icon, and its label is drawn at once. The label is
    // needed in every entry, since a theme may lack the named icon.
    const char* theme; // freedesktop icon name, or null
    const char* label; // our own picture's text
    QRgb colour;
};

const QHash<int, IconSpec>& IconTable()
{
    // Built at the first call and kept for the rest of the program; callers get a reference to
    // this one table.
    static const QHash<int, IconSpec> table = {
        {57601, {"document-open", "Op", 0x2e6da4}},
        {40059, {"media-optical", "CD", 0x2e6da4}},
        {32792, {"folder-open", "Sc", 0x2e6da4}},
        {40228, {"network-server", "Dl", 0x2e6da4}},
        {32790, {"image-x-generic", "Im", 0x5b8a2e}},
        {32806, {"video-x-generic", "Vi", 0x5b8a2e}},
        {40061, {nullptr, "DC", 0x5b8a2e}},
        {57607, {"document-print", "Pr", 0x555555}},
        {57671, {"help-browser", "?", 0x555555}},
        {32793, {nullptr, "Pa", 0x7a4ea3}},
        {40001, {"zoom-in", "Zo", 0x7a4ea3}},
        {40023, {nullptr, "Sc", 0x7a4ea3}},
        {32795, {"zoom-original", "1:1", 0x7a4ea3}},
        {32794, {"zoom-fit-best", "Fit", 0x7a4ea3}},
        {32798, {nullptr, "Pk", 0xa35b2e}},
        {32783, {nullptr, "Di", 0xa35b2e}},
        {32782, {nullptr, "Fh", 0xa35b2e}},
        {32780, {nullptr, "Re", 0xa35b2e}},
        {32785, {nullptr, "El", 0xa35b2e}},
        {40335, {nullptr, "OC", 0xa35b2e}},
        {40336, {nullptr, "CC", 0xa35b2e}},
        {32784, {nullptr, "An", 0xa35b2e}},
        {40334, {nullptr, "Cb", 0xa35b2e}},
        {32787, {nullptr, "Ar", 0xa35b2e}},
        {32781, {nullptr, "Tx", 0xa35b2e}},
        {32788, {nullptr, "Hi", 0xa35b2e}},
        {40737, {nullptr, "3D", 0xa35b2e}},
        {40743, {nullptr, "Sp", 0xa35b2e}},
        {32789, {"view-fullscreen", "FS", 0x2e8a8a}},
        {40255, {nullptr, "Sp", 0x2e8a8a}},
        {32774, {"object-flip-horizontal", "FH", 0x8a2e5b}},
        {32775, {"object-flip-vertical", "FV", 0x8a2e5b}},
        {32776, {"object-rotate-left", "RL", 0x8a2e5b}},
        {32777, {"object-rotate-right", "RR", 0x8a2e5b}},
        {32778, {"edit-undo", "Re", 0x8a2e5b}},
        {32799, {nullptr, "WL", 0x444488}},
        {32800, {nullptr, "Ed", 0x444488}},
        {32843, {nullptr, "Pr", 0x444488}},
        {40021, {"media-playback-start", "Pl", 0x2e7a3a}},
        {40020, {"media-playback-pause", "||", 0x2e7a3a}},
        {40019, {"media-playback-stop", "St", 0x2e7a3a}},
        {40459, {"go-previous", "<", 0x2e7a3a}},
        {40458, {"go-next", ">", 0x2e7a3a}},
        {32810, {"preferences-system", "Op", 0x2e7a3a}},
        {40692, {nullptr, "AP", 0x6a6a2e}},
        {40651, {nullptr, "Fu", 0x6a6a2e}},
    };
    return table;
}

// Draws a rounded square in the command's colour with its short label in white. The square covers
// 1.5 to 22.5 of the 24 pixels, which leaves an even margin around it.
QIcon DrawnIcon(const IconSpec& spec)
{
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // No outline for the square; the white pen for the text is set after it has been drawn.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgb(spec.colour));
    painter.drawRoundedRect(QRectF(1.5, 1.5, 21, 21), 4, 4);
    QFont font = painter.font();
    // Labels of three characters such as "1:1" or "Fit" get 8 pixels so that they fit the square;
    // one or two characters such as "Op" get 11.
    font.setPixelSize(std::strlen(spec.label) > 2 ? 8 : 11);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, 24, 24), Qt::AlignCenter, QString::fromLatin1(spec.label));
    return QIcon(pixmap);
}

} // namespace

QIcon ToolBarIcon(int commandId)
{
    const auto it = IconTable().constFind(commandId);
    // A command that is not in the table gets an empty icon, so its button simply stays without a
    // picture.
    if (it == IconTable().constEnd())
        return {};
    // The theme is asked first whether it has the icon, because fromTheme would otherwise return
    // an empty one and the drawn label would not get its turn.
    if (it->theme && QIcon::hasThemeIcon(QString::fromLatin1(it->theme)))
        return QIcon::fromTheme(QString::fromLatin1(it->theme));
    return DrawnIcon(*it);
}

void SetMissingToolBarIcons(QToolBar* bar)
{
    if (!bar)
        return;
    CCommandRouter* router = CCommandRouter::ForWidget(bar);
    for (QAction* action : bar->actions()) {
        // Separators need no picture, an existing icon is left alone, and widget actions are
        // passed over because the picture belongs on their button, which the second loop handles.
        if (action->isSeparator() || qobject_cast<QWidgetAction*>(action) || !action->icon().isNull())
            continue;
        // The id is found backwards, by asking the router for the action of each id in the table
        // and comparing pointers. HasAction comes first so that ids the router does not hold are
        // passed over. An action outside the table stays as it is.
        if (router)
            for (int id : IconTable().keys())
                if (router->HasAction(id) && router->Action(id) == action) {
                    action->setIcon(ToolBarIcon(id));
                    break;
                }
    }
    // Picture-less popup buttons (Split Screen) and menu buttons.
    for (QToolButton* button : bar->findChildren<QToolButton*>())
        if (button->icon().isNull() && button->property("qvCommand").isValid())
            button->setIcon(ToolBarIcon(button->property("qvCommand").toInt()));
}

CToolbarSliderItem* FindSlider(const QWidget* frame, int commandId)
{
    // The search goes down through all nested children, and these can sit in a top-level window of
    // their own, such as a floating toolbar. The window test accepts a slider just when it is
    // shown in `frame` itself.
    for (CToolbarSliderItem* slider : frame->findChildren<CToolbarSliderItem*>())
        if (slider->CommandId() == commandId && slider->Slider() && slider->Slider()->window() == frame)
            return slider;
    return nullptr;
}

void RegisterFrameToolBarItemKinds()
{
    CCommandRouter::RegisterToolBarItemKind(
        QStringLiteral("menubutton"),
        [](const ToolBarItemTemplate& item, int, QToolBar* bar, CCommandRouter& router) -> QAction* {
            // The button has to be wrapped in a widget action to sit in a toolbar as an action.
            // The holder belongs to the bar, and setDefaultWidget below passes the button to the
            // holder.
            auto* holder = new QWidgetAction(bar);
            auto* button = new QToolButton(bar);
            QAction* command = router.Action(item.id);
            // The icon is set on the router's action, not on the button, so other places that show
            // the same action can display it too.
            if (command->icon().isNull())
                command->setIcon(ToolBarIcon(item.id));
            button->setDefaultAction(command);
            // A click on the button runs the command, while the arrow beside it opens the menu.
            button->setPopupMode(QToolButton::MenuButtonPopup);
            button->setAutoRaise(true);
            button->setMenu(router.BuildMenu(item.menu, button));
            // SetMissingToolBarIcons reads this property to learn the command of a button that has
            // no picture.
            button->setProperty("qvCommand", item.id);
            holder->setDefaultWidget(button);
            // The toolbar gets the holder and not the command itself; adding the command would
            // produce a plain button without the menu.
            return holder;
        });
}
