#pragma once
// "Copy To Folder": where and how the source files of a scope are copied,
// kept in the CopyToFolder settings section.
#include "export/ui/ExportDialogBase.h"

class CCopyToFolderDlg : public CQVBaseExportDialog
{
    Q_OBJECT
public:
    explicit CCopyToFolderDlg(QWidget* parent = nullptr);

    int m_createSubFolder = 0;
    QString m_prefix;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;
    void CollectExtraControls(std::vector<QWidget*>&) override {}
    QString GetDialogName() const override { return QStringLiteral("CopyToFolderDlg"); }

private:
    void ReadControls();
    void OnCopy();
};
