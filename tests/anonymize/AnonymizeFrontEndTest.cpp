// An interactive anonymize run under the window layer: its progress dialog's
// title, then the error box.
#include "AnonymizeTestSupport.h"

#include "tests/export/ExportDialogRecorder.h"
#include "tests/import/ImportTestSupport.h"

#include "anonymize/AnonymizeManager.h"
#include "export/ui/ExportFrontEnd.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "settings/SettingsManager.h"

#include <gtest/gtest.h>

namespace {

// Runs an anonymize export of one three-image series with a template name that is expected to be
// unknown, and compares the whole list of dialogs the recorder saw. The desktop export environment
// goes in first, with both of its folder-opening calls replaced by one that does nothing, so the
// run opens no window outside the test. The recorder is created before the run because it has to
// be there when the progress dialog appears.
TEST(AnonymizeFrontEnd, ProgressDialogThenTheErrorBox)
{
    settings::GetSettingsManager().ResetToDefaults();
    const QString source = NewTestFolder(QStringLiteral("src"));
    auto container = ImportNewSeries(source, 3, u"IM%d.dcm");
    ASSERT_NE(container, nullptr);

    ExportEnvironment environment = MakeDesktopExportEnvironment();
    environment.showFileInFolder = environment.openFolder = [](const QString&) {};
    SetExportEnvironment(environment);
    // The destructor runs on an early return too, so the desktop environment does not stay
    // installed for tests that run later in the same process.
    struct Reset {
        ~Reset() { SetExportEnvironment({}); }
    } reset;

    ExportDialogRecorder recorder;

    settings::Anonymize section = AnonymizeSection(QStringLiteral("Gone"));
    section.target = ExportScope::TargetSeries;
    const ExportResult result = RunAnonymizeExport({container.get(), TreeObjects(*container).front()},
                                                   NewTestFolder(QStringLiteral("out")), section, {}, true);
    EXPECT_FALSE(result.written);
    EXPECT_EQ(recorder.seen,
              (QStringList{QStringLiteral("progress: Anonymizing..."),
                           QStringLiteral("Error: Export failed.\nError: There is no anonymization template "
                                          "named \"Gone\".")}));
}

} // namespace
