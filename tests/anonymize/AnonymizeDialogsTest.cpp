// The anonymize dialogs driven by their control ids: the template block, the
// quick settings they hand to the run and the choices they store.
#include "DialogDriving.h"

#include "tests/export/ExportDialogRecorder.h"
#include "tests/foundation/ui/UiTestSupport.h"

#include "anonymize/ui/AnonymizeDatabaseDlg.h"
#include "anonymize/ui/AnonymizeDialogBlocks.h"
#include "export/ui/ExportDialogSettings.h"
#include "platform/Profile.h"
#include "resources/ResourceIds.h"
#include "settings/Anonymize.h"
#include "settings/AnonymizeTemplateStore.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTimer>

namespace {

// The settings and the template store are shared by the whole process, so each test starts by
// resetting them. Several tests add the same template names and compare the complete list, which
// works only if the templates of earlier tests are gone.
class AnonymizeDialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings::GetSettingsManager().ResetToDefaults();
        // Written for each test, so the dialogs do not depend on a value left in the profile.
        WriteProfileInt(QString(), QStringLiteral("AnonymizeDatabaseDlg_Expanded"), 1);
    }
    static settings::CAnonymizeTemplateStore& Store() { return *settings::GetSettingsManager().GetTemplateStore(); }
};

// Clicks `id` and answers the result the dialog ended with (0 while open).
int FinishWith(CTemplateDialog& dialog, int id)
{
    // Clearing the result first tells a refused click from a successful one: when the dialog stays
    // open, the 0 set here remains.
    dialog.setResult(0);
    Click(dialog, id);
    return dialog.result();
}

TEST_F(AnonymizeDialogs, DatabaseDialogAnswersTheButtonThatFinishedIt)
{
    // All three buttons confirm the dialog, and the caller learns from the result which one it
    // was. Each needs a fresh dialog, since the click ends it.
    for (int button : {int(IDOK), int(IDC_ANON_REPLACE), int(IDC_ANON_ADD)}) {
        CAnonymizeDatabaseDlg dialog;
        dialog.Create();
        EXPECT_EQ(FinishWith(dialog, button), button);
    }
}

