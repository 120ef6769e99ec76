#pragma once
// The start-up question whether the program should become the default viewer
// of DICOM files. DoModal answers IDOK ("Yes"), IDCANCEL ("No", Esc, close
// box) or IDC_NOT_NOW ("Not now").

#include "foundation/ui/QVDialog.h"

inline constexpr int IDD_DEFAULT_VIEWER = 196;
inline constexpr int IDC_DEFAULT_YES = 1168;
inline constexpr int IDC_DEFAULT_NO = 1169;
inline constexpr int IDC_NOT_NOW = 1100;

class CQVDefaultViewer : public CQVDialog
{
    Q_OBJECT
public:
    explicit CQVDefaultViewer(QWidget* parent = nullptr);

protected:
    bool OnCommand(int id) override;
};
