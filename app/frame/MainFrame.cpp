#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameBrowser.h"
#include "panes/DicomBrowserPane.h"

#include "app/frame/CustomizeDlg.h"
#include "app/frame/FrameLooks.h"
#include "app/frame/FramePanes.h"
#include "app/frame/FrameToolBars.h"
#include "app/frame/ImageCellFactory.h"
#include "app/frame/QVStatusBar.h"
#include "app/frame/QuorvantisApp.h"
#include "database/ui/DatabaseView.h"
#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/ui/NetworkActivityPane.h"
#include "document/QuorvantisDoc.h"
#include "foundation/ResourceText.h"
#include "foundation/ui/AppIcon.h"
#include "foundation/ui/FoundationUI.h"
#include "foundation/ui/LayoutMenuItem.h"
#include "foundation/ui/LazyPage.h"
#include "foundation/ui/PopupMenuButton.h"
#include "foundation/ui/QVMenuBar.h"
#include "foundation/ui/QVSplitterWnd.h"
#include "foundation/ui/QVTabView.h"
#include "foundation/ui/QVToolbarComboBoxButton.h"
#include "foundation/ui/QVToolbarEditBoxButton.h"
#include "foundation/ui/ToolbarSliderItem.h"
#include "platform/IdleHook.h"
#include "platform/Profile.h"
#include "platform/SessionBus.h"
#include "platform/Version.h"
#include "platform/ui/IconRegistry.h"
#include "resources/ResourceIds.h"
#include "settings/Animation.h"
#include "settings/Application.h"
#include "settings/CustomWindowLevels.h"
#include "settings/SettingsManager.h"
#include "settings/View.h"

#include <QAction>
#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMoveEvent>
#include <QScreen>
#include <QShowEvent>
#include <QSlider>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older kernels refuse it
#endif

// Maps in every page of [data, data + bytes) for writing, as a first write
// would, without changing what they hold. Best effort: an older kernel or a
// range no longer mapped leaves the pages to the first write.
void PopulateWritable(const void* data, std::size_t bytes)
{
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto begin = std::uintptr_t(data) & ~(page - 1);
    const auto end = std::uintptr_t(data) + bytes;
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

constexpr char16_t kProductName[] = u"Quorvantis DICOM Viewer";
const QString kWorkspaceSection = QStringLiteral("Workspace_v3");
const QString kLookEntry = QStringLiteral("ApplicationLook");
constexpr int kDefaultLook = ID_VIEW_APPLOOK_BLUE;
// Every look id; the View menu offers 174 to 177.
constexpr int kFirstLook = 169;
constexpr int kLastLook = 177;
// The preset combo offers the commands ID_WL_PRESET_FIRST to
// ID_WL_PRESET_LAST only: item data past them would be other commands.
constexpr int kMaxComboPresets = ID_WL_PRESET_LAST - ID_WL_PRESET_FIRST + 1;
// Control ids of the docking panes.
constexpr int kBrowserPaneId = IDC_BROWSER_PANE;
constexpr int kTagsPaneId = IDC_TAGS_PANE;
constexpr int kNetworkPaneId = IDC_NETWORK_PANE;

struct PaneSpec {
    int captionId;
    int controlId;
    QSize size;
    Qt::DockWidgetArea area;
};

// "Workspace_v3" keeps the bars and panes of the last window closed.
QByteArray StoredWorkspace()
{
    return QByteArray::fromBase64(GetProfileString(kWorkspaceSection, QStringLiteral("State")).toLatin1());
}

qint64 ElapsedMs(std::int64_t startTicks)
{
    using namespace std::chrono;
    const std::int64_t now =
        duration_cast<duration<std::int64_t, std::ratio<1, 10'000'000>>>(system_clock::now().time_since_epoch())
            .count();
    return (now - startTicks) / 10'000;
}

template <class T> T* FindControl(const QWidget* frame, int commandId)
{
    for (T* copy : T::CopiesIn(commandId, frame))
        return copy;
    return nullptr;
}

} // namespace

