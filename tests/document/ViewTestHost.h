#pragma once
// A window of image views for the view tests: one view or a rows x columns
// grid, the document's frame and the views' host (active pane, status-bar
// zoom, Cine toolbar).
#include "document/DocumentFrame.h"
#include "document/FrameServices.h"
#include "document/ui/ImageViewHost.h"

#include <QWidget>

#include <vector>

class CDicomSeries;
class CQuorvantisDoc;
class CQuorvantisView;

class CQVToolbarComboBoxButton;

class CViewTestHost : public QWidget, public IImageViewHost, public IDocumentFrame, public IFrameServices
{
public:
    CViewTestHost(CQuorvantisDoc* document, int rows, int columns);
    ~CViewTestHost() override;

    // A new empty view takes the cell's place; the old one is destroyed, as
    // when the frame rebuilds a grid cell.
    CQuorvantisView* ReplaceView(int index);
    // The frame's window/level preset, MPR plane and cine source combos,
    // filled as the main window fills them.
    void AddToolBarCombos();
    CQVToolbarComboBoxButton* presetCombo = nullptr;
    CQVToolbarComboBoxButton* planeCombo = nullptr;
    CQVToolbarComboBoxButton* cineSourceCombo = nullptr;

    // IFrameServices
    void SetCineFpsText(int) override {}
    void SetFusionOpacity(unsigned percent) override { fusionOpacity = int(percent); }
    int GetZoomSliderPosition() const override { return -1; }
    void SetZoomSliderPosition(int) override {}
    std::vector<IDocumentView*> GetImageViews() const override;
    bool IsSeriesShownInOtherView(const CDicomSeries* series, const IDocumentView* view) const override;
    int fusionOpacity = -1;

    CQuorvantisView* View(int index = 0) const { return views.at(std::size_t(index)); }

    // IImageViewHost
    bool IsGridPane(const CQuorvantisView*) const override { return views.size() > 1; }
    bool IsActivePane(const CQuorvantisView* view) const override { return View(active) == view; }
    void ActivatePane(CQuorvantisView* view) override;
    void SetZoomDisplay(int percent) override { zoomPercent = percent; }
    int GetZoomSliderValue() const override { return zoomSlider; }
    int GetCineRateSliderValue() const override { return rateSlider; }
    void SetCineRateDisplay(int sliderValue, int rate) override
    {
        rateSlider = sliderValue;
        rateText = rate;
    }
    void SetPlayButtonPlaying(bool on) override { playing = on; }
    void RunFrameCommand(int id) override { frameCommands.push_back(id); }
    void ShowContextMenu(int menuId, const QPoint&) override { contextMenus.push_back(menuId); }

    // IDocumentFrame
    int GetLayoutKind() const override { return views.size() > 1 ? LayoutGrid : LayoutSingle; }
    int GetGridRows() const override { return rows; }
    int GetGridColumns() const override { return columns; }
    bool HasGrid() const override { return views.size() > 1; }
    IDocumentView* GetActiveView() const override;
    IDocumentView* GetMainView() const override;
    IDocumentView* SetLayout(int, int, int, bool) override { return nullptr; }
    bool ActivateFirstEmptyView() override { return false; }
    void ShowImageTab() override {}
    void OnDocumentTitleChanged(const QString&) override {}

    CQuorvantisDoc* document;
    int rows, columns;
    std::vector<CQuorvantisView*> views;
    int active = 0;
    int zoomPercent = -1;
    int zoomSlider = -1;
    int rateSlider = -1;
    int rateText = -1;
    bool playing = false;
    std::vector<int> frameCommands;
    std::vector<int> contextMenus;
};
