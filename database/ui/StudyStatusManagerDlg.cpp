/*
 * Edits the study statuses of the current database, a name and a colour each, as rows the user can
 * add, change, delete, reorder, export and import. Each edit is written to the database first,
 * then LoadStatuses re-reads m_statuses and FillList rebuilds the rows from it, in that order. Row
 * n of the list stands for m_statuses[n], so a selected row serves directly as an index. Selecting
 * a row copies its name and colour into the edit field and m_colour, which Add and Update then
 * read back.
 */
#include "database/ui/StudyStatusManagerDlg.h"

#include "database/StatusTypesFile.h"
#include "database/ui/DatabaseUiHost.h"
#include "foundation/ui/BaseListCtrl.h"
#include "resources/ResourceIds.h"

#include <QColorDialog>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSaveFile>
#include <QStandardItemModel>

namespace {

const QString kFilter = QStringLiteral("JSON Files (*.json);;All Files (*)");

// One asker shared by all dialogs of the process. While it is empty it tests false, and OnExport
// and OnImport open the real file dialogs; setting an empty one brings those back.
CStudyStatusManagerDlg::FileAsker& FileAskerHook()
{
    static CStudyStatusManagerDlg::FileAsker asker;
    return asker;
}

CStudyStatusManagerDlg::ColourAsker& ColourAskerHook()
{
    static CStudyStatusManagerDlg::ColourAsker asker;
    return asker;
}

// Red is the lowest byte, then green, then blue: 0xFF8000 gives R 0, G 128, B 255. The top byte is
// ignored.
QColor ColourOf(uint32_t colorRef)
{
    return QColor(int(colorRef & 0xff), int((colorRef >> 8) & 0xff), int((colorRef >> 16) & 0xff));
}

// Inverse of ColourOf: R 0, G 128, B 255 packs to 0xFF8000. Alpha is dropped.
uint32_t ColorRefOf(const QColor& colour)
{
    return uint32_t(colour.red()) | uint32_t(colour.green()) << 8 | uint32_t(colour.blue()) << 16;
}

} // namespace

void CStudyStatusManagerDlg::SetFileAsker(FileAsker asker)
{
    FileAskerHook() = std::move(asker);
}

void CStudyStatusManagerDlg::SetColourAsker(ColourAsker asker)
{
    ColourAskerHook() = std::move(asker);
}

CStudyStatusManagerDlg::CStudyStatusManagerDlg(QWidget* parent) : CQVDialog(IDD_STUDY_STATUS_MANAGER, parent) {}

bool CStudyStatusManagerDlg::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    m_list = Item<CBaseListCtrl>(IDC_STATUS_LIST);
    m_model = new QStandardItemModel(0, 2, this);
    m_model->setHorizontalHeaderLabels({QStringLiteral("Status name"), QStringLiteral("Color")});
    if (m_list) {
        // The model must be set before the connection below: setModel gives the view a new
        // selection model, and a connection to an earlier one would not see the user's selections.
        m_list->setModel(m_model);
        m_list->setSelectionMode(QAbstractItemView::SingleSelection);
        const int w = m_list->viewport()->width();
        m_list->setColumnWidth(0, w * 2 / 3);
        connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this] { OnSelectionChanged(); });
    }
    // Without this the label would not paint the palette's Window colour, which is what ShowColour
    // changes.
    if (auto* swatch = Item<QLabel>(IDC_STATUS_COLOR))
        swatch->setAutoFillBackground(true);
    ShowColour();
    LoadStatuses();
    FillList();
    UpdateButtons();
    return true;
}

// With no database open the list becomes empty. Callers follow with FillList, since until then the
// rows still show the previous statuses.
void CStudyStatusManagerDlg::LoadStatuses()
{
    const std::shared_ptr<CQVDatabase> database = CurrentDatabase();
    m_statuses = database ? database->GetStatusTypes() : std::vector<CQVDatabase::StatusType>();
}

int CStudyStatusManagerDlg::SelectedRow() const
{
    return m_list ? GetFirstSelectedItem(m_list) : -1;
}

// Rows out of range are ignored, so callers may pass -1 for an empty list. A changed selection
// runs OnSelectionChanged, which overwrites the name field and m_colour.
void CStudyStatusManagerDlg::SelectRow(int row)
{
    if (!m_list || row < 0 || row >= m_model->rowCount())
        return;
    const QModelIndex index = m_model->index(row, 0);
    m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_list->scrollTo(index);
}

