/*
 * Runs the pane that lists a document's loaded objects as a searchable tree and as a strip of
 * thumbnails, and carries out commands on them. Document notices enter through Update, which marks
 * the tree stale, rebuilds roots or leaves a selection for idle time. User input goes the other
 * way, from the tree through OnSelectionChanged to the document and its other observers. The
 * m_updating counter and the two m_ignoreSel flags keep these directions from answering each
 * other. Commands take their object from TargetObject, which prefers the context menu's item to
 * the selection. Sending and copying go through hooks shared by all panes.
 */
#include "panes/DicomBrowserPane.h"

#include "document/DocumentFrame.h"
#include "document/DocumentSorting.h"
#include "document/QuorvantisDoc.h"
#include "document/SObserver.h"
#include "foundation/ResourceText.h"
#include "foundation/StringUtils.h"
#include "foundation/ui/MessageBoxes.h"
#include "foundation/ui/PopupMenuButton.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomSeries.h"
#include "model/TreeNavigation.h"
#include "panes/ThumbnailStrip.h"
#include "panes/ViewTree.h"
#include "platform/DesktopShell.h"
#include "platform/HookRegistry.h"
#include "platform/IdleHook.h"
#include "platform/Resources.h"
#include "platform/ui/DialogBuilder.h"
#include "platform/ui/IconRegistry.h"
#include "platform/ui/OptionPageRegistry.h"
#include "resources/ResourceIds.h"
#include "settings/DicomServer.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <set>
#include <utility>

namespace {

// The hook lives in a function-local static, so it is constructed on first use whatever the order
// of static initialisation. The reference lets the setter and the callers work on the same
// function; the hooks below follow the same pattern.
CDicomBrowserControlBar::RemoveQuestion& RemoveQuestionHook()
{
    static CDicomBrowserControlBar::RemoveQuestion question;
    return question;
}

CDicomBrowserControlBar::MenuRunner& MenuRunnerHook()
{
    static CDicomBrowserControlBar::MenuRunner runner;
    return runner;
}

CDicomBrowserControlBar::NodeSender& NodeSenderHook()
{
    static CDicomBrowserControlBar::NodeSender sender;
    return sender;
}

CDicomBrowserControlBar::DatabaseImporter& DatabaseImporterHook()
{
    static CDicomBrowserControlBar::DatabaseImporter importer;
    return importer;
}

CDicomBrowserControlBar::FileDeleter& FileDeleterHook()
{
    static CDicomBrowserControlBar::FileDeleter deleter;
    return deleter;
}

CDicomBrowserControlBar::MessageSink& MessageSinkHook()
{
    static CDicomBrowserControlBar::MessageSink sink;
    return sink;
}

CDicomBrowserControlBar::FolderCopier& FolderCopierHook()
{
    static CDicomBrowserControlBar::FolderCopier copier;
    return copier;
}

CDicomBrowserControlBar::AdvancedSender& AdvancedSenderHook()
{
    static CDicomBrowserControlBar::AdvancedSender sender;
    return sender;
}

CDicomBrowserControlBar::DestinationAdder& DestinationAdderHook()
{
    static CDicomBrowserControlBar::DestinationAdder adder;
    return adder;
}

CDicomBrowserControlBar::Anonymizer& AnonymizerHook()
{
    static CDicomBrowserControlBar::Anonymizer anonymizer;
    return anonymizer;
}

// The lambda reads the hook when it is called, not when the declaration is made, so a hook
// installed later still counts as set.
const HookDeclaration kAnonymizerDeclared("CDicomBrowserControlBar::SetAnonymizer",
                                          [] { return bool(AnonymizerHook()); });

// These hooks have no fallback here: the command that needs one is disabled while it is empty. The
// file deleter, message sink and menu runner are not in the list, because the code below has a
// default for each.
const HookDeclaration kDeclared[] = {
    {"CDicomBrowserControlBar::SetAdvancedSender", [] { return bool(AdvancedSenderHook()); }},
    {"CDicomBrowserControlBar::SetDestinationAdder", [] { return bool(DestinationAdderHook()); }},
    {"CDicomBrowserControlBar::SetRemoveQuestion", [] { return bool(RemoveQuestionHook()); }},
    {"CDicomBrowserControlBar::SetNodeSender", [] { return bool(NodeSenderHook()); }},
    {"CDicomBrowserControlBar::SetFolderCopier", [] { return bool(FolderCopierHook()); }},
    {"CDicomBrowserControlBar::SetDatabaseImporter", [] { return bool(DatabaseImporterHook()); }},
};

// Every pane of every window: the sort commands reach each document.
std::set<CDicomBrowserControlBar*>& Panes()
{
    static std::set<CDicomBrowserControlBar*> panes;
    return panes;
}

// Commands of the context menu carried out elsewhere: off until they are
// connected here.
constexpr int kLaterCommands[] = {
    ID_SEND_IMAGE_PLACEHOLDER,
};

// The position in this list is what BrowserItem::image stores: 0 is the female patient, 3 a
// series, 7 a date. Reordering the ids would change the pictures of items without any error.
QList<QIcon> TreeIcons()
{
    QList<QIcon> icons;
    for (int id : {IDB_PATIENT_FEMALE, IDB_PATIENT_MALE, IDB_TREE_IMAGE, IDB_TREE_SERIES, IDB_TREE_STUDY, IDB_TREE_ROOT,
                   IDB_PATIENT_OTHER, IDB_TREE_DATE})
        icons.append(QIcon(QPixmap::fromImage(ResourceStore::Image(ImageKind::Bitmap, id))));
    return icons;
}

// Walks depth first, so paths come out in tree order. A leaf without a path adds nothing, and an
// object that gives no iterator ends its branch. Duplicates are kept; a caller that can meet an
// object twice has to remove them.
void CollectLeafPaths(CCollectionObject* object, QStringList& paths)
{
    if (!object)
        return;
    if (object->GetType() >= CollectionTypeDicomImage && object->GetType() <= CollectionTypeCommonImage) {
        if (const auto* file = dynamic_cast<const IFileObject*>(object); file && !file->GetPath().isEmpty())
            paths.append(file->GetPath());
        return;
    }
    auto it = object->CreateIterator();
    for (; it && !it->IsDone(); it->Next())
        CollectLeafPaths(it->CurrentItem().get(), paths);
}

// The files below an item: its object's, or for an item without one (a
// date group, the search root) those of every item below it.
void CollectItemPaths(const BrowserItem* item, QStringList& paths)
{
    if (!item)
        return;
    if (item->object) {
        CollectLeafPaths(item->object, paths);
        return;
    }
    for (const auto& child : item->children)
        CollectItemPaths(child.get(), paths);
}

// Stops at a series without looking inside it. Types below CollectionTypeSeries are leaves and are
// dropped, so calling this on a single image yields an empty list, while a study with three series
// yields three entries.
void CollectSeries(CCollectionObject* object, std::vector<CDicomSeries*>& series)
{
    if (!object)
        return;
    if (auto* s = dynamic_cast<CDicomSeries*>(object)) {
        series.push_back(s);
        return;
    }
    if (object->GetType() < CollectionTypeSeries)
        return;
    auto it = object->CreateIterator();
    for (; it && !it->IsDone(); it->Next())
        CollectSeries(it->CurrentItem().get(), series);
}

// Relies on the order of the type enumeration, where leaf types come before CollectionTypeSeries.
// The object must not be null.
bool IsCollection(const CCollectionObject* object)
{
    return object->GetType() >= CollectionTypeSeries;
}

// Copy and Anonymize act on the clicked item by its level: a collection gives
// its level as the scope (series 1, study 2, patient 3, everything 4) and its
// first object as the object; a leaf is scope 0 on itself.
std::pair<int, CCollectionObject*> ScopeOfClickedItem(CCollectionObject* object)
{
    // For an empty collection the second value can be null while the scope is still set, so
    // callers test it before use. A study with images gives 2 and its first image; an image gives
    // 0 and itself.
    switch (object->GetType()) {
    case CollectionTypeSeries:
        return {1, object->GetFirstObject()};
    case CollectionTypeStudy:
        return {2, object->GetFirstObject()};
    case CollectionTypePatient:
        return {3, object->GetFirstObject()};
    case CollectionTypeContainer:
        return {4, object->GetFirstObject()};
    default:
        return {0, object};
    }
}

} // namespace

