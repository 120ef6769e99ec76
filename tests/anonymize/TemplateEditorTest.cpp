// The template editors driven by their control ids: the name prompt's
// refusals, rules added and edited through the tag dialog, and what OK,
// Cancel and "Save As" leave in the template store.
#include "DialogDriving.h"

#include "tests/export/ExportDialogRecorder.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/foundation/ui/UiTestSupport.h"

#include "anonymize/ui/AnonymizeDatabaseDlg.h"
#include "anonymize/ui/AnonymizeDialogBlocks.h"
#include "anonymize/ui/AnonymizeTemplateDlg.h"
#include "anonymize/ui/NewAnonymizeTemplateDlg.h"
#include "resources/ResourceIds.h"
#include "settings/AnonymizeTemplateStore.h"
#include "settings/SettingsManager.h"

#include <QComboBox>
#include <QTimer>
#include <QTreeWidget>

namespace {

using settings::AnonymizeRule;

// The editors work on the template store of the settings manager, and the tests read that same
// store to see what was kept. Resetting the settings before each test keeps templates from an
// earlier one out of the way.
class TemplateEditor : public ::testing::Test
{
protected:
    void SetUp() override { settings::GetSettingsManager().ResetToDefaults(); }
    static settings::CAnonymizeTemplateStore& Store() { return *settings::GetSettingsManager().GetTemplateStore(); }

    // Fills the tag dialog once it shows and confirms it.
    static void AnswerTagDialog(const QString& group, const QString& element, const QString& operation,
                                const QString& value)
    {
        // The function runs only when a modal dialog is up, after AnswerTagDialog has returned, so
        // the strings are captured by copy. For the same reason this has to be called before the
        // click that opens the dialog.
        WhenModal([=](QDialog* modal) {
            auto* tag = static_cast<CTemplateDialog*>(modal);
            // An empty group leaves the tag as the dialog shows it, which is what editing an
            // existing rule needs.
            if (!group.isEmpty()) {
                Type(*tag, IDC_ANON_TAG_GROUP, group);
                Type(*tag, IDC_ANON_TAG_ELEMENT, element);
            }
            auto* combo = tag->Item<QComboBox>(IDC_ANON_TAG_OPERATION);
            combo->setCurrentIndex(combo->findText(operation));
            Type(*tag, IDC_ANON_TAG_VALUE, value);
            const bool okEnabled = IsEnabled(*tag, IDOK);
            EXPECT_TRUE(okEnabled) << tag->GetDlgItemText(IDC_ANON_TAG_GROUP).toStdString() << ','
                                   << tag->GetDlgItemText(IDC_ANON_TAG_ELEMENT).toStdString();
            // A click on a disabled OK does nothing and would leave the modal dialog open for
            // good. Cancel ends it, and the expectation above has already recorded the failure.
            Click(*tag, okEnabled ? IDOK : IDCANCEL);
        });
    }
};

TEST_F(TemplateEditor, NamePromptRefusals)
{
    struct Case {
        const char* name;
        const char* message; // empty: accepted
    };
    // Default is refused in any letter case. "Mine" is refused because it is added to the store
    // before the loop.
    const Case cases[] = {
        {"", "Please enter a name for the template"},          {"default", "Template with this name already exists"},
        {"DEFAULT", "Template with this name already exists"}, {"Mine", "Template with this name already exists"},
        {"a/b", "Template with this name can't be created"},   {"Fresh", ""},
    };
    ASSERT_TRUE(Store().Add(QStringLiteral("Mine")));
    for (const Case& c : cases) {
        // A recorder for each case, so `seen` holds only the boxes of that prompt.
        ExportDialogRecorder recorder;
        CNewAnonymizeTemplate prompt;
        prompt.Create();
        Type(prompt, IDC_ANON_NEW_NAME, QString::fromUtf8(c.name));
        Click(prompt, IDOK);
        const int result = prompt.result();
        // An empty message marks the accepted case, so its first character is the terminating
        // zero.
        const bool accepted = *c.message == 0;
        EXPECT_EQ(result == IDOK, accepted) << c.name;
        EXPECT_EQ(recorder.seen, accepted ? QStringList() : QStringList{QStringLiteral("Error: ") + c.message})
            << c.name;
    }
    // The prompt itself adds the template. The test never adds "Fresh".
    EXPECT_TRUE(Store().Contains(QStringLiteral("Fresh")));
}

TEST_F(TemplateEditor, RulesAndFlagsAreWrittenIntoTheTemplateOnOk)
{
    ASSERT_TRUE(Store().Add(QStringLiteral("T")));
    CAnonymizeTemplateDlg editor(QStringLiteral("T"), CAnonymizeTemplateDlg::Editing);
    editor.Create();
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("Anonymize template: T"));
    auto* list = editor.Item<QTreeWidget>(IDC_ANON_RULES);
    ASSERT_NE(list, nullptr);
    // There is no rule to select yet, so there is nothing to edit.
    EXPECT_FALSE(IsEnabled(editor, IDC_ANON_RULE_EDIT));

