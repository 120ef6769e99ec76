// An interactive run under the window layer's hooks: the progress dialog
// while the tasks run, then the error box.
#include "ExportTestSupport.h"

#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/model/import/ImportTestSupport.h"

#include "export/CopyToFolderManager.h"
#include "export/ui/ExportFrontEnd.h"
#include "foundation/ui/QVInformationDlg.h"
#include "foundation/ui/QVProgressDlg.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "platform/ui/DialogBuilder.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

TEST(ExportFrontEnd, ProgressDialogThenTheErrorBox)
{
    const QString source = NewTestFolder(QStringLiteral("src"));
    ASSERT_TRUE(WriteTestImage(source + QStringLiteral("IM1.dcm"), TestImage()));
    auto container = ImportPaths({source});
    ASSERT_NE(container, nullptr);
    ASSERT_TRUE(QFile::remove(source + QStringLiteral("IM1.dcm")));

    // The file manager is not started from a test.
    ExportEnvironment environment = MakeDesktopExportEnvironment();
    QStringList shown;
    environment.showFileInFolder = environment.openFolder = [&shown](const QString& path) { shown << path; };
    SetExportEnvironment(environment);
    struct Reset {
        ~Reset() { SetExportEnvironment({}); }
    } reset;

    // Records every modal window that shows, and closes the error box.
    QStringList seen;
    QTimer poll;
    poll.setInterval(5);
    QPointer<QDialog> last;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog == last)
            return;
        last = dialog;
        if (auto* title = DialogBuilder::Find<QLabel>(dialog, IDC_PROGRESS_TITLE)) {
            seen << QStringLiteral("progress: ") + title->text();
        } else if (auto* text = DialogBuilder::Find<QLabel>(dialog, IDC_MSG_TEXT)) {
            seen << DialogBuilder::Find<QLabel>(dialog, IDC_MSG_TITLE)->text() + QStringLiteral(": ") + text->text();
            DialogBuilder::Find<QAbstractButton>(dialog, IDOK)->click();
        }
    });
    poll.start();

    settings::CopyToFolder section;
    section.target = ExportScope::TargetImage;
    const ExportResult result = RunCopyToFolder({container.get(), TreeObjects(*container).front()},
                                                NewTestFolder(QStringLiteral("out")), section, true);
    EXPECT_FALSE(result.written);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("progress: Copy files to Folder..."),
                                 QStringLiteral("Error: Export failed.\nError: No such file or directory")}));
    EXPECT_TRUE(shown.isEmpty());
}

} // namespace