// Replaces the importer for all panes at once. Passing an empty function takes it away again,
// which disables the import command at its next update.
void CDicomBrowserControlBar::SetDatabaseImporter(DatabaseImporter importer)
{
    DatabaseImporterHook() = std::move(importer);
}

// With an empty function, OnRemove falls back to QFile::remove and takes the reason for a failure
// from the file itself.
void CDicomBrowserControlBar::SetFileDeleter(FileDeleter deleter)
{
    FileDeleterHook() = std::move(deleter);
}

void CDicomBrowserControlBar::SetRemoveQuestion(RemoveQuestion question)
{
    RemoveQuestionHook() = std::move(question);
}

void CDicomBrowserControlBar::SetFolderCopier(FolderCopier copier)
{
    FolderCopierHook() = std::move(copier);
}

void CDicomBrowserControlBar::SetMessageSink(MessageSink sink)
{
    MessageSinkHook() = std::move(sink);
}

// With a runner set, ShowBrowserMenu hands it the finished menu instead of calling exec, so
// nothing blocks unless the runner does.
void CDicomBrowserControlBar::SetMenuRunner(MenuRunner runner)
{
    MenuRunnerHook() = std::move(runner);
}

CDicomBrowserControlBar::CDicomBrowserControlBar(QWidget* parent)
    : QWidget(parent), m_sortButtonImage(ID_SORT_PATIENTS_ASCENDING)
{
    m_search = new QLineEdit(this);
    DialogBuilder::SetControlId(m_search, IdSearch);
    QFont font = m_search->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    m_search->setFont(font);
    m_search->setPlaceholderText(LoadResString(IDS_SEARCH_CUE));
    m_search->setFixedHeight(24);

    m_stopSearch = new QToolButton(this);
    DialogBuilder::SetControlId(m_stopSearch, IdStopSearch);
    m_stopSearch->setIcon(IconRegistry::Icon(ID_TAGS_STOP_SEARCHING));
    m_stopSearch->setToolTip(LoadResString(ID_TAGS_STOP_SEARCHING));
    m_stopSearch->setFixedSize(24, 24);

    m_tabs = new QTabWidget(this);
    DialogBuilder::SetControlId(m_tabs, IdTabs);
    m_tabs->setTabPosition(QTabWidget::South);
    m_browsePage = new QWidget(m_tabs);
    m_strip = new CDicomBrowserThumbnailPane(m_tabs);
    m_strip->owner = this;
    m_tree = new CViewTree(m_browsePage);
    DialogBuilder::SetControlId(m_tree, IdTree);
    // Callback items hold no text of their own: the model asks these two functions for the label
    // and the expand mark, so a label can change without the item being made again.
    m_tree->Model()->SetTextProvider([this](const BrowserItem& item) { return ItemText(item); });
    m_tree->Model()->SetChildrenProvider([this](const BrowserItem& item) { return ItemHasChildren(item); });
    const QList<QIcon> icons = TreeIcons();
    m_tree->Model()->SetIcons(std::vector<QIcon>(icons.begin(), icons.end()));
    auto* pageLayout = new QGridLayout(m_browsePage);
    pageLayout->setContentsMargins(1, 1, 1, 1);
    pageLayout->addWidget(m_tree, 0, 0);
    m_tabs->addTab(m_browsePage, tr("Browse"));
    m_tabs->addTab(m_strip, tr("Preview"));

    m_router = new CCommandRouter(this);
    // The chain is put together at each call, so window commands that are set after construction
    // are still found. The pane stands first and therefore answers an id before the window does.
    m_router->SetChainProvider([this] {
        std::vector<CCommandTarget*> chain{this};
        chain.insert(chain.end(), m_windowCommands.begin(), m_windowCommands.end());
        return chain;
    });
    MapPaneCommands();
    MapAnonymizeCommand();
    // The sort button shows the picture of the current direction.
    m_toolBar = m_router->BuildToolBar(IDR_DICOM_BROWSER_TOOLBAR, QString(), this);
    // An empty bar stands in when none could be built, because the code below and
    // SetSortButtonImage use m_toolBar without a null test.
    if (!m_toolBar)
        m_toolBar = new QToolBar(this);
    m_toolBar->setMovable(false);
    m_toolBar->setIconSize(QSize(16, 16));
    // Puts a drop-down button in the place of a plain action: it is inserted before the old
    // action, which is then removed, so the position on the bar is kept. The image falls back to
    // the old action's icon when imageId has none. SetSortButtonImage later finds the button by
    // the object name given here.
    const auto replaceWithPopup = [this](int id, const QString& text, int menuId, int imageId) {
        QAction* old = m_router->Action(id);
        auto* popup = new CPopupMenuButton(m_toolBar);
        popup->Button()->setText(text);
        popup->Button()->setToolTip(text);
        popup->Button()->setIcon(m_router->Action(imageId)->icon().isNull() ? old->icon()
                                                                            : m_router->Action(imageId)->icon());
        popup->SetMenu(m_router->BuildMenu(menuId, this));
        popup->setObjectName(QStringLiteral("popup%1").arg(id));
        m_toolBar->insertAction(old, popup);
        m_toolBar->removeAction(old);
    };
    replaceWithPopup(ID_BROWSER_SORT, tr("Sort patients"), IDR_POPUP_SORT_PATIENTS, ID_SORT_PATIENTS_ASCENDING);
    replaceWithPopup(ID_BROWSER_ADD_IMAGES, LoadResString(IDS_ADD_DICOM_IMAGES), IDR_POPUP_ADD_IMAGES,
                     ID_BROWSER_ADD_IMAGES);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_search, 0, 0);
    layout->addWidget(m_stopSearch, 0, 1);
    layout->addWidget(m_toolBar, 1, 0, 1, 2);
    layout->addWidget(m_tabs, 2, 0, 1, 2);

    // The saved tab is restored before currentChanged is connected below, so OnTabChanged does not
    // run for it and m_activeTab has to be set by hand. Without settings, or with a value other
    // than 1, the tree tab comes to the front.
    const settings::DicomBrowser* browser = settings::GetSettingsManager().GetDicomBrowser();
    m_tabs->setCurrentIndex(browser && browser->lastActiveTab == 1 ? 1 : 0);
    m_activeTab = m_tabs->currentIndex();

    m_timer1.setSingleShot(true);
    m_timer2.setSingleShot(true);
    connect(&m_timer1, &QTimer::timeout, this, &CDicomBrowserControlBar::OnTimer1);
    connect(&m_timer2, &QTimer::timeout, this, &CDicomBrowserControlBar::OnTimer2);
    connect(m_search, &QLineEdit::textChanged, this, &CDicomBrowserControlBar::OnSearchChanged);
    connect(m_stopSearch, &QToolButton::clicked, this, [this] { OnCmdMsg(IdStopSearch); });
    connect(m_tabs, &QTabWidget::currentChanged, this, &CDicomBrowserControlBar::OnTabChanged);
    connect(m_tree, &QTreeView::expanded, this,
            [this](const QModelIndex& index) { OnItemExpanding(CBrowserTreeModel::ItemOf(index)); });
    // EnsureTreeValid comes first because a selection can change while the tree still holds items
    // of objects that are gone; the selected item is read only after that.
    connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        EnsureTreeValid();
        OnSelectionChanged(m_tree->SelectedItem());
    });
    // Both are watched because Qt delivers mouse presses to the viewport of a scroll area but key
    // presses to the tree widget itself.
    m_tree->installEventFilter(this);
    m_tree->viewport()->installEventFilter(this);
    m_stopSearch->setEnabled(false);

    // Update only records which object to select; this handler does the selecting at idle time.
    // The guarded pointer turns a call that comes after the pane's end into nothing.
    QPointer<CDicomBrowserControlBar> self(this);
    m_idleCookie = IdleHook::AddHandler([self] {
        if (self)
            self->PerformPendingSelection();
    });
    Panes().insert(this);
}

