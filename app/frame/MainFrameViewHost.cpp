// What the image views of a window use of it: the grid's active pane, the
// status-bar zoom controls, the Cine toolbar and the window's popup menus.
#include "app/frame/FrameToolBars.h"
#include "app/frame/MainFrame.h"
#include "app/frame/QVStatusBar.h"
#include "document/ui/QuorvantisView.h"
#include "foundation/ui/ToolbarSliderItem.h"
#include "platform/ui/IconRegistry.h"
#include "resources/ResourceIds.h"

#include <QAction>
#include <QMenu>

// Tracks which view of the window is active and passes zoom, cine and menu requests on to the bars
// and the command router. m_activeView is the shared state: it changes before either view is told,
// so a view asking IsActivePane from OnActivateView already gets the new answer. A view destroyed
// meanwhile reads as null and is skipped.
void CMainFrame::SwitchActiveView(QWidget* view)
{
    QPointer<QWidget> previous = m_activeView;
    m_activeView = view;
    if (previous == view)
        return;
    if (auto* old = qobject_cast<CQuorvantisView*>(previous.data()))
        old->OnActivateView(false);
    if (auto* now = qobject_cast<CQuorvantisView*>(view)) {
        now->OnActivateView(true);
        if (IsGridPane(now))
            now->Canvas()->update(); // its red frame
    }
}

bool CMainFrame::IsGridPane(const CQuorvantisView* view) const
{
    // Only a direct child of the splitter counts, and without a splitter no view is a pane.
    return view && m_pSplitter && view->parentWidget() == m_pSplitter.data();
}

bool CMainFrame::IsActivePane(const CQuorvantisView* view) const
{
    return view && m_activeView.data() == view;
}

void CMainFrame::ActivatePane(CQuorvantisView* view)
{
    if (view && m_activeView.data() != view)
        SetActiveViewWidget(view);
}

void CMainFrame::SetZoomDisplay(int percent)
{
    if (!m_pStatusBar)
        return;
    SetZoomSliderPosition(percent);
    // The text is not clamped: 650 reads "650%", though the status bar's slider ends at 400.
    m_pStatusBar->SetPaneText(ID_VIEW_ZOOM_LEVEL, QStringLiteral("%1%").arg(percent));
}

int CMainFrame::GetCineRateSliderValue() const
{
    const CToolbarSliderItem* slider = FindSlider(this, ID_CINE_FPS_SLIDER);
    // -1 means there is no slider.
    return slider ? slider->Slider()->value() : -1;
}

void CMainFrame::SetCineRateDisplay(int sliderValue, int rate)
{
    if (CToolbarSliderItem* slider = FindSlider(this, ID_CINE_FPS_SLIDER))
        slider->SetValue(sliderValue, false);
    SetCineFpsText(rate);
}

void CMainFrame::SetPlayButtonPlaying(bool playing)
{
    // The icon shows what a click will do, so a playing cine gets the pause picture.
    m_router->Action(ID_CINE_PLAY_PAUSE)
        ->setIcon(IconRegistry::Icon(playing ? IconRegistry::kCinePausePicture : int(ID_CINE_PLAY_PAUSE)));
}

void CMainFrame::RunFrameCommand(int id)
{
    m_router->Execute(id);
}

void CMainFrame::ShowContextMenu(int menuId, const QPoint& screenPoint)
{
    QMenu* menu = m_router->BuildMenu(menuId, this);
    if (!menu)
        return;
    // Generated items (presets, send targets) are made at each opening, as
    // in the menu bar's menus.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { OnShowPopupMenu(menu); });
    // The search is recursive, so submenus at any depth are connected, but only those that exist
    // before the menu opens.
    for (QMenu* submenu : menu->findChildren<QMenu*>())
        connect(submenu, &QMenu::aboutToShow, this, [this, submenu] { OnShowPopupMenu(submenu); });
    menu->exec(screenPoint);
    // exec returns once the menu has closed; deletion then waits for the event loop.
    menu->deleteLater();
}
