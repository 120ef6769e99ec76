#include "app/start/UnattendedStart.h"

#include "app/start/BatchCore.h"
#include "app/start/CrashReporter.h"
#include "app/start/QVCommandLineInfo.h"
#include "export/ExportEnvironment.h"
#include "foundation/UITasks.h"
#include "model/DicomFileReading.h"
#include "model/DicomSeries.h"
#include "objects/DataDictionary.h"
#include "platform/StartupTrace.h"
#include "platform/Version.h"
#include "settings/SettingsManager.h"
#include "settings/XMLSettingsFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

#include <cstdio>
#include <cstring>
#include <thread>

void InstallSettingsReaders()
{
    SetSortSeriesBySource([] {
        const settings::DicomBrowser* browser = settings::GetSettingsManager().GetDicomBrowser();
        return browser ? int(browser->sortSeriesBy) : 0;
    });
}

std::optional<int> RunWithoutViewer(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        // Qt's own options are the viewer's to read.
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return std::nullopt;
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    CQVCommandLineInfo info;
    info.ParseArguments(arguments, QDir::currentPath());
    if (!RunsWithoutViewer(info))
        return std::nullopt;

    // When the user's own dictionary files replace the compiled DICOM
    // dictionary, a run that will read files has them read on a thread of
    // its own while the application object is made and the settings are
    // read; a run its arguments stop does not wait for them. The resource
    // texts are read on first use: a run that succeeds without a window
    // shows none of them.
    std::jthread dictionary;
    if (batch::ReadsFiles(info))
        dictionary = PreloadDataDictionary();

    // No platform, no fonts, no session bus: the run reads and writes files.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quorvantis"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QV_VERSION_STRING));
    TraceStartupStep("application object");

    // The toolkit reports its progress at info level; warnings and errors are
    // enough. An anonymize run names each DICOM file it does not write once,
    // with the reason the reading gave: what the toolkit and the reading say
    // of a file on their own would name it a second time.
    OFLog::configure(info.m_nOperation == CQVCommandLineInfo::OpAnonymize ? OFLogger::FATAL_LOG_LEVEL
                                                                          : OFLogger::WARN_LOG_LEVEL);
    // A damaged file could otherwise write a warning for each of millions of elements.
    InstallDicomMessageBound();
    crash::InstallCrashReporter();
    settings::SetErrorReporter(
        [](const QString& message) { std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData()); });
    InstallSettingsReaders();
    SetExportEnvironment({});
    TraceStartupStep("environment installed");

    settings::CSettingsManager& manager = settings::GetSettingsManager();
    manager.ResetToDefaults();
    manager.Load();
    TraceStartupStep("settings read");
    // Before any file is read.
    ConfigureDicomReading();

    const std::optional<int> status = RunBatchWithoutPictures(info, {});
    // Writes only when a section changed.
    manager.Save();
    // main() ends the process without running static destructors: what the
    // run left for deletion at exit (the folders a ZIP input was extracted
    // into, with the patient data in them) goes now.
    ShutdownUIServices();
    crash::UninstallCrashReporter();
    return status.value_or(BatchFailed);
}