CMainFrame::CMainFrame(CQuorvantisDoc* document, QWidget* parent) : QMainWindow(parent), m_pDoc(document)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("mainFrame"));
    setWindowIcon(AppIcon());
    setAcceptDrops(true);
    setDockOptions(AnimatedDocks | AllowNestedDocks | AllowTabbedDocks);
    // Room for the first row of toolbars where the screen has it.
    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                          : QRect(0, 0, 1280, 860);
    resize(std::min(1560, screen.width()), std::min(960, screen.height()));

    m_router = new CCommandRouter(this);
    CreateCommandHandlers();
    m_router->SetChainProvider([this] {
        std::vector<CCommandTarget*> chain;
        if (auto* view = dynamic_cast<CCommandTarget*>(GetActiveViewWidget()))
            chain.push_back(view);
        // The database tab, while it holds the focus, answers the window's
        // Copy, Select all and Delete for its lists.
        if (auto* database = m_databaseView ? qobject_cast<CDatabaseView*>(m_databaseView->MadeContent()) : nullptr;
            database && database->HoldsFocus())
            chain.push_back(database);
        if (auto* doc = dynamic_cast<CCommandTarget*>(m_pDoc))
            chain.push_back(doc);
        for (const std::unique_ptr<CCommandTarget>& handler : m_commandHandlers)
            chain.push_back(handler.get());
        chain.push_back(this);
        return chain;
    });
    MapCommands();

    m_menuBar = new CQVMenuBar(this);
    m_menuBar->setObjectName(QStringLiteral("menuBar"));
    setMenuBar(m_menuBar);
    m_router->FillMenuBar(IDR_MAINFRAME, m_menuBar);
    m_router->ApplyAccelerators(IDR_MAINFRAME);
    CreateToolBars();

    m_pStatusBar = new CQVStatusBar(this);
    setStatusBar(m_pStatusBar);
    m_pStatusBar->InitPanes();
    connect(m_pStatusBar, &CQVStatusBar::progressStateChanged, this,
            [this](int state) { UpdateTaskbarProgress(state, 0, 0); });
    connect(m_pStatusBar, &CQVStatusBar::progressValueChanged, this,
            [this](int position, int maximum) { UpdateTaskbarProgress(2, position, maximum); });

    CreateDockingPanes();
    CreateClient();
    InstallBrowserPane(m_browserPane, m_pDoc, m_browserCommands);

    for (QMenu* menu : m_menuBar->findChildren<QMenu*>())
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { OnShowPopupMenu(menu); });
    // The drop-downs of toolbar buttons (Split Screen) are filled as the menus are.
    for (QToolBar* bar : findChildren<QToolBar*>())
        for (QMenu* menu : bar->findChildren<QMenu*>())
            connect(menu, &QMenu::aboutToShow, this, [this, menu] { OnShowPopupMenu(menu); });

    // The look is process-wide: the first window installs the stored one.
    // Only installed: writing the stored value back would put a synced write
    // of the profile file on every start's way to the first picture.
    CQuorvantisApp* app = CQuorvantisApp::Instance();
    if (!app || app->GetMainFrames().empty()) {
        ApplyLookPalette(ApplicationLook());
        // The toolbars' own drawings, in the look's colours, are drawn on a
        // helper thread while the window is shown and the opening starts.
        IconRegistry::DrawAhead(QSize(24, 24) * devicePixelRatioF());
    }

    LoadUserToolBars();
    if (const QByteArray state = StoredWorkspace(); !state.isEmpty())
        restoreState(state);
    // Every new window shows the browser, whatever the last one did.
    m_browserPane->show();
    SetCineFpsText(-1);

    OnUpdateFrameTitle(true);
    if (m_pDoc)
        m_pDoc->SetFrame(this);

    RefillMenus();

    QPointer<CMainFrame> self(this);
    m_idleCookie = IdleHook::AddHandler([self] {
        if (self)
            self->OnIdleUpdateCmdUI();
    });
}

CMainFrame::~CMainFrame()
{
    // Out of sight before its views are taken apart: a tab that comes forward
    // as the one in front goes must not fill itself (the database tab reads
    // the database, which another program may hold locked).
    hide();
    IdleHook::RemoveHandler(m_idleCookie);
    // The browser pane outlives the window's command targets by a moment.
    if (auto* pane = m_browserPane ? dynamic_cast<CDicomBrowserControlBar*>(m_browserPane->widget()) : nullptr)
        pane->SetWindowCommands({});
    if (m_bFullScreen)
        qApp->removeEventFilter(this);
    // The cells leave the document before it goes (the application deletes
    // it once this window is destroyed).
    if (m_pSplitter)
        delete m_pSplitter.data();
    delete m_pSRView.data();
    delete m_pMainView.data();
    if (m_pDoc)
        m_pDoc->SetFrame(nullptr);
}

// --- Creation -------------------------------------------------------------------

void CMainFrame::CreateToolBars()
{
    static constexpr int kCaptions[ToolBarCount] = {
        IDS_TOOLBAR_STANDARD,    IDS_TOOLBAR_VIEW,      IDS_TOOLBAR_MEASURE, IDS_TOOLBAR_LAYOUT,
        IDS_TOOLBAR_ORIENTATION, IDS_TOOLBAR_WINDOWING, IDS_TOOLBAR_CINE,    IDS_TOOLBAR_RECONSTRUCTION};
    // The embedded controls of the templates, by kind.
    RegisterToolBarItemKinds();
    RegisterFrameToolBarItemKinds();
    for (int i = 0; i < ToolBarCount; ++i) {
        QToolBar* bar = m_router->BuildToolBar(kToolBarIds[i], LoadResString(kCaptions[i]), this);
        if (!bar)
            bar = new QToolBar(LoadResString(kCaptions[i]), this);
        bar->setObjectName(QStringLiteral("toolbar%1").arg(kToolBarIds[i]));
        bar->setProperty("qvToolBarId", kToolBarIds[i]);
        bar->setIconSize(QSize(24, 24));
        for (CPopupMenuButton* popup : bar->findChildren<CPopupMenuButton*>()) {
            popup->Button()->setIcon(IconRegistry::Icon(ID_SPLIT_SCREEN));
            popup->Button()->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        }
        m_toolBars[i] = bar;
    }
    // Two rows: Standard, View, Measure, Windowing, Orientation; then Cine,
    // Layout, Reconstruction.
    for (ToolBarIndex i : {Standard, View, Measure, Windowing, Orientation})
        addToolBar(Qt::TopToolBarArea, m_toolBars[i]);
    addToolBarBreak(Qt::TopToolBarArea);
    for (ToolBarIndex i : {Cine, Layout, Reconstruction})
        addToolBar(Qt::TopToolBarArea, m_toolBars[i]);
    ResetToolBarControls();
}

