// The viewer's start: the entry of the module that holds the window layer
// and everything it links, opened by main() for every start that is not an
// unattended run without pictures.
#include "app/BatchRuns.h"
#include "app/QuorvantisApp.h"
#include "platform/Resources.h"
#include "platform/StartupTrace.h"

#include <QApplication>
#include <QDir>

#include <thread>

extern "C" __attribute__((visibility("default"))) int QuorvantisViewerMain(int argc, char** argv)
{
    // The resource files (texts, menus, toolbars, dialogs) are parsed while
    // Qt connects to the display; the splash's first text waits for them.
    const std::jthread resources([] { ResourceStore::Load(); });
    ChooseHeadlessPlatform(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvantis"));
    QApplication::setApplicationVersion(QStringLiteral(QV_VERSION_STRING));
    TraceStartupStep("application object");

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
    }
    return result;
}