// Each registration made in the constructor or in SetDocument is undone here: OnSort walks Panes,
// and the idle hook and the document would otherwise keep references to a pane that no longer
// exists.
CDicomBrowserControlBar::~CDicomBrowserControlBar()
{
    Panes().erase(this);
    IdleHook::RemoveHandler(m_idleCookie);
    DetachFromSubject();
}

// Detaching comes before the pointer changes, so the pane never observes two documents. The strip
// is only marked for reloading and takes over the current search text; nothing is rebuilt here.
// Null leaves the pane without a document.
void CDicomBrowserControlBar::SetDocument(CQuorvantisDoc* document)
{
    DetachFromSubject();
    m_document = document;
    m_strip->document = document;
    m_strip->needsReload = true;
    m_strip->filterText = m_search->text();
    if (m_document)
        m_document->Attach(this);
}

// --- Observer -------------------------------------------------------------------

void CDicomBrowserControlBar::Update(IObserver* sender, unsigned hint, void* data)
{
    // Drops notices that this pane sent itself and those that arrive while another is being
    // handled. OnSelectionChanged tests the same counter, so selection changes caused by a rebuild
    // in here do not show objects in the window.
    if (m_updating || sender == this)
        return;
    ++m_updating;
    // Items left stale by an earlier notice are dealt with before this one touches the tree. A
    // removal merely marks the tree below and leaves that work for later.
    if (hint != HintObjectRemoved)
        EnsureTreeValid();
    const bool preview = m_activeTab == 1;
    switch (hint) {
    case HintCurrentObjectChanged:
        // Selecting is put off until idle. When several notices arrive before that, each
        // overwrites the last, so only the newest object is selected. Null data stands for the
        // document's own current object.
        m_selectPending = true;
        m_pendingSelection =
            data ? static_cast<CCollectionObject*>(data) : (m_document ? m_document->GetCurrentDicomObject() : nullptr);
        IdleHook::RequestIdle();
        if (preview) {
            m_strip->ScrollToCurrent();
            m_strip->viewport()->update();
        }
        break;
    case HintPatientInfoToggled:
        RelabelPatients(ReceivedRoot());
        RelabelPatients(OpenedRoot());
        m_strip->needsReload = true;
        if (preview)
            m_strip->ReloadThumbnails();
        break;
    case HintBrowserOptionsChanged:
        // Both roots go before the rebuild, because the model returns an item it finds unchanged
        // and in its old place; items left standing would keep the old order.
        DeleteRoot(m_openedRoot);
        DeleteRoot(m_receivedRoot);
        SetSortButtonImage();
        RebuildTree(RebuildAll);
        m_strip->needsReload = true;
        if (preview)
            m_strip->ReloadThumbnails();
        break;
    case HintObjectRemoved:
        // The leaf may take its emptied series and study with it; the items
        // of what is gone are dropped before anything reads them again.
        m_treeStale = true;
        IdleHook::RequestIdle();
        // The waiting object may be the removed one or lie below it, so it is dropped without
        // looking at it.
        m_pendingSelection = nullptr;
        m_strip->ForgetObject(static_cast<CCollectionObject*>(data));
        m_strip->needsReload = true;
        // A zero timer fires once control is back in the event loop. OnRemove sends this notice
        // before it has the document remove the object, so reloading right here would still meet
        // that object.
        m_timer2.start(0);
        break;
    case HintContainerReset:
        // Every pointer into the old tree is about to go: its items are not
        // read again, and go with the next look at the tree.
        m_treeStale = true;
        m_pendingSelection = nullptr;
        m_strip->ForgetTiles();
        break;
    case HintContainerReplaced:
        // The tiles go first, since ClearSearch can set off a rebuild through the change notice
        // and the strip should hold no pointers into the former tree by then.
        m_strip->ForgetTiles();
        ClearSearch();
        RebuildTree(RebuildOpened);
        m_strip->needsReload = true;
        if (preview)
            m_strip->ReloadThumbnails();
        break;
    case HintContainerContentAdded:
    case HintReceivedContainerChanged:
        ClearSearch();
        RebuildTree(hint == HintContainerContentAdded ? RebuildOpened : RebuildReceived);
        m_strip->needsReload = true;
        // Starting a running timer starts it afresh, so a burst of additions ends in one reload:
        // notices at 0, 20 and 40 ms lead to a single reload at 90 ms.
        if (preview)
            m_timer2.start(50);
        break;
    default:
        break;
    }
    --m_updating;
}

