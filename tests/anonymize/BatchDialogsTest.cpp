// The folder batch dialogs and the viewer's anonymize dialog driven by their
// control ids: the folder checks, the folders keeping each other in step, the
// attribute list the conversion stores, and the scope the viewer offers.
#include "DialogDriving.h"

#include "tests/export/ExportDialogRecorder.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/import/ImportTestSupport.h"

#include "anonymize/ui/AnonymizeDlg.h"
#include "anonymize/ui/BatchAnonymizeDlg.h"
#include "anonymize/ui/BatchConvertToDicomDlg.h"
#include "export/ui/ExportDialogSettings.h"
#include "export/ui/TagValueListEditor.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "platform/Profile.h"
#include "resources/ResourceIds.h"
#include "settings/Anonymize.h"
#include "settings/CommonBatch.h"
#include "settings/ExportDicom.h"

#include <QDir>
#include <QTreeWidget>

namespace {

// The dialogs read and write process-wide settings, and the tests read the stored sections back
// directly after a press. SetUp therefore puts every test on the same defaults, and Confirm is the
// one way the tests here press OK.
class BatchDialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without the reset, choices stored by one test would be the values the next test's dialog
        // opens with.
        settings::GetSettingsManager().ResetToDefaults();
        // The profile is written separately from the settings manager, so the reset above does not
        // stand in for this step. The keys are built from the names, for example
        // "BatchAnonymize_Expanded".
        for (const char* name : {"BatchAnonymize", "BatchConvertToDICOM", "AnonymizeDlg"})
            WriteProfileInt(QString(), QString::fromUtf8(name) + QStringLiteral("_Expanded"), 1);
    }

    // Presses the confirming button; answers the result (0 while the dialog
    // stays open) and the boxes it showed.
    static std::pair<int, QStringList> Confirm(CTemplateDialog& dialog)
    {
        // The recorder has to exist before the click, because it collects the boxes that appear
        // while the click is being handled.
        ExportDialogRecorder recorder;
        // A dialog keeps the result of an earlier press. Clearing it makes a refused press read as
        // 0, which lets a test confirm the same dialog twice.
        dialog.setResult(0);
        Click(dialog, IDOK);
        return {dialog.result(), recorder.seen};
    }
};

// Each refused row has one bad folder, so the message shows which check stopped the dialog. The
// last row passes both checks and also covers what an accepted press leaves behind.
TEST_F(BatchDialogs, FoldersAreCheckedBeforeTheDialogCloses)
{
    // Names are appended to this path without a separator, so it has to end in a slash.
    const QString root = NewTestFolder(QStringLiteral("batch-folders"));
    // An existing folder nobody may write into, whoever runs the test.
    const QString readOnly = QStringLiteral("/proc/");
    struct Case {
        QString source, destination;
        QString message; // empty: closes with IDOK
    };
    // A destination may lack its last part but not its parent: "made" is accepted and created,
    // while "no/parent" is refused because "no" does not exist. An empty source gives the same
    // message as a missing one.
    const Case cases[] = {
        {root + "missing", root + "out", QStringLiteral("Error: Wrong source folder.")},
        {QString(), root + "out", QStringLiteral("Error: Wrong source folder.")},
        {root, root + "no/parent", QStringLiteral("Error: Wrong destination folder.")},
        {root, readOnly, QStringLiteral("Error: You must have write permission.")},
        {root, root + "made", QString()},
    };
    for (const Case& c : cases) {
        // A new dialog for each row keeps text and results from carrying over.
        CBatchAnonymize dialog;
        dialog.Create();
        Type(dialog, IDC_BATCH_SOURCE, c.source);
        Type(dialog, IDC_BATCH_DESTINATION, c.destination);
        const auto [result, seen] = Confirm(dialog);
        EXPECT_EQ(result == IDOK, c.message.isEmpty()) << c.destination.toStdString();
        EXPECT_EQ(seen, c.message.isEmpty() ? QStringList() : QStringList{c.message});
        if (result == IDOK) {
            // Nothing in the test creates "made", so its existence shows that confirming did.
            EXPECT_TRUE(QDir(root + "made").exists());
            EXPECT_EQ(dialog.GetSourceFolder(), root);
            // The typed path had no trailing slash. The dialog answers it with one, so callers can
            // append file names directly.
            EXPECT_EQ(dialog.GetDestinationFolder(), root + "made/");
            EXPECT_EQ(settings::GetSettingsManager().GetLastOpenFolder(), root);
        }
    }
}

