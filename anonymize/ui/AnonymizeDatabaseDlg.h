#pragma once
// "Anonymize" for rows of a database list: template, quick settings, the
// naming of the written files and sub-folders, and three ways to finish.
// The caller reads how it was closed and the quick settings; the template,
// the file naming and `createSubFolder` are in the Anonymize settings
// section (saved when the dialog is confirmed), the "open the file manager
// afterwards" flag in CommonExport.
#include "anonymize/AnonymizeQuickSettings.h"
#include "export/ui/AnonymizeTagDlg.h"
#include "export/ui/ExportDialogBase.h"
#include "resources/ResourceIds.h"

class CAnonymizeDialogBlocks;

class CAnonymizeDatabaseDlg : public CQVBaseExportDialog
{
    Q_OBJECT
public:
    // What DoModal answers.
    enum Finish : int {
        FinishCancel = IDCANCEL,
        FinishExport = IDOK,              // write anonymized copies into a folder
        FinishReplace = IDC_ANON_REPLACE, // replace the rows by anonymized copies
        FinishAdd = IDC_ANON_ADD,         // add anonymized copies to the database
    };

    explicit CAnonymizeDatabaseDlg(QWidget* parent = nullptr);

    void SetTagPicker(CAnonymizeTagDlg::TagPicker picker);
    CAnonymizeDialogBlocks* Blocks() const { return m_blocks; }

    // After a finishing button: the overrides of this run.
    const AnonymizeQuickSettings& GetQuickSettings() const { return m_quick; }

    int m_createSubFolder = 0;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;
    void CollectExtraControls(std::vector<QWidget*>& controls) override;
    QString GetDialogName() const override { return QStringLiteral("AnonymizeDatabaseDlg"); }
    void OnExpandedChanged() override;

private:
    void OnFinish(int result);

    CAnonymizeDialogBlocks* m_blocks = nullptr;
    AnonymizeQuickSettings m_quick;
};
