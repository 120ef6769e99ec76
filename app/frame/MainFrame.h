#pragma once
// The top-level window of one document: the main menu, eight toolbars with
// their embedded controls, three docking panes, the status bar, and as its
// client a tab view whose "Image" tab holds the image area (one image view,
// a structured-report view or a grid of views) and whose second tab holds
// the local-database view.
//
// Commands reach the window through its CCommandRouter: the active cell
// first, then the document, this frame, and the application. UI thread only.
#include "document/DocumentFrame.h"
#include "document/FrameServices.h"
#include "document/ui/ImageViewHost.h"
#include "foundation/UITasks.h"
#include "foundation/ui/QVSplitterWnd.h"
#include "platform/ui/CommandRouter.h"
#include "resources/ResourceIds.h"

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class CLazyPage;
class CDicomSeries;
class CQuorvantisDoc;
class CQVMenuBar;
class CQVStatusBar;
class CQVTabView;
class CQVToolbarComboBoxButton;
class QDockWidget;
class QMenu;
class QToolBar;

class CMainFrame : public QMainWindow,
                   public IDocumentFrame,
                   public IFrameServices,
                   public IImageViewHost,
                   public CCommandTarget
{
    Q_OBJECT
public:
    // Toolbars in the order the window keeps them.
    enum ToolBarIndex { Standard, View, Measure, Layout, Orientation, Windowing, Cine, Reconstruction, ToolBarCount };
    static constexpr int kToolBarIds[ToolBarCount] = {
        IDR_MAINFRAME,           IDR_TOOLBAR_VIEW,      IDR_TOOLBAR_MEASURE, IDR_TOOLBAR_LAYOUT,
        IDR_TOOLBAR_ORIENTATION, IDR_TOOLBAR_WINDOWING, IDR_TOOLBAR_CINE,    IDR_TOOLBAR_RECONSTRUCTION};
    // Ids reserved for toolbars the user makes in the customise dialog.
    static constexpr int kFirstUserToolBar = ID_USER_TOOLBAR_FIRST;
    static constexpr int kLastUserToolBar = ID_USER_TOOLBAR_LAST;
    // Window/level preset n is the command kFirstPresetCommand + n.
    static constexpr int kFirstPresetCommand = ID_WL_PRESET_FIRST;

    explicit CMainFrame(CQuorvantisDoc* document, QWidget* parent = nullptr);
    ~CMainFrame() override;

    CQuorvantisDoc* GetDocument() const { return m_pDoc; }
    CCommandRouter* GetRouter() const { return m_router; }
    CQVStatusBar* GetStatusBar() const { return m_pStatusBar; }
    CQVTabView* GetTabView() const { return m_pTabView; }
    CQVSplitterWnd* GetSplitter() const { return m_pSplitter; }
    QToolBar* GetToolBar(ToolBarIndex index) const { return m_toolBars[index]; }
    QDockWidget* GetBrowserPane() const { return m_browserPane; }
    QDockWidget* GetTagsPane() const { return m_tagsPane; }
    QDockWidget* GetNetworkPane() const { return m_networkPane; }
    // The single image view (its widget).
    QWidget* GetMainViewWidget() const { return m_pMainView; }
    // The active cell of the image area; null while the database tab shows.
    QWidget* GetActiveViewWidget() const;

    // --- IDocumentFrame -----------------------------------------------------
    int GetLayoutKind() const override { return m_nLayoutKind; }
    int GetGridRows() const override;
    int GetGridColumns() const override;
    bool HasGrid() const override { return m_pSplitter != nullptr; }
    IDocumentView* GetActiveView() const override;
    IDocumentView* GetMainView() const override;
    IDocumentView* SetLayout(int kind, int rows, int columns, bool redraw) override;
    bool ActivateFirstEmptyView() override;
    void ShowImageTab() override;
    void OnDocumentTitleChanged(const QString& title) override;

    // The image area after SetLayout: the single view, the report view, the
    // grid, or the cell just made in a grid; null when nothing changed.
    QWidget* SetLayoutWindow(int kind, int rows, int columns, bool redraw);
    void SetActiveViewWidget(QWidget* view);
    // Every cell of the image area draws again (frames of a series arrived).
    void RepaintImageArea();
    // Frames of `series` arrived: the views showing it catch up with its
    // slice positions, then every cell draws again. The pointer is only
    // compared.
    void OnSeriesFramesArrived(const CDicomSeries* series);

    // --- IFrameServices -----------------------------------------------------
    void SetCineFpsText(int fps) override;
    void SetFusionOpacity(unsigned percent) override;
    int GetZoomSliderPosition() const override;
    void SetZoomSliderPosition(int percent) override;
    std::vector<IDocumentView*> GetImageViews() const override;
    bool IsSeriesShownInOtherView(const CDicomSeries* series, const IDocumentView* view) const override;

    // --- IImageViewHost (MainFrameViewHost.cpp) -------------------------------
    bool IsGridPane(const CQuorvantisView* view) const override;
    bool IsActivePane(const CQuorvantisView* view) const override;
    void ActivatePane(CQuorvantisView* view) override;
    void SetZoomDisplay(int percent) override;
    int GetZoomSliderValue() const override { return GetZoomSliderPosition(); }
    int GetCineRateSliderValue() const override;
    void SetCineRateDisplay(int sliderValue, int rate) override;
    void SetPlayButtonPlaying(bool playing) override;
    void RunFrameCommand(int id) override;
    void ShowContextMenu(int menuId, const QPoint& screenPoint) override;

    // --- Toolbar controls ---------------------------------------------------
    // This window's copy of a toolbar combo, or null.
    CQVToolbarComboBoxButton* FindCombo(int commandId) const;
    // "Default", "Full dynamic" and the presets (at most twenty: the commands
    // ID_WL_PRESET_FIRST to ID_WL_PRESET_LAST); answers the item count.
    int FillPresetCombo(CQVToolbarComboBoxButton* combo);
    void FillCineSourceCombo(CQVToolbarComboBoxButton* combo);
    static void FillColorMapCombo(CQVToolbarComboBoxButton* combo);

    // The window title: the program with its version, the notice when the
    // settings put it there, and the document's title.
    void OnUpdateFrameTitle(bool addDocumentTitle);
    static QString ApplicationTitle();

    // --- Full screen and idle work ------------------------------------------
    void OnViewFullScreen();
    bool IsFullScreenMode() const { return m_bFullScreen; }
    // Drains the UI tasks (once per pass for all windows) and shows the
    // newest unfinished background job.
    void OnIdleUpdateCmdUI();
    void ShowBackgroundJob(const std::optional<BackgroundJob>& job);
    // Opens dropped or handed paths in this window's document.
    void OpenDroppedPaths(const QStringList& paths);
    // Before a popup opens: fills its generated items (presets, send
    // targets, recent files and databases, toolbars) from the lists as they
    // are now, and gives the layout and colour-map items their pictures.
    void OnShowPopupMenu(QMenu* popup);
    // Fills every menu of the menu bar again, so that a closed menu's items
    // carry the names and commands of the lists as they are now (an
    // accessibility client reads and activates them without opening it).
    void RefillMenus();
    // The context menu of the toolbars and panes: each of them to show or
    // hide, then "Customize...".
    QMenu* createPopupMenu() override;

    // --- Toolbars of the user (the Customise dialog) -------------------------
    static bool IsUserToolBarId(int id);
    // The eight toolbars, then the user's.
    std::vector<QToolBar*> AllToolBars() const;
    QToolBar* UserOrBuiltInToolBar(int id) const;
    // A new toolbar of the user (id 0: the first free one); null when all ten
    // exist or the id is taken.
    QToolBar* CreateUserToolBar(const QString& title, const std::vector<int>& commands, int id = 0);
    void DeleteUserToolBar(int id);
    void AddToUserToolBar(int id, int command);
    void RemoveLastFromUserToolBar(int id);
    void OnViewCustomize();

    // --- Looks ----------------------------------------------------------------
    void OnApplicationLook(int id);
    static int ApplicationLook();

    // --- CCommandTarget -------------------------------------------------------
    bool OnCmdMsg(int id) override;
    bool OnUpdateCmdUI(CCommandUI& ui) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    // Shrinks and moves the framed window into the screen's free area.
    void FitOnScreen();
    // FitOnScreen once, when the first frame is known (or no frame came).
    void FitOnceFramed();

private:
    void CreateToolBars();
    void CreateDockingPanes();
    void CreateClient();
    void MapCommands();
    void MapPrintCommands(); // PrintCommands.cpp
    // Makes the command handlers of the window's chain (FrameCommands.cpp).
    void CreateCommandHandlers();
    void ResetToolBarControls();
    void TogglePane(QDockWidget* pane);
    void OnLayout(int id);
    void OnPresetSelChange();
    std::vector<QWidget*> GridCells() const;
    QWidget* ReplaceGridView(CQVSplitterWnd* splitter, int row, int column, bool report);
    // The steps of SetLayoutWindow: a grid cell that changes kind in place;
    // the new grid (or the single view a 1x1 grid collapses to) with the
    // shown objects carried over; the new window put in place of the old.
    QWidget* ChangeActiveCellKind(QWidget* oldView, bool report, bool redraw);
    bool PrepareGridLayout(QWidget* oldView, int rows, int columns, QWidget*& newWindow, CQVSplitterWnd*& oldGrid);
    CQVSplitterWnd* CreateGridWindow(int rows, int columns);
    QWidget* ShowLayoutWindow(QWidget* oldView, QWidget* newWindow, CQVSplitterWnd* oldGrid, bool redraw);
    QWidget* CreateSRView();
    QWidget* GetActiveOrFirstView() const;
    void DestroyGrid(CQVSplitterWnd* grid);
    void RefreshStatusPanes();
    void PrefaultWindowBuffer();
    QAction* CommandAction(int command);
    void SaveUserToolBars() const;
    void LoadUserToolBars();
    // The generated items of a popup, made from the lists as they are now.
    void FillListItems(QMenu* popup);
    // Gives the generated items of the menus the state of their commands,
    // as the router does for its own items: a closed menu's items are read
    // and pressed by accessibility clients without the menu ever showing.
    void UpdateListItems();
    // The texts of the lists the generated menu items come from, in one text.
    QString MenuListsKey() const;
    void UpdateTaskbarProgress(int state, int position, int maximum);
    // Makes `view` the active cell: the cell it replaces is told it lost
    // the activation (a grid pane drops its red frame), the new one that it
    // gained it.
    void SwitchActiveView(QWidget* view);

    CCommandRouter* m_router = nullptr;
    CQVMenuBar* m_menuBar = nullptr;
    std::array<QToolBar*, ToolBarCount> m_toolBars{};
    std::vector<QToolBar*> m_userToolBars;
    bool m_loadingUserToolBars = false;
    QDockWidget* m_browserPane = nullptr;
    QDockWidget* m_tagsPane = nullptr;
    QDockWidget* m_networkPane = nullptr;

    CQuorvantisDoc* m_pDoc = nullptr;
    // The handlers of the document's commands, after the active cell, the
    // database tab and the document in the chain, in chain order.
    std::vector<std::unique_ptr<CCommandTarget>> m_commandHandlers;
    // Those of them the browser pane's own commands reach (adding files,
    // the pickers).
    std::vector<CCommandTarget*> m_browserCommands;
    QPointer<QWidget> m_pMainView;
    QPointer<QWidget> m_pSRView;
    QPointer<CQVSplitterWnd> m_pSplitter;
    CQVTabView* m_pTabView = nullptr;
    CLazyPage* m_databaseView = nullptr; // the Local database tab's page
    CQVStatusBar* m_pStatusBar = nullptr;
    QPointer<QWidget> m_activeView;
    int m_nLayoutKind = LayoutSingle;
    bool m_bRestoringGrid = false;
    bool m_bGridHiddenForFullScreen = false;
    bool m_bGridHiddenForPreview = false;
    int m_nSavedActiveRow = 0;
    int m_nSavedActiveCol = 0;
    bool m_bFullScreen = false;
    QByteArray m_stateBeforeFullScreen;
    // The job the status bar shows (its id), only while its elements exist.
    QString m_shownJobId;
    int m_idleCookie = 0;
    // What the generated menu items were last filled from (MenuListsKey).
    QString m_menuListsKey;
    // The generated items that run a command, while they are in a menu.
    std::vector<QPointer<QAction>> m_listItems;
    bool m_fittedOnScreen = false;
    bool m_awaitingFrame = false; // shown, not yet fitted in its first frame
    // Maps the window's pixel buffer in while the window waits for its first
    // paint (see showEvent); the last member, so it ends first.
    std::jthread m_bufferPrefault;
};
