// An interactive run under the window layer's hooks: the progress dialog
// while the tasks run, then the error box.
#include "ExportDialogRecorder.h"
#include "ExportTestSupport.h"

#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/import/ImportTestSupport.h"

#include "export/CopyToFolderManager.h"
#include "export/ui/ExportFrontEnd.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

TEST(ExportFrontEnd, ProgressDialogThenTheErrorBox)
{
    const QString source = NewTestFolder(QStringLiteral("src"));
    ASSERT_TRUE(WriteTestImage(source + QStringLiteral("IM1.dcm"), TestImage()));
    auto container = ImportPaths({source});
    ASSERT_NE(container, nullptr);
    // Removed only after the import, so the tree still lists the object while the copy finds no
    // file to read; this is what makes the run fail.
    ASSERT_TRUE(QFile::remove(source + QStringLiteral("IM1.dcm")));

    // The file manager is not started from a test.
    ExportEnvironment environment = MakeDesktopExportEnvironment();
    QStringList shown;
    // Both hooks write to the same list by reference, so shown has to outlive the installed
    // environment.
    environment.showFileInFolder = environment.openFolder = [&shown](const QString& path) { shown << path; };
    SetExportEnvironment(environment);
    // Declared after shown and so destroyed before it: the hooks are gone before their list is,
    // also when an ASSERT leaves the test early.
    struct Reset {
        ~Reset() { SetExportEnvironment({}); }
    } reset;

    ExportDialogRecorder recorder;

    settings::CopyToFolder section;
    section.target = ExportScope::TargetImage;
    const ExportResult result = RunCopyToFolder({container.get(), TreeObjects(*container).front()},
                                                NewTestFolder(QStringLiteral("out")), section, true);
    EXPECT_FALSE(result.written);
    // Comparing the whole list fixes the order of the two dialogs and rules out a third one.
    EXPECT_EQ(recorder.seen, (QStringList{QStringLiteral("progress: Copy files to Folder..."),
                                          QStringLiteral("Error: Export failed.\nError: No such file or directory")}));
    // A run that wrote nothing must not point the user to a file or folder.
    EXPECT_TRUE(shown.isEmpty());
}

} // namespace
