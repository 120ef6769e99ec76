// The database lists: the shared row handling, commands and context menu,
// and the three lists' columns, fills and commands.
#include "database/ui/DatabaseLists.h"

#include "database/DatabaseFilters.h"
#include "database/ui/DatabaseUiHost.h"
#include "database/ui/DatabaseView.h"
#include "database/ui/StudyStatusManagerDlg.h"
#include "foundation/PathUtils.h"
#include "foundation/Units.h"
#include "foundation/ui/MessageBoxes.h"
#include "platform/ui/CommandRouter.h"
#include "resources/ResourceIds.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <iterator>
#include <set>
#include <tuple>

namespace {

constexpr int kFirstSendCommand = ID_DB_SEND_NODE_FIRST;
constexpr int kLastSendCommand = ID_DB_SEND_NODE_LAST;
// Size of the block of status command ids starting at ID_DB_STATUS_FIRST; statuses beyond it get
// no menu entry.
constexpr int kMaxStatusItems = 20;

QStringList ToList(const std::vector<QString>& paths)
{
    return QStringList(paths.begin(), paths.end());
}

// The low byte is red, the next green, the third blue: 0x0080FF gives red 255, green 128, blue 0.
QColor ColourOf(uint32_t colorRef)
{
    return QColor(int(colorRef & 0xff), int((colorRef >> 8) & 0xff), int((colorRef >> 16) & 0xff));
}

// Must match the cases of StudyCell and the titles in InitColumns; StudyCells makes this many
// cells.
constexpr int kStudyColumns = 18;

// The loaded status type a study has, or null.
const CQVDatabase::StatusType* StatusTypeOf(const CQVDatabase::StudyRecord& study,
                                            const std::vector<CQVDatabase::StatusType>& types)
{
    if (study.statusId >= 1)
        for (const CQVDatabase::StatusType& type : types)
            if (type.id == study.statusId)
                return &type;
    return nullptr;
}

// Each letter upper-cased on its own, as the search compares letters.
QString UpperEachLetter(QString text)
{
    for (QChar& c : text)
        c = c.toUpper();
    return text;
}

// Whether a text really changed since it was shown. A change of letter case
// alone is not shown: the text shown before is kept.
bool TextChanged(QString& now, const QString& before)
{
    // Equal texts, the rule, are told apart from others without folding case.
    if (now == before)
        return false;
    if (now.compare(before, Qt::CaseInsensitive) != 0)
        return true;
    now = before;
    return false;
}

// The texts and numbers of a study record, for comparing two of them.
using Study = CQVDatabase::StudyRecord;
// A text shown in a column but absent here would not be seen as changed, and its row would keep
// the old cell.
constexpr QString Study::*kStudyTexts[] = {
    &Study::patientName,      &Study::patientID,   &Study::description,        &Study::studyExamID,
    &Study::modality,         &Study::uid,         &Study::referringPhysician, &Study::performingPhysician,
    &Study::readingPhysician, &Study::institution, &Study::accessionNumber};

bool SameNumbers(const Study& a, const Study& b)
{
    return a.id == b.id && a.patientBirthDate == b.patientBirthDate && a.images == b.images && a.size == b.size &&
           a.timeDate == b.timeDate && a.timeDateAdded == b.timeDateAdded && a.timeDateOpened == b.timeDateOpened &&
           a.statusId == b.statusId;
}

// Exact comparison, letter case included, unlike SameStudy, and it changes neither record.
bool Identical(const Study& a, const Study& b)
{
    return SameNumbers(a, b) &&
           std::all_of(std::begin(kStudyTexts), std::end(kStudyTexts), [&](auto text) { return a.*text == b.*text; });
}

// Whether a study's row would show the same as before; texts that changed
// only in letter case take back the shown ones.
bool SameStudy(Study& now, const Study& before)
{
    bool same = SameNumbers(now, before);
    // TextChanged stands before `&& same` so that it runs for all the texts: the other way round,
    // the first difference would stop the rest from taking back their shown letter case.
    for (auto text : kStudyTexts)
        same = !TextChanged(now.*text, before.*text) && same;
    return same;
}

std::vector<int64_t> ImageIdsOf(const std::vector<CQVDatabase::ImageRecord>& images)
{
    std::vector<int64_t> ids;
    ids.reserve(images.size());
    for (const CQVDatabase::ImageRecord& image : images)
        ids.push_back(image.id);
    return ids;
}

} // namespace

// The one host record, made at the first call. Its callbacks may be unset, so test each before
// calling it.
DatabaseUiHost& GetDatabaseUiHost()
{
    static DatabaseUiHost host;
    return host;
}

// Null when no callback is set or it has none to give. Callers keep the shared pointer for as long
// as they use the database, so it cannot vanish halfway.
std::shared_ptr<CQVDatabase> CurrentDatabase()
{
    const DatabaseUiHost& host = GetDatabaseUiHost();
    return host.currentDatabase ? host.currentDatabase() : nullptr;
}

// --- CBaseDatabaseList ---------------------------------------------------------------