    AnswerTagDialog("0x0010", "0x0010", "Change", "Anon");
    Click(editor, IDC_ANON_RULE_ADD);
    // An empty value is allowed for Change and is stored as such, as the second expected rule
    // shows.
    AnswerTagDialog("0x0010", "0x0030", "Change", "");
    Click(editor, IDC_ANON_RULE_ADD);
    AnswerTagDialog("0x0008", "0x0080", "Delete", "");
    Click(editor, IDC_ANON_RULE_ADD);
    // A tag already listed updates its row.
    AnswerTagDialog("0x0010", "0x0010", "Insert/Change", "Again");
    Click(editor, IDC_ANON_RULE_ADD);
    // Four confirmed additions but three rows, because the last one names the tag of the first.
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("(0010,0010)"));
    EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("Patient Name"));
    EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("Insert/Change"));
    EXPECT_EQ(list->topLevelItem(0)->text(3), QStringLiteral("Again"));
    // The updated row is selected, and Edit works on the selection. The edit below therefore
    // changes (0010,0010) without the test choosing a row.
    EXPECT_TRUE(list->topLevelItem(0)->isSelected());
    EXPECT_TRUE(IsEnabled(editor, IDC_ANON_RULE_EDIT));

    // Edit keeps the tag and rewrites the rest.
    AnswerTagDialog(QString(), QString(), "Change", "Anon");
    Click(editor, IDC_ANON_RULE_EDIT);
    Click(editor, IDC_ANON_NEW_UIDS);
    Click(editor, IDOK);

    const settings::CAnonymizeTemplate* stored = Store().Find(QStringLiteral("T"));
    ASSERT_NE(stored, nullptr);
    // The rules keep the order of the rows. The first went from "Anon" to "Again" and back to
    // "Anon" through the edit, so its operation is Change and not Insert/Change.
    const std::vector<AnonymizeRule> expected{
        {settings::Change, QStringLiteral("Anon"), {0x0010, 0x0010}},
        {settings::Change, QString(), {0x0010, 0x0030}},
        {settings::Delete, QString(), {0x0008, 0x0080}},
    };
    EXPECT_EQ(stored->rules, expected);
    EXPECT_TRUE(stored->generateNewInstanceUIDs);
    EXPECT_FALSE(stored->clearPrivateTags);
}

// A template is stored under a key and also carries a name, and the two may differ. The editor
// shows the name but has to save by the key.
TEST_F(TemplateEditor, OkStoresIntoTheTemplateEditedWhateverNameItBears)
{
    // A file's name attribute may be another template's key, or "Default".
    Store().CreateDefault();
    ASSERT_TRUE(Store().Add(QStringLiteral("Other")));
    Store().Find(QStringLiteral("Other"))->rules.push_back({settings::Delete, QString(), {0x0010, 0x0010}});
    // Copies taken before the loop, so that a save landing in the wrong template shows up at the
    // end.
    const std::vector<AnonymizeRule> otherRules = Store().Find(QStringLiteral("Other"))->rules;
    const std::vector<AnonymizeRule> defaultRules = Store().Find(QStringLiteral("Default"))->rules;
    for (const char* bornName : {"Other", "Default"}) {
        SCOPED_TRACE(bornName);
        const QString key = QStringLiteral("Named ") + QLatin1String(bornName);
        ASSERT_TRUE(Store().Add(key));
        // The key stays "Named Other" while the name inside becomes "Other", which is also the key
        // of a different template.
        Store().Find(key)->name = QLatin1String(bornName);

        CAnonymizeTemplateDlg editor(key, CAnonymizeTemplateDlg::Editing);
        editor.Create();
        EXPECT_EQ(editor.windowTitle(), QStringLiteral("Anonymize template: ") + QLatin1String(bornName));
        AnswerTagDialog("0x0008", "0x0080", "Delete", "");
        Click(editor, IDC_ANON_RULE_ADD);
        Click(editor, IDOK);

        EXPECT_EQ(editor.GetTemplateName(), key);
        // Saving by name would have put this rule into "Other" or "Default" and left the edited
        // template empty.
        EXPECT_EQ(Store().Find(key)->rules,
                  (std::vector<AnonymizeRule>{{settings::Delete, QString(), {0x0008, 0x0080}}}));
    }
    EXPECT_EQ(Store().Find(QStringLiteral("Other"))->rules, otherRules);
    EXPECT_EQ(Store().Find(QStringLiteral("Default"))->rules, defaultRules);
}

