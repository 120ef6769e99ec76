#pragma once
// "Export to text": the options of the dump of DICOM tags into text or
// comma-separated files, kept in the ExportText settings section.
#include "export/ui/ExportDialogBase.h"

class CExportToTextDlg : public CQVBaseExportDialog
{
    Q_OBJECT
public:
    CExportToTextDlg(const ContainerAndObject& source, QWidget* parent = nullptr);

    int m_createSubFolder = 0;
    int m_originalNames = 0;
    int m_textFormat = 1; // 1 text, 2 comma-separated
    QString m_prefix;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;
    void CollectExtraControls(std::vector<QWidget*>&) override {}
    QString GetDialogName() const override { return QStringLiteral("ExportToTextDlg"); }

private:
    void ReadControls();
    void OnExport();
};
