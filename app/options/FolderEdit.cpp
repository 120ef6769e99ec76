#include "app/options/FolderEdit.h"

#include "app/frame/FilePickers.h"

#include <QAction>
#include <QIcon>

CFolderEdit::CFolderEdit(QWidget* parent) : QLineEdit(parent)
{
    QAction* browse = addAction(QIcon::fromTheme(QStringLiteral("folder-open")), QLineEdit::TrailingPosition);
    browse->setToolTip(QStringLiteral("Browse"));
    connect(browse, &QAction::triggered, this, [this] { Browse(); });
}

bool CFolderEdit::Browse()
{
    QStringList folders;
    if (!ShowFolderPicker(folders, QStringLiteral("Select a folder:"), false, text(), this) || folders.isEmpty())
        return false;
    setText(folders.front());
    // The page checks a folder when the edit is left, as for a typed one.
    Q_EMIT editingFinished();
    return true;
}
