#include "app/BatchRuns.h"
#include "app/QuorvantisApp.h"
#include "app/SimpleSplashWnd.h"
#include "foundation/ResourceText.h"
#include "foundation/Units.h"
#include "platform/ui/IconRegistry.h"
#include "settings/Application.h"
#include "settings/SettingsManager.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char** argv)
{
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
    // Theme icons show even where the desktop brings no icon theme.
    IconRegistry::InstallThemeFallback();

    int result = 0;
    {
        CQuorvantisApp quorvantis;
        quorvantis.hooks.processCommandLine = RunBatchCommand;
        std::unique_ptr<CSimpleSplashWnd> splash;
        quorvantis.hooks.showSplash = [&splash] {
            const settings::Application* settings = settings::GetSettingsManager().GetApplication();
            if (settings && !settings->showSplash)
                return;
            splash = std::make_unique<CSimpleSplashWnd>();
            splash->SetVersionText(FormatVersionBuild(ParseVersion(QStringLiteral(QV_VERSION_STRING ".0"))));
            QCoreApplication::processEvents();
        };
        quorvantis.hooks.splashStatus = [&splash](unsigned id) {
            if (splash) {
                splash->SetStatusText(LoadResString(id));
                QCoreApplication::processEvents();
            }
        };
        quorvantis.hooks.closeSplash = [&splash] { splash.reset(); };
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