CBaseDatabaseList::CBaseDatabaseList(QWidget* parent) : CBaseList(parent)
{
    m_model = new CDatabaseRowModel(this);
    setModel(m_model);
    SetSortable(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAlternatingRowColors(false);
    header()->setSectionsMovable(true);
    header()->setStretchLastSection(false);
}

// Searches up the parent chain, as the list need not be a direct child of the view. Null when the
// list stands outside one, which callers must check.
CDatabaseView* CBaseDatabaseList::View() const
{
    for (QObject* up = parent(); up; up = up->parent())
        if (auto* view = qobject_cast<CDatabaseView*>(up))
            return view;
    return nullptr;
}

// Sets titles, kinds and widths, which run in parallel by column number, and drops the rows held
// so far. No column starts narrower than 20 pixels. A negative sortColumn sorts nothing here and
// leaves that to SortRows after a fill.
void CBaseDatabaseList::InitList(const QStringList& titles, const std::vector<CellOrder>& orders,
                                 const std::vector<int>& widths, int sortColumn)
{
    m_model->SetColumns(titles, orders);
    for (int column = 0; column < int(widths.size()); ++column)
        setColumnWidth(column, std::max(widths[size_t(column)], 20));
    UseListFont();
    if (sortColumn >= 0)
        SortBy(sortColumn, Qt::AscendingOrder);
}

// The selection model promises no order, so the rows are sorted to return the ids from top to
// bottom as shown. Picking row 7 and then row 2 gives the id of row 2 first.
std::vector<int64_t> CBaseDatabaseList::SelectedIds() const
{
    std::vector<int> rows;
    if (selectionModel())
        for (const QModelIndex& index : selectionModel()->selectedRows())
            rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    std::vector<int64_t> ids;
    ids.reserve(rows.size());
    for (int row : rows)
        ids.push_back(m_model->IdAt(row));
    return ids;
}

int CBaseDatabaseList::FirstSelectedRow() const
{
    return GetFirstSelectedItem(this);
}

void CBaseDatabaseList::SelectOnly(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    const QModelIndex index = m_model->index(row, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

// Brings the model in line with `rows` by id instead of refilling it: rows no longer wanted go,
// kept ones are updated in place and new ones are appended, so the selection of kept rows
// survives. From ids 5, 6, 7 to 5, 7, 9: row 6 goes, 5 and 7 are updated, 9 is added. Painting is
// off until the sort is done, so no state in between is seen.
void CBaseDatabaseList::FillRows(const std::vector<CDatabaseRowModel::Row>& rows)
{
    setUpdatesEnabled(false);
    std::map<int64_t, size_t> wanted;
    for (size_t i = 0; i < rows.size(); ++i)
        wanted.emplace(rows[i].id, i);
    std::set<int64_t> present;
    for (int row = 0; row < m_model->rowCount(); ++row)
        present.insert(m_model->IdAt(row));
    for (int row = 0; row < m_model->rowCount();) {
        const auto found = wanted.find(m_model->IdAt(row));
        if (found == wanted.end()) {
            // The next row moves up to this number, so `row` must not advance.
            m_model->RemoveRowAt(row);
            continue;
        }
        m_model->UpdateRow(row, rows[found->second].cells, rows[found->second].background);
        m_model->SetSortNumbers(row, rows[found->second].sortNumbers);
        ++row;
    }
    for (const CDatabaseRowModel::Row& row : rows)
        if (!present.count(row.id))
            m_model->AppendRow(row);
    SortRows();
    setUpdatesEnabled(true);
}

void CBaseDatabaseList::SortRows()
{
    // With no column chosen yet, the first one sorts upwards.
    if (SortColumn() >= 0)
        SortBy(SortColumn(), SortOrder());
    else
        SortBy(0, Qt::AscendingOrder);
}

// Mode 0 opens the files, mode 1 opens them with the flag the second open command asks for, and
// mode 2 adds them to the active document. A host without the callback does nothing.
void CBaseDatabaseList::OpenPaths(const std::vector<QString>& paths, int mode)
{
    const DatabaseUiHost& host = GetDatabaseUiHost();
    if (mode == 2) {
        if (host.addToActiveDocument)
            host.addToActiveDocument(ToList(paths));
    } else if (host.openFiles) {
        host.openFiles(ToList(paths), mode == 1);
    }
}

std::vector<QString> CBaseDatabaseList::SelectedPaths() const
{
    const std::shared_ptr<CQVDatabase> database = CurrentDatabase();
    return database ? PathsOf(*database, SelectedIds()) : std::vector<QString>();
}

// Opens the files of the selected rows. The ids are read once and serve both the path query and
// the stamp. A selection that yields no paths returns early, before anything is stamped as opened.
void CBaseDatabaseList::OpenSelection(int mode)
{
    if (!HasSelection())
        return;
    const std::shared_ptr<CQVDatabase> database = CurrentDatabase();
    if (!database)
        return;
    const std::vector<int64_t> ids = SelectedIds();
    const std::vector<QString> paths = PathsOf(*database, ids);
    if (paths.empty())
        return;
    // Stamp first, then refresh: the view can only show the new times once the database holds
    // them.
    StampOpened(*database, ids);
    if (CDatabaseView* view = View())
        view->RefreshOpenedTimes();
    OpenPaths(paths, mode);
}

// Returns true once the user has agreed and the deletion was asked for, not whether the database
// carried it out. The callers then run AfterDeletion, which tells the view.
bool CBaseDatabaseList::DeleteSelection()
{
    if (!HasSelection())
        return false;
    const auto [title, message] = DeletionQuestion();
    if (!ShowConfirmation(title, message, u"Yes", u"No", this))
        return false;
    DeleteRows(SelectedIds());
    return true;
}

// Wires the commands shared by the three lists; the four ids that differ come from the derived
// constructor. The handlers call virtual methods such as PathsOf, DeleteRows and CopyLinkedFiles
// only when a command runs, after construction, so they reach the derived list's versions.
void CBaseDatabaseList::MapListCommands(int openId, int openNewId, int copyLinkedId, int deleteId)
{
    const auto whileSelected = [this](CCommandUI& ui) { ui.Enable(HasSelection()); };
    MapCommand(openId, [this] { OpenSelection(0); });
    MapCommand(openNewId, [this] { OpenSelection(1); });
    MapCommand(ID_DB_ADD_TO_ACTIVE_WINDOW, [this] { OpenSelection(2); });
    MapCommandRange(kFirstSendCommand, kLastSendCommand, [this](int id) {
        RunOnSelectedFiles([this, id](const std::vector<QString>& paths) { DoSendToPacs(paths, id); });
    });
    MapCommand(ID_ADD_DICOM_DESTINATION, [this] {
        if (GetDatabaseUiHost().addDicomDestination)
            GetDatabaseUiHost().addDicomDestination(this);
    });
    // Needs no selection, unlike the rest, so it stays enabled.
    MapUpdate(ID_ADD_DICOM_DESTINATION, [](CCommandUI& ui) { ui.Enable(true); });
    MapCommand(ID_DB_COPY_TO_FOLDER,
               [this] { RunOnSelectedFiles([this](const std::vector<QString>& p) { DoCopyToFolder(p); }); });
    MapCommand(ID_DB_ANONYMIZE, [this] {
        if (!HasSelection())
            return;
        // Kept now, because the selection may be another one by the time the callback runs; the
        // rows to drop are those the files came from.
        const std::vector<int64_t> ids = SelectedIds();
        RunOnSelectedFiles([this, ids](const std::vector<QString>& paths) {
            bool replaced = false;
            // Becomes null if the list is destroyed before the callback comes, which then does
            // nothing.
            QPointer<CBaseDatabaseList> self(this);
            DoAnonymize(paths, replaced, [self, ids] {
                if (!self)
                    return;
                // No question is asked here, unlike in DeleteSelection.
                self->DeleteRows(ids);
                self->AfterDeletion();
            });
        });
    });
    MapCommand(ID_DB_EXPORT_TO_IMAGE,
               [this] { RunOnSelectedFiles([this](const std::vector<QString>& p) { DoExportToImage(p); }); });
    MapCommand(ID_DB_EXPORT_TO_VIDEO,
               [this] { RunOnSelectedFiles([this](const std::vector<QString>& p) { DoExportToMovie(p); }); });
    MapCommand(ID_DB_EXPORT_TO_DICOM,
               [this] { RunOnSelectedFiles([this](const std::vector<QString>& p) { DoExportToDICOM(p); }); });
    MapCommand(ID_DB_EXPORT_TO_TEXT,
               [this] { RunOnSelectedFiles([this](const std::vector<QString>& p) { DoExportToText(p); }); });
    MapCommand(copyLinkedId, [this] {
        if (!HasSelection())
            return;
        // One pointer for the whole command: failures must be taken from the database they were
        // recorded in. The first TakeCopyFailures drops earlier ones, so the message speaks of
        // this copy alone.
        const std::shared_ptr<CQVDatabase> database = CurrentDatabase();
        if (database)
            database->TakeCopyFailures();
        CopyLinkedFiles();
        // A full disk leaves files linked where they are: the user, who may be
        // about to remove the originals, is told.
        if (const CQVDatabase::CopyFailures failures =
                database ? database->TakeCopyFailures() : CQVDatabase::CopyFailures{};
            failures.files > 0)
            ShowErrorMessage(failures.Text(database->GetStorageFolder()) +
                             QStringLiteral(" They stay linked where they are."));
    });
    MapCommand(deleteId, [this] {
        if (DeleteSelection())
            AfterDeletion();
    });
    for (int id : {openId, openNewId, int(ID_DB_ADD_TO_ACTIVE_WINDOW), int(ID_DB_COPY_TO_FOLDER), int(ID_DB_ANONYMIZE),
                   int(ID_DB_EXPORT_TO_IMAGE), int(ID_DB_EXPORT_TO_VIDEO), int(ID_DB_EXPORT_TO_DICOM),
                   int(ID_DB_EXPORT_TO_TEXT), copyLinkedId, deleteId})
        MapUpdate(id, whileSelected);
    MapUpdateRange(kFirstSendCommand, kLastSendCommand, whileSelected);
}

// Builds and runs the list's menu. The order matters: the list becomes active first, then the menu
// is built, the list and the view adjust it, and UpdateMenu comes last, so entries they added are
// covered. Without a router there is no menu.
void CBaseDatabaseList::ShowContextMenu(const QPoint& globalPoint)
{
    CDatabaseView* view = View();
    if (view)
        view->SetActiveList(this);
    CCommandRouter* router = view ? view->Router() : nullptr;
    if (!router)
        return;
    QMenu* menu = router->BuildMenu(MenuId(), this);
    if (!menu)
        return;
    PrepareMenu(menu);
    if (view)
        view->PrepareListMenu(menu);
    router->UpdateMenu(menu);
    if (CDatabaseView::PopupRunner())
        CDatabaseView::PopupRunner()(menu, globalPoint);
    else
        menu->exec(globalPoint);
    // Deleted from the event loop, not at once, as a chosen action may still be in use.
    menu->deleteLater();
}

void CBaseDatabaseList::contextMenuEvent(QContextMenuEvent* event)
{
    QPoint at = event->globalPos();
    // From the keyboard there is no click to place the menu at, so it opens near the top left
    // corner of the rows.
    if (event->reason() == QContextMenuEvent::Keyboard)
        at = viewport()->mapToGlobal(QPoint(5, 5));
    ShowContextMenu(at);
    event->accept();
}

void CBaseDatabaseList::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (HasSelection())
        OpenSelection(0);
    CBaseList::mouseDoubleClickEvent(event);
}

void CBaseDatabaseList::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const Qt::KeyboardModifiers held = event->modifiers() & ~Qt::KeypadModifier;
        // Control gives mode 1, Shift mode 2, neither mode 0; Control is tested first and wins
        // when both are held.
        OpenSelection(held & Qt::ControlModifier ? 1 : (held & Qt::ShiftModifier ? 2 : 0));
        event->accept();
        return;
    }
    // Only the bare key deletes; Delete with a modifier goes to the base class.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        if (DeleteSelection())
            AfterDeletion();
        event->accept();
        return;
    }
    CBaseList::keyPressEvent(event);
}

