#pragma once
// A folder edit: the folder as text, with a button at its end that opens the
// folder picker ("Select a folder:") and puts the choice into the edit.
#include <QLineEdit>

class CFolderEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit CFolderEdit(QWidget* parent = nullptr);

    // Opens the picker as the button does; answers whether a folder was
    // chosen.
    bool Browse();
};
