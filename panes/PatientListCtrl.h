#pragma once
// The "Patient information" list: fifteen patient, study and series fields
// of the current object in a fixed order, with two separator rows.
#include "panes/DicomTagsListCtrl.h"

#include <cstdint>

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

protected:
    bool CanAddToFavorite() const override { return false; }
    int ContextMenuId() const override;
};