TEST_F(TemplateEditor, CancellingACreationRemovesTheTemplate)
{
    // The first round declines the question and the template stays; the second agrees and it is
    // removed.
    for (const bool yes : {false, true}) {
        ASSERT_TRUE(Store().Add(QStringLiteral("New")));
        CAnonymizeTemplateDlg editor(QStringLiteral("New"), CAnonymizeTemplateDlg::Creating);
        editor.Create();
        // Set up before the click, because Cancel brings up the question and waits for its answer.
        WhenModal([yes](QDialog* box) { DialogBuilder::Find<QAbstractButton>(box, yes ? IDOK : IDCANCEL)->click(); });
        Click(editor, IDCANCEL);
        EXPECT_EQ(Store().Contains(QStringLiteral("New")), !yes);
        // The declined round leaves "New" in the store, and adding it again in the next round
        // would fail.
        if (!yes)
            Store().Remove(QStringLiteral("New"));
    }
}

TEST_F(TemplateEditor, SaveAsWhileCreatingContinuesOnTheCopy)
{
    ASSERT_TRUE(Store().Add(QStringLiteral("Draft")));
    CAnonymizeTemplateDlg editor(QStringLiteral("Draft"), CAnonymizeTemplateDlg::Creating);
    editor.Create();
    // Changed but not yet confirmed with OK, so the copy has to take the state shown in the editor
    // and not the one in the store.
    Click(editor, IDC_ANON_CLEAR_DATES);
    WhenModal([](QDialog* modal) {
        auto* prompt = static_cast<CTemplateDialog*>(modal);
        Type(*prompt, IDC_ANON_NEW_NAME, QStringLiteral("Copy"));
        Click(*prompt, IDOK);
    });
    Click(editor, IDC_ANON_SAVE_AS);
    // The draft existed only because it was being created, so it does not remain beside the copy.
    EXPECT_FALSE(Store().Contains(QStringLiteral("Draft")));
    ASSERT_TRUE(Store().Contains(QStringLiteral("Copy")));
    EXPECT_TRUE(Store().Find(QStringLiteral("Copy"))->clearTimesDates);
    EXPECT_EQ(editor.GetTemplateName(), QStringLiteral("Copy"));
    // The editor now works on "Copy" but is still creating.
    EXPECT_EQ(editor.GetMode(), CAnonymizeTemplateDlg::Creating);
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("Anonymize template: Copy"));
}

TEST_F(TemplateEditor, NewInTheAnonymizeDialogChoosesTheConfirmedTemplate)
{
    CAnonymizeDatabaseDlg dialog;
    dialog.Create();
    // The name prompt, then the editor on the new template.
    WhenModalIs<CNewAnonymizeTemplate>([](CNewAnonymizeTemplate* prompt) {
        Type(*prompt, IDC_ANON_NEW_NAME, QStringLiteral("Made"));
        Click(*prompt, IDOK);
    });
    // Both timers run at the same time. Each waits for its own dialog class, so this one leaves
    // the name prompt alone and acts only on the editor that follows.
    WhenModalIs<CAnonymizeTemplateDlg>([](CAnonymizeTemplateDlg* editor) { Click(*editor, IDOK); });
    Click(dialog, IDC_ANON_TEMPLATE_NEW);
    EXPECT_TRUE(Store().Contains(QStringLiteral("Made")));
    // The dialog takes over the new template as its choice, and that is also what makes Edit
    // available.
    EXPECT_EQ(dialog.GetDlgItemText(IDC_ANON_TEMPLATE), QStringLiteral("Made"));
    EXPECT_TRUE(IsEnabled(dialog, IDC_ANON_TEMPLATE_EDIT));
}

} // namespace
