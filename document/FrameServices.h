#pragma once
// What an image view needs of the main window around it, beyond what the
// document needs (DocumentFrame.h): the window's own copies of the toolbar
// and status-bar controls the view drives, and the other cells of the grid.
// The main window implements it; a view reaches it by casting the document's
// frame (dynamic_cast<IFrameServices*>(document->GetFrame())).
//
// The status panes (ID_INDICATOR_PLANE, ID_INDICATOR_IMAGE_SIZE,
// ID_INDICATOR_CALIBRATION, ID_VIEW_ZOOM_LEVEL) take their texts from the
// command chain: a view answers their update queries with
// CCommandUI::SetText; without an answer they are empty.
#include <vector>

class CCollectionObject;
class CDicomSeries;
class IDocumentView;

class IFrameServices
{
public:
    // The cine frames-per-second box of this window: the number for 1 to
    // 100, empty otherwise (-1 empties it on purpose).
    virtual void SetCineFpsText(int fps) = 0;
    // The fusion opacity slider and box of this window; above 100 (negative
    // values included, as unsigned) the slider goes to 0 and the box empties.
    virtual void SetFusionOpacity(unsigned percent) = 0;
    // The status bar's zoom slider (0 to 400 percent); -1 without one.
    virtual int GetZoomSliderPosition() const = 0;
    virtual void SetZoomSliderPosition(int percent) = 0;
    // In grid mode one entry per cell, row-major (null where a cell holds
    // no view); empty otherwise.
    virtual std::vector<IDocumentView*> GetImageViews() const = 0;
    // Whether an image view of this window other than `view` shows a DICOM
    // object of `series` (reformatted series count as their source), the
    // grid kept hidden during full screen included.
    virtual bool IsSeriesShownInOtherView(const CDicomSeries* series, const IDocumentView* view) const = 0;

protected:
    ~IFrameServices() = default;
};

// Optional for an image cell: the frame it shows, so that a change of layout
// carries it with the object.
class IFrameIndexedView
{
public:
    virtual int GetShownFrame() const = 0;
    virtual void SetShownFrame(int frame) = 0;

protected:
    ~IFrameIndexedView() = default;
};
