#pragma once
// The "DICOM browser" pane of a main window: what the window's document has
// opened and received, as a tree ("Browse") or as a sheet of thumbnails
// ("Preview"), a search field that filters both by patient text, a toolbar
// and a context menu acting on the chosen item. It follows the document as
// an observer and selects, at the next idle pass, the object the views show.
// UI thread only.
#include "document/Observer.h"
#include "panes/BrowserTreeModel.h"
#include "platform/ui/CommandRouter.h"
#include "resources/ResourceIds.h"

#include <QPoint>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class CDicomBrowserThumbnailPane;
class DicomServer;
class CQuorvantisDoc;
class CViewTree;
class QLineEdit;
class QMenu;
class QTabWidget;
class QToolBar;
class QToolButton;

class CDicomBrowserControlBar : public QWidget, public CObserver, public CCommandTarget
{
    Q_OBJECT
public:
    // Control ids of the pane's children.
    enum : int { IdSearch = 4, IdStopSearch = 5, IdTabs = 6, IdTree = IDC_BROWSER_TREE };
    // Flags of RebuildTree.
    enum : int { RebuildReceived = 1, RebuildOpened = 2, RebuildAll = 3 };
    // Answers of the remove-or-delete question: cancel, remove from the
    // browser only, or also delete the files from the drive.
    enum RemoveAnswer : int { RemoveCancel = 2, RemoveFromBrowser = 1, RemoveAndDelete = 1334 };
    using RemoveQuestion = std::function<int(QWidget* parent)>;
    // The remove-or-delete dialog; while none is installed Remove is disabled.
    static void SetRemoveQuestion(RemoveQuestion question);
    // Shows a popup menu at a screen point (tests replace QMenu::exec).
    using MenuRunner = std::function<void(QMenu* menu, const QPoint& globalPoint)>;
    static void SetMenuRunner(MenuRunner runner);
    // Error messages of the pane (tests read them instead of a message box).
    using MessageSink = std::function<void(const QString& message)>;
    static void SetMessageSink(MessageSink sink);

    // Sends files to one DICOM node, with its progress dialog; the window
    // layer installs it. While none is installed the node entries are off.
    using NodeSender = std::function<void(const DicomServer& node, const QStringList& files)>;
    static void SetNodeSender(NodeSender sender);
    // "Advanced..." of "Send to PACS" for the clicked item, and "Add DICOM destination" (the node settings);
    // the window layer installs them. While none is installed the entry is off.
    using AdvancedSender = std::function<void(QWidget* parent, CCollectionObject* object)>;
    static void SetAdvancedSender(AdvancedSender sender);
    using DestinationAdder = std::function<void(QWidget* parent)>;
    static void SetDestinationAdder(DestinationAdder adder);

    // Copies a scope (0 image, 1 series, 2 study, 3 patient, 4 everything)
    // around an object into a folder the user picks; the window layer
    // installs it. While none is installed "Copy to Folder" is off.
    using FolderCopier = std::function<void(int scope, CCollectionObject* object, QWidget* parent)>;
    static void SetFolderCopier(FolderCopier copier);

    // Deletes one file of an item removed with "Delete" and answers false
    // with the reason. The window layer installs one through which the local
    // database deletes the files it keeps with their rows; default: the file.
    using FileDeleter = std::function<bool(const QString& path, QString* error)>;
    // "Import to local database" of the item's files; while none is
    // installed the command is off.
    using DatabaseImporter = std::function<void(const QStringList& paths, QWidget* from)>;
    static void SetDatabaseImporter(DatabaseImporter importer);
    static void SetFileDeleter(FileDeleter deleter);

    // "Anonymize..." of the context menu: the window layer's anonymize
    // dialog and run for scope 0 (image) ... 4 (all patients) and an object.
    // While none is installed the entry is off.
    using Anonymizer = std::function<void(int scope, CCollectionObject* object, QWidget* parent)>;
    static void SetAnonymizer(Anonymizer anonymizer);

    explicit CDicomBrowserControlBar(QWidget* parent = nullptr);
    ~CDicomBrowserControlBar() override;

    // The main window hands over its document: the pane and the strip take
    // it and the pane attaches itself as an observer.
    void SetDocument(CQuorvantisDoc* document);
    CQuorvantisDoc* Document() const { return m_document; }
    // The window's commands that add files and folders to its document
    // (the pane's "Add DICOM images" menu); null leaves them off.
    // The window's command targets the pane's commands fall through to (the
    // file commands, the viewer dialogs); empty while the window goes.
    void SetWindowCommands(std::vector<CCommandTarget*> commands) { m_windowCommands = std::move(commands); }

    void Update(IObserver* sender, unsigned hint, void* data) override;
    bool OnCmdMsg(int id) override;
    bool OnUpdateCmdUI(CCommandUI& ui) override;
    bool HasCommandHandler(int id) const override;

    bool RebuildTree(int flags);
    bool SelectObjectInTree(BrowserItem* item, CCollectionObject* object);
    void ClearSearch();
    void UpdateRootItemTexts();
    void PerformPendingSelection();
    // The Delete key of the strip: Remove on the object's item.
    void RemoveObjectViaTree(CCollectionObject* object);
    // The strip's context menu: the browser menu acting on the object's item.
    void ShowContextMenuForObject(CCollectionObject* object, const QPoint& globalPoint);

