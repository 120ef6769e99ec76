#pragma once
// Chooses the first vertebra and the direction before the spine-label tool
// starts. UI thread, modal.
#include "foundation/ui/QVDialog.h"

class CSpineLabelDlg : public CQVDialog
{
    Q_OBJECT
public:
    // A vertebra outside 0..28 starts at C1.
    CSpineLabelDlg(int vertebra, bool ascending, QWidget* parent = nullptr);

    int GetVertebra() const { return m_vertebra; }
    bool IsAscending() const { return m_ascending; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    int m_vertebra;
    bool m_ascending;
};
