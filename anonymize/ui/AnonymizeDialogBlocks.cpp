/*
 * Runs the template list, the quick override boxes and the file name controls of a dialog that
 * owns them. The chosen template name is held in a member that is refreshed from the list before
 * it is used, since the list is often refilled with its signals blocked. New, edit and delete work
 * on the shared template store and then refill the list. The override boxes are driven by one
 * table, which decides what is enabled and which flags are set, and the owner reads and stores the
 * result when it finishes.
 */
#include "anonymize/ui/AnonymizeDialogBlocks.h"

#include "anonymize/ui/AnonymizeTemplateDlg.h"
#include "anonymize/ui/NewAnonymizeTemplateDlg.h"
#include "foundation/ui/MessageBoxes.h"
#include "platform/ui/TemplateDialog.h"
#include "resources/ResourceIds.h"
#include "settings/Anonymize.h"
#include "settings/AnonymizeTemplateStore.h"
#include "settings/SettingsManager.h"

#include <QComboBox>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTimer>

namespace {

// The built-in template: it heads the list, is not asked of the store, and can be neither edited
// nor deleted here.
const QString kDefaultName = QStringLiteral("Default");

// Each override's check box, the flag it sets and the controls it enables.
struct QuickBox {
    int check;
    AnonymizeQuickSettings::Flag flag;
    int first, second; // value edit (second 0) or radio pair
};
// A new row gets its enabling, command handling and flag from the loops over this table, but its
// value or radio choice must still be read in ReadQuickSettings and its controls added to
// CollectControls.
constexpr QuickBox kQuickBoxes[] = {
    {IDC_ANON_QUICK_NAME, AnonymizeQuickSettings::PatientNameFlag, IDC_ANON_QUICK_NAME_VALUE, 0},
    {IDC_ANON_QUICK_ID, AnonymizeQuickSettings::PatientIDFlag, IDC_ANON_QUICK_ID_VALUE, 0},
    {IDC_ANON_QUICK_AGE, AnonymizeQuickSettings::PatientAgeFlag, IDC_ANON_QUICK_AGE_VALUE, 0},
    {IDC_ANON_QUICK_UIDS, AnonymizeQuickSettings::InstanceUIDsFlag, IDC_ANON_QUICK_UIDS_NEW, IDC_ANON_QUICK_UIDS_HOLD},
    {IDC_ANON_QUICK_PRIVATE, AnonymizeQuickSettings::PrivateTagsFlag, IDC_ANON_QUICK_PRIVATE_DELETE,
     IDC_ANON_QUICK_PRIVATE_HOLD},
    {IDC_ANON_QUICK_DATES, AnonymizeQuickSettings::TimesDatesFlag, IDC_ANON_QUICK_DATES_CLEAR,
     IDC_ANON_QUICK_DATES_HOLD},
};

} // namespace

// The dialog is also the QObject parent, so it deletes this object and the raw pointers held to it
// need no delete.
CAnonymizeDialogBlocks::CAnonymizeDialogBlocks(CTemplateDialog* dialog) : QObject(dialog), m_dialog(dialog) {}

settings::CAnonymizeTemplateStore* CAnonymizeDialogBlocks::Store()
{
    return settings::GetSettingsManager().GetTemplateStore();
}

void CAnonymizeDialogBlocks::Initialise(const settings::Anonymize& section)
{
    QString name = section.templateName;
    const settings::CAnonymizeTemplateStore* store = Store();
    // A saved name may have left the store since the last run, so the choice falls back to the
    // built-in template.
    if (name.isEmpty() || !store || !store->Contains(name))
        name = kDefaultName;
    FillTemplates(name);
    ReportTemplateProblems();
    m_dialog->CheckDlgButton(IDC_ANON_ADD_TEXT, section.addTextToFileName);
    m_dialog->SetDlgItemText(IDC_ANON_TEXT, section.fileNameText);
    const bool atEnd = section.fileNameTextPosition == settings::Anonymize::TextAtEnd;
    m_dialog->CheckDlgButton(atEnd ? IDC_ANON_TEXT_END : IDC_ANON_TEXT_BEGIN, true);
    // Radio choices start at "act" (index 0) in each pair.
    for (const QuickBox& box : kQuickBoxes)
        if (box.second)
            m_dialog->CheckDlgButton(box.first, true);
    ApplyQuickEnabling();
}

