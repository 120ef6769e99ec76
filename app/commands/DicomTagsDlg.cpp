/*
 * Runs a modal dialog that lists a DICOM object's attributes, filters them by search text, exports
 * them as text or CSV, and lets the user edit them. OnInitDialog wires the list and buttons, then
 * OnCommand and OnControlChanged route user actions to the private handlers. Edits collect in the
 * list control until OnApply checks them, writes them on a worker behind a progress dialog, closes
 * the dialog and asks for a reload. Apply and Export both go through OpenedObject, so they work on
 * the object remembered in m_object and stop once the document has let it go. ApplyEditingState
 * has to follow each attempt to change edit mode, since it brings the buttons in line with the
 * list.
 */
#include "app/commands/DicomTagsDlg.h"

#include "app/frame/FilePickers.h"
#include "app/frame/QuorvantisApp.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/OpenMultipleSeriesDlg.h"
#include "export/ExportTextManager.h"
#include "foundation/ResourceText.h"
#include "foundation/UserPrompts.h"
#include "foundation/ui/MessageBoxes.h"
#include "foundation/ui/QVProgressDlg.h"
#include "model/ContainerLookup.h"
#include "model/DicomObject.h"
#include "objects/TagEditing.h"

#include "panes/DicomTagsListCtrl.h"
#include "panes/DicomTagsListModel.h"
#include "panes/TagEditingDialogs.h"
#include "platform/Resources.h"
#include "platform/ui/CommandRouter.h"
#include "platform/ui/DialogBuilder.h"
#include "platform/ui/IconRegistry.h"
#include "settings/ExportText.h"
#include <dcmtk/dcmdata/dcerror.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QHideEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

namespace {

const QString kCancelTitle = QStringLiteral("Cancel tags editing");
const QString kContinueEditing = QStringLiteral("Continue &editing");

// One size shared by all instances of the dialog for the life of the process. A default QSize is
// -1 by -1, so until hideEvent has stored a real size the check in OnInitDialog fails and the
// template size stays.
QSize& RememberedSize()
{
    static QSize size;
    return size;
}

} // namespace

CDicomTagsDlg::CDicomTagsDlg(CQuorvantisDoc* document, bool startEditing, QWidget* parent)
    : CQVResizeDialog(DialogBuilder::WithWidgetKind<CDicomTagsListCtrl>(QStringLiteral("tagslist"), IDD_DICOM_TAGS),
                      parent),
      m_document(document), m_startEditing(startEditing)
{
    minTrackSize = QSize(400, 300);
    // The member is a weak pointer, so the dialog does not keep the object alive after the
    // document drops it. OpenedObject depends on that to notice a closed or reloaded image.
    if (CDicomObject* object = document ? document->GetCurrentDicomObject() : nullptr)
        m_object = object->shared_from_this();
    pickFolder = [this](QString& folder) {
        QStringList folders;
        // A cancelled picker and an empty selection both answer false, which makes Export stop
        // without writing.
        if (!ShowFolderPicker(folders, QString(), false, QString(), this) || folders.isEmpty())
            return false;
        folder = folders.front();
        return true;
    };
    // Captures the document pointer rather than the dialog, because OnApply calls this after
    // EndDialog. The application reloads every document when there is an instance; otherwise the
    // one document refreshes its own container.
    reloadAll = [document](const QString& path, const QStringList& rewritten) {
        if (CQuorvantisApp* app = CQuorvantisApp::Instance())
            app->ReloadEveryDocument(path, rewritten);
        else if (document)
            document->RefreshMainContainer(path, rewritten);
    };
}

CDicomTagsDlg::~CDicomTagsDlg() = default;