// The dialog is never confirmed here, so the made-up paths need not exist. Only the reaction of
// the controls to each other is tested.
TEST_F(BatchDialogs, SameFolderBoxFollowsTheSourceAndClearsWhenTheyDiffer)
{
    CBatchConvertToDICOM dialog;
    dialog.Create();
    Type(dialog, IDC_BATCH_SOURCE, QStringLiteral("/data/in/"));
    Type(dialog, IDC_BATCH_DESTINATION, QStringLiteral("/data/out/"));
    // Checking the box overwrites the destination already typed: "/data/out/" becomes "/data/in/".
    Click(dialog, IDC_BATCH_SAME_FOLDER);
    EXPECT_EQ(dialog.GetDlgItemText(IDC_BATCH_DESTINATION), QStringLiteral("/data/in/"));
    Type(dialog, IDC_BATCH_SOURCE, QStringLiteral("/data/other/"));
    EXPECT_EQ(dialog.GetDlgItemText(IDC_BATCH_DESTINATION), QStringLiteral("/data/other/"));
    // Following the source changes the destination text too. That change must not count as the
    // user choosing another folder, or the box would clear itself.
    EXPECT_TRUE(dialog.IsDlgButtonChecked(IDC_BATCH_SAME_FOLDER));
    // A destination that differs from the source clears the box, and the source keeps its text.
    // The link works in one direction only.
    Type(dialog, IDC_BATCH_DESTINATION, QStringLiteral("/data/other/x"));
    EXPECT_FALSE(dialog.IsDlgButtonChecked(IDC_BATCH_SAME_FOLDER));
    EXPECT_EQ(dialog.GetDlgItemText(IDC_BATCH_SOURCE), QStringLiteral("/data/other/"));
}

TEST_F(BatchDialogs, ConversionStoresTheSameListOnEveryPress)
{
    // The stored list starts as NAME, ID, the reverse of the order the dialog writes, so the
    // comparison below also shows that the list was rewritten.
    ExportSection<settings::ExportDicom>().tagValues = {{QStringLiteral("NAME"), {0x0010, 0x0010}},
                                                        {QStringLiteral("ID"), {0x0010, 0x0020}}};
    CBatchConvertToDICOM dialog;
    dialog.Create();
    EXPECT_EQ(dialog.GetDlgItemText(IDC_CONVERT_PATIENT_NAME), QStringLiteral("NAME"));
    EXPECT_EQ(dialog.GetDlgItemText(IDC_CONVERT_PATIENT_ID), QStringLiteral("ID"));
    // The two patient entries are lifted out into their own fields. If they stayed in the
    // attribute list as well, storing would write them twice.
    EXPECT_EQ(dialog.Item<QTreeWidget>(IDC_CONVERT_ATTRIBUTES)->topLevelItemCount(), 0);
    // A missing source keeps the dialog open, so the same dialog can be pressed again. It also
    // shows that the list is stored even when the folders are refused.
    Type(dialog, IDC_BATCH_SOURCE, QStringLiteral("/no/such/folder"));
    const std::vector<DicomTagValue> expected{{QStringLiteral("ID"), {0x0010, 0x0020}},
                                              {QStringLiteral("NAME"), {0x0010, 0x0010}}};
    // If a press added to the stored list instead of replacing it, the second round would find
    // four entries instead of two.
    for (int press = 0; press < 2; ++press) {
        const auto [result, seen] = Confirm(dialog);
        EXPECT_NE(result, IDOK);
        EXPECT_EQ(seen, QStringList{QStringLiteral("Error: Wrong source folder.")});
        EXPECT_EQ(ExportSection<settings::ExportDicom>().tagValues, expected) << press;
    }
}