// The problems are copied into the delayed call because the local list is gone when it runs. With
// the dialog as the timer's context, Qt drops the call if the dialog is destroyed first.
void CAnonymizeDialogBlocks::ReportTemplateProblems()
{
    settings::CAnonymizeTemplateStore* store = Store();
    const QStringList problems = store ? store->TakeUnreportedProblems() : QStringList();
    if (problems.isEmpty())
        return;
    // Over the dialog, once it shows.
    QTimer::singleShot(0, m_dialog, [dialog = m_dialog, problems] {
        ShowInformation(QStringLiteral("Anonymization templates"),
                        QStringLiteral("These files of the templates folder are not listed as templates; they "
                                       "were left as they are:\n\u2022 ") +
                            problems.join(QStringLiteral("\n\u2022 ")),
                        u"&Close", QStringView(), dialog);
    });
}

// Rebuilds the list and selects `name`. When the list does not hold `name`, the earlier choice
// stays and is looked up instead, so passing an empty name means "keep what was chosen".
void CAnonymizeDialogBlocks::FillTemplates(const QString& name)
{
    auto* combo = m_dialog->Item<QComboBox>(IDC_ANON_TEMPLATE);
    if (!combo)
        return;
    const settings::CAnonymizeTemplateStore* store = Store();
    const QStringList names = store ? store->GetNames() : QStringList();
    {
        // Clearing and adding move the current index; without the blocker those passing changes
        // could be taken for choices of the user and overwrite m_chosen halfway.
        // UpdateTemplateButtons is called after the block in place of the lost signal.
        const QSignalBlocker quiet(combo);
        combo->clear();
        combo->addItem(kDefaultName);
        combo->addItems(names);
        if (name == kDefaultName || names.contains(name))
            m_chosen = name;
        // An empty choice is "Default"; a choice no longer listed selects nothing.
        combo->setCurrentIndex(m_chosen.isEmpty() ? 0 : combo->findText(m_chosen, Qt::MatchExactly));
    }
    UpdateTemplateButtons();
}

// No selection gives an empty name, while a dialog without the list keeps the earlier choice.
void CAnonymizeDialogBlocks::ReadTemplateChoice()
{
    if (auto* combo = m_dialog->Item<QComboBox>(IDC_ANON_TEMPLATE))
        m_chosen = combo->currentIndex() >= 0 ? combo->currentText() : QString();
}

// Also refreshes m_chosen, which callers rely on before StoreChoices and after changing the list
// with signals blocked.
void CAnonymizeDialogBlocks::UpdateTemplateButtons()
{
    ReadTemplateChoice();
    const bool userTemplate = m_chosen != kDefaultName;
    m_dialog->EnableDlgItem(IDC_ANON_TEMPLATE_EDIT, userTemplate);
    m_dialog->EnableDlgItem(IDC_ANON_TEMPLATE_DELETE, userTemplate);
}

// Derives the state from the check boxes alone, so it can be called again at any time, for
// instance after the dialog has enabled a whole panel.
void CAnonymizeDialogBlocks::ApplyQuickEnabling()
{
    for (const QuickBox& box : kQuickBoxes) {
        const bool on = m_dialog->IsDlgButtonChecked(box.check);
        m_dialog->EnableDlgItem(box.first, on);
        if (box.second)
            m_dialog->EnableDlgItem(box.second, on);
    }
}

// True means the command was dealt with here; false lets the dialog pass it to its base class. The
// radio buttons and value edits are not handled, as their state is read when the dialog finishes.
bool CAnonymizeDialogBlocks::OnCommand(int id)
{
    switch (id) {
    case IDC_ANON_TEMPLATE_NEW:
        OnNewTemplate();
        return true;
    case IDC_ANON_TEMPLATE_EDIT:
        OnEditTemplate();
        return true;
    case IDC_ANON_TEMPLATE_DELETE:
        OnDeleteTemplate();
        return true;
    default:
        break;
    }
    for (const QuickBox& box : kQuickBoxes)
        if (box.check == id) {
            ApplyQuickEnabling();
            return true;
        }
    return false;
}

