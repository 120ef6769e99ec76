/*
 * Ends the dialog with a distinct result for each of its three buttons, and leaves every other
 * command to the base class.
 */
#include "foundation/ui/QVDefaultViewer.h"

CQVDefaultViewer::CQVDefaultViewer(QWidget* parent) : CQVDialog(IDD_DEFAULT_VIEWER, parent) {}

bool CQVDefaultViewer::OnCommand(int id)
{
    switch (id) {
    case IDC_DEFAULT_YES:
        EndDialog(IDOK);
        return true;
    case IDC_DEFAULT_NO:
        EndDialog(IDCANCEL);
        return true;
    case IDC_NOT_NOW:
        EndDialog(IDC_NOT_NOW);
        return true;
    default:
        return CQVDialog::OnCommand(id);
    }
}
