#pragma once
// The "Patient information" list: fifteen patient, study and series fields
// of the current object in a fixed order, with two separator rows.
#include "panes/DicomTagsListCtrl.h"

#include <cstdint>
#include <functional>

struct PatientInfoField {
    int label; // string id; 0 for a separator row
    std::uint16_t group, element;
    bool hidden; // shows "hidden" while patient data is not shown
};

class CPatientListCtrl : public CDicomTagsListCtrl
{
    Q_OBJECT
public:
    explicit CPatientListCtrl(QWidget* parent = nullptr);

    static const std::vector<PatientInfoField>& Fields();

    void InitColumns() override;
    void FillList(const QString& filter) override;
    // The field a shown row stands for; null for a separator or no row.
    const PatientInfoField* FieldOfRow(int row) const;
    // The text an editor of the row's value starts from: the stored DICOM
    // text of the dates and times, "hidden" for a hidden patient field, else
    // the shown value.
    QString EditText(int row) const;
    QString GetCellText(int row, int column) const override;

    // ID_PATIENT_EDIT_VALUE: edits the value of the first selected row.
    void OnEditValue();
    // Every open window reloads what it opened after a value was written
    // into the files (`rewritten`), showing `path` again. The application
    // installs it (null: only this list's document reloads).
    using DocumentReloader = std::function<void(const QString& path, const QStringList& rewritten)>;
    static void SetReloadAllDocuments(DocumentReloader reload);

protected:
    bool CanEditCells() const override;
    void OnFinishEditing(int row, int column, const QString& text, bool escaped) override;
    bool CanAddToFavorite() const override { return false; }
    int ContextMenuId() const override;
};
