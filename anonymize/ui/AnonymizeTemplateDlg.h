#pragma once
// "Anonymize template": the rules of one template of the store as a list
// (tag, description, operation, new value) and its six option flags. OK
// writes them back into the template; "Save As" continues on a copy under a
// new name. A template being created (mode 0) is removed again when the
// editor is cancelled. Changes reach the disk with the next settings save.
#include "export/ui/AnonymizeTagDlg.h"
#include "foundation/ui/QVDialog.h"

class QTreeWidget;

namespace settings {
class CAnonymizeTemplate;
} // namespace settings

class CAnonymizeTemplateDlg : public CQVDialog
{
    Q_OBJECT
public:
    enum Mode : int { Creating = 0, Editing = 1 };

    CAnonymizeTemplateDlg(const QString& templateName, int mode, QWidget* parent = nullptr);

    void SetTagPicker(CAnonymizeTagDlg::TagPicker picker) { m_picker = std::move(picker); }

    // The key of the template the editor works on (another one after "Save As").
    const QString& GetTemplateName() const { return m_templateName; }
    int GetMode() const { return m_mode; }
    bool IsModified() const { return m_modified; }

    void OnAddTag();
    void OnEditTag();
    void OnDeleteTag();
    void OnSaveAs();

    // "Delete" 2, "Change" 1, "Insert/Change" 0, anything else 3.
    static std::int32_t ParseOperation(const QString& text);

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool OnCommand(int id) override;

private:
    QTreeWidget* List() const;
    void LoadTemplate(const settings::CAnonymizeTemplate& tmpl);
    void StoreTemplate(settings::CAnonymizeTemplate& tmpl) const;
    void SetRow(int row, settings::TagKey tag, std::int32_t operation, const QString& value);
    void UpdateRowButtons();

    QString m_templateName;
    int m_mode;
    bool m_modified = false;
    CAnonymizeTagDlg::TagPicker m_picker;
};
