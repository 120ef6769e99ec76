/*
 * Finds the sliders embedded in a window's toolbars and registers the "menubutton" item kind with
 * the command router. The registration must precede the building of toolbars, as in
 * CMainFrame::CreateToolBars.
 */
#include "app/frame/FrameToolBars.h"

#include "foundation/ui/ToolbarSliderItem.h"

#include "platform/Resources.h"
#include "platform/ui/CommandRouter.h"

#include <QAction>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

CToolbarSliderItem* FindSlider(const QWidget* frame, int commandId)
{
    // The search covers all descendants, so the window test leaves out sliders whose top-level
    // window is another one, even if they belong to this frame.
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
            auto* holder = new QWidgetAction(bar);
            auto* button = new QToolButton(bar);
            // The default action gives the button its command's text, icon and enabled state.
            button->setDefaultAction(router.Action(item.id));
            button->setPopupMode(QToolButton::MenuButtonPopup);
            button->setAutoRaise(true);
            button->setMenu(router.BuildMenu(item.menu, button));
            button->setProperty("qvCommand", item.id);
            holder->setDefaultWidget(button);
            return holder;
        });
}