bool CAnonymizeDialogBlocks::OnControlChanged(int id)
{
    if (id != IDC_ANON_TEMPLATE)
        return false;
    UpdateTemplateButtons();
    return true;
}

void CAnonymizeDialogBlocks::OnNewTemplate()
{
    CNewAnonymizeTemplate prompt(m_dialog);
    if (prompt.DoModal() != IDOK)
        return;
    // The store holds the new, empty template; the editor fills it (or
    // removes it again when cancelled).
    CAnonymizeTemplateDlg editor(prompt.m_name, CAnonymizeTemplateDlg::Creating, m_dialog);
    editor.SetTagPicker(m_picker);
    // The name is asked of the editor and not of the prompt, as it may have changed there. After a
    // cancel the list is not refilled and the earlier choice stays.
    if (editor.DoModal() == IDOK)
        FillTemplates(editor.GetTemplateName());
}

void CAnonymizeDialogBlocks::OnEditTemplate()
{
    // The list is read first so that the editor opens what is selected now, not what was chosen at
    // the last refill.
    ReadTemplateChoice();
    settings::CAnonymizeTemplateStore* store = Store();
    if (m_chosen == kDefaultName || !store || !store->Find(m_chosen))
        return;
    CAnonymizeTemplateDlg editor(m_chosen, CAnonymizeTemplateDlg::Editing, m_dialog);
    editor.SetTagPicker(m_picker);
    // The answer is not looked at: the list is refilled after a cancel too.
    editor.DoModal();
    // After "Save As" the editor works on another template.
    FillTemplates(editor.GetTemplateName());
}

void CAnonymizeDialogBlocks::OnDeleteTemplate()
{
    ReadTemplateChoice();
    settings::CAnonymizeTemplateStore* store = Store();
    if (m_chosen == kDefaultName || m_chosen.isEmpty() || !store)
        return;
    if (!ShowConfirmation(QStringLiteral("Delete template"),
                          QStringLiteral("Do you want to delete template %1?").arg(m_chosen), QStringLiteral("Yes"),
                          QStringLiteral("No"), m_dialog))
        return;
    auto* combo = m_dialog->Item<QComboBox>(IDC_ANON_TEMPLATE);
    // Taken before the refill, which resets the index.
    const int position = combo ? combo->currentIndex() : 0;
    // If the store does not remove the template, the list and the choice stay untouched.
    if (!store->Remove(m_chosen))
        return;
    // Must come before the refill: with the old name still held, FillTemplates would look for a
    // template that is gone and select nothing. Empty selects "Default" for the moment.
    m_chosen.clear();
    FillTemplates(QString());
    if (combo) {
        const QSignalBlocker quiet(combo);
        // Moves to the entry above the deleted one: in Default, A, B, deleting B at index 2
        // selects A at index 1. The lower bound of 0 covers an index of 0 or -1.
        combo->setCurrentIndex(std::max(position - 1, 0));
    }
    // The blocked signal left m_chosen at "Default" from the refill; this reads the entry just
    // selected and sets the buttons to match.
    UpdateTemplateButtons();
}

// Takes three digits and one capital unit letter: "045Y" passes, "45Y" and "045y" do not.
bool CAnonymizeDialogBlocks::IsAgeString(const QString& text)
{
    static const QRegularExpression age(QStringLiteral("^[0-9]{3}[DWMY]$"));
    return age.match(text).hasMatch();
}

