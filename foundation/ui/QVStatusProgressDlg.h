#pragma once
#include "foundation/ui/QVProgressDlg.h"

// The same dialog on the larger template that also shows the transfer speed,
// the bytes transferred, a status line and a detail text.
class CQVStatusProgressDlg : public CQVProgressDlg
{
    Q_OBJECT
public:
    explicit CQVStatusProgressDlg(bool runModal, QWidget* parent = nullptr)
        : CQVProgressDlg(runModal, parent, IDD_STATUS_PROGRESS)
    {
    }
};
