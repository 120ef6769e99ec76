/*
 * Offers one of 29 vertebrae and a direction, preset from the constructor's values; the members
 * change only in OnOK.
 */
#include "annotations/ui/SpineLabelDialog.h"

namespace {
constexpr int kVertebrae = 29;
}

CSpineLabelDlg::CSpineLabelDlg(int vertebra, bool ascending, QWidget* parent)
    : CQVDialog(IDD_SPINE_LABEL, parent), m_vertebra(vertebra >= 0 && vertebra < kVertebrae ? vertebra : 0),
      m_ascending(ascending)
{
}

bool CSpineLabelDlg::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    // Relies on the vertebra buttons having consecutive ids from IDC_SPINE_C1, index 28 being the
    // last.
    CheckDlgButton(IDC_SPINE_C1 + m_vertebra, true);
    CheckDlgButton(m_ascending ? IDC_SPINE_ASCENDING : IDC_SPINE_DESCENDING, true);
    return true;
}

void CSpineLabelDlg::OnOK()
{
    // With no button checked, the earlier vertebra stays.
    for (int i = 0; i < kVertebrae; ++i)
        if (IsDlgButtonChecked(IDC_SPINE_C1 + i)) {
            m_vertebra = i;
            break;
        }
    m_ascending = !IsDlgButtonChecked(IDC_SPINE_DESCENDING);
    CQVDialog::OnOK();
}
