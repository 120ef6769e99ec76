#include "app/BatchRuns.h"
#include "app/QuorvantisApp.h"
#include "platform/StartupTrace.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    TraceStartupStep("main");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Quorvantis %s\n", QV_VERSION_STRING);
            return 0;
        }
    }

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