void CMainFrame::ResetToolBarControls()
{
    if (auto* presets = FindCombo(ID_WL_APPLY_PRESET)) {
        FillPresetCombo(presets);
        presets->SelectItem(0, false);
        presets->Combo()->installEventFilter(this);
    }
    for (int id : {int(ID_APPLY_COLOR_MAP), int(ID_FUSION_COLOR)})
        if (auto* combo = FindCombo(id))
            FillColorMapCombo(combo);
    if (auto* source = FindCombo(ID_CINE_SOURCE))
        FillCineSourceCombo(source);
    if (auto* mpr = FindCombo(ID_MPR_PLANE)) {
        mpr->RemoveAllItems();
        mpr->AddItem(QStringLiteral("Coronal"), 0);
        mpr->AddItem(QStringLiteral("Sagittal"), 1);
        mpr->AddItem(QStringLiteral("Axial"), 2);
        mpr->SelectItem(0, false);
    }
    if (CToolbarSliderItem* fps = FindSlider(this, ID_CINE_FPS_SLIDER))
        fps->SetRange(1, 100);
    if (CToolbarSliderItem* opacity = FindSlider(this, ID_FUSION_OPACITY))
        opacity->SetRange(0, 100);
}

void CMainFrame::CreateDockingPanes()
{
    const PaneSpec specs[] = {
        {IDS_DICOM_BROWSER_PANE, kBrowserPaneId, QSize(220, 200), Qt::LeftDockWidgetArea},
        {IDS_DICOM_TAGS_PANE, kTagsPaneId, QSize(220, 200), Qt::RightDockWidgetArea},
        {IDS_NETWORK_ACTIVITY_PANE, kNetworkPaneId, QSize(200, 200), Qt::BottomDockWidgetArea},
    };
    QDockWidget* panes[3] = {};
    for (int i = 0; i < 3; ++i) {
        auto* pane = new QDockWidget(LoadResString(specs[i].captionId), this);
        pane->setObjectName(QStringLiteral("pane%1").arg(specs[i].controlId));
        pane->setProperty("qvControlId", specs[i].controlId);
        pane->setAllowedAreas(Qt::AllDockWidgetAreas);
        pane->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                          QDockWidget::DockWidgetFloatable);
        // Until the pane's own content comes, an empty area of its size.
        auto* content = new QWidget(pane);
        content->setMinimumSize(80, 60);
        content->resize(specs[i].size);
        pane->setWidget(content);
        addDockWidget(specs[i].area, pane);
        resizeDocks({pane},
                    {specs[i].area == Qt::BottomDockWidgetArea ? specs[i].size.height() : specs[i].size.width()},
                    specs[i].area == Qt::BottomDockWidgetArea ? Qt::Vertical : Qt::Horizontal);
        panes[i] = pane;
    }
    m_browserPane = panes[0];
    m_tagsPane = panes[1];
    m_tagsPane->setWidget(CreateTagsPaneContent(m_pDoc, m_tagsPane));
    // The tags pane starts wide enough for its tab names to show whole.
    if (const auto* tabs = m_tagsPane->widget()->findChild<QTabBar*>()) {
        const int fit = tabs->sizeHint().width() + 8;
        if (fit > specs[1].size.width())
            resizeDocks({m_tagsPane}, {fit}, Qt::Horizontal);
    }
    m_networkPane = panes[2];
    auto* activity = new CNetworkActivityPane(m_networkPane);
    m_networkPane->setWidget(activity);
    if (CNetworkMonitor* monitor = GetNetworkMonitor())
        connect(monitor, &CNetworkMonitor::ActivityChanged, activity, &CNetworkActivityPane::UpdateRowCount);
    m_networkPane->hide();
}