// --- Study list -----------------------------------------------------------------------

CResponseStudyListDatabase::CResponseStudyListDatabase(QWidget* parent) : CBaseDatabaseList(parent)
{
    MapListCommands(ID_DB_OPEN_STUDIES, ID_DB_OPEN_STUDIES_NEW_WINDOW, ID_DB_COPY_LINKED_STUDIES, ID_DB_DELETE_STUDIES);
    const auto whileSelected = [this](CCommandUI& ui) { ui.Enable(HasSelection()); };
    MapCommand(ID_DB_REINDEX_FILES, [this] { OnReindexFiles(); });
    MapUpdate(ID_DB_REINDEX_FILES, whileSelected);
    MapCommand(ID_DB_CLEAR_STATUS, [this] { OnClearStatus(); });
    MapUpdate(ID_DB_CLEAR_STATUS, whileSelected);
    // The last id is first + 19, so 20 statuses have a command. OnSetStatus checks that a status
    // stands behind the id.
    MapCommandRange(ID_DB_STATUS_FIRST, ID_DB_STATUS_FIRST + kMaxStatusItems - 1, [this](int id) { OnSetStatus(id); });
    MapUpdateRange(ID_DB_STATUS_FIRST, ID_DB_STATUS_FIRST + kMaxStatusItems - 1, whileSelected);
    MapCommand(ID_DB_MANAGE_STATUSES, [this] { OnManageStatuses(); });
    MapUpdate(ID_DB_MANAGE_STATUSES, [](CCommandUI& ui) { ui.Enable(true); });
}