// --- Search, tabs, timers -----------------------------------------------------------

void CDicomBrowserControlBar::ClearSearch()
{
    // An empty box raises no change notice, so in that case no rebuild comes from here and the
    // caller has to ask for its own. With text in it, OnSearchChanged runs inside clear() and
    // rebuilds both roots before this returns.
    if (!m_search->text().isEmpty())
        m_search->clear(); // raises the change notice and so a rebuild
    m_strip->filterText.clear();
}

// The tree follows each keystroke at once, while the strip waits for a pause of 150 ms. Three
// letters typed 100 ms apart rebuild the tree three times but filter the strip once, 150 ms after
// the third.
void CDicomBrowserControlBar::OnSearchChanged()
{
    m_stopSearch->setEnabled(!m_search->text().isEmpty());
    RebuildTree(RebuildAll);
    m_strip->filterText = m_search->text();
    m_strip->needsReload = true;
    if (m_activeTab == 1)
        m_timer1.start(150);
}

// The user may have left the preview tab while the timer ran. Nothing is lost then, because
// needsReload is still set for OnTabChanged to act on.
void CDicomBrowserControlBar::OnTimer1()
{
    if (m_activeTab == 1)
        m_strip->ApplyThumbnailFilter();
}

// Tab and flag are tested at firing time, as both may have changed since the timer was started.
void CDicomBrowserControlBar::OnTimer2()
{
    if (m_activeTab == 1 && m_strip->needsReload)
        m_strip->ReloadThumbnails();
}

void CDicomBrowserControlBar::OnTabChanged(int index)
{
    m_activeTab = index;
    // The strip is loaded only when it comes to the front, which spares the work while the tree is
    // in use. Scrolling follows the reload so that it finds the new tiles.
    if (index == 1) {
        if (m_strip->needsReload)
            m_strip->ReloadThumbnails();
        m_strip->ScrollToCurrent();
    }
}

// --- Tree selection -------------------------------------------------------------------

void CDicomBrowserControlBar::RepaintActiveView()
{
    // Uses repaint rather than update, so the view is drawn before this returns. Without a
    // document, a frame or an active view that is a widget, nothing happens.
    IDocumentFrame* frame = m_document ? m_document->GetFrame() : nullptr;
    if (auto* view = frame ? dynamic_cast<QWidget*>(frame->GetActiveView()) : nullptr)
        view->repaint();
}

// The object is shown before observers are told, so they find the document already changed. The
// sender decides whether this pane reacts: with `this`, Update drops the notice and the tree stays
// as the user left it; with null, the tree follows too. The document must not be null.
void CDicomBrowserControlBar::ShowAndAnnounce(CCollectionObject* object, bool makeRoom, IObserver* sender)
{
    m_document->ShowObject(object, makeRoom);
    m_document->Notify(sender, HintCurrentObjectChanged, object);
}

void CDicomBrowserControlBar::OnSelectionChanged(BrowserItem* item)
{
    // The modifiers held at the mouse press are joined with the present ones, since the key may
    // have been let go before the selection changes. They are cleared even when the method returns
    // early, so one press cannot affect a later selection by keyboard.
    const Qt::KeyboardModifiers modifiers = m_pressModifiers | QGuiApplication::keyboardModifiers();
    m_pressModifiers = {};
    if (!item || m_updating)
        return;
    if (!m_ignoreSelChanging) {
        // A chosen item opens down to its first leaf.
        for (BrowserItem* open = item; open;) {
            // Children are read only after OnItemExpanding has run, because the tree is lazy and
            // they may not exist before. Choosing a patient thus opens its first study, that
            // study's first series and so on, until an item has no children.
            if (!m_tree->IsExpanded(open)) {
                OnItemExpanding(open);
                m_tree->Expand(open);
            }
            open = open->children.empty() ? nullptr : open->children.front().get();
        }
    }
    if (m_ignoreSelChanged || !m_document)
        return;
    // A date group has no object of its own, so its first child stands in for it. If that has none
    // either, nothing is shown.
    CCollectionObject* object = item->object;
    if (!object && !item->children.empty())
        object = item->children.front()->object;
    if (!object)
        return;
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    // With Ctrl, a collection is spread out: a study of three series asks for room three times,
    // once for the first object of each. Null as the sender lets this pane's tree follow. Any
    // other choice shows one object and sends the notice as this pane's own.
    if (ctrl && IsCollection(object)) {
        std::vector<CDicomSeries*> series;
        CollectSeries(object, series);
        for (CDicomSeries* s : series)
            if (CDicomObject* first = s->GetFirstObject())
                ShowAndAnnounce(first, true, nullptr);
    } else {
        ShowAndAnnounce(object, ctrl, this);
    }
    RepaintActiveView();
}

