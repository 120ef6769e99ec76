#pragma once
// The window's commands that open the Options dialog: "&Options..."
// (Ctrl+J) on the General page, "Measure and annotate o&ptions..." on its
// own page and "&Add DICOM destination" on the DICOM Nodes page. The dialog
// belongs to the window.
#include "platform/ui/CommandRouter.h"

class QWidget;

class COptionCommands : public CCommandTarget
{
public:
    explicit COptionCommands(QWidget* frame);

private:
    QWidget* m_frame;
};