bool CAnonymizeDialogBlocks::ReadQuickSettings(AnonymizeQuickSettings& quick) const
{
    // Filled aside and copied out at the end, so the caller's settings are unchanged when the
    // check fails.
    AnonymizeQuickSettings read;
    for (const QuickBox& box : kQuickBoxes)
        if (m_dialog->IsDlgButtonChecked(box.check))
            read.flags |= box.flag;
    // The texts are read even when their box is off; the flags tell whether they count. The age
    // loses surrounding spaces before its check, while name and ID are taken as typed.
    read.patientName = m_dialog->GetDlgItemText(IDC_ANON_QUICK_NAME_VALUE);
    read.patientID = m_dialog->GetDlgItemText(IDC_ANON_QUICK_ID_VALUE);
    read.patientAge = m_dialog->GetDlgItemText(IDC_ANON_QUICK_AGE_VALUE).trimmed();
    // Looks at the "hold" button alone, so a pair with neither button checked gives "act".
    auto choice = [this](int hold) {
        return m_dialog->IsDlgButtonChecked(hold) ? AnonymizeQuickSettings::ChoiceHold
                                                  : AnonymizeQuickSettings::ChoiceAct;
    };
    read.instanceUIDChoice = choice(IDC_ANON_QUICK_UIDS_HOLD);
    read.privateTagsChoice = choice(IDC_ANON_QUICK_PRIVATE_HOLD);
    read.timesDatesChoice = choice(IDC_ANON_QUICK_DATES_HOLD);
    // A malformed age matters only when its box is checked; otherwise it is let through unused.
    if (read.Has(AnonymizeQuickSettings::PatientAgeFlag) && !IsAgeString(read.patientAge)) {
        ShowErrorMessageRes(IDS_BAD_PATIENT_AGE);
        return false;
    }
    quick = read;
    return true;
}

// Stores m_chosen and not the current list entry, so UpdateTemplateButtons should run first. It
// sets the values of the section; saving them is left to the caller.
void CAnonymizeDialogBlocks::StoreChoices(settings::Anonymize& section) const
{
    section.SetTemplateName(m_chosen);
    section.SetAddTextToFileName(m_dialog->IsDlgButtonChecked(IDC_ANON_ADD_TEXT));
    section.SetFileNameText(m_dialog->GetDlgItemText(IDC_ANON_TEXT));
    section.SetFileNameTextPosition(m_dialog->IsDlgButtonChecked(IDC_ANON_TEXT_END)
                                        ? settings::Anonymize::TextAtEnd
                                        : settings::Anonymize::TextAtBeginning);
}

// Appends to what the caller already has, and leaves out ids for which the dialog has no control.
void CAnonymizeDialogBlocks::CollectControls(std::vector<QWidget*>& controls) const
{
    for (int id : {IDC_ANON_TEMPLATE_GROUP,
                   IDC_ANON_TEMPLATE,
                   IDC_ANON_TEMPLATE_NEW,
                   IDC_ANON_TEMPLATE_EDIT,
                   IDC_ANON_TEMPLATE_DELETE,
                   IDC_ANON_QUICK_GROUP,
                   IDC_ANON_QUICK_NAME,
                   IDC_ANON_QUICK_NAME_VALUE,
                   IDC_ANON_QUICK_ID,
                   IDC_ANON_QUICK_ID_VALUE,
                   IDC_ANON_QUICK_AGE,
                   IDC_ANON_QUICK_AGE_VALUE,
                   IDC_ANON_QUICK_UIDS,
                   IDC_ANON_QUICK_UIDS_NEW,
                   IDC_ANON_QUICK_UIDS_HOLD,
                   IDC_ANON_QUICK_PRIVATE,
                   IDC_ANON_QUICK_PRIVATE_DELETE,
                   IDC_ANON_QUICK_PRIVATE_HOLD,
                   IDC_ANON_QUICK_DATES,
                   IDC_ANON_QUICK_DATES_CLEAR,
                   IDC_ANON_QUICK_DATES_HOLD,
                   IDC_ANON_ADD_TEXT,
                   IDC_ANON_TEXT,
                   IDC_ANON_TEXT_BEGIN,
                   IDC_ANON_TEXT_END,
                   IDC_EXPORT_OPEN_EXPLORER,
                   IDC_ANON_NAMING_GROUP})
        if (QWidget* w = m_dialog->GetDlgItem(id))
            controls.push_back(w);
}