void CStudyStatusManagerDlg::FillList()
{
    // Read before the rows go, as removing them also drops the selection. The same row number is
    // selected again below, whichever status is there now.
    const int selected = SelectedRow();
    m_model->removeRows(0, m_model->rowCount());
    for (const CQVDatabase::StatusType& status : m_statuses) {
        auto* name = new QStandardItem(status.name);
        const QColor colour = ColourOf(status.color);
        auto* text =
            new QStandardItem(QString::asprintf("R:%d  G:%d  B:%d", colour.red(), colour.green(), colour.blue()));
        for (QStandardItem* item : {name, text}) {
            item->setBackground(colour);
            // Keeps the text readable on its own colour: R 0, G 0, B 128 has lightness 64 and gets
            // white, R 200, G 220, B 240 has 220 and gets black.
            item->setForeground(colour.lightness() < 128 ? Qt::white : Qt::black);
            item->setData(status.id, Qt::UserRole);
            item->setEditable(false);
        }
        m_model->appendRow({name, text});
    }
    if (selected >= 0 && selected < m_model->rowCount())
        SelectRow(selected);
    UpdateButtons();
}

// With three rows, row 0 can only move down, row 2 only up, and row 1 both ways. With no selection
// (-1) all four buttons are off.
void CStudyStatusManagerDlg::UpdateButtons()
{
    const int row = SelectedRow();
    EnableDlgItem(IDC_STATUS_UPDATE, row >= 0);
    EnableDlgItem(IDC_STATUS_DELETE, row >= 0);
    EnableDlgItem(IDC_STATUS_MOVE_UP, row > 0);
    EnableDlgItem(IDC_STATUS_MOVE_DOWN, row >= 0 && row + 1 < m_model->rowCount());
}

void CStudyStatusManagerDlg::OnSelectionChanged()
{
    const int row = SelectedRow();
    // With no row selected the name and colour stay as they are, so they can still be used for
    // Add. The upper bound matters because m_statuses may already be reloaded while the model
    // still holds the old rows.
    if (row >= 0 && row < int(m_statuses.size())) {
        SetDlgItemText(IDC_STATUS_NAME, m_statuses[size_t(row)].name);
        m_colour = ColourOf(m_statuses[size_t(row)].color);
        ShowColour();
    }
    UpdateButtons();
}

void CStudyStatusManagerDlg::ShowColour()
{
    if (auto* swatch = Item<QLabel>(IDC_STATUS_COLOR)) {
        QPalette palette = swatch->palette();
        palette.setColor(QPalette::Window, m_colour);
        swatch->setPalette(palette);
    }
}

bool CStudyStatusManagerDlg::OnCommand(int id)
{
    switch (id) {
    case IDC_STATUS_CHANGE_COLOR: {
        const QColor chosen =
            ColourAskerHook() ? ColourAskerHook()(this, m_colour) : QColorDialog::getColor(m_colour, this);
        // A cancelled colour dialog returns an invalid colour, which keeps the present one. A
        // chosen colour reaches the database only through Add or Update.
        if (chosen.isValid()) {
            m_colour = chosen;
            ShowColour();
        }
        return true;
    }
    case IDC_STATUS_ADD:
        OnAddNew();
        return true;
    case IDC_STATUS_UPDATE:
        OnUpdate();
        return true;
    case IDC_STATUS_DELETE:
        OnDelete();
        return true;
    case IDC_STATUS_MOVE_UP:
        SwapStatuses(-1);
        return true;
    case IDC_STATUS_MOVE_DOWN:
        SwapStatuses(1);
        return true;
    case IDC_STATUS_EXPORT:
        OnExport();
        return true;
    case IDC_STATUS_IMPORT:
        OnImport();
        return true;
    default:
        return CQVDialog::OnCommand(id);
    }
}

void CStudyStatusManagerDlg::OnAddNew()
{
    const QString name = GetDlgItemText(IDC_STATUS_NAME).trimmed();
    if (name.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Add Status"), QStringLiteral("Please enter a status name."));
        if (QWidget* edit = GetDlgItem(IDC_STATUS_NAME))
            edit->setFocus();
        return;
    }
    const std::shared_ptr<CQVDatabase> database = CurrentDatabase();
    if (!database)
        return;
    // One above the highest place in use: after a deletion the count would
    // give a place another status already has, and moving either would do nothing.
    if (database->AddStatusType(name, ColorRefOf(m_colour), NextStatusSortOrder(m_statuses)) > 0) {
        LoadStatuses();
        FillList();
        // FillList may have selected the former row again, so the selection is moved to the last
        // row, where a status with the highest place is expected.
        SelectRow(m_model->rowCount() - 1);
    }
}

