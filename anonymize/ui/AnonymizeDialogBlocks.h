#pragma once
// The three blocks every anonymize dialog shows on the same control ids: the
// template choice (with New, Edit and Delete working on the template store),
// the quick settings that override the template for one run, and the naming
// of the anonymized files. A dialog owns one and forwards its commands.
#include "anonymize/AnonymizeQuickSettings.h"
#include "export/ui/AnonymizeTagDlg.h"

#include <QObject>
#include <QString>

#include <vector>

class CTemplateDialog;

namespace settings {
class Anonymize;
class CAnonymizeTemplateStore;
} // namespace settings

class CAnonymizeDialogBlocks : public QObject
{
    Q_OBJECT
public:
    explicit CAnonymizeDialogBlocks(CTemplateDialog* dialog);

    // "From list ..." of the rule dialog in the template editor.
    void SetTagPicker(CAnonymizeTagDlg::TagPicker picker) { m_picker = std::move(picker); }

    // The stored template (when the store holds it, else "Default") and the
    // file naming, shown with the quick block's enabling applied.
    void Initialise(const settings::Anonymize& section);

    // "Default" and the store's templates; `name` is chosen when it is
    // "Default" or a key of the store, else the choice stays as it was.
    void FillTemplates(const QString& name);
    // "Edit" and "Delete" only for a template of the user.
    void UpdateTemplateButtons();
    // Each value edit and radio pair follows its check box.
    void ApplyQuickEnabling();

    // New, Edit, Delete and the quick check boxes; true when `id` was one.
    bool OnCommand(int id);
    // The template choice; true when `id` was it.
    bool OnControlChanged(int id);

    void OnNewTemplate();
    void OnEditTemplate();
    void OnDeleteTemplate();

    // The quick settings as the controls show them. A patient age that is no
    // DICOM age ("045Y": three digits and D, W, M or Y) would make every
    // written file invalid: it is refused with a message and false.
    bool ReadQuickSettings(AnonymizeQuickSettings& quick) const;
    // Stores the chosen template and the file naming into the section.
    void StoreChoices(settings::Anonymize& section) const;

    // The three blocks with the "open the file manager" box: the panel of
    // "More settings" in the folder and viewer dialogs.
    void CollectControls(std::vector<QWidget*>& controls) const;

    QString ChosenTemplate() const { return m_chosen; }

    // Whether a patient age text is a valid DICOM age string.
    static bool IsAgeString(const QString& text);

private:
    static settings::CAnonymizeTemplateStore* Store();
    void ReadTemplateChoice();
    // Names, once each, the files of the templates folder that were not
    // loaded as templates, in a box over the dialog.
    void ReportTemplateProblems();

    CTemplateDialog* m_dialog;
    CAnonymizeTagDlg::TagPicker m_picker;
    QString m_chosen;
};