int CResponseStudyListDatabase::MenuId() const
{
    return IDR_POPUP_DATABASE_STUDIES;
}

void CResponseStudyListDatabase::InitColumns()
{
    // A viewport not yet laid out can be very narrow, so 600 is the least width used: w / 20 is
    // then 30 and the patient name gets (600 - 100) / 3 = 166.
    const int w = std::max(viewport()->width(), 600);
    // Titles, kinds and widths have 18 entries each. StudyCell, SetTotals and SetDateOpened name
    // these columns by number, so a column added in the middle means changing all of them.
    InitList({"Patient name", "Patient ID", "Date of Birth", "Description", "Accession number", "Study ID", "Modality",
              "Images", "Date", "Time", "Status", "Size", "Referring physician", "Performing physician",
              "Reading physician", "Institution", "Date added", "Date opened"},
             {CellOrder::Text, CellOrder::Text, CellOrder::Date, CellOrder::Text, CellOrder::Text, CellOrder::Text,
              CellOrder::Text, CellOrder::Integer, CellOrder::Date, CellOrder::Time, CellOrder::Text, CellOrder::Size,
              CellOrder::Text, CellOrder::Text, CellOrder::Text, CellOrder::Text, CellOrder::Date, CellOrder::Date},
             {(w - w / 6) / 3, w / 6, w / 8, w / 6, w / 6, w / 6, w / 12, w / 20, w / 8, w / 10, w / 8, w / 10, w / 10,
              w / 10, w / 10, w / 10, w / 10, w / 10},
             -1);
    // Rows arrive without texts; a cell is formatted from the held record
    // when it is first painted, sorted by or read.
    m_model->SetCellFormatter([this](int64_t id, int column) {
        const HeldStudy* held = Held(id);
        return held ? StudyCell(held->record, column, held->status) : QString();
    });
}

// Formats one cell from a record without touching the list. The status name is passed in, as the
// record holds only its id.
QString CResponseStudyListDatabase::StudyCell(const CQVDatabase::StudyRecord& study, int column, const QString& status)
{
    switch (column) {
    case 0:
        return study.patientName;
    case 1:
        return study.patientID;
    case 2:
        return DisplayDate(study.patientBirthDate, false);
    case 3:
        return study.description;
    case 4:
        return study.accessionNumber;
    case 5:
        return study.studyExamID;
    case 6:
        return study.modality;
    case 7:
        return QString::number(study.images);
    case 8:
        return DisplayDate(study.timeDate, false);
    case 9:
        return DisplayStudyTime(study.timeDate);
    case 10:
        return status;
    case 11:
        return FormatFileSize(uint64_t(std::max<int64_t>(study.size, 0)));
    case 12:
        return study.referringPhysician;
    case 13:
        return study.performingPhysician;
    case 14:
        return study.readingPhysician;
    case 15:
        return study.institution;
    case 16:
        return DisplayDateTime(study.timeDateAdded, true);
    case 17:
        return DisplayDateTime(study.timeDateOpened, true);
    default:
        return QString();
    }
}

