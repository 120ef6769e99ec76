#pragma once
// "Batch anonymize": every DICOM file of a folder (and its sub-folders) into
// a destination folder, with a template, quick settings and file naming.
// After IDOK the caller reads the folders and the quick settings; the
// template and the file naming are in the Anonymize settings section.
#include "anonymize/AnonymizeQuickSettings.h"
#include "anonymize/ui/BaseBatchDialog.h"
#include "export/ui/AnonymizeTagDlg.h"

class CAnonymizeDialogBlocks;

class CBatchAnonymize : public CBaseBatchDialog
{
    Q_OBJECT
public:
    explicit CBatchAnonymize(QWidget* parent = nullptr);

    void SetTagPicker(CAnonymizeTagDlg::TagPicker picker);
    CAnonymizeDialogBlocks* Blocks() const { return m_blocks; }

    const AnonymizeQuickSettings& GetQuickSettings() const { return m_quick; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;
    void CollectExtraControls(std::vector<QWidget*>& controls) override;
    QString GetDialogName() const override { return QStringLiteral("BatchAnonymize"); }
    void OnExpandedChanged() override;

private:
    CAnonymizeDialogBlocks* m_blocks = nullptr;
    AnonymizeQuickSettings m_quick;
};
