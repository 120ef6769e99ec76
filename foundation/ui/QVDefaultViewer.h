#pragma once
// The start-up question whether the program should become the default viewer
// of DICOM files. DoModal answers IDOK ("Yes"), IDCANCEL ("No", Esc, close
// box) or IDC_NOT_NOW ("Not now").

#include "foundation/ui/QVDialog.h"

class CQVDefaultViewer : public CQVDialog
{
    Q_OBJECT
public:
    explicit CQVDefaultViewer(QWidget* parent = nullptr);

protected:
    bool OnCommand(int id) override;
};