TEST_F(AnonymizeDialogs, FilesThatAreNoTemplatesAreNamedOnceOverTheDialog)
{
    // The folder holds the foreign file alone (other tests of this process
    // may have saved templates into it), and it goes again afterwards.
    const QString folder = settings::GetTemplatesFolder();
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile notes(folder + QStringLiteral("notes.xml"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("<notes/>");
    notes.close();
    // Runs on each way out, failed assertions included. The file must go before the store loads
    // again, or the store would meet it once more and the next dialog would report it.
    const auto removeNotes = qScopeGuard([&notes] {
        notes.remove();
        Store().Load();
    });
    Store().Load();

    // Two dialogs are opened one after the other from a single load: the first reports the foreign
    // file, the second must stay silent.
    QStringList shown[2];
    for (QStringList& boxes : shown) {
        CAnonymizeDatabaseDlg dialog;
        boxes = BoxesDuring([&] {
            dialog.Create();
            // The condition is never met, so events are processed for the whole time limit. A box
            // that appears only after Create has returned is caught as well.
            SpinUntil([] { return false; }, 100);
        });
        // The foreign file is reported but never offered as a template.
        EXPECT_EQ(ComboTexts(dialog, IDC_ANON_TEMPLATE), QStringList{QStringLiteral("Default")});
    }
    EXPECT_TRUE(shown[0].join(u' ').contains(QStringLiteral("notes.xml: not an anonymization template")))
        << shown[0].join(u'\n').toStdString();
    EXPECT_TRUE(shown[1].isEmpty()) << shown[1].join(u'\n').toStdString();
}

TEST_F(AnonymizeDialogs, EachQuickBoxGivesItsFlagAndEnablesItsControls)
{
    // One tick box with the controls it enables and the flag it sets. A second control of 0 means
    // that there is only one. The flags are separate bits, so several boxes can be combined.
    struct Case {
        int check, first, second;
        std::uint32_t flag;
    };
    const Case cases[] = {
        {IDC_ANON_QUICK_NAME, IDC_ANON_QUICK_NAME_VALUE, 0, 1},
        {IDC_ANON_QUICK_ID, IDC_ANON_QUICK_ID_VALUE, 0, 2},
        {IDC_ANON_QUICK_AGE, IDC_ANON_QUICK_AGE_VALUE, 0, 4},
        {IDC_ANON_QUICK_UIDS, IDC_ANON_QUICK_UIDS_NEW, IDC_ANON_QUICK_UIDS_HOLD, 8},
        {IDC_ANON_QUICK_PRIVATE, IDC_ANON_QUICK_PRIVATE_DELETE, IDC_ANON_QUICK_PRIVATE_HOLD, 16},
        {IDC_ANON_QUICK_DATES, IDC_ANON_QUICK_DATES_CLEAR, IDC_ANON_QUICK_DATES_HOLD, 32},
    };
    for (const Case& c : cases) {
        CAnonymizeDatabaseDlg dialog;
        dialog.Create();
        // The controls start out disabled, which shows that it is the click that enables them.
        EXPECT_FALSE(IsEnabled(dialog, c.first)) << c.flag;
        Click(dialog, c.check);
        EXPECT_TRUE(IsEnabled(dialog, c.first)) << c.flag;
        if (c.second) {
            EXPECT_TRUE(IsEnabled(dialog, c.second)) << c.flag;
        }
        // The dialog does not accept OK with the age box ticked and no proper age. The text is
        // typed in each round to keep the loop uniform, and the flags still show only the ticked
        // box.
        Type(dialog, IDC_ANON_QUICK_AGE_VALUE, QStringLiteral("045Y"));
        Click(dialog, IDOK);
        EXPECT_EQ(dialog.GetQuickSettings().flags, c.flag);
    }
}

TEST_F(AnonymizeDialogs, QuickValuesAndHoldChoicesReachTheRun)
{
    CAnonymizeDatabaseDlg dialog;
    dialog.Create();
    for (int id : {IDC_ANON_QUICK_NAME, IDC_ANON_QUICK_ID, IDC_ANON_QUICK_UIDS, IDC_ANON_QUICK_DATES})
        Click(dialog, id);
    Type(dialog, IDC_ANON_QUICK_NAME_VALUE, QStringLiteral("Anon^Mouse"));
    Type(dialog, IDC_ANON_QUICK_ID_VALUE, QStringLiteral("X1"));
    Click(dialog, IDC_ANON_QUICK_UIDS_HOLD);
    // Confirms with a button other than OK, so the quick settings are shown to be collected for
    // that one too.
    Click(dialog, IDC_ANON_ADD);
    const AnonymizeQuickSettings& quick = dialog.GetQuickSettings();
    // The four ticked boxes give 1 + 2 + 8 + 32 = 43; age (4) and private (16) stay out.
    EXPECT_EQ(quick.flags, 1u | 2u | 8u | 32u);
    EXPECT_EQ(quick.patientName, QStringLiteral("Anon^Mouse"));
    EXPECT_EQ(quick.patientID, QStringLiteral("X1"));
    EXPECT_EQ(quick.instanceUIDChoice, AnonymizeQuickSettings::ChoiceHold);
    // The dates box was ticked but its hold choice left alone, so it reports the choice it starts
    // with.
    EXPECT_EQ(quick.timesDatesChoice, AnonymizeQuickSettings::ChoiceAct);
}

TEST_F(AnonymizeDialogs, PatientAgeMustBeAnAgeString)
{
    // An accepted age is exactly three digits followed by a capital D, W, M or Y. The refused ones
    // break this in one way each or are empty: too few or too many digits, no unit, a small
    // letter, a space.
    struct Case {
        const char* typed;
        bool accepted;
    };
    const Case cases[] = {{"045Y", true}, {"003D", true},  {"012W", true},   {"006M", true}, {"45", false},
                          {"45Y", false}, {"045y", false}, {"045 Y", false}, {"", false},    {"0450Y", false}};
    for (const Case& c : cases) {
        // Stands ready before the dialog opens, so that the message about a wrong age is recorded.
        ExportDialogRecorder recorder;
        CAnonymizeDatabaseDlg dialog;
        dialog.Create();
        Click(dialog, IDC_ANON_QUICK_AGE);
        Type(dialog, IDC_ANON_QUICK_AGE_VALUE, QString::fromUtf8(c.typed));
        // A refused age leaves the dialog open with its result still 0, and exactly one message is
        // recorded. An accepted age closes it without any.
        EXPECT_EQ(FinishWith(dialog, IDOK) == IDOK, c.accepted) << c.typed;
        EXPECT_EQ(recorder.seen.size(), c.accepted ? 0 : 1) << c.typed;
    }
}

TEST_F(AnonymizeDialogs, TemplateBlockAndNamingAreStoredOnConfirm)
{
    ASSERT_TRUE(Store().Add(QStringLiteral("Mine")));
    ASSERT_TRUE(Store().Add(QStringLiteral("Other")));
    CAnonymizeDatabaseDlg dialog;
    dialog.Create();
    EXPECT_EQ(ComboTexts(dialog, IDC_ANON_TEMPLATE), (QStringList{"Default", "Mine", "Other"}));
    EXPECT_EQ(dialog.GetDlgItemText(IDC_ANON_TEMPLATE), QStringLiteral("Default"));
    // Default can be neither edited nor deleted; both buttons wait for a user template to be
    // chosen.
    EXPECT_FALSE(IsEnabled(dialog, IDC_ANON_TEMPLATE_EDIT));
    EXPECT_FALSE(IsEnabled(dialog, IDC_ANON_TEMPLATE_DELETE));
    Choose(dialog, IDC_ANON_TEMPLATE, QStringLiteral("Other"));
    EXPECT_TRUE(IsEnabled(dialog, IDC_ANON_TEMPLATE_EDIT));
    EXPECT_TRUE(IsEnabled(dialog, IDC_ANON_TEMPLATE_DELETE));
    Click(dialog, IDC_EXPORT_SUBFOLDERS);
    Type(dialog, IDC_ANON_TEXT, QStringLiteral("_x"));
    Click(dialog, IDC_ANON_TEXT_BEGIN);
    Click(dialog, IDC_ANON_REPLACE);
    // Read only after the confirming click, because that is when the dialog stores its choices.
    const settings::Anonymize& section = ExportSection<settings::Anonymize>();
    EXPECT_EQ(section.templateName, QStringLiteral("Other"));
    EXPECT_TRUE(section.createSubFolder);
    EXPECT_EQ(section.fileNameText, QStringLiteral("_x"));
    EXPECT_EQ(section.fileNameTextPosition, settings::Anonymize::TextAtBeginning);
}

TEST_F(AnonymizeDialogs, StoredTemplateNameOpensOnlyWhenTheStoreHoldsItExactly)
{
    ASSERT_TRUE(Store().Add(QStringLiteral("Mine")));
    // The comparison respects case: "mine" does not find "Mine". A name the store does not hold,
    // such as that of a deleted template, opens the dialog on Default.
    for (const auto& [stored, shown] : {std::pair{"Mine", "Mine"}, {"mine", "Default"}, {"Gone", "Default"}}) {
        // The stored name has to be set before the dialog is created, since that is when it picks
        // its selection.
        ExportSection<settings::Anonymize>().templateName = QString::fromUtf8(stored);
        CAnonymizeDatabaseDlg dialog;
        dialog.Create();
        EXPECT_EQ(dialog.GetDlgItemText(IDC_ANON_TEMPLATE), QString::fromUtf8(shown)) << stored;
    }
}

TEST_F(AnonymizeDialogs, DeletingTheFirstUserTemplateSelectsDefault)
{
    ASSERT_TRUE(Store().Add(QStringLiteral("Mine")));
    ASSERT_TRUE(Store().Add(QStringLiteral("Other")));
    CAnonymizeDatabaseDlg dialog;
    dialog.Create();
    Choose(dialog, IDC_ANON_TEMPLATE, QStringLiteral("Mine"));
    // Prepared before the click, because deleting asks for confirmation in a modal box and the
    // click does not return until that box is answered.
    WhenModal([](QDialog* box) { DialogBuilder::Find<QAbstractButton>(box, IDOK)->click(); });
    Click(dialog, IDC_ANON_TEMPLATE_DELETE);
    EXPECT_FALSE(Store().Contains(QStringLiteral("Mine")));
    // "Other" moves up into the place of the deleted entry, yet the selection goes to Default and
    // not to it. Both buttons are disabled again as a result.
    EXPECT_EQ(ComboTexts(dialog, IDC_ANON_TEMPLATE), (QStringList{"Default", "Other"}));
    EXPECT_EQ(dialog.GetDlgItemText(IDC_ANON_TEMPLATE), QStringLiteral("Default"));
    EXPECT_FALSE(IsEnabled(dialog, IDC_ANON_TEMPLATE_EDIT));
    EXPECT_FALSE(IsEnabled(dialog, IDC_ANON_TEMPLATE_DELETE));
}

} // namespace
