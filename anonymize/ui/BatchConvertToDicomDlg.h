#pragma once
// "Batch convert JPG, PNG, BMP, GIF, TIFF to DICOM": the folders of the
// batch base and the DICOM attributes every created file receives (the one
// list the ExportDicom settings keep while the program runs).
#include "anonymize/ui/BaseBatchDialog.h"
#include "export/ui/AnonymizeTagDlg.h"
#include "settings/DicomTagValue.h"

#include <vector>

class CTagValueListEditor;

class CBatchConvertToDICOM : public CBaseBatchDialog
{
    Q_OBJECT
public:
    explicit CBatchConvertToDICOM(QWidget* parent = nullptr);

    void SetTagPicker(CAnonymizeTagDlg::TagPicker picker);
    CTagValueListEditor* AttributeEditor() const { return m_attributes; }

    // After IDOK: the attributes to set on every created file.
    std::vector<DicomTagValue> m_tagValues;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int id) override;
    void CollectExtraControls(std::vector<QWidget*>& controls) override;
    QString GetDialogName() const override { return QStringLiteral("BatchConvertToDICOM"); }
    void OnExpandedChanged() override;

private:
    CTagValueListEditor* m_attributes = nullptr;
};
