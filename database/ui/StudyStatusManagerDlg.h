#pragma once
// "Manage Study Statuses": the status types of the current database with
// their colours; every change goes to the database at once and the list is
// read again. The types are exchanged with other databases as "statuses.json".
#include "database/QVDatabase.h"
#include "foundation/ui/QVDialog.h"

#include <QColor>

#include <functional>
#include <vector>

class CBaseListCtrl;
class QStandardItemModel;

class CStudyStatusManagerDlg : public CQVDialog
{
    Q_OBJECT
public:
    explicit CStudyStatusManagerDlg(QWidget* parent = nullptr);

    bool ExportStatuses(const QString& path);
    bool ImportStatuses(const QString& path, bool replace);

    // The file dialogs (tests replace them): the chosen path, or empty.
    using FileAsker = std::function<QString(QWidget* parent, bool save)>;
    static void SetFileAsker(FileAsker asker);
    // The colour chooser (tests replace it): the chosen colour, or invalid.
    using ColourAsker = std::function<QColor(QWidget* parent, const QColor& start)>;
    static void SetColourAsker(ColourAsker asker);

    QColor CurrentColour() const { return m_colour; }
    const std::vector<CQVDatabase::StatusType>& Statuses() const { return m_statuses; }
    int SelectedRow() const;
    void SelectRow(int row);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;

private:
    void LoadStatuses();
    void FillList();
    void UpdateButtons();
    void OnSelectionChanged();
    void ShowColour();
    void OnAddNew();
    void OnUpdate();
    void OnDelete();
    void SwapStatuses(int offset);
    void OnExport();
    void OnImport();

    CBaseListCtrl* m_list = nullptr;
    QStandardItemModel* m_model = nullptr;
    std::vector<CQVDatabase::StatusType> m_statuses;
    QColor m_colour = QColor(200, 200, 200);
};
