/*
 * Decides from the raw arguments and the stored settings whether a splash belongs to this start,
 * and loads the module that provides it. The cheap reasons against it come first: special
 * switches, then a batch run, then the settings, and last a question to a running instance.
 */
#include "app/EarlyStart.h"

#include "app/BatchCore.h"
#include "app/InstanceSocket.h"
#include "app/QVCommandLineInfo.h"
#include "app/SplashModule.h"
#include "foundation/LoadableModule.h"
#include "settings/SettingsManager.h"
#include "settings/XMLSettingsFactory.h"

#include <QDir>
#include <QStringList>

bool ShowsSplashEarly(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // The crash report switch counts as the first argument alone, the factory reset switch at any
    // position.
    if ((!arguments.isEmpty() && arguments.first() == QLatin1String(kCrashReportSwitch)) ||
        arguments.contains(QLatin1String(kFactoryResetSwitch)))
        return false;
    CQVCommandLineInfo info;
    info.ParseArguments(arguments, QDir::currentPath());
    if (IsBatchRun(info))
        return false;

    // The viewer reads the settings again and reports what is wrong with
    // them; this read only decides.
    settings::SetErrorReporter([](const QString&) {});
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    manager.ResetToDefaults();
    manager.Load();
    const settings::Application* application = manager.GetApplication();
    if (application && !application->showSplash)
        return false;
    // The socket is tried just when single instance is set: then an answering instance means no
    // splash, and no answer means the splash shows. Without application settings the result is
    // true.
    return !(application && application->singleInstance) || !InstanceAnswers(InstanceSocketPath());
}

const SplashModuleApi* LoadSplashModule(QString* error)
{
    // The loader returns an untyped table, so the cast holds good just for a module whose table
    // matches SplashModuleApi; the name and version passed along identify it.
    return static_cast<const SplashModuleApi*>(
        LoadModuleTable("quorvantis-splash.so", "QvSplashModuleApi", kSplashModuleVersion, error));
}