void CMainFrame::CreateClient()
{
    m_pMainView = CreateImageCell(m_pDoc, this);
    // The Local database tab is made when first shown: a window that opens
    // on its image tab does not build the lists, buttons and pictures of a
    // tab the user may not open.
    m_databaseView = new CLazyPage(
        [this](QWidget* page) {
            auto* databaseView = new CDatabaseView(page);
            databaseView->SetWindowRouter(m_router);
            return databaseView;
        },
        this);
    const settings::View* view = settings::GetSettingsManager().GetView();
    m_pTabView = new CQVTabView(m_pMainView, m_databaseView, view ? int(view->startupView) : 0, this);
    m_pTabView->setObjectName(QStringLiteral("tabView"));
    setCentralWidget(m_pTabView);
    m_activeView = m_pMainView;
    connect(m_pTabView, &CQVTabView::activeViewChanged, this, [this](QWidget* w) {
        if (w && w != m_databaseView && (!m_activeView || !m_pTabView->ImageView()->isAncestorOf(m_activeView)))
            if (m_activeView != m_pTabView->ImageView())
                SwitchActiveView(w);
    });
}

// --- Commands ----------------------------------------------------------------------

void CMainFrame::MapCommands()
{
    MapPrintCommands();
    MapCommand(ID_VIEW_DICOM_BROWSER, [this] { TogglePane(m_browserPane); });
    MapCommand(ID_VIEW_DICOM_TAGS_PANE, [this] { TogglePane(m_tagsPane); });
    MapCommand(ID_VIEW_NETWORK_ACTIVITY, [this] { TogglePane(m_networkPane); });
    MapUpdate(ID_VIEW_DICOM_BROWSER, [this](CCommandUI& ui) { ui.SetCheck(m_browserPane->isVisible()); });
    MapUpdate(ID_VIEW_DICOM_TAGS_PANE, [this](CCommandUI& ui) { ui.SetCheck(m_tagsPane->isVisible()); });
    MapUpdate(ID_VIEW_NETWORK_ACTIVITY, [this](CCommandUI& ui) { ui.SetCheck(m_networkPane->isVisible()); });
    MapCommand(ID_VIEW_STATUS_BAR, [this] { m_pStatusBar->setVisible(!m_pStatusBar->isVisible()); });
    MapUpdate(ID_VIEW_STATUS_BAR, [this](CCommandUI& ui) { ui.SetCheck(m_pStatusBar->isVisible()); });

    MapCommand(ID_VIEW_FULLSCREEN, [this] { OnViewFullScreen(); });
    MapUpdate(ID_VIEW_FULLSCREEN, [this](CCommandUI& ui) {
        ui.Enable(m_pDoc != nullptr);
        ui.SetCheck(m_bFullScreen);
    });
    MapCommandRange(ID_LAYOUT_1X1, ID_LAYOUT_5X2, [this](int id) { OnLayout(id); });
    MapUpdateRange(ID_LAYOUT_1X1, ID_LAYOUT_5X2, [this](CCommandUI& ui) {
        const QSize grid = CLayoutMenuItem::GridOf(ui.Id());
        bool checked = false;
        if (m_nLayoutKind == LayoutSingle || m_nLayoutKind == LayoutStructuredReport)
            checked = ui.Id() == ID_LAYOUT_1X1;
        else if (m_nLayoutKind == LayoutGrid && m_pSplitter)
            checked = ui.Id() != ID_LAYOUT_1X1 && grid.height() == m_pSplitter->GetRowCount() &&
                      grid.width() == m_pSplitter->GetColumnCount();
        ui.Enable(true);
        ui.SetCheck(checked);
    });
    MapCommand(ID_SHOW_DATABASE, [this] {
        if (m_pTabView)
            m_pTabView->setCurrentIndex(1);
    });
    MapCommand(ID_SHOW_IMAGE_VIEW, [this] { ShowImageTab(); });

    MapCommand(ID_WL_APPLY_PRESET, [this] { OnPresetSelChange(); });
    MapCommand(ID_VIEW_CUSTOMIZE, [this] { OnViewCustomize(); });
    MapCommandRange(kFirstLook, kLastLook, [this](int id) { OnApplicationLook(id); });
    MapUpdateRange(kFirstLook, kLastLook, [](CCommandUI& ui) { ui.SetRadio(ui.Id() == ApplicationLook()); });

    // What no view answers: the status panes empty, the sliders off, the
    // play button shows "play" and is off.
    for (int id : {int(ID_INDICATOR_PLANE), int(ID_INDICATOR_IMAGE_SIZE), int(ID_INDICATOR_CALIBRATION)})
        MapUpdate(id, [](CCommandUI& ui) { ui.SetText(QString()); });
    for (int id : {int(ID_CINE_FPS_SLIDER), int(ID_FUSION_OPACITY)})
        MapUpdate(id, [](CCommandUI& ui) { ui.Enable(false); });
    // The number boxes beside the sliders show the slider's value and are
    // on exactly when their slider is.
    MapUpdate(ID_CINE_FPS_EDIT, [this](CCommandUI& ui) { ui.Enable(m_router->Query(ID_CINE_FPS_SLIDER).enabled); });
    MapUpdate(ID_FUSION_OPACITY_EDIT,
              [this](CCommandUI& ui) { ui.Enable(m_router->Query(ID_FUSION_OPACITY).enabled); });
    MapUpdate(ID_CINE_PLAY_PAUSE, [this](CCommandUI& ui) {
        if (m_router->HasAction(ID_CINE_PLAY_PAUSE))
            m_router->Action(ID_CINE_PLAY_PAUSE)->setIcon(IconRegistry::Icon(ID_CINE_PLAY_PAUSE));
        ui.Enable(false);
        ui.SetCheck(0);
    });
}

