#pragma once
// What an image view needs of the window around it: the grid's active
// pane, the status-bar zoom controls and the Cine toolbar. The main window
// (or a test host) implements it; a view without a host shows no red frame
// and updates no controls.
class CQuorvantisView;
class QPoint;

class IImageViewHost
{
public:
    // Whether the view is a pane of a split grid, and whether it is the
    // grid's active pane (the pane with the red frame).
    virtual bool IsGridPane(const CQuorvantisView* view) const = 0;
    virtual bool IsActivePane(const CQuorvantisView* view) const = 0;
    // A press in the view makes it the active cell.
    virtual void ActivatePane(CQuorvantisView* view) = 0;

    // Status bar: the zoom in percent (slider and pane text); the slider's
    // position, -1 when there is none.
    virtual void SetZoomDisplay(int percent) = 0;
    virtual int GetZoomSliderValue() const = 0;

    // Cine toolbar: the rate slider (-1 when there is none), its value and
    // the rate text, the play button's picture.
    virtual int GetCineRateSliderValue() const = 0;
    virtual void SetCineRateDisplay(int sliderValue, int rate) = 0;
    virtual void SetPlayButtonPlaying(bool playing) = 0;

    // Runs a command of the frame (full screen, the rotate gesture's turns).
    virtual void RunFrameCommand(int id) = 0;
    // Shows a popup menu of the resources at a screen point, filled like
    // the window's other menus; its commands go through the window's chain.
    virtual void ShowContextMenu(int menuId, const QPoint& screenPoint) = 0;

protected:
    ~IImageViewHost() = default;
};