QStringList CResponseStudyListDatabase::StudyCells(const CQVDatabase::StudyRecord& study,
                                                   const std::vector<CQVDatabase::StatusType>& types)
{
    const CQVDatabase::StatusType* type = StatusTypeOf(study, types);
    QStringList cells;
    for (int column = 0; column < kStudyColumns; ++column)
        cells.append(StudyCell(study, column, type ? type->name : QString()));
    return cells;
}

// A status command means a position in this vector, so loading it again can change which status an
// id stands for.
void CResponseStudyListDatabase::LoadStatusTypes()
{
    const std::shared_ptr<CQVDatabase> database = CurrentDatabase();
    m_statusTypes = database ? database->GetStatusTypes() : std::vector<CQVDatabase::StatusType>();
}

// Binary search, so m_held must stay sorted by id. With ids 3, 7, 9 a search for 8 stops at 9,
// which does not match, and gives null. The pointer holds until m_held is replaced.
const CResponseStudyListDatabase::HeldStudy* CResponseStudyListDatabase::Held(int64_t id) const
{
    const auto found = std::lower_bound(m_held.begin(), m_held.end(), id,
                                        [](const HeldStudy& held, int64_t key) { return held.record.id < key; });
    return found != m_held.end() && found->record.id == id ? &*found : nullptr;
}

QColor CResponseStudyListDatabase::StatusColour(int64_t studyId) const
{
    const HeldStudy* held = Held(studyId);
    return held && held->shown ? held->background : QColor();
}

// Whether a study passes the search. The upper-cased key is made on first need and kept, so a
// further search costs one `contains` per study. The NUL between texts stops a match across two of
// them: with "ANNA" and "17" joined, "A1" is not found.
bool CResponseStudyListDatabase::Wanted(HeldStudy& study, const QString& search, const QString& upperSearch)
{
    if (search.isEmpty())
        return true;
    // The key joins the texts with a NUL, which no searched text holds; a
    // search for a NUL itself goes through the texts one by one.
    if (search.contains(QChar(0)))
        return study.record.Matches(search);
    // Null means not made; SetTotals, SetDateOpened and a changed record bring it back to null.
    if (study.searchKey.isNull())
        study.searchKey = UpperEachLetter(study.record.SearchedTexts().join(QChar(0)));
    return study.searchKey.contains(upperSearch);
}

// Brings the held studies in line with the records, then the rows in line with the held studies
// and the search. m_held has every study given, also those the search hides, so their keys serve
// the next search. Each held study carries `changed`, valid for this fill, and `shown`, which must
// be true exactly while it has a row.
void CResponseStudyListDatabase::FillList(const std::vector<CQVDatabase::StudyRecord>& studies, const QString& search)
{
    // First, since the names and colours compared below come from these types.
    LoadStatusTypes();
    // The held studies in line with the records: one that did not change
    // (other than in letter case, which is not shown) is kept as it was,
    // with its made cells and search key.
    const auto statusOf = [this](const CQVDatabase::StudyRecord& study) {
        const CQVDatabase::StatusType* type = StatusTypeOf(study, m_statusTypes);
        return std::make_pair(type ? type->name : QString(), type ? ColourOf(type->color) : QColor());
    };
    const auto identical = [&](const CQVDatabase::StudyRecord& study, const HeldStudy& before) {
        const auto [status, background] = statusOf(study);
        return Identical(study, before.record) && status == before.status && background == before.background;
    };
    // The rule on a refresh: the very same studies in the same order.
    bool unchanged = studies.size() == m_held.size();
    for (size_t i = 0; unchanged && i < studies.size(); ++i)
        unchanged = identical(studies[i], m_held[i]);
    if (unchanged) {
        // Flags left from the last fill would make rows again for nothing.
        for (HeldStudy& study : m_held)
            study.changed = false;
    } else {
        std::vector<HeldStudy> held;
        held.reserve(studies.size());
        size_t next = 0; // records come in id order as a rule: then each match is the next held study
        for (const CQVDatabase::StudyRecord& study : studies) {
            HeldStudy* before = nullptr;
            // Held ids 3, 5, 8 and records 3, 5, 6, 8: 3 and 5 match in step, 6 meets 8 and falls
            // back to the binary search, which finds nothing, then 8 matches.
            if (next < m_held.size() && m_held[next].record.id == study.id)
                before = &m_held[next++];
            else
                before = Held(study.id);
            if (before && identical(study, *before)) {
                // The move leaves the plain integer id in the old entry, so Held can still search
                // m_held for later records.
                held.push_back(std::move(*before));
                held.back().changed = false;
                continue;
            }
            HeldStudy entry;
            entry.record = study;
            std::tie(entry.status, entry.background) = statusOf(study);
            entry.changed = true;
            if (before) {
                // The row is still in the model, so the flag goes over even when the texts
                // changed.
                entry.shown = before->shown;
                // Each comparison has its own statement because both also restore the shown letter
                // case; in one && the second could be skipped.
                const bool sameRecord = SameStudy(entry.record, before->record);
                const bool sameStatus = !TextChanged(entry.status, before->status);
                entry.changed = !sameRecord || !sameStatus || entry.background != before->background;
                // The key ignores letter case, so it is still right here; a changed study starts
                // with none and gets a new one when searched.
                if (!entry.changed)
                    entry.searchKey = std::move(before->searchKey);
            }
            held.push_back(std::move(entry));
        }
        // Held depends on this order; sorting is skipped when the records came in id order.
        const auto byId = [](const HeldStudy& a, const HeldStudy& b) { return a.record.id < b.record.id; };
        if (!std::is_sorted(held.begin(), held.end(), byId))
            std::stable_sort(held.begin(), held.end(), byId);
        m_held = std::move(held);
    }

    // The search narrows the held studies; rows come and go in runs and only
    // changed rows are made again.
    const QString upperSearch = UpperEachLetter(search);
    // One entry per held study, by position. It can only be made now that m_held has its final
    // order.
    std::vector<char> wanted(m_held.size());
    for (size_t i = 0; i < m_held.size(); ++i)
        wanted[i] = Wanted(m_held[i], search, upperSearch);
    setUpdatesEnabled(false);
    m_model->RemoveRowsIf([&](int64_t id) {
        const HeldStudy* study = Held(id);
        // The distance from the start of m_held is the study's index: the fourth study gives 3.
        return !study || !wanted[size_t(study - m_held.data())];
    });
    // Every row left has a held study, the others having just been removed, so the pointer needs
    // no test.
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (const HeldStudy* study = Held(m_model->IdAt(row)); study->changed)
            m_model->RemakeRow(row, study->background);
    std::vector<CDatabaseRowModel::Row> added;
    for (size_t i = 0; i < m_held.size(); ++i) {
        // The cells stay empty, for the formatter to make when they are read. `shown` is tested
        // before it is overwritten below; the other way round no row would be added.
        if (wanted[i] && !m_held[i].shown)
            added.push_back({m_held[i].record.id, {}, m_held[i].background});
        m_held[i].shown = wanted[i];
    }
    m_model->AppendRows(std::move(added));
    // Needed even when no row was added, since changed texts can alter the order.
    SortRows();
    setUpdatesEnabled(true);
}

