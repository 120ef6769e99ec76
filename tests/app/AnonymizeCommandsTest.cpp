// File > Anonymize and File > Batch in a real main window: which commands are
// enabled, the dialog each opens, and what a confirmed run writes.
#include "tests/anonymize/DialogDriving.h"
#include "tests/app/AppTestSupport.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/import/ImportTestSupport.h"

#include "anonymize/ui/AnonymizeDlg.h"
#include "anonymize/ui/BatchAnonymizeDlg.h"
#include "anonymize/ui/BatchConvertToDicomDlg.h"
#include "app/frame/MainFrame.h"
#include "app/viewer/StartupEnvironment.h"
#include "document/QuorvantisDoc.h"
#include "foundation/FileFind.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "objects/DCMImageObject.h"
#include "platform/Profile.h"
#include "resources/ResourceIds.h"
#include "settings/CommonExport.h"
#include "settings/SettingsManager.h"

#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each test gets its own application object and main window, while the image files are shared by
// the whole suite. Commands go through the frame's router, and the dialogs they open are answered
// by functions set up beforehand.
class AnonymizeCommands : public ::testing::Test
{
protected:
    // Written once, since the tests only read these files and send their output to other folders.
    static void SetUpTestSuite()
    {
        folder = NewTestFolder(QStringLiteral("anonymize-commands"));
        for (int i = 1; i <= 3; ++i) {
            CtFileFields image;
            image.instanceNumber = i;
            ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("a%1.dcm").arg(i), image));
        }
    }

    void SetUp() override
    {
        // The startup environment is in place before the window is created, and the settings are
        // changed before any command can use them.
        InstallStartupEnvironment();
        settings::GetSettingsManager().ResetToDefaults();
        // No file manager opens after the runs.
        settings::GetSettingsManager().GetCommonExport()->SetOpenFileExplorerAfterExport(false);
        frame = scoped.app.OnFileNewWindow();
        ASSERT_TRUE(frame);
        frame->show();
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    }
    // Also reset afterwards, so the changed export setting does not reach tests of other suites in
    // the same process.
    void TearDown() override { settings::GetSettingsManager().ResetToDefaults(); }

    void OpenAndShow()
    {
        CQuorvantisDoc* doc = frame->GetDocument();
        // The 3 matches the number of files SetUpTestSuite wrote.
        ASSERT_TRUE(LoadTestFolder(*doc, folder, 3));
        const auto* container = dynamic_cast<const CDicomContainer*>(doc->GetMainContainer().get());
        ASSERT_TRUE(container);
        CDicomObject* first = AllObjects(*container).front();
        doc->ShowObject(first, false);
        // Pixel data may still be loading after the object is shown, so the wait keeps the tests
        // from running against a half-loaded image.
        if (auto* image = dynamic_cast<CDCMImageObject*>(first))
            image->WaitForLoader();
    }
    bool Enabled(int id) const { return frame->GetRouter()->Query(id).enabled; }

    static inline QString folder;
    ScopedApp scoped;
    CMainFrame* frame = nullptr;
};

TEST_F(AnonymizeCommands, BatchCommandsAlwaysAndAnonymizeWithADicomObject)
{
    const int anonymize[] = {ID_ANONYMIZE_IMAGE, ID_ANONYMIZE_SERIES, ID_ANONYMIZE_STUDY, ID_ANONYMIZE_PATIENT,
                             ID_ANONYMIZE_ALL};
    // With nothing opened, the anonymize commands are off. The batch commands take their folders
    // from their own dialog and need no document.
    for (int id : anonymize)
        EXPECT_FALSE(Enabled(id)) << id;
    for (int id : {ID_BATCH_ANONYMIZE, ID_BATCH_CONVERT})
        EXPECT_TRUE(Enabled(id)) << id;
    OpenAndShow();
    for (int id : anonymize)
        EXPECT_TRUE(Enabled(id)) << id;
}

TEST_F(AnonymizeCommands, AnonymizeSeriesOpensTheDialogOnTheSeriesAndWritesItsFiles)
{
    OpenAndShow();
    const QString out = NewTestFolder(QStringLiteral("anonymize-commands-out"));
    QString chosen;
    // Capturing by reference works because Execute returns only after the dialog has closed, while
    // `chosen` and `out` still exist.
    WhenModalIs<CAnonymizeDlg>([&](CAnonymizeDlg* dialog) {
        chosen = dialog->Item<QComboBox>(IDC_EXPORT_SOURCE)->currentText();
        Type(*dialog, IDC_EXPORT_FOLDER, out);
        Click(*dialog, IDOK);
    });
    ASSERT_TRUE(frame->GetRouter()->Execute(ID_ANONYMIZE_SERIES));
    EXPECT_EQ(chosen, QStringLiteral("Current series"));
    // The files are searched for at any depth, so the count does not depend on whether the run
    // makes a subfolder.
    EXPECT_EQ(ListFilesRecursive(out).size(), 3);
}

TEST_F(AnonymizeCommands, BatchAnonymizeRunsOverTheChosenFolder)
{
    const QString out = NewTestFolder(QStringLiteral("batch-commands-out"));
    WhenModalIs<CBatchAnonymize>([&](CBatchAnonymize* dialog) {
        Type(*dialog, IDC_BATCH_SOURCE, folder);
        Type(*dialog, IDC_BATCH_DESTINATION, out);
        Click(*dialog, IDOK);
    });
    ASSERT_TRUE(frame->GetRouter()->Execute(ID_BATCH_ANONYMIZE));
    // The files may still be appearing when the command returns, so the folder is polled until all
    // three are there.
    EXPECT_TRUE(SpinUntil([&] { return ListFolder(out, false).size() == 3; }));
    QStringList names;
    for (const QString& path : ListFolder(out, false))
        names << QFileInfo(path).fileName();
    names.sort();
    // Compares names as well as the count: each output keeps its source's base name, so a1.dcm
    // becomes a1_anon.dcm.
    EXPECT_EQ(names, (QStringList{"a1_anon.dcm", "a2_anon.dcm", "a3_anon.dcm"}));
}

} // namespace
