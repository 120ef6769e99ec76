// The splash module's entry: the application object and the splash window,
// made before the viewer module is loaded.
#include "app/start/SimpleSplashWnd.h"
#include "app/start/SplashModule.h"
#include "foundation/Units.h"
#include "platform/Resources.h"
#include "platform/StartupTrace.h"
#include "platform/Version.h"

#include <QApplication>
#include <QPointer>

#include <thread>

namespace {

QPointer<CSimpleSplashWnd> g_splash;
// The texts, read while Qt connects to the display. Only the texts: the
// picture goes through Qt's image reader, which asks Qt's plugin loader for
// the library paths that the application object's construction sets up, and
// crashed now and then when it ran beside it. The window reads it once the
// object is made.
std::jthread g_preload;

void MakeApplication(int& argc, char** argv)
{
    g_preload = std::jthread([] { ResourceStore::Load(); });
    // Owned by the viewer's start from here on.
    new QApplication(argc, argv);
    CSimpleSplashWnd::DecodePictureAhead();
    QApplication::setApplicationName(QStringLiteral("Quorvantis"));
    QApplication::setApplicationVersion(QStringLiteral(QV_VERSION_STRING));
    TraceStartupStep("application object");
}

void Show()
{
    if (g_splash)
        return;
    if (g_preload.joinable())
        g_preload.join();
    auto* splash = new CSimpleSplashWnd();
    if (!splash->IsCreated()) {
        delete splash;
        return;
    }
    g_splash = splash;
    g_splash->SetVersionText(FormatVersionBuild(ParseVersion(QStringLiteral(QV_VERSION_STRING))));
    // Painted before the caller goes on to load or build anything.
    QCoreApplication::processEvents();
}

void SetStatus(const QString& text)
{
    if (g_splash)
        g_splash->SetStatusText(text);
}

void Close()
{
    delete g_splash.data();
}

} // namespace

extern "C" __attribute__((visibility("default"))) const SplashModuleApi* QvSplashModuleApi()
{
    static const SplashModuleApi api{kSplashModuleVersion, &MakeApplication, &Show, &SetStatus, &Close};
    return &api;
}
