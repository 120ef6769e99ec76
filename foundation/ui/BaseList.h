#pragma once
// The base of the program's tabular result lists (database lists, query
// results): on top of the sortable report list it copies the selected rows
// to the clipboard and exports every row to a tab- or comma-separated file.
// The derived lists put the commands into their own context menus; this
// class handles them and answers their enabling through the command chain.

#include "foundation/ui/BaseListCtrl.h"
#include "platform/ui/CommandRouter.h"

#include <QFont>
#include <QString>

#include <functional>

class CBaseList : public CBaseListCtrl, public CCommandTarget
{
    Q_OBJECT
public:
    enum ExportKind { ExportText = 1, ExportCsv = 2 };

    explicit CBaseList(QWidget* parent = nullptr);

    // Asks for a file (a save dialog proposing "list_export.txt" or
    // ".csv"), writes every row in the shown order and shows the file in its
    // folder; a file that cannot be written is reported with its path and
    // nothing opens. Does nothing for an empty list or a cancelled dialog.
    void ExportToFile(int kind);
    // The file text of every row, in the shown order: fields separated by a
    // tab (ExportText) or a comma (ExportCsv), rows by CR LF, no header row.
    QString ExportFileText(int kind) const;
    // Writes ExportFileText to `path` (replacing a file there); on failure
    // answers false with `error` naming the path and the reason.
    bool WriteExportFile(int kind, const QString& path, QString* error) const;
    // One field of an export file. A ".txt" field loses its tabs and line
    // breaks; a ".csv" field is quoted as RFC 4180 asks, and a value a
    // spreadsheet would run as a formula ("=", "+", "-", "@" first) is
    // written as text behind a "'".
    static QString ExportField(const QString& text, int kind);

    // The selected rows as the clipboard gets them: cells joined by a tab,
    // rows by CR LF, in the shown order.
    QString SelectedRowsText() const;
    void CopySelectionToClipboard();
    int RowCount() const;
    bool HasSelection() const;

    // The save dialog the export asks: gets the owner and the proposed name,
    // answers false on cancel or the chosen path. Empty: Qt's own dialog.
    using SaveDialog = std::function<bool(QWidget* owner, QString& path)>;
    static void SetSaveDialog(SaveDialog dialog);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // The regular user-interface font, set on the list by the derived lists
    // when they make their columns.
    void UseListFont();

    QFont m_font;
};