    // For the main window and the tests.
    CViewTree* Tree() const { return m_tree; }
    CBrowserTreeModel* TreeModel() const;
    CDicomBrowserThumbnailPane* Strip() const { return m_strip; }
    QTabWidget* Tabs() const { return m_tabs; }
    QLineEdit* SearchEdit() const { return m_search; }
    QToolBar* ToolBar() const { return m_toolBar; }
    CCommandRouter* Router() const { return m_router; }
    BrowserItem* ReceivedRoot() const { return m_receivedRoot.lock().get(); }
    BrowserItem* OpenedRoot() const { return m_openedRoot.lock().get(); }
    BrowserItem* ContextItem() const { return m_contextItem.lock().get(); }
    bool IsSelectPending() const { return m_selectPending; }
    int ActiveTab() const { return m_activeTab; }
    // The number of the sort button's image (the Ascending or Descending command).
    int SortButtonImage() const { return m_sortButtonImage; }
    // Whether the strip's rebuild after typed search text is still to come.
    bool IsSearchRebuildPending() const { return m_timer1.isActive(); }
    // Whether the strip's merged reload after content notices is still to come.
    bool IsStripReloadPending() const { return m_timer2.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Tree filling (BrowserTreeFill.cpp).
    QString FormatRootLabel(bool received, std::uint64_t patients, std::uint64_t objects) const;
    BrowserItem* InsertRootItem(CCollectionObject* container, bool received, std::uint64_t patients,
                                std::uint64_t objects);
    void RebuildOpenedFiles(const QString& searchText, BrowserItem* searchRoot);
    void FillPatients(BrowserItem* root, CCollectionObject* container, bool ascending, const QString& searchText);
    BrowserItem* InsertPatientItem(BrowserItem* parent, BrowserItem* previous, CCollectionObject* patient,
                                   const QString& searchText);
    void FillStudyDates(BrowserItem* root, CCollectionObject* container, bool ascending, const QString& searchText);
    BrowserItem* InsertStudyPatientItem(BrowserItem* group, BrowserItem* previous, CCollectionObject* study,
                                        const QString& searchText);
    void FillByPatientSort(BrowserItem* root, CCollectionObject* container, const QString& searchText);
    void PopulateChildren(BrowserItem* item, bool noSearch);
    void RefreshExpandedItems(BrowserItem* item);
    void PruneRemovedItems(BrowserItem* item);
    void ExpandAncestors(BrowserItem* item);
    void RelabelPatients(BrowserItem* item);
    void DeleteRoot(std::weak_ptr<BrowserItem>& root);
    // After objects left the document's trees: deletes the items of objects
    // that are gone (their series and studies go with them unannounced).
    void EnsureTreeValid();
    QString ItemText(const BrowserItem& item) const;
    bool ItemHasChildren(const BrowserItem& item) const;
    int PatientIcon(CCollectionObject* patient) const;

    // Selection and expansion of the tree.
    void OnItemExpanding(BrowserItem* item);
    void OnSelectionChanged(BrowserItem* item);
    void OnSearchChanged();
    void OnTabChanged(int index);
    void OnTimer1();
    void OnTimer2();
    bool OnTreeContextMenu(const QPoint& viewportPoint, const QPoint& globalPoint, bool keyboard);
    void ShowBrowserMenu(const QPoint& globalPoint);
    void AddSendNodeEntries(QMenu* menu);
    void OnSendToNode(int index);

    // Commands.
    BrowserItem* TargetItem() const;
    CCollectionObject* TargetObject() const;
    void MapPaneCommands();
    void MapAnonymizeCommand();
    void OnAddInSplitScreen();
    void OnOpenContainingFolder();
    void OnCopyToFolder();
    void OnRemove();
    void OnSort(int id);
    void SetSortButtonImage();
    void ShowAndAnnounce(CCollectionObject* object, bool makeRoom, IObserver* sender);
    void RepaintActiveView();

    CQuorvantisDoc* m_document = nullptr;
    std::vector<CCommandTarget*> m_windowCommands;
    int m_updating = 0;
    QTabWidget* m_tabs = nullptr;
    QWidget* m_browsePage = nullptr;
    CDicomBrowserThumbnailPane* m_strip = nullptr;
    CViewTree* m_tree = nullptr;
    int m_activeTab = 0;
    std::weak_ptr<BrowserItem> m_receivedRoot;
    std::weak_ptr<BrowserItem> m_openedRoot;
    QToolBar* m_toolBar = nullptr;
    CCommandRouter* m_router = nullptr;
    QLineEdit* m_search = nullptr;
    QToolButton* m_stopSearch = nullptr;
    bool m_ignoreSelChanged = false;
    bool m_ignoreSelChanging = false;
    bool m_selectPending = false;
    CCollectionObject* m_pendingSelection = nullptr;
    std::weak_ptr<BrowserItem> m_contextItem;
    Qt::KeyboardModifiers m_pressModifiers;
    QTimer m_timer1; // search typed while Preview is shown
    QTimer m_timer2; // content changed or object removed
    int m_sortButtonImage;
    bool m_treeStale = false; // objects were removed; items may point at freed ones
    int m_idleCookie = 0;
};