bool CMainFrame::OnCmdMsg(int id)
{
    return CCommandTarget::OnCmdMsg(id);
}

bool CMainFrame::OnUpdateCmdUI(CCommandUI& ui)
{
    return CCommandTarget::OnUpdateCmdUI(ui);
}

void CMainFrame::TogglePane(QDockWidget* pane)
{
    if (!pane)
        return;
    if (pane->isVisible()) {
        pane->hide();
    } else {
        pane->show();
        pane->raise();
    }
}

// --- Toolbar controls ------------------------------------------------------------

CQVToolbarComboBoxButton* CMainFrame::FindCombo(int commandId) const
{
    return FindControl<CQVToolbarComboBoxButton>(this, commandId);
}

int CMainFrame::FillPresetCombo(CQVToolbarComboBoxButton* combo)
{
    if (!combo)
        return 0;
    const int selected = combo->GetCurSel();
    combo->RemoveAllItems();
    combo->AddItem(LoadResString(IDS_PRESET_DEFAULT), int(ID_WL_DEFAULT));
    combo->AddItem(LoadResString(IDS_PRESET_FULL_DYNAMIC), int(ID_WL_FULL_DYNAMIC));
    if (const settings::CustomWindowLevels* levels = settings::GetSettingsManager().GetCustomWindowLevels()) {
        int index = 0;
        for (const auto& preset : levels->presets) {
            if (index == kMaxComboPresets)
                break;
            if (preset)
                combo->AddItem(preset->name, kFirstPresetCommand + index);
            ++index;
        }
    }
    const int count = combo->Combo()->count();
    if (selected >= 0 && selected < count)
        combo->SelectItem(selected, false);
    return count;
}

void CMainFrame::FillCineSourceCombo(CQVToolbarComboBoxButton* combo)
{
    if (!combo)
        return;
    combo->RemoveAllItems();
    const unsigned texts[] = {IDS_CINE_CURRENT_IMAGE, IDS_CINE_CURRENT_SERIES, IDS_CINE_CURRENT_STUDY,
                              IDS_CINE_CURRENT_PATIENT, IDS_CINE_ALL_PATIENTS};
    for (int i = 0; i < 5; ++i)
        combo->AddItem(LoadResString(texts[i]), i);
    const settings::Animation* animation = settings::GetSettingsManager().GetAnimation();
    const int target = animation ? int(animation->target) : 1;
    if (target >= 0 && target < 5)
        combo->SelectItem(target, true);
}

void CMainFrame::FillColorMapCombo(CQVToolbarComboBoxButton* combo)
{
    if (!combo)
        return;
    static const char* const kNames[] = {
        "None",   "Autumn",   "Bone",   "Jet",     "Winter",  "Rainbow",  "Ocean",
        "Summer", "Spring",   "Cool",   "Hsv",     "Pink",    "Hot",      "Parula",
        "Magma",  "Inferno",  "Plasma", "Viridis", "Cividis", "Twilight", "Twilight shifted",
        "Turbo",  "Deepgreen"};
    combo->RemoveAllItems();
    int data = 0;
    for (const char* name : kNames)
        combo->AddItem(QString::fromLatin1(name), data++);
    combo->SelectItem(0, false);
}

void CMainFrame::OnPresetSelChange()
{
    CQVToolbarComboBoxButton* combo = FindCombo(ID_WL_APPLY_PRESET);
    if (!combo)
        return;
    const QVariant data = combo->GetItemData(combo->GetCurSel());
    if (data.isValid())
        m_router->Execute(data.toInt());
}

void CMainFrame::SetCineFpsText(int fps)
{
    const QString text = fps >= 1 && fps <= 100 ? QString::number(fps) : QString();
    if (auto* edit = FindControl<CQVToolbarEditBoxButton>(this, ID_CINE_FPS_EDIT))
        edit->SetContents(text);
}

void CMainFrame::SetFusionOpacity(unsigned percent)
{
    if (CToolbarSliderItem* slider = FindSlider(this, ID_FUSION_OPACITY))
        slider->SetValue(percent <= 100 ? int(percent) : 0, false);
    if (auto* edit = FindControl<CQVToolbarEditBoxButton>(this, ID_FUSION_OPACITY_EDIT))
        edit->SetContents(percent <= 100 ? QString::number(percent) : QString());
}

int CMainFrame::GetZoomSliderPosition() const
{
    QSlider* slider = m_pStatusBar ? m_pStatusBar->ZoomSlider() : nullptr;
    return slider ? slider->value() : -1;
}

void CMainFrame::SetZoomSliderPosition(int percent)
{
    if (QSlider* slider = m_pStatusBar ? m_pStatusBar->ZoomSlider() : nullptr) {
        const QSignalBlocker block(slider);
        slider->setValue(percent);
    }
}