TEST_F(BatchDialogs, BatchAnonymizeStoresItsChoicesAndTheSubfolderFlag)
{
    const QString root = NewTestFolder(QStringLiteral("batch-anon"));
    CBatchAnonymize dialog;
    dialog.Create();
    Type(dialog, IDC_BATCH_SOURCE, root);
    Type(dialog, IDC_BATCH_DESTINATION, root + "out");
    // One click turns subfolders off, so the box starts out checked with default settings.
    Click(dialog, IDC_BATCH_SUBFOLDERS);
    Click(dialog, IDC_ANON_QUICK_PRIVATE);
    // The first click turns the private tag option on and this one picks what it does. Both end up
    // in the quick settings, as a flag and as a choice.
    Click(dialog, IDC_ANON_QUICK_PRIVATE_HOLD);
    Type(dialog, IDC_ANON_TEXT, QStringLiteral("_x"));
    const auto [result, seen] = Confirm(dialog);
    // The values below describe a confirmed run, so the test stops here on a refusal and prints
    // the boxes that caused it.
    ASSERT_EQ(result, IDOK) << seen.join(u'|').toStdString();
    EXPECT_FALSE(dialog.IncludesSubfolders());
    EXPECT_FALSE(ExportSection<settings::CommonBatch>().searchInSubfolders);
    // No other quick option was clicked, so the flags must hold this single bit.
    EXPECT_EQ(dialog.GetQuickSettings().flags, 16u);
    EXPECT_EQ(dialog.GetQuickSettings().privateTagsChoice, AnonymizeQuickSettings::ChoiceHold);
    EXPECT_EQ(ExportSection<settings::Anonymize>().fileNameText, QStringLiteral("_x"));
}

TEST_F(BatchDialogs, ViewerAnonymizeOffersTheSeriesLevelUpward)
{
    const std::shared_ptr<CDicomContainer> series =
        ImportNewSeries(NewTestFolder(QStringLiteral("anon-series")), 2, u"IM%02d.dcm");
    ASSERT_NE(series, nullptr);
    // The node holds a raw pointer to the series, so the shared pointer above has to outlive the
    // dialogs. Its second member is the parent of the first object, not the object itself.
    const ContainerAndObject node{series.get(), TreeObjects(*series).front()->GetParent()};
    // The four entries are the same whichever scope the dialog opens on. Only the selected one
    // changes.
    for (int scope : {1, 2, 3, 4}) {
        CAnonymizeDlg dialog(scope, node);
        dialog.Create();
        EXPECT_EQ(ComboTexts(dialog, IDC_EXPORT_SOURCE),
                  (QStringList{"Current series", "Current study", "Current patient", "All patients"}));
        // The scope is kept as item data and is not the row number: the rows count from 0 to 3,
        // the scopes from 1 to 4.
        EXPECT_EQ(dialog.Item<QComboBox>(IDC_EXPORT_SOURCE)->currentData().toInt(), scope);
    }
}

TEST_F(BatchDialogs, ViewerAnonymizeStoresTheChoicesAlsoWhenTheDestinationIsRefused)
{
    const std::shared_ptr<CDicomContainer> series =
        ImportNewSeries(NewTestFolder(QStringLiteral("anon-refused")), 1, u"IM%02d.dcm");
    ASSERT_NE(series, nullptr);
    // Here the node is the object itself and the scope is 0, unlike the series node in the test
    // above.
    CAnonymizeDlg dialog(0, {series.get(), TreeObjects(*series).front()});
    dialog.Create();
    Type(dialog, IDC_EXPORT_FOLDER, QStringLiteral("/proc/no-write-here"));
    Click(dialog, IDC_EXPORT_SUBFOLDERS);
    Click(dialog, IDC_ANON_QUICK_NAME);
    // Not const, because the second confirmation assigns to both names.
    auto [result, seen] = Confirm(dialog);
    EXPECT_NE(result, IDOK);
    EXPECT_EQ(seen, QStringList{QStringLiteral("Error: You must have write permission.")});
    // The subfolder box was clicked just before the refused press, so the choice was stored
    // although no run started.
    EXPECT_TRUE(ExportSection<settings::Anonymize>().createSubFolder);
    // Unchecked again and confirmed on a writable folder: the run has the bit clear.
    Click(dialog, IDC_ANON_QUICK_NAME);
    Type(dialog, IDC_EXPORT_FOLDER, NewTestFolder(QStringLiteral("anon-ok")));
    std::tie(result, seen) = Confirm(dialog);
    EXPECT_EQ(result, IDOK);
    // The first press had the name bit set. A zero here shows that the flags are taken anew from
    // the boxes at each press and not added up.
    EXPECT_EQ(dialog.GetQuickSettings().flags, 0u);
    EXPECT_EQ(ExportSection<settings::Anonymize>().target, 0);
}

} // namespace