void CStudyStatusManagerDlg::OnUpdate()
{
    const int row = SelectedRow();
    if (row < 0 || row >= int(m_statuses.size()))
        return;
    const QString name = GetDlgItemText(IDC_STATUS_NAME).trimmed();
    if (name.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Update Status"), QStringLiteral("Please enter a status name."));
        if (QWidget* edit = GetDlgItem(IDC_STATUS_NAME))
            edit->setFocus();
        return;
    }
    const std::shared_ptr<CQVDatabase> database = CurrentDatabase();
    if (!database)
        return;
    // A reference into m_statuses, valid only until LoadStatuses replaces the vector. The place is
    // passed back unchanged, so an update does not move the status.
    const CQVDatabase::StatusType& status = m_statuses[size_t(row)];
    database->UpdateStatusType(status.id, name, ColorRefOf(m_colour), status.sortOrder);
    LoadStatuses();
    FillList();
}

void CStudyStatusManagerDlg::OnDelete()
{
    const int row = SelectedRow();
    if (row < 0 || row >= int(m_statuses.size()))
        return;
    const QString question =
        QStringLiteral("Delete status \"%1\"? All studies with this status will be reset to Empty.")
            .arg(m_statuses[size_t(row)].name);
    if (QMessageBox::question(this, QStringLiteral("Delete Status"), question, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    const std::shared_ptr<CQVDatabase> database = CurrentDatabase();
    if (!database)
        return;
    database->DeleteStatusType(m_statuses[size_t(row)].id);
    LoadStatuses();
    FillList();
    // The next status moves up into the deleted row. Deleting row 2 of three leaves rows 0 and 1,
    // so row 1 is selected; deleting the only one gives -1, which SelectRow ignores.
    SelectRow(std::min(row, m_model->rowCount() - 1));
}

// Trades the places of the selected status and its neighbour, -1 being up and 1 down. If row 2 has
// place 5 and row 1 has place 3, moving up stores 3 and 5, and the selection follows the status to
// row 1.
void CStudyStatusManagerDlg::SwapStatuses(int offset)
{
    const int row = SelectedRow();
    const int other = row + offset;
    // The row needs its own check: with nothing selected, moving down would give 0 for the other
    // row, which looks valid.
    if (row < 0 || other < 0 || other >= int(m_statuses.size()))
        return;
    const std::shared_ptr<CQVDatabase> database = CurrentDatabase();
    if (!database)
        return;
    CQVDatabase::StatusType a = m_statuses[size_t(row)];
    CQVDatabase::StatusType b = m_statuses[size_t(other)];
    database->UpdateStatusType(a.id, a.name, a.color, b.sortOrder);
    database->UpdateStatusType(b.id, b.name, b.color, a.sortOrder);
    LoadStatuses();
    FillList();
    SelectRow(other);
}

// Writes the statuses as last loaded, without reading the database again. QSaveFile replaces the
// target only on commit, which is skipped after a short write, so a failed export leaves an
// existing file as it was.
bool CStudyStatusManagerDlg::ExportStatuses(const QString& path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = StatusTypesJson(m_statuses);
    return file.write(text) == text.size() && file.commit();
}

// Also false when no database is open, which OnImport reports with the same message as an
// unreadable file. The caller reloads the list.
bool CStudyStatusManagerDlg::ImportStatuses(const QString& path, bool replace)
{
    const std::shared_ptr<CQVDatabase> database = CurrentDatabase();
    return database && ImportStatusTypesFile(*database, path, replace);
}

void CStudyStatusManagerDlg::OnExport()
{
    QString path = FileAskerHook()
                       ? FileAskerHook()(this, true)
                       : QFileDialog::getSaveFileName(this, QString(), QStringLiteral("statuses.json"), kFilter);
    if (path.isEmpty())
        return;
    if (ExportStatuses(path))
        QMessageBox::information(this, QStringLiteral("Export"), QStringLiteral("Statuses exported successfully."));
    else
        QMessageBox::critical(this, QStringLiteral("Export"), QStringLiteral("Failed to export statuses."));
}

void CStudyStatusManagerDlg::OnImport()
{
    const QString path = FileAskerHook() ? FileAskerHook()(this, false)
                                         : QFileDialog::getOpenFileName(this, QString(), QString(), kFilter);
    if (path.isEmpty())
        return;
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Import Statuses"),
        QStringLiteral("How should the import be applied?\n\nYes    – Replace all existing statuses with the imported "
                       "ones\nNo     – Add only new statuses (keep existing ones)\nCancel – Abort import"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // Cancel, or closing the box, leaves the database untouched. Past this point Yes means replace
    // and No means add only.
    if (answer != QMessageBox::Yes && answer != QMessageBox::No)
        return;
    if (ImportStatuses(path, answer == QMessageBox::Yes)) {
        LoadStatuses();
        FillList();
        QMessageBox::information(this, QStringLiteral("Import"), QStringLiteral("Statuses imported successfully."));
    } else {
        QMessageBox::critical(
            this, QStringLiteral("Import"),
            QStringLiteral("Failed to import statuses.\nThe file may be missing, invalid or corrupted."));
    }
}