bool CDicomBrowserControlBar::eventFilter(QObject* watched, QEvent* event)
{
    // The press is only noted, not consumed, so the tree still handles it and changes its
    // selection afterwards; OnSelectionChanged then uses up the noted modifiers.
    if (watched == m_tree->viewport() && event->type() == QEvent::MouseButtonPress)
        m_pressModifiers = static_cast<QMouseEvent*>(event)->modifiers();
    if ((watched == m_tree || watched == m_tree->viewport()) && event->type() == QEvent::ContextMenu) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        // The event can come from the tree or from its viewport, whose coordinates differ by the
        // frame, so the point is worked out from the global position.
        const QPoint point = m_tree->viewport()->mapFromGlobal(menuEvent->globalPos());
        OnTreeContextMenu(point, menuEvent->globalPos(), menuEvent->reason() == QContextMenuEvent::Keyboard);
        return true;
    }
    if (watched == m_tree && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        if (m_activeTab == 1)
            RemoveObjectViaTree(m_strip->selectedSeries);
        else
            m_router->Execute(ID_BROWSER_REMOVE);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool CDicomBrowserControlBar::OnTreeContextMenu(const QPoint& viewportPoint, const QPoint& globalPoint, bool keyboard)
{
    // The menu key gives no point to act on in the tree.
    if (keyboard)
        return false;
    // A right click selects without opening the item or showing its object. Both flags stay up
    // while the menu runs and come down afterwards.
    m_ignoreSelChanged = m_ignoreSelChanging = true;
    // Clearing the target first means that a click on empty space leaves no earlier item for
    // commands to act on.
    m_contextItem.reset();
    BrowserItem* hit = m_tree->ItemAt(viewportPoint);
    if (hit) {
        if (m_tree->SelectedItem() != hit)
            m_tree->SelectItem(hit);
        // The target is kept as a weak reference, so holding it does not keep an item alive that
        // the model deletes in the meantime.
        m_contextItem = TreeModel()->Share(hit);
        ShowBrowserMenu(globalPoint);
    }
    m_ignoreSelChanged = m_ignoreSelChanging = false;
    m_tree->setFocus();
    return hit != nullptr;
}

void CDicomBrowserControlBar::ShowBrowserMenu(const QPoint& globalPoint)
{
    QMenu* menu = m_router->BuildMenu(IDR_POPUP_DICOM_BROWSER, this);
    if (!menu)
        return;
    // The node entries are added before UpdateMenu runs, so their enabled state is brought up to
    // date along with the others.
    AddSendNodeEntries(menu);
    m_router->UpdateMenu(menu);
    if (MenuRunnerHook())
        MenuRunnerHook()(menu, globalPoint);
    else
        menu->exec(globalPoint);
    // Deletion waits for the event loop, so the menu outlives whatever is still running because of
    // the chosen entry.
    menu->deleteLater();
}

void CDicomBrowserControlBar::ShowContextMenuForObject(CCollectionObject* object, const QPoint& globalPoint)
{
    m_ignoreSelChanged = m_ignoreSelChanging = true;
    // The opened root is searched first; the received root is tried only if the object is not
    // there. An object present in both is therefore taken from the opened one, and one present in
    // neither gets no menu.
    const bool found = SelectObjectInTree(OpenedRoot(), object) || SelectObjectInTree(ReceivedRoot(), object);
    if (found)
        m_contextItem = TreeModel()->Share(m_tree->SelectedItem());
    m_ignoreSelChanged = m_ignoreSelChanging = false;
    if (found)
        ShowBrowserMenu(globalPoint);
}

void CDicomBrowserControlBar::RemoveObjectViaTree(CCollectionObject* object)
{
    // The object is selected and made the context item so that OnRemove finds it by its usual
    // route. The flags come down before the command runs, because OnRemove raises and lowers
    // m_ignoreSelChanged itself. A null or unlisted object removes nothing.
    m_ignoreSelChanged = m_ignoreSelChanging = true;
    const bool found =
        object && (SelectObjectInTree(OpenedRoot(), object) || SelectObjectInTree(ReceivedRoot(), object));
    if (found)
        m_contextItem = TreeModel()->Share(m_tree->SelectedItem());
    m_ignoreSelChanged = m_ignoreSelChanging = false;
    if (found)
        m_router->Execute(ID_BROWSER_REMOVE);
}

// --- Commands -----------------------------------------------------------------------

BrowserItem* CDicomBrowserControlBar::TargetItem() const
{
    // The context item wins over the selection as long as it exists, so a command from the menu
    // acts on what was clicked.
    if (BrowserItem* item = ContextItem())
        return item;
    return m_tree->SelectedItem();
}

CCollectionObject* CDicomBrowserControlBar::TargetObject() const
{
    // Stale items have to go before one is chosen, since their object pointers may refer to freed
    // objects. That changes the tree although the method is const, hence the cast.
    const_cast<CDicomBrowserControlBar*>(this)->EnsureTreeValid();
    BrowserItem* item = TargetItem();
    if (!item || !m_document)
        return nullptr;
    if (item->object)
        return item->object;
    return item->children.empty() ? nullptr : item->children.front()->object;
}

bool CDicomBrowserControlBar::HasCommandHandler(int id) const
{
    // OnCmdMsg carries out this id without a mapped handler, so it has to be claimed here as well;
    // the two methods must name the same id.
    return id == IdStopSearch || CCommandTarget::HasCommandHandler(id);
}

bool CDicomBrowserControlBar::OnCmdMsg(int id)
{
    if (id == IdStopSearch) {
        ClearSearch();
        return true;
    }
    return CCommandTarget::OnCmdMsg(id);
}

bool CDicomBrowserControlBar::OnUpdateCmdUI(CCommandUI& ui)
{
    // Tested before the mapped updates: returning true ends the matter, so an update mapped for
    // one of these ids would not be asked.
    for (int later : kLaterCommands)
        if (ui.Id() == later) {
            ui.Enable(false);
            return true;
        }
    return CCommandTarget::OnUpdateCmdUI(ui);
}

void CDicomBrowserControlBar::MapPaneCommands()
{
    // Enabled for a target object that is a leaf or a collection with children.
    const auto hasTarget = [this](bool pictureToo) {
        // The lambda is copied into the handlers below, because this method has returned long
        // before they run. An empty series gives false and a DICOM image true; a common image
        // gives true only when pictureToo is set.
        CCollectionObject* object = TargetObject();
        if (!object)
            return false;
        if (!pictureToo && object->GetType() == CollectionTypeCommonImage)
            return false;
        return !IsCollection(object) || object->GetChildCount() > 0;
    };
    // The pane's "Options": the Options dialog on the browser's page.
    MapCommand(ID_BROWSER_OPTIONS, [this] { OpenOptionsDialog(this, kOptionPageDicomBrowser); });
    MapUpdate(ID_BROWSER_OPTIONS, [](CCommandUI& ui) { ui.Enable(CanOpenOptionsPage(kOptionPageDicomBrowser)); });
    MapCommand(ID_ADD_IN_SPLIT_SCREEN, [this] { OnAddInSplitScreen(); });
    MapUpdate(ID_ADD_IN_SPLIT_SCREEN, [hasTarget](CCommandUI& ui) { ui.Enable(hasTarget(true)); });
    MapCommand(ID_OPEN_ALL_PATIENT_SERIES, [this] {
        // Every series of the target's patient in a cell of its own, as the
        // document's command does; a target outside any patient opens nothing.
        CCollectionObject* object = TargetObject();
        while (object && object->GetType() != CollectionTypePatient)
            object = object->GetParent();
        if (object && m_document)
            m_document->OpenAllSeriesOfPatient(object);
    });
    MapUpdate(ID_OPEN_ALL_PATIENT_SERIES, [hasTarget](CCommandUI& ui) { ui.Enable(hasTarget(false)); });
    MapCommand(ID_OPEN_CONTAINING_FOLDER, [this] { OnOpenContainingFolder(); });
    MapUpdate(ID_OPEN_CONTAINING_FOLDER, [this](CCommandUI& ui) {
        CCollectionObject* object = TargetObject();
        // For a collection the first object inside stands in, as in OnOpenContainingFolder, so the
        // entry is enabled exactly when that method has a path to show.
        if (object && IsCollection(object))
            object = object->GetFirstObject();
        const auto* file = dynamic_cast<const IFileObject*>(object);
        ui.Enable(file && !file->GetPath().isEmpty());
    });
    // The adding menu is open while the window adds files.
    MapUpdate(ID_BROWSER_ADD_IMAGES, [this](CCommandUI& ui) {
        ui.Enable(!m_windowCommands.empty() && m_router->Query(ID_FILE_ADD_FILE).enabled);
    });
    // The picker itself is the window's command; here it only follows the
    // clicked item.
    MapUpdate(ID_OPEN_MULTIPLE_SERIES,
              [this, hasTarget](CCommandUI& ui) { ui.Enable(!m_windowCommands.empty() && hasTarget(false)); });
    MapCommand(ID_COPY_IMAGE_TO_FOLDER, [this] { OnCopyToFolder(); });
    MapUpdate(ID_COPY_IMAGE_TO_FOLDER,
              [hasTarget](CCommandUI& ui) { ui.Enable(bool(FolderCopierHook()) && hasTarget(true)); });
    MapCommand(ID_IMPORT_CURRENT_TO_DATABASE, [this] {
        // A date group or the search root imports every patient below it, a
        // patient listed under two dates once.
        QStringList paths;
        // TargetObject is called for its check of the tree as much as for its answer: TargetItem
        // does not drop stale items, so it must come second.
        if (TargetObject())
            CollectItemPaths(TargetItem(), paths);
        paths.removeDuplicates();
        if (!paths.isEmpty() && DatabaseImporterHook())
            DatabaseImporterHook()(paths, this);
    });
    MapUpdate(ID_IMPORT_CURRENT_TO_DATABASE,
              [hasTarget](CCommandUI& ui) { ui.Enable(bool(DatabaseImporterHook()) && hasTarget(false)); });
    MapCommand(ID_BROWSER_REMOVE, [this] { OnRemove(); });
    MapUpdate(ID_BROWSER_REMOVE,
              [hasTarget](CCommandUI& ui) { ui.Enable(bool(RemoveQuestionHook()) && hasTarget(true)); });
    MapCommand(ID_BROWSER_REFRESH, [this] {
        if (m_document)
            m_document->RefreshMainContainer(QString());
    });
    MapUpdate(ID_BROWSER_REFRESH, [this](CCommandUI& ui) { ui.Enable(m_document != nullptr); });
    MapCommand(ID_PRELOAD_SERIES, [] {
        auto& manager = settings::GetSettingsManager();
        // The change is saved at once. Without view settings the command does nothing and its
        // entry shows no check mark.
        if (settings::View* view = manager.GetView()) {
            view->SetPreloadSeries(!view->preloadSeries);
            manager.Save();
        }
    });
    MapUpdate(ID_PRELOAD_SERIES, [](CCommandUI& ui) {
        const settings::View* view = settings::GetSettingsManager().GetView();
        ui.Enable(true);
        ui.SetCheck(view && view->preloadSeries ? 1 : 0);
    });
    for (int id :
         {ID_SORT_PATIENTS_NAME, ID_SORT_PATIENTS_DATE, ID_SORT_PATIENTS_ASCENDING, ID_SORT_PATIENTS_DESCENDING}) {
        MapCommand(id, [this, id] { OnSort(id); });
        // The drop-down marks the current key and direction, as the menu does.
        MapUpdate(id, [id](CCommandUI& ui) {
            ui.Enable(true);
            ui.SetCheck(IsSortPatientsChecked(id) ? 1 : 0);
        });
    }
    MapUpdate(IdStopSearch, [this](CCommandUI& ui) { ui.Enable(!m_search->text().isEmpty()); });
    MapCommand(ID_SEND_TO_PACS_ADVANCED, [this] {
        if (CCollectionObject* object = TargetObject(); object && AdvancedSenderHook())
            AdvancedSenderHook()(this, object);
    });
    MapUpdate(ID_SEND_TO_PACS_ADVANCED,
              [hasTarget](CCommandUI& ui) { ui.Enable(bool(AdvancedSenderHook()) && hasTarget(false)); });
    MapCommand(ID_ADD_DICOM_DESTINATION, [this] {
        if (DestinationAdderHook())
            DestinationAdderHook()(this);
    });
    MapUpdate(ID_ADD_DICOM_DESTINATION, [](CCommandUI& ui) { ui.Enable(bool(DestinationAdderHook())); });
    // Node entries of "Send to PACS": the command less the range's first is
    // the node's index in the node list.
    MapCommandRange(ID_SEND_IMAGE_NODE_FIRST, ID_SEND_IMAGE_NODE_LAST,
                    [this](int id) { OnSendToNode(id - ID_SEND_IMAGE_NODE_FIRST); });
    MapUpdateRange(ID_SEND_IMAGE_NODE_FIRST, ID_SEND_IMAGE_NODE_LAST,
                   [hasTarget](CCommandUI& ui) { ui.Enable(bool(NodeSenderHook()) && hasTarget(false)); });
}

void CDicomBrowserControlBar::MapAnonymizeCommand()
{
    MapCommand(ID_ANONYMIZE_IMAGE, [this] {
        CCollectionObject* object = TargetObject();
        const Anonymizer& anonymize = AnonymizerHook();
        if (!object || !anonymize)
            return;
        const auto [scope, first] = ScopeOfClickedItem(object);
        // An empty collection has no first object, so nothing is passed on. The window, not this
        // pane, is given as the last argument.
        if (first)
            anonymize(scope, first, window());
    });
    // The condition matches hasTarget(false) in MapPaneCommands, which is local to that method; a
    // change to one usually belongs in the other.
    MapUpdate(ID_ANONYMIZE_IMAGE, [this](CCommandUI& ui) {
        CCollectionObject* object = TargetObject();
        ui.Enable(bool(AnonymizerHook()) && object && object->GetType() != CollectionTypeCommonImage &&
                  (!IsCollection(object) || object->GetChildCount() > 0));
    });
}

void CDicomBrowserControlBar::SetAnonymizer(Anonymizer anonymizer)
{
    AnonymizerHook() = std::move(anonymizer);
}

void CDicomBrowserControlBar::SetNodeSender(NodeSender sender)
{
    NodeSenderHook() = std::move(sender);
}

void CDicomBrowserControlBar::SetAdvancedSender(AdvancedSender sender)
{
    AdvancedSenderHook() = std::move(sender);
}

void CDicomBrowserControlBar::SetDestinationAdder(DestinationAdder adder)
{
    DestinationAdderHook() = std::move(adder);
}

void CDicomBrowserControlBar::AddSendNodeEntries(QMenu* menu)
{
    // The placeholder of "Send to PACS" stands for one entry per node enabled
    // for sending (at most 20, the id telling the node's list index), or for
    // the entry that opens the node settings when there is none.
    QAction* placeholder = nullptr;
    QMenu* sendMenu = nullptr;
    for (QMenu* sub : menu->findChildren<QMenu*>())
        if (m_router->Placeholder(sub, ID_SEND_IMAGE_PLACEHOLDER, &placeholder))
            sendMenu = sub;
    if (!sendMenu)
        return;
    bool any = false;
    if (const settings::DicomServers* servers = settings::GetSettingsManager().GetDicomServers()) {
        // The limit applies to the position in the node list, not to the number of entries shown.
        // With nodes 0 and 2 enabled and 1 disabled, the ids used are the range's first and first
        // plus 2, so OnSendToNode can get the index back by subtraction.
        const int count =
            std::min(int(servers->servers.size()), ID_SEND_IMAGE_NODE_LAST - ID_SEND_IMAGE_NODE_FIRST + 1);
        for (int index = 0; index < count; ++index) {
            const auto& node = servers->servers[std::size_t(index)];
            if (!node || !node->enabledForSend)
                continue;
            QAction* entry = m_router->Action(ID_SEND_IMAGE_NODE_FIRST + index);
            // The action is fetched from the router by id, so its text is set at every opening to
            // follow the node now at that position. Inserting before the placeholder keeps the
            // order of the list.
            entry->setText(node->GetDisplayName());
            sendMenu->insertAction(placeholder, entry);
            any = true;
        }
    }
    if (!any)
        sendMenu->insertAction(placeholder, m_router->Action(ID_ADD_DICOM_DESTINATION));
    m_router->UpdateMenu(sendMenu);
}

void CDicomBrowserControlBar::OnSendToNode(int index)
{
    const NodeSender& send = NodeSenderHook();
    CCollectionObject* object = TargetObject();
    const settings::DicomServers* servers = settings::GetSettingsManager().GetDicomServers();
    // The index was fixed when the menu was filled, and the list may have become shorter or lost
    // that node since, so it is checked against the settings as they are now.
    if (!send || !object || !servers || index < 0 || index >= int(servers->servers.size()) ||
        !servers->servers[std::size_t(index)])
        return;
    std::vector<QString> paths;
    CollectFilePaths(object, paths);
    if (paths.empty())
        return;
    // A copy: the settings may change while the files go.
    const DicomServer node = *servers->servers[std::size_t(index)];
    send(node, QStringList(paths.begin(), paths.end()));
}

void CDicomBrowserControlBar::OnAddInSplitScreen()
{
    CCollectionObject* object = TargetObject();
    if (!object || !m_document)
        return;
    // A single object goes straight into a cell of its own; a collection gets one cell per series,
    // as with a Ctrl click in the tree. A series without a first object is passed over.
    if (!IsCollection(object)) {
        ShowAndAnnounce(object, true, nullptr);
        return;
    }
    std::vector<CDicomSeries*> series;
    CollectSeries(object, series);
    for (CDicomSeries* s : series)
        if (CDicomObject* first = s->GetFirstObject())
            ShowAndAnnounce(first, true, nullptr);
}

void CDicomBrowserControlBar::OnOpenContainingFolder()
{
    CCollectionObject* object = TargetObject();
    if (object && IsCollection(object))
        object = object->GetFirstObject();
    // The cast of a null pointer gives null, so an empty collection or a missing target falls out
    // at the next test.
    const auto* file = dynamic_cast<const IFileObject*>(object);
    if (file && !file->GetPath().isEmpty())
        DesktopShell::ShowItemInFolder(file->GetPath());
}

void CDicomBrowserControlBar::OnCopyToFolder()
{
    CCollectionObject* object = TargetObject();
    const FolderCopier& copier = FolderCopierHook();
    if (!object || !copier)
        return;
    const auto [scope, first] = ScopeOfClickedItem(object);
    if (first)
        copier(scope, first, this);
}

void CDicomBrowserControlBar::OnSort(int id)
{
    auto& manager = settings::GetSettingsManager();
    settings::DicomBrowser* browser = manager.GetDicomBrowser();
    if (!browser)
        return;
    // A false result ends the command before any document is told, which spares their panes a full
    // rebuild.
    if (!RunSortPatientsCommand(*browser, id))
        return;
    // The sort setting is shared, so each document shown in a pane is told. The set makes sure
    // that one with several panes gets a single notice, and gathering first means Panes is not
    // being walked while observers react. The null sender lets this pane rebuild as well.
    std::set<CQuorvantisDoc*> documents;
    for (CDicomBrowserControlBar* pane : Panes())
        if (pane->m_document)
            documents.insert(pane->m_document);
    for (CQuorvantisDoc* document : documents)
        document->Notify(nullptr, HintBrowserOptionsChanged, nullptr);
}

void CDicomBrowserControlBar::SetSortButtonImage()
{
    const settings::DicomBrowser* browser = settings::GetSettingsManager().GetDicomBrowser();
    const int sort = browser ? browser->sortPatientsBy : 0;
    // The picture tells the direction, not the key: PatientAsc and DateAsc both give the ascending
    // one, and other values the descending one.
    m_sortButtonImage = sort == settings::DicomBrowser::PatientAsc || sort == settings::DicomBrowser::DateAsc
                            ? ID_SORT_PATIENTS_ASCENDING
                            : ID_SORT_PATIENTS_DESCENDING;
    const QIcon icon = m_router->Action(m_sortButtonImage)->icon();
    // The button is looked up by the object name from the constructor. If the action has no icon,
    // the button keeps the one it has.
    if (auto* popup = m_toolBar->findChild<CPopupMenuButton*>(QStringLiteral("popup%1").arg(ID_BROWSER_SORT)))
        if (!icon.isNull())
            popup->Button()->setIcon(icon);
}

void CDicomBrowserControlBar::OnRemove()
{
    const RemoveQuestion& question = RemoveQuestionHook();
    if (!question || !m_document)
        return;
    const int answer = question(this);
    // Any other answer counts as a refusal, and nothing has been changed up to this point.
    if (answer != RemoveFromBrowser && answer != RemoveAndDelete)
        return;
    // The target is looked up after the question, since the item may have gone while it was open;
    // the selection then takes its place. The shared pointer keeps the item alive while the model
    // deletes it. Resetting the context item stops a later command from using it again.
    std::shared_ptr<BrowserItem> target = m_contextItem.lock();
    m_contextItem.reset();
    if (!target)
        target = TreeModel()->Share(m_tree->SelectedItem());
    if (!target)
        return;
    // Deleting rows makes the tree move its selection by itself; the flag keeps OnSelectionChanged
    // from showing each item it lands on. It has to be lowered on every way out from here.
    m_ignoreSelChanged = true;
    CCollectionObject* object = target->object;
    if (!object) {
        m_ignoreSelChanged = false;
        return;
    }
    QStringList paths;
    // Paths are gathered while the objects still exist; after RemoveObject they can no longer be
    // asked.
    if (answer == RemoveAndDelete)
        CollectLeafPaths(object, paths);
    // Other observers are told while the object still exists, so they can let go of it. Update
    // drops the notice in this pane because it is the sender, which is why the items are removed
    // by hand below.
    m_document->Notify(this, HintObjectRemoved, object);
    m_document->ShowObject(nullptr, false);

    const auto removeItemAndEmptyParents = [this](BrowserItem* item) {
        // Climbs as long as deleting an item leaves its parent empty, and stops at a root, which
        // has no parent. Removing the one series of a patient's one study deletes series, study
        // and patient; if the study has a second series, only the first goes. The parent is read
        // before the deletion, since the item may be freed by it.
        while (item && item->parent) {
            BrowserItem* parent = item->parent;
            TreeModel()->DeleteItemAndData(item);
            if (!parent || !parent->children.empty())
                return;
            item = parent;
        }
        m_document->ShowObject(nullptr, false);
    };
    if (!target->parent) {
        // Works on a copy of the child list, because the original shrinks with each deletion. The
        // copy also keeps the children alive during the loop, and the root itself stays.
        const auto children = target->children;
        for (const auto& child : children)
            removeItemAndEmptyParents(child.get());
    } else {
        removeItemAndEmptyParents(target.get());
    }

    // Files are touched only once the document has let go of the object, so a refused removal
    // leaves the disk as it was. With RemoveFromBrowser the path list is empty and the loop does
    // nothing.
    if (m_document->RemoveObject(object)) {
        // A file that stays must not look deleted: say how many, and why for the first.
        int failed = 0;
        QString firstPath, firstReason;
        for (const QString& path : paths) {
            QString reason;
            if (FileDeleterHook()) {
                if (FileDeleterHook()(path, &reason))
                    continue;
            } else {
                QFile file(path);
                if (file.remove())
                    continue;
                reason = file.errorString();
            }
            // All failures are counted, but path and reason are kept from the first. If the second
            // and fourth of five files fail, the message gets 2 together with the second file's
            // path and reason.
            if (failed++ == 0) {
                firstPath = path;
                firstReason = reason;
            }
        }
        if (failed > 0) {
            const QString message =
                FormatString(LoadResString(IDS_BROWSER_DELETE_FAILED), failed, firstPath, firstReason);
            if (MessageSinkHook())
                MessageSinkHook()(message);
            else
                ShowErrorMessage(message);
        }
        // The selection that the tree settled on was not shown while the flag was up, so it is
        // shown and announced here once. An item without an object leaves the view empty.
        if (BrowserItem* selected = m_tree->SelectedItem(); selected && selected->object) {
            m_document->ShowObject(selected->object, false);
            m_document->Notify(this, HintCurrentObjectChanged, selected->object);
        }
        // The root labels are refreshed last, when both the tree and the document are without the
        // removed object.
        UpdateRootItemTexts();
    }
    m_ignoreSelChanged = false;
}
