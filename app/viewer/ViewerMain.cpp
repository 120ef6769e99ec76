// The viewer's start: the entry of the module that holds the window layer
// and everything it links, opened by main() for every start that is not an
// unattended run without pictures.
#include "app/batch/BatchRuns.h"
#include "app/frame/QuorvantisApp.h"
#include "foundation/AsideFiles.h"
#include "foundation/FileUtils.h"
#include "platform/Resources.h"
#include "platform/StartupTrace.h"
#include "platform/Version.h"

#include <QApplication>
#include <QDir>
#include <QImageReader>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

extern "C" __attribute__((visibility("default"))) int QuorvantisViewerMain(int argc, char** argv)
{
    // The resource files (texts, menus, toolbars, dialogs) are parsed while
    // Qt connects to the display, or while the window of a splash shown
    // before this module loaded is painted.
    const std::jthread resources([] { ResourceStore::Load(); });
    // main() made the application object when it showed the splash; this
    // start owns it either way.
    std::unique_ptr<QApplication> app(qobject_cast<QApplication*>(QCoreApplication::instance()));
    if (!app) {
        ChooseHeadlessPlatform(argc, argv);
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Quorvantis"));
        QApplication::setApplicationVersion(QStringLiteral(QV_VERSION_STRING));
        TraceStartupStep("application object");
    }
    // Qt opens every image-format plugin (about ten libraries) the first time
    // a picture file is read without a fixed format, as the style's own
    // icons are when the window's menu bar is made. Opened here, while the
    // settings load and the splash shows, they are not the window's cost;
    // after the application object, so they do not hold the loader while
    // it opens the platform's plugin.
    const std::jthread imagePlugins([] { QImageReader::supportedImageFormats(); });
    // Extracted documents, archives and the like of earlier runs that ended
    // without their clean-up (a signal, a crash), beside the start.
    const std::jthread temporaries([] { RemoveStaleTempFolders(); });

    int result = 0;
    {
        CQuorvantisApp quorvantis;
        // Qt has taken its own options out of the arguments by now.
        const bool run = quorvantis.InitInstance(QApplication::arguments().mid(1), QDir::currentPath());
        if (run && quorvantis.HasMainWindow())
            result = QApplication::exec();
        quorvantis.ExitInstance();
        if (result == 0)
            result = quorvantis.GetExitStatus();
        if (quorvantis.LeftTasksRunning()) {
            // The exit's work is done (settings saved, files deleted) but a task that did not stop in time still
            // runs and may use any object: the process ends now, as the unattended runs do, rather than take
            // them down under it.
            EndProcessJournals();
            std::fflush(nullptr);
            std::_Exit(result);
        }
    }
    return result;
}
