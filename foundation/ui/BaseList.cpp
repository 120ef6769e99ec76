/*
 * Handles the copy and export commands of a result list. Both read the model's display text row by
 * row, so the output follows the model's current sort order. The clipboard takes the cells of
 * selected rows as they are, while the export passes every cell through ExportField. An export
 * asks for a path, writes the file and opens its folder only after the write succeeded.
 */
#include "foundation/ui/BaseList.h"

#include "foundation/StringUtils.h"
#include "foundation/ui/MessageBoxes.h"
#include "foundation/ui/ShellHelpers.h"
#include "resources/ResourceIds.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QSaveFile>

#include <algorithm>

namespace {

// One hook shared by all lists, created on first use so that it does not depend on the
// initialisation order of other statics.
CBaseList::SaveDialog& SaveDialogHook()
{
    static CBaseList::SaveDialog hook;
    return hook;
}

QString CellText(const QAbstractItemModel* model, int row, int column)
{
    return model->data(model->index(row, column), Qt::DisplayRole).toString();
}

} // namespace

CBaseList::CBaseList(QWidget* parent) : CBaseListCtrl(parent)
{
    // Each command is paired with an update handler: copying needs a selection, exporting at least
    // one row.
    MapCommand(ID_COPY_SELECTED_TO_CLIPBOARD, [this] { CopySelectionToClipboard(); });
    MapUpdate(ID_COPY_SELECTED_TO_CLIPBOARD, [this](CCommandUI& ui) { ui.Enable(HasSelection()); });
    MapCommand(ID_EXPORT_LIST_TEXT, [this] { ExportToFile(ExportText); });
    MapUpdate(ID_EXPORT_LIST_TEXT, [this](CCommandUI& ui) { ui.Enable(RowCount() > 0); });
    MapCommand(ID_EXPORT_LIST_CSV, [this] { ExportToFile(ExportCsv); });
    MapUpdate(ID_EXPORT_LIST_CSV, [this](CCommandUI& ui) { ui.Enable(RowCount() > 0); });
}

void CBaseList::SetSaveDialog(SaveDialog dialog)
{
    SaveDialogHook() = std::move(dialog);
}

void CBaseList::UseListFont()
{
    m_font = QApplication::font();
    setFont(m_font);
}

int CBaseList::RowCount() const
{
    return model() ? model()->rowCount() : 0;
}

bool CBaseList::HasSelection() const
{
    return selectionModel() && selectionModel()->hasSelection();
}

QString CBaseList::ExportField(const QString& text, int kind)
{
    if (kind != ExportCsv) {
        QString field = text;
        // Tabs vanish while CR and LF each become a space, so a cell cannot split a field or row.
        // A CR LF pair thus leaves two spaces.
        field.remove(QLatin1Char('\t'));
        field.replace(QLatin1Char('\r'), QLatin1Char(' '));
        field.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return field;
    }
    return CsvCell(text);
}

QString CBaseList::ExportFileText(int kind) const
{
    const QAbstractItemModel* list = model();
    if (!list)
        return QString();
    // Any kind other than ExportCsv is written as tab-separated text, matching the test in
    // ExportField.
    const QChar separator = kind == ExportCsv ? QLatin1Char(',') : QLatin1Char('\t');
    // Counts all header sections and uses model column numbers, so hidden columns are written too
    // and a moved column keeps its model position.
    const int columns = header()->count();
    QString text;
    for (int row = 0; row < list->rowCount(); ++row) {
        // The break goes before every row but the first, so the text has no trailing CR LF.
        if (row > 0)
            text += QStringLiteral("\r\n");
        for (int column = 0; column < columns; ++column) {
            if (column > 0)
                text += separator;
            text += ExportField(CellText(list, row, column), kind);
        }
    }
    return text;
}

bool CBaseList::WriteExportFile(int kind, const QString& path, QString* error) const
{
    QSaveFile file(path);
    // No atomic rename: the user may have chosen a file in a folder where
    // only that file is writable.
    file.setDirectWriteFallback(true);
    bool written = file.open(QIODevice::WriteOnly);
    if (written) {
        const QByteArray bytes = ExportFileText(kind).toUtf8();
        // Success needs both a complete write and the commit, which puts the data in place. The
        // byte count is compared after the UTF-8 conversion, as it can exceed the number of
        // characters.
        written = file.write(bytes) == bytes.size() && file.commit();
    }
    if (!written && error)
        *error = QStringLiteral("%1\n\n%2").arg(QDir::toNativeSeparators(path), file.errorString());
    return written;
}

void CBaseList::ExportToFile(int kind)
{
    if (RowCount() == 0)
        return;
    QString path =
        QStringLiteral("list_export") + (kind == ExportCsv ? QStringLiteral(".csv") : QStringLiteral(".txt"));
    // A hook replaces Qt's dialog entirely. It receives the proposed name in path and overwrites
    // it with the choice.
    if (SaveDialogHook()) {
        if (!SaveDialogHook()(this, path))
            return;
    } else {
        path = QFileDialog::getSaveFileName(this, QStringLiteral("Save As"), path);
        if (path.isEmpty())
            return;
    }
    QString error;
    if (!WriteExportFile(kind, path, &error)) {
        ShowErrorMessage(error);
        return;
    }
    OpenFolderAndSelect(path);
}

QString CBaseList::SelectedRowsText() const
{
    if (!model() || !selectionModel())
        return QString();
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(index.row());
    // The selection model returns rows in no promised order; rows picked as 5, then 2, must be
    // copied as 2, 5.
    std::sort(rows.begin(), rows.end());
    const int columns = header()->count();
    QString text;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0)
            text += QStringLiteral("\r\n");
        for (int column = 0; column < columns; ++column) {
            if (column > 0)
                text += QLatin1Char('\t');
            text += CellText(model(), rows[i], column);
        }
    }
    return text;
}

void CBaseList::CopySelectionToClipboard()
{
    // Without a selection the clipboard keeps its old content.
    if (HasSelection())
        CopyTextToClipboard(this, SelectedRowsText());
}

void CBaseList::keyPressEvent(QKeyEvent* event)
{
    // An exact comparison, so Ctrl+Shift+C and other combinations go on to the base class. Ctrl+A
    // and Ctrl+C are accepted even when there is nothing to select or copy.
    if (event->modifiers() == Qt::ControlModifier) {
        if (event->key() == Qt::Key_A) {
            if (RowCount() > 0) {
                // Painting is held back so that selecting a long list repaints once.
                setUpdatesEnabled(false);
                selectAll();
                setUpdatesEnabled(true);
            }
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_C) {
            CopySelectionToClipboard();
            event->accept();
            return;
        }
    }
    CBaseListCtrl::keyPressEvent(event);
}