// --- Title and looks ---------------------------------------------------------------

QString CMainFrame::ApplicationTitle()
{
    QString title =
        QStringLiteral("%1 %2.%3").arg(QString::fromUtf16(kProductName)).arg(QV_VERSION_MAJOR).arg(QV_VERSION_MINOR) +
        QStringLiteral(" (64 bit)");
    const settings::Application* app = settings::GetSettingsManager().GetApplication();
    if (app && app->showMessageNotForDiagnosticUse &&
        (app->messageNotForDiagnosticUsePosition == settings::Application::NoticeTitleBar ||
         app->messageNotForDiagnosticUsePosition == settings::Application::NoticeAll))
        title += QStringLiteral(" - ") + app->messageNotForDiagnosticUse;
    return title;
}

void CMainFrame::OnUpdateFrameTitle(bool addDocumentTitle)
{
    const QString title = ApplicationTitle();
    const QString document = m_pDoc ? m_pDoc->GetTitle() : QString();
    setWindowTitle(addDocumentTitle && !document.isEmpty() ? title + QStringLiteral(" - ") + document : title);
}

void CMainFrame::OnDocumentTitleChanged(const QString&)
{
    OnUpdateFrameTitle(true);
}

int CMainFrame::ApplicationLook()
{
    return GetProfileInt(QString(), kLookEntry, kDefaultLook);
}

void CMainFrame::OnApplicationLook(int id)
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    ApplyLookPalette(id);
    WriteProfileInt(QString(), kLookEntry, id);
    QGuiApplication::restoreOverrideCursor();
}

// --- Idle work, drops, closing -------------------------------------------------------

void CMainFrame::OnIdleUpdateCmdUI()
{
    // The application refills the menus when its recent lists change; the
    // presets, the DICOM nodes and the toolbars change in many places.
    if (MenuListsKey() != m_menuListsKey)
        RefillMenus();
    // The router keeps its own items current while the window shows; the
    // items made from lists follow with it.
    if (isVisible())
        UpdateListItems();
    ShowBackgroundJob(NewestUnfinishedBackgroundJob());
    RefreshStatusPanes();
}

void CMainFrame::RefreshStatusPanes()
{
    if (!m_pStatusBar || !isVisible())
        return;
    m_pStatusBar->HideUnderMessage();
    for (int id : {int(ID_INDICATOR_PLANE), int(ID_INDICATOR_IMAGE_SIZE), int(ID_INDICATOR_CALIBRATION),
                   int(ID_VIEW_ZOOM_LEVEL)}) {
        const CommandState state = m_router->Query(id);
        if (state.text)
            m_pStatusBar->SetPaneText(id, *state.text);
    }
    // Embedded toolbar controls follow their command's state; labels stay.
    for (QToolBar* bar : m_toolBars) {
        for (QAction* action : bar->actions()) {
            int id = 0;
            if (auto* combo = qobject_cast<CQVToolbarComboBoxButton*>(action))
                id = combo->CommandId();
            else if (auto* edit = qobject_cast<CQVToolbarEditBoxButton*>(action))
                id = edit->CommandId();
            else if (auto* slider = qobject_cast<CToolbarSliderItem*>(action))
                id = slider->CommandId();
            if (id) {
                const bool enabled = m_router->Query(id).enabled;
                if (action->isEnabled() != enabled)
                    action->setEnabled(enabled);
            }
        }
    }
}

void CMainFrame::ShowBackgroundJob(const std::optional<BackgroundJob>& job)
{
    if (!m_pStatusBar)
        return;
    if (job) {
        if (m_shownJobId.isEmpty() || !m_pStatusBar->ProgressBar()) {
            m_pStatusBar->ShowProgress(job->total, job->position, job->total == 0, job->title);
            // Recorded only once its elements exist: a window too narrow for
            // them tries again at the next pass.
            if (m_pStatusBar->ProgressBar())
                m_shownJobId = job->id;
        } else {
            m_pStatusBar->RefreshProgress(job->total, job->position, job->title, ElapsedMs(job->startTicks));
            m_shownJobId = job->id;
        }
    } else if (m_pStatusBar->RemoveProgress()) {
        m_shownJobId.clear();
    }
}

void CMainFrame::UpdateTaskbarProgress(int state, int position, int maximum)
{
    // The desktop's launcher entry shows the progress on the window's button
    // where a dock or panel listens; without a session bus nothing happens
    // (and none is started for it).
    if (!SessionBus::IsAvailable())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/quorvantis/LauncherEntry"),
                                   QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress-visible"), state == 2);
    if (state == 2 && maximum > 0)
        properties.insert(QStringLiteral("progress"), double(position) / double(maximum));
    signal << QStringLiteral("application://quorvantis.desktop") << properties;
    bus.send(signal);
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (data && data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) {
                event->acceptProposedAction();
                return;
            }
    QMainWindow::dragEnterEvent(event);
}