// Writes the new totals to the cells and to the held record alike. With only the cells written, a
// row made again from the record would show the old values, and the next FillList would see a
// difference that is already on screen.
void CResponseStudyListDatabase::SetTotals(int row, int64_t images, int64_t size, const QString& modality)
{
    m_model->SetCell(row, 7, QString::number(images));
    m_model->SetCell(row, 11, FormatFileSize(uint64_t(std::max<int64_t>(size, 0))));
    m_model->SetCell(row, 6, modality);
    if (HeldStudy* held = Held(m_model->IdAt(row))) {
        held->record.images = images;
        held->record.size = size;
        held->record.modality = modality;
        // The key may hold the old modality, so it is dropped and made again at the next search.
        held->searchKey = QString();
    }
}

void CResponseStudyListDatabase::SetDateOpened(int row, int64_t time)
{
    m_model->SetCell(row, 17, DisplayDateTime(time, true));
    if (HeldStudy* held = Held(m_model->IdAt(row))) {
        // Kept in step with the cell, so that a later fill with the same time finds the study
        // unchanged.
        held->record.timeDateOpened = time;
        held->searchKey = QString();
    }
}

std::vector<QString> CResponseStudyListDatabase::PathsOf(const CQVDatabase& database,
                                                         const std::vector<int64_t>& ids) const
{
    return database.GetStudiesFilePaths(ids);
}

void CResponseStudyListDatabase::StampOpened(CQVDatabase& database, const std::vector<int64_t>& ids) const
{
    database.UpdateStudyOpenData(ids);
}

std::pair<QString, QString> CResponseStudyListDatabase::DeletionQuestion() const
{
    return {QStringLiteral("Delete study"), QStringLiteral("Do you want to delete selected studies?")};
}

void CResponseStudyListDatabase::DeleteRows(const std::vector<int64_t>& ids)
{
    if (const std::shared_ptr<CQVDatabase> database = CurrentDatabase())
        database->DeleteStudies(ids, true);
}

void CResponseStudyListDatabase::AfterDeletion()
{
    if (CDatabaseView* view = View())
        view->OnStudiesDeleted();
}

void CResponseStudyListDatabase::CopyLinkedFiles()
{
    const std::shared_ptr<CQVDatabase> database = CurrentDatabase();
    if (!database)
        return;
    // The storage copy takes image ids, so the studies are first turned into the ids of their
    // images.
    database->CopyFilesIntoStorage(ImageIdsOf(database->GetStudiesImages(SelectedIds())));
    if (CDatabaseView* view = View())
        view->AfterLinkedFilesCopied();
}

void CResponseStudyListDatabase::OnSetStatus(int id)
{
    // The command id counts from ID_DB_STATUS_FIRST. All 20 ids are mapped whatever is loaded:
    // with three statuses, first + 5 gives index 5 and is ignored.
    const int index = id - ID_DB_STATUS_FIRST;
    if (index < 0 || index >= int(m_statusTypes.size()))
        return;
    const std::vector<int64_t> ids = SelectedIds();
    if (ids.empty())
        return;
    if (const std::shared_ptr<CQVDatabase> database = CurrentDatabase())
        database->UpdateStudyStatus(ids, m_statusTypes[size_t(index)].id);
    if (CDatabaseView* view = View())
        view->RefreshStudiesKeepSelection();
}

void CResponseStudyListDatabase::OnClearStatus()
{
    const std::vector<int64_t> ids = SelectedIds();
    if (ids.empty())
        return;
    // Status 0 means none: StatusTypeOf looks only for ids from 1 on.
    if (const std::shared_ptr<CQVDatabase> database = CurrentDatabase())
        database->UpdateStudyStatus(ids, 0);
    if (CDatabaseView* view = View())
        view->RefreshStudiesKeepSelection();
}

