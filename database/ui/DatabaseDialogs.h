#pragma once
// The small dialogs of the database windows: the database information, the
// choice between copying and linking imported files, and the browser's
// choice between removing and deleting.
#include "foundation/ui/QVDialog.h"

#include <QString>

class CQVDatabase;

class CDatabaseInfoDlg : public CQVDialog
{
    Q_OBJECT
public:
    explicit CDatabaseInfoDlg(QWidget* parent = nullptr);
    // The message text for a database.
    static QString InfoText(const CQVDatabase& database);

protected:
    bool OnInitDialog() override;
};

// Result IDOK: copy into the storage folder; IDC_ADD_LINKS: link; else no import.
class CQVSelectImportDatabase : public CQVDialog
{
    Q_OBJECT
public:
    explicit CQVSelectImportDatabase(QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
};

// Result IDOK: remove from the browser; IDC_DELETE_FILES: also delete the files; else nothing.
class CQVRemoveFileDlg : public CQVDialog
{
    Q_OBJECT
public:
    explicit CQVRemoveFileDlg(QWidget* parent = nullptr);

protected:
    bool OnCommand(int id) override;
};

// Runs the import choice owned by `owner`; answers its result.
int AskImportChoice(QWidget* owner);