void CMainFrame::dropEvent(QDropEvent* event)
{
    QStringList paths;
    if (const QMimeData* data = event->mimeData())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                paths.append(url.toLocalFile());
    event->acceptProposedAction();
    OpenDroppedPaths(paths);
}

void CMainFrame::OpenDroppedPaths(const QStringList& paths)
{
    activateWindow();
    CQuorvantisApp* app = CQuorvantisApp::Instance();
    if (paths.isEmpty() || !app)
        return;
    // The drop opens in this window whatever was active before.
    app->OnFrameActivated(this);
    app->OpenDocumentFile(paths, false);
    app->AddToRecentFileList(paths);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    CQuorvantisApp* app = CQuorvantisApp::Instance();
    // The last window to close leaves its bars and panes for the next start.
    if (!app || app->GetMainFrames().size() <= 1)
        WriteProfileString(kWorkspaceSection, QStringLiteral("State"), QString::fromLatin1(saveState().toBase64()));
    if (app)
        app->OnFrameClosing(this);
    event->accept();
}

void CMainFrame::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        if (CQuorvantisApp* app = CQuorvantisApp::Instance())
            app->OnFrameActivated(this);
    QMainWindow::changeEvent(event);
}

void CMainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous() && !m_fittedOnScreen) {
        // The window was sized to the screen's free area before it had a
        // frame; once the window manager has framed it, the frame (title
        // bar, borders) must not push the status bar off the screen. The
        // frame is known when the window manager moves the window into it
        // (moveEvent), however long a busy start makes that take: fitted
        // earlier, with the frame unknown, the window is left below its
        // title bar, or moved with its title bar past the screen's top.
        // Where no frame comes (no window manager, or one that draws none)
        // the window is fitted after a while all the same, and once more
        // should a frame come later.
        m_fittedOnScreen = true;
        m_awaitingFrame = true;
        constexpr int kFrameWaitMs = 2000;
        QTimer::singleShot(kFrameWaitMs, this, [this] {
            if (m_awaitingFrame)
                FitOnScreen();
        });
        if (frameGeometry() != geometry())
            QMetaObject::invokeMethod(this, &CMainFrame::FitOnceFramed, Qt::QueuedConnection);
    }
    if (event->spontaneous() || m_bufferPrefault.joinable())
        return;
    // The window's pixel buffer (a shared memory segment of some 6 MB) is
    // made when the first paint asks for it, and each of its pages is then
    // mapped in and zeroed by the kernel as the paint's background fill
    // first writes it: some 20 ms of page faults on the user-interface
    // thread before the first picture. Made just after the window is shown
    // instead (queued: making it asks the display server, and the opening
    // that follows the showing should not wait for that), at the size the
    // paint will ask for, its pages are populated by a helper thread. A
    // paint that came first made the buffer itself; it is populated anyway.
    QMetaObject::invokeMethod(this, &CMainFrame::PrefaultWindowBuffer, Qt::QueuedConnection);
}

void CMainFrame::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    if (m_awaitingFrame && frameGeometry() != geometry())
        QMetaObject::invokeMethod(this, &CMainFrame::FitOnceFramed, Qt::QueuedConnection);
}

void CMainFrame::FitOnceFramed()
{
    if (!m_awaitingFrame)
        return;
    m_awaitingFrame = false;
    FitOnScreen();
}

void CMainFrame::FitOnScreen()
{
    const QScreen* shown = screen();
    if (!shown || isMaximized() || isFullScreen() || m_bFullScreen)
        return;
    const QRect available = shown->availableGeometry();
    const QRect frame = frameGeometry();
    if (available.contains(frame))
        return;
    const QSize decoration = frame.size() - size();
    const QSize fitted = size().boundedTo(available.size() - decoration);
    if (fitted != size())
        resize(fitted);
    const QRect now = frameGeometry();
    const int left =
        std::clamp(now.left(), available.left(), std::max(available.left(), available.right() - now.width() + 1));
    const int top =
        std::clamp(now.top(), available.top(), std::max(available.top(), available.bottom() - now.height() + 1));
    if (left != now.left() || top != now.top())
        move(pos() + QPoint(left - now.left(), top - now.top()));
}