void CResponseStudyListDatabase::OnManageStatuses()
{
    CStudyStatusManagerDlg dialog(this);
    dialog.DoModal();
    // Refreshed whatever the dialog returns, as statuses may have been edited before it closed.
    if (CDatabaseView* view = View())
        view->RefreshStudiesKeepSelection();
}

void CResponseStudyListDatabase::OnReindexFiles()
{
    if (!HasSelection())
        return;
    if (CDatabaseView* view = View())
        view->ReindexStudies(SelectedIds());
}

// Fills the status submenu with the present statuses; runs from ShowContextMenu, after the menu is
// built and before UpdateMenu. The types are loaded anew so that the entries and OnSetStatus use
// the same positions.
void CResponseStudyListDatabase::PrepareMenu(QMenu* menu)
{
    LoadStatusTypes();
    CDatabaseView* view = View();
    CCommandRouter* router = view ? view->Router() : nullptr;
    if (!router)
        return;
    for (QAction* entry : menu->actions()) {
        QMenu* sub = entry->menu();
        // The submenu is found by its caption: a menu whose text lacks "Status" would keep its own
        // entries.
        if (!sub || !entry->text().contains(QStringLiteral("Status")))
            continue;
        sub->clear();
        QAction* clear = sub->addAction(QStringLiteral("&Clear Status\tAlt+0"));
        connect(clear, &QAction::triggered, this, [router] { router->Execute(ID_DB_CLEAR_STATUS); });
        sub->addSeparator();
        for (int i = 0; i < int(m_statusTypes.size()) && i < kMaxStatusItems; ++i) {
            QString text = m_statusTypes[size_t(i)].name;
            // The text after the tab is shown as the shortcut; the keys themselves are handled in
            // keyPressEvent, where digits 1 to 9 set a status and 0 clears it.
            if (i < 9)
                text += QStringLiteral("\tAlt+%1").arg(i + 1);
            QAction* item = sub->addAction(text);
            item->setProperty("qvCommand", ID_DB_STATUS_FIRST + i);
            QPixmap swatch(12, 12);
            swatch.fill(ColourOf(m_statusTypes[size_t(i)].color));
            item->setIcon(QIcon(swatch));
            const int id = ID_DB_STATUS_FIRST + i;
            connect(item, &QAction::triggered, this, [router, id] { router->Execute(id); });
        }
        sub->addSeparator();
        sub->addAction(router->Action(ID_DB_MANAGE_STATUSES));
        entry->setEnabled(HasSelection());
        break;
    }
}

void CResponseStudyListDatabase::keyPressEvent(QKeyEvent* event)
{
    // Alt + a digit of the main keyboard gives the selected studies a status.
    if (event->modifiers() == Qt::AltModifier && event->key() >= Qt::Key_0 && event->key() <= Qt::Key_9 &&
        HasSelection()) {
        // Alt+3 gives digit 3 and so the status at index 2. A digit without a loaded status falls
        // through to the base class. Keypad digits do not get here where they carry the keypad
        // modifier, as the test asks for exactly Alt.
        const int digit = event->key() - Qt::Key_0;
        if (digit == 0) {
            OnClearStatus();
            event->accept();
            return;
        }
        if (digit - 1 < int(m_statusTypes.size())) {
            OnSetStatus(ID_DB_STATUS_FIRST + digit - 1);
            event->accept();
            return;
        }
    }
    CBaseDatabaseList::keyPressEvent(event);
}

// --- Series list ----------------------------------------------------------------------

CResponseSeriesListDatabase::CResponseSeriesListDatabase(QWidget* parent) : CBaseDatabaseList(parent)
{
    MapListCommands(ID_DB_OPEN_SERIES, ID_DB_OPEN_SERIES_NEW_WINDOW, ID_DB_COPY_LINKED_SERIES, ID_DB_DELETE_SERIES);
}

int CResponseSeriesListDatabase::MenuId() const
{
    return IDR_POPUP_DATABASE_SERIES;
}

void CResponseSeriesListDatabase::InitColumns()
{
    const int w = std::max(viewport()->width(), 600);
    // Sorts by column 2, Number, from the start. FillList and SetDateOpened rely on this column
    // order.
    InitList({"#", "Description", "Number", "Modality", "Date", "Time", "Images", "Date added", "Date opened"},
             {CellOrder::Text, CellOrder::Text, CellOrder::Text, CellOrder::Text, CellOrder::Date, CellOrder::Time,
              CellOrder::Integer, CellOrder::Date, CellOrder::Date},
             {w / 25, w / 3, w / 18, w / 8, w / 8, w / 10, w / 20, w / 6, w / 10}, 2);
}

void CResponseSeriesListDatabase::FillList(const std::vector<CQVDatabase::SeriesRecord>& series)
{
    std::vector<CDatabaseRowModel::Row> rows;
    rows.reserve(series.size());
    // "#" is the row's place when written: kept rows keep theirs, new rows follow them.
    int appended = 0;
    // Counting the kept ids first tells where new rows will land. With 4 kept, the first new
    // series takes place 4 and shows 5.
    std::set<int64_t> kept;
    for (const CQVDatabase::SeriesRecord& record : series)
        if (m_model->RowOf(record.id) >= 0)
            kept.insert(record.id);
    for (const CQVDatabase::SeriesRecord& record : series) {
        const int existing = m_model->RowOf(record.id);
        const int place = existing >= 0 ? existing : int(kept.size()) + appended++;
        rows.push_back(
            {record.id,
             {QString::number(place + 1), record.description, QString::number(record.seriesNumber), record.modality,
              DisplayDate(record.timeDate, false), DisplayStudyTime(record.timeDate), QString::number(record.images),
              DisplayDateTime(record.timeDateAdded, true), DisplayDateTime(record.timeDateOpened, true)},
             QColor()});
    }
    FillRows(rows);
}

