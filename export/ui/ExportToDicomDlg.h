#pragma once
// "Export to DICOM": the options of the export of rendered images as new
// DICOM files, kept in the ExportDicom settings section together with the
// attribute list every created file receives.
#include "export/ui/AnonymizeTagDlg.h"
#include "export/ui/ExportDialogBase.h"

class CTagValueListEditor;

class CExportToDicomDlg : public CQVBaseExportDialog
{
    Q_OBJECT
public:
    CExportToDicomDlg(const ContainerAndObject& source, QWidget* parent = nullptr);

    // "From list ..." of the attribute dialog.
    void SetTagPicker(CAnonymizeTagDlg::TagPicker picker);
    CTagValueListEditor* AttributeEditor() const { return m_attributes; }

    int m_separateLevel = 1;
    int m_separateFiles = 0;
    int m_framesToFiles = 0;
    int m_onlyCurrentFrame = 0;
    int m_annotations = 1;
    int m_exportTags = 1;
    int m_compression = 1;
    int m_sizeKind = 0;
    unsigned m_customWidth = 0;
    unsigned m_customHeight = 0;
    QString m_prefix;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;
    void CollectExtraControls(std::vector<QWidget*>& controls) override;
    QString GetDialogName() const override { return QStringLiteral("ExportToDicomDlg"); }
    void OnExpandedChanged() override;

private:
    void ReadControls();
    void WriteControls();
    void OnSourceChanged();
    void FillSeparateFilesCombo();
    // 1154, 1155, 1166 and 1318 by the scope and the checks.
    void UpdateFrameOptions();
    void UpdateCustomSizeEnabling();
    void UpdateScreenEnabling();

    CTagValueListEditor* m_attributes = nullptr;
    CAnonymizeTagDlg::TagPicker m_picker;
    bool m_hasView = false;
    bool m_updating = false;
};