void CMainFrame::PrefaultWindowBuffer()
{
    QBackingStore* store = backingStore();
    if (!store || !windowHandle() || !isVisible() || m_bufferPrefault.joinable())
        return;
    if (store->size() != size())
        store->resize(size());
    const auto* image = dynamic_cast<const QImage*>(store->paintDevice());
    if (!image || image->isNull())
        return;
    // Populating never changes the contents, so it cannot race a paint, and
    // on a range that is gone meanwhile (a resize made a new buffer) it just
    // fails.
    m_bufferPrefault = std::jthread(PopulateWritable, image->constBits(), std::size_t(image->sizeInBytes()));
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (m_bFullScreen && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() == this) {
            // Escape is also the select tool's shortcut: in full screen it
            // only leaves full screen, so the shortcut is held back.
            if (event->type() == QEvent::ShortcutOverride) {
                event->accept();
                return true;
            }
            OnViewFullScreen();
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) {
        // The preset list is filled again each time it opens, so presets
        // edited elsewhere appear.
        if (CQVToolbarComboBoxButton* presets = FindCombo(ID_WL_APPLY_PRESET); presets && watched == presets->Combo())
            FillPresetCombo(presets);
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- Toolbars of the user ----------------------------------------------------------

bool CMainFrame::IsUserToolBarId(int id)
{
    return id >= kFirstUserToolBar && id <= kLastUserToolBar;
}

std::vector<QToolBar*> CMainFrame::AllToolBars() const
{
    std::vector<QToolBar*> bars(m_toolBars.begin(), m_toolBars.end());
    for (QToolBar* bar : m_userToolBars)
        bars.push_back(bar);
    return bars;
}

QToolBar* CMainFrame::UserOrBuiltInToolBar(int id) const
{
    for (QToolBar* bar : AllToolBars())
        if (bar->property("qvToolBarId").toInt() == id)
            return bar;
    return nullptr;
}

QToolBar* CMainFrame::CreateUserToolBar(const QString& title, const std::vector<int>& commands, int id)
{
    if (id == 0)
        for (int candidate = kFirstUserToolBar; candidate <= kLastUserToolBar && id == 0; ++candidate)
            if (!UserOrBuiltInToolBar(candidate))
                id = candidate;
    if (!IsUserToolBarId(id) || UserOrBuiltInToolBar(id))
        return nullptr;
    auto* bar =
        new QToolBar(title.isEmpty() ? QStringLiteral("Custom %1").arg(id - kFirstUserToolBar + 1) : title, this);
    bar->setObjectName(QStringLiteral("toolbar%1").arg(id));
    bar->setProperty("qvToolBarId", id);
    bar->setIconSize(QSize(24, 24));
    for (int command : commands)
        bar->addAction(CommandAction(command));
    addToolBar(Qt::TopToolBarArea, bar);
    // In a window already shown, Qt would show it only once the event loop
    // runs; the Customize dialog lists it before then.
    if (isVisible())
        bar->show();
    m_userToolBars.push_back(bar);
    SaveUserToolBars();
    return bar;
}

void CMainFrame::DeleteUserToolBar(int id)
{
    if (!IsUserToolBarId(id))
        return;
    for (auto it = m_userToolBars.begin(); it != m_userToolBars.end(); ++it) {
        if ((*it)->property("qvToolBarId").toInt() == id) {
            removeToolBar(*it);
            delete *it;
            m_userToolBars.erase(it);
            SaveUserToolBars();
            return;
        }
    }
}

void CMainFrame::AddToUserToolBar(int id, int command)
{
    QToolBar* bar = IsUserToolBarId(id) ? UserOrBuiltInToolBar(id) : nullptr;
    if (!bar)
        return;
    bar->addAction(CommandAction(command));
    SaveUserToolBars();
}

void CMainFrame::RemoveLastFromUserToolBar(int id)
{
    QToolBar* bar = IsUserToolBarId(id) ? UserOrBuiltInToolBar(id) : nullptr;
    if (!bar || bar->actions().isEmpty())
        return;
    bar->removeAction(bar->actions().constLast());
    SaveUserToolBars();
}

QAction* CMainFrame::CommandAction(int command)
{
    QAction* action = m_router->Action(command);
    action->setProperty("qvCommand", command);
    return action;
}

void CMainFrame::SaveUserToolBars() const
{
    if (m_loadingUserToolBars)
        return;
    // "id|title|command,command" per toolbar, toolbars joined by new lines.
    QStringList lines;
    for (QToolBar* bar : m_userToolBars) {
        QStringList commands;
        for (QAction* action : bar->actions())
            if (const QVariant command = action->property("qvCommand"); command.isValid())
                commands << QString::number(command.toInt());
        QString title = bar->windowTitle();
        title.replace(QLatin1Char('|'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        lines << QStringLiteral("%1|%2|%3")
                     .arg(bar->property("qvToolBarId").toInt())
                     .arg(title, commands.join(QLatin1Char(',')));
    }
    WriteProfileString(kWorkspaceSection, QStringLiteral("UserToolbars"), lines.join(QLatin1Char('\n')));
}

void CMainFrame::LoadUserToolBars()
{
    const QString stored = GetProfileString(kWorkspaceSection, QStringLiteral("UserToolbars"));
    m_loadingUserToolBars = true;
    for (const QString& line : stored.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(QLatin1Char('|'));
        if (parts.size() != 3)
            continue;
        std::vector<int> commands;
        for (const QString& command : parts[2].split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (const int value = command.toInt(); value > 0)
                commands.push_back(value);
        CreateUserToolBar(parts[1], commands, parts[0].toInt());
    }
    m_loadingUserToolBars = false;
}

void CMainFrame::OnViewCustomize()
{
    // Modeless, like the toolbars it changes.
    auto* dialog = new CCustomizeDlg(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->Create();
}