// The order matters: the list comes first because IsEditing, ApplyEditingState and OnEdit all read
// m_list, and editing is started last, when the controls it enables have their contents.
bool CDicomTagsDlg::OnInitDialog()
{
    CQVResizeDialog::OnInitDialog();
    m_list = Item<CDicomTagsListCtrl>(IDC_TAG_DICTIONARY_LIST);
    if (m_list) {
        m_list->Initialize(
            [this] {
                m_list->RebuildRows();
                EnableDlgItem(IDC_TAGS_EDIT, true);
            },
            m_document, ColumnVR | ColumnVM | ColumnLength | ColumnValue);
        m_list->SetSortable(false);
        m_list->InitColumns();
        m_list->FillList(QString());
        m_list->setFocus();
    }
    if (auto* exportButton = Item<QPushButton>(IDC_TAGS_EXPORT)) {
        m_exportMenu = new QMenu(this);
        // The entries come from the first top-level item of the menu resource. If the resource is
        // missing or empty, the button still gets a menu, just one without entries.
        const std::optional<MenuTemplate> menu = ResourceStore::Menu(IDR_DICOM_TAGS_EXPORT);
        if (menu && !menu->items.empty())
            AddMenuTemplateItems(m_exportMenu, menu->items.front().items,
                                 [this](QMenu* into, int id, const QString& text) {
                                     // The id is captured by value, so each action remembers its
                                     // own command. The CSV id exports as CSV and whatever else
                                     // the template lists exports as plain text.
                                     connect(into->addAction(text), &QAction::triggered, this,
                                             [this, id] { Export(id == ID_TAGS_EXPORT_CSV); });
                                 });
        exportButton->setMenu(m_exportMenu);
    }
    ShowAsPictureButton(IDC_TAG_STOP_SEARCH, ID_TAGS_STOP_SEARCHING);
    if (auto* edit = Item<QPushButton>(IDC_TAGS_EDIT)) {
        edit->setCheckable(true);
        // One picture per state: the pencil, and the pencil framed while editing.
        QIcon pictures;
        pictures.addPixmap(QPixmap::fromImage(ResourceStore::Image(ImageKind::Bitmap, IDB_TAGS_EDIT)), QIcon::Normal,
                           QIcon::Off);
        pictures.addPixmap(QPixmap::fromImage(ResourceStore::Image(ImageKind::Bitmap, IDB_TAGS_EDIT_ON)), QIcon::Normal,
                           QIcon::On);
        edit->setIcon(pictures);
        edit->setToolTip(QStringLiteral("Turn on/off editing"));
    }
    if (auto* add = Item<QPushButton>(IDC_TAGS_ADD)) {
        add->setIcon(QPixmap::fromImage(ResourceStore::Image(ImageKind::Icon, IDI_ADD_ITEM)));
        add->setToolTip(QStringLiteral("Add a DICOM tag"));
    }
    if (auto* remove = Item<QPushButton>(IDC_TAGS_REMOVE)) {
        remove->setIcon(QPixmap::fromImage(ResourceStore::Image(ImageKind::Icon, IDI_DELETE_ITEM)));
        remove->setToolTip(QStringLiteral("Remove DICOM tag"));
    }
    if (auto* apply = Item<QPushButton>(IDC_TAGS_APPLY))
        apply->setToolTip(QStringLiteral("Apply changes"));
    if (auto* scope = Item<QComboBox>(IDC_TAG_EDIT_SCOPE)) {
        // Signals are blocked because the first addItem changes the current index, which would
        // otherwise announce a choice the user did not make.
        const QSignalBlocker block(scope);
        const unsigned texts[] = {IDS_SCOPE_IMAGE, IDS_SCOPE_SERIES, IDS_SCOPE_STUDY, IDS_SCOPE_PATIENT};
        // The position is stored as item data, and OnApply reads it back as the write scope: 0
        // image, 1 series, 2 study, 3 patient. The order of the texts array therefore decides how
        // many files a choice touches.
        for (int i = 0; i < 4; ++i)
            scope->addItem(LoadResString(texts[i]), i);
        scope->setCurrentIndex(0);
    }
    ApplyEditingState();
    if (auto* search = Item<QLineEdit>(IDC_TAG_SEARCH))
        search->setPlaceholderText(LoadResString(IDS_SEARCH_CUE));
    if (RememberedSize().width() > 0 && RememberedSize().height() > 0)
        resize(RememberedSize());
    if (m_startEditing)
        OnEdit();
    return true;
}

// A dialog without its list control counts as not editing, so callers need no null check of their
// own for this question.
bool CDicomTagsDlg::IsEditing() const
{
    return m_list && m_list->IsEditMode();
}

bool CDicomTagsDlg::HasPendingEdits() const
{
    return m_list && !m_list->GetTagEdits().empty();
}

// Derives the button states from the list's edit mode instead of keeping a second flag. The edit
// button itself stays enabled in both states, as it is also the way out of editing.
void CDicomTagsDlg::ApplyEditingState()
{
    const bool editing = IsEditing();
    EnableDlgItem(IDC_TAGS_EDIT, true);
    CheckDlgButton(IDC_TAGS_EDIT, editing);
    for (int id : {IDC_TAGS_ADD, IDC_TAGS_REMOVE, IDC_TAGS_APPLY, IDC_TAG_EDIT_SCOPE})
        EnableDlgItem(id, editing);
}

