#pragma once
// The base of the folder-to-folder batch dialogs: the source folder, whether
// its sub-folders are searched, the destination (or the source itself), the
// check of both before the dialog closes and the remembering of them. After
// IDOK both folders end in '/'.
#include "export/ui/ExportDialogBase.h"

class CBaseBatchDialog : public CQVBaseExportDialog
{
    Q_OBJECT
public:
    CBaseBatchDialog(int templateId, QWidget* parent = nullptr);

    const QString& GetSourceFolder() const { return m_sourceFolder; }
    bool IncludesSubfolders() const { return m_includeSubfolders != 0; }

    QString m_sourceFolder;
    int m_includeSubfolders = 1;
    int m_sameAsSource = 0;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;

    // The shared confirm step, after a subclass stored its own choices:
    // refuses a missing source, a destination that is missing and cannot be
    // made, and one that cannot be written, with a message; otherwise closes
    // with IDOK and remembers the folders and the sub-folder choice.
    void CheckFoldersAndClose();

private:
    void ReadFolders();
    void ShowFolders();

    bool m_syncing = false;
};
