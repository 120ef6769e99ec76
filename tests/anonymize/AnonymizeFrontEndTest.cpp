// An interactive anonymize run under the window layer: its progress dialog's
// title, then the error box.
#include "AnonymizeTestSupport.h"

#include "tests/model/import/ImportTestSupport.h"

#include "anonymize/AnonymizeManager.h"
#include "export/ui/ExportFrontEnd.h"
#include "foundation/ui/QVInformationDlg.h"
#include "foundation/ui/QVProgressDlg.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "platform/ui/DialogBuilder.h"
#include "settings/SettingsManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(AnonymizeFrontEnd, ProgressDialogThenTheErrorBox)
{
    settings::GetSettingsManager().ResetToDefaults();
    const QString source = NewTestFolder(QStringLiteral("src"));
    auto container = ImportNewSeries(source, 3, u"IM%d.dcm");
    ASSERT_NE(container, nullptr);

    ExportEnvironment environment = MakeDesktopExportEnvironment();
    environment.showFileInFolder = environment.openFolder = [](const QString&) {};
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

    settings::Anonymize section = AnonymizeSection(QStringLiteral("Gone"));
    section.target = ExportScope::TargetSeries;
    const ExportResult result = RunAnonymizeExport({container.get(), TreeObjects(*container).front()},
                                                   NewTestFolder(QStringLiteral("out")), section, {}, true);
    EXPECT_FALSE(result.written);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("progress: Anonymizing..."),
                                 QStringLiteral("Error: Export failed.\nError: There is no anonymization template "
                                                "named \"Gone\".")}));
}

} // namespace