// Two checks are needed: the weak pointer tells whether the object still exists, and the document
// lookup tells whether it is still part of what is open, since another owner may keep a dropped
// object alive. The returned shared pointer keeps it alive for the caller's whole operation.
std::shared_ptr<CDicomObject> CDicomTagsDlg::OpenedObject() const
{
    std::shared_ptr<CDicomObject> object = m_object.lock();
    return object && DocumentHoldsObject(m_document, object.get()) ? object : nullptr;
}

// Refilling on each change makes the search incremental. The stop button follows the text, so it
// is disabled again when the user empties the field by hand.
void CDicomTagsDlg::OnControlChanged(int id)
{
    if (id != IDC_TAG_SEARCH)
        return;
    m_searchText = GetDlgItemText(IDC_TAG_SEARCH);
    if (m_list)
        m_list->FillList(m_searchText);
    EnableDlgItem(IDC_TAG_STOP_SEARCH, !m_searchText.isEmpty());
}

bool CDicomTagsDlg::OnCommand(int id)
{
    switch (id) {
    case IDC_TAG_STOP_SEARCH:
        // Text, list and button are reset together, leaving the same state as a search field that
        // was never filled.
        m_searchText.clear();
        SetDlgItemText(IDC_TAG_SEARCH, QString());
        if (m_list) {
            m_list->FillList(QString());
            m_list->setFocus();
        }
        EnableDlgItem(IDC_TAG_STOP_SEARCH, false);
        return true;
    case IDC_TAGS_EDIT:
        OnEdit();
        return true;
    case IDC_TAGS_ADD:
        OnAdd();
        return true;
    case IDC_TAGS_REMOVE:
        if (m_list && IsEditing())
            m_list->RemoveSelectedTags();
        return true;
    case IDC_TAGS_APPLY:
        OnApply();
        return true;
    case IDC_TAGS_CLOSE:
        OnCloseButton();
        return true;
    default:
        return CQVResizeDialog::OnCommand(id);
    }
}

// Toggles editing in either direction. Leaving asks for confirmation if edits are pending;
// entering shows a warning and then binds m_object to the document's current object before the
// list switches mode. If the document has no current object, the earlier binding stays.
void CDicomTagsDlg::OnEdit()
{
    if (!m_list)
        return;
    m_list->setFocus();
    if (IsEditing()) {
        if (HasPendingEdits() &&
            !ShowConfirmation(kCancelTitle,
                              QStringLiteral("Are you sure you want to stop editing the tags? The DICOM files will "
                                             "NOT be changed."),
                              QStringLiteral("&Cancel editing"), kContinueEditing, this)) {
            // The button is checkable, so the click has already flipped it to unchecked. As
            // editing goes on, its check mark has to be put back.
            ApplyEditingState();
            return;
        }
        m_list->SetEditMode(false);
    } else {
        ShowInformation(QStringLiteral("DICOM tags editing"),
                        QStringLiteral("Now DICOM tags editing is turned on.\nWarning!!! You can corrupt the DICOM "
                                       "file with editing of DICOM tags."),
                        QStringLiteral("&OK"), QStringLiteral("dicom_tags_editing_dlg"), this);
        // The edit buffer is a copy of this object's rows, and its edits
        // point into this object's dataset: they are written to it alone.
        if (CDicomObject* object = m_document ? m_document->GetCurrentDicomObject() : nullptr)
            m_object = object->shared_from_this();
        m_list->SetEditMode(true);
    }
    ApplyEditingState();
}

// The new tag becomes a pending edit in the list and no file is touched here. Whether the value
// fits its VR is checked later, in OnApply.
void CDicomTagsDlg::OnAdd()
{
    if (!m_list || !IsEditing())
        return;
    CAddTagDlg dialog(this);
    if (dialog.DoModal() != IDOK)
        return;
    m_list->AddTag(dialog.GroupText(), dialog.ElementText(), dialog.VR(), dialog.ValueText());
}

