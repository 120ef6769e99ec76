#pragma once
// "Anonymize" for what the viewer has loaded: destination folder, scope,
// template, quick settings and file naming. After IDOK the caller reads the
// destination and the quick settings; the scope and the other choices are in
// the Anonymize settings section.
#include "anonymize/AnonymizeQuickSettings.h"
#include "export/ui/AnonymizeTagDlg.h"
#include "export/ui/ExportDialogBase.h"

class CAnonymizeDialogBlocks;

class CAnonymizeDlg : public CQVBaseExportDialog
{
    Q_OBJECT
public:
    CAnonymizeDlg(int scope, const ContainerAndObject& source, QWidget* parent = nullptr);

    void SetTagPicker(CAnonymizeTagDlg::TagPicker picker);
    CAnonymizeDialogBlocks* Blocks() const { return m_blocks; }

    const AnonymizeQuickSettings& GetQuickSettings() const { return m_quick; }

    int m_createSubFolder = 0;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;
    void CollectExtraControls(std::vector<QWidget*>& controls) override;
    QString GetDialogName() const override { return QStringLiteral("AnonymizeDlg"); }
    void OnExpandedChanged() override;

private:
    void OnAnonymize();

    CAnonymizeDialogBlocks* m_blocks = nullptr;
    AnonymizeQuickSettings m_quick;
};