void CResponseSeriesListDatabase::SetDateOpened(int row, int64_t time)
{
    // Column 8 is Date opened. This list holds no records beside the model, so writing the cell is
    // enough.
    m_model->SetCell(row, 8, DisplayDateTime(time, true));
}

std::vector<QString> CResponseSeriesListDatabase::PathsOf(const CQVDatabase& database,
                                                          const std::vector<int64_t>& ids) const
{
    return database.GetSeriesFilePaths(ids);
}

void CResponseSeriesListDatabase::StampOpened(CQVDatabase& database, const std::vector<int64_t>& ids) const
{
    database.UpdateSeriesOpenData(ids);
}

std::pair<QString, QString> CResponseSeriesListDatabase::DeletionQuestion() const
{
    return {QStringLiteral("Delete series"), QStringLiteral("Do you want to delete selected series?")};
}

void CResponseSeriesListDatabase::DeleteRows(const std::vector<int64_t>& ids)
{
    if (const std::shared_ptr<CQVDatabase> database = CurrentDatabase())
        database->DeleteSeries(ids, true);
}

void CResponseSeriesListDatabase::AfterDeletion()
{
    if (CDatabaseView* view = View())
        view->OnSeriesDeleted();
}

void CResponseSeriesListDatabase::CopyLinkedFiles()
{
    const std::shared_ptr<CQVDatabase> database = CurrentDatabase();
    if (!database)
        return;
    database->CopyFilesIntoStorage(ImageIdsOf(database->GetSeriesImages(SelectedIds())));
    if (CDatabaseView* view = View())
        view->AfterLinkedFilesCopied();
}

// --- Image list -----------------------------------------------------------------------

CResponseImageListDatabase::CResponseImageListDatabase(QWidget* parent) : CBaseDatabaseList(parent)
{
    MapListCommands(ID_DB_OPEN_IMAGES, ID_DB_OPEN_IMAGES_NEW_WINDOW, ID_DB_COPY_LINKED_IMAGES, ID_DB_DELETE_IMAGES);
}

int CResponseImageListDatabase::MenuId() const
{
    return IDR_POPUP_DATABASE_IMAGES;
}

void CResponseImageListDatabase::InitColumns()
{
    const int w = std::max(viewport()->width(), 600);
    // Sorts by "#" from the start. FillList names column 3, Frame location, by number when it sets
    // its sort numbers.
    InitList({"#", "Instance Number", "Frames", "Frame location", "Time", "Path"},
             {CellOrder::Number, CellOrder::Number, CellOrder::Number, CellOrder::Number, CellOrder::DateTime,
              CellOrder::Text},
             {w / 25, w / 9, w / 18, w / 10, w / 6, w / 2}, 0);
}

void CResponseImageListDatabase::FillList(const std::vector<CQVDatabase::ImageRecord>& images)
{
    std::vector<CDatabaseRowModel::Row> rows;
    rows.reserve(images.size());
    int appended = 0;
    int kept = 0;
    for (const CQVDatabase::ImageRecord& record : images)
        kept += m_model->RowOf(record.id) >= 0;
    for (const CQVDatabase::ImageRecord& record : images) {
        const int existing = m_model->RowOf(record.id);
        const int place = existing >= 0 ? existing : kept + appended++;
        // The 3 names the Frame location column and must follow it if the columns change. The 0 is
        // the `made` field: these cells arrive complete, and without a formatter the bits are not
        // used.
        rows.push_back(
            {record.id,
             {QString::number(place + 1), QString::number(record.instanceNumber), QString::number(record.frames),
              TwoDigitNumber(record.sliceLocation), DisplayStudyDateTime(record.timeDate), record.path},
             QColor(),
             0,
             // Two significant digits show 120.0 and 120.5 mm alike: the
             // column sorts by the stored location.
             {{3, record.sliceLocation}}});
    }
    FillRows(rows);
}

std::vector<QString> CResponseImageListDatabase::PathsOf(const CQVDatabase& database,
                                                         const std::vector<int64_t>& ids) const
{
    return database.GetImagesPaths(ids);
}

void CResponseImageListDatabase::StampOpened(CQVDatabase& database, const std::vector<int64_t>& ids) const
{
    database.UpdateImageOpenData(ids);
}

std::pair<QString, QString> CResponseImageListDatabase::DeletionQuestion() const
{
    return {QStringLiteral("Delete image"), QStringLiteral("Do you want to delete selected images?")};
}

void CResponseImageListDatabase::DeleteRows(const std::vector<int64_t>& ids)
{
    if (const std::shared_ptr<CQVDatabase> database = CurrentDatabase())
        database->DeleteImages(ids, true);
}

void CResponseImageListDatabase::AfterDeletion()
{
    if (CDatabaseView* view = View())
        view->OnImagesDeleted();
}

void CResponseImageListDatabase::CopyLinkedFiles()
{
    const std::shared_ptr<CQVDatabase> database = CurrentDatabase();
    if (!database)
        return;
    // The rows' ids are image ids here and go straight to the copy.
    database->CopyFilesIntoStorage(SelectedIds());
    if (CDatabaseView* view = View())
        view->AfterLinkedFilesCopied();
}