// Nothing is written until three checks pass: there are edits, their values fit, and the object is
// still open. Each refusal returns with the dialog and its edits left in place.
void CDicomTagsDlg::OnApply()
{
    if (!m_list || !IsEditing())
        return;
    std::vector<DicomTagNode> edits = m_list->GetTagEdits();
    if (edits.empty())
        return;
    // A value its VR cannot hold is refused before any file is written; the
    // dialog stays open with the edits, to be corrected.
    if (const QString problem = TagEditsProblem(edits); !problem.isEmpty()) {
        ShowErrorMessage(problem + QStringLiteral("\nThe DICOM files were not changed."));
        return;
    }
    // The object the rows were read from; gone means nothing is written.
    std::shared_ptr<CDicomObject> object = OpenedObject();
    if (!object) {
        ShowErrorMessage(QStringLiteral("The image whose tags were edited is no longer open. The DICOM files were "
                                        "not changed."));
        return;
    }
    int scope = 0;
    if (auto* combo = Item<QComboBox>(IDC_TAG_EDIT_SCOPE))
        scope = std::max(0, combo->currentData().toInt());
    // The trees stay alive while the worker writes, whatever the windows do
    // meanwhile.
    const QStringList rewritten = TagEditTargetFiles(object.get(), scope);
    const auto mainTree = m_document->GetMainContainer();
    const auto receivedTree = m_document->GetReceivedContainer();
    // Starts as an error, so a task that never runs is reported as a failure rather than passing
    // for a successful write.
    OFCondition status = EC_IllegalCall;
    {
        CQVProgressDlg progress(true, this);
        progress.SetTitle(QStringLiteral("DICOM Tags"));
        // The worker shares ownership of the object and takes over the edits, while status is a
        // reference into this frame and is read after Run. The lambda is mutable so the edits can
        // be moved on. The unnamed flag is ignored, so a write that has begun is not cut short by
        // it.
        progress.Submit([&status, object, edits = std::move(edits), scope](const std::atomic<bool>&) mutable {
            status = ApplyTagEdits(object.get(), std::move(edits), scope);
        });
        progress.Run();
    }
    const QString path = object->GetPath();
    // A failure does not return early: the message is shown, then the dialog closes and the
    // windows reload as after a success, so they show what the files hold now.
    if (status.bad())
        ShowErrorMessage(QString::fromUtf8(status.text()));
    // The dialog ends before the reload replaces the opened data. The local shared pointers keep
    // the old object and trees alive until this method returns.
    EndDialog(IDOK);
    if (reloadAll)
        reloadAll(path, rewritten);
}

bool CDicomTagsDlg::Export(bool csv)
{
    std::shared_ptr<CDicomObject> object = OpenedObject();
    if (!object)
        return false;
    QString folder;
    if (!pickFolder || !pickFolder(folder) || folder.isEmpty())
        return false;
    // Created after the folder picker has closed, so the wait cursor covers just the export and is
    // restored on return.
    CWaitCursor wait;
    settings::ExportText text;
    text.SetTarget(0);
    text.SetTextFormat(csv ? settings::ExportText::FormatCsv : settings::ExportText::FormatTxt);
    text.SetCreateSubFolder(false);
    text.SetUseOriginalFileNames(true);
    text.SetFileNamePrefix(QString());
    const ExportResult result = RunExportText(GetContainerAndObject(object.get()), folder, text, true);
    return result.written;
}

// Ends with IDOK even when edits are dropped, the same result OnApply gives, so the caller cannot
// tell from it whether files were written.
void CDicomTagsDlg::OnCloseButton()
{
    if (IsEditing() && HasPendingEdits() &&
        !ShowConfirmation(kCancelTitle,
                          QStringLiteral("Are you sure you want to close the dialog? The DICOM files will NOT be "
                                         "changed."),
                          QStringLiteral("&Close dialog"), kContinueEditing, this))
        return;
    EndDialog(IDOK);
}

// Covers closing by the window frame with the same question as the Close button. Ignoring the
// event is what keeps the window open when the user goes on editing.
void CDicomTagsDlg::closeEvent(QCloseEvent* event)
{
    if (IsEditing() && HasPendingEdits() &&
        !ShowConfirmation(kCancelTitle,
                          QStringLiteral("Are you sure you want to close the dialog? The DICOM files will NOT be "
                                         "changed."),
                          QStringLiteral("&Close dialog"), kContinueEditing, this)) {
        event->ignore();
        return;
    }
    CQVResizeDialog::closeEvent(event);
}

void CDicomTagsDlg::hideEvent(QHideEvent* event)
{
    // Spontaneous hides come from the window system, for example on minimizing. Only a hide caused
    // by the program itself stores the size for the next dialog.
    if (!event->spontaneous())
        RememberedSize() = size();
    CQVResizeDialog::hideEvent(event);
}
