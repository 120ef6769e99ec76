#pragma once
// Base of every dialog of the program: a template dialog with the
// application icon.

#include "platform/ui/TemplateDialog.h"
#include "resources/ResourceIds.h"

class CQVDialog : public CTemplateDialog
{
    Q_OBJECT
public:
    explicit CQVDialog(int templateId, QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
    // Shows control `id` as a small picture button of `commandId` (its
    // registry picture, the command's text as tooltip), disabled.
    void ShowAsPictureButton(int id, int commandId);
};
