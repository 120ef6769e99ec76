#include "app/start/EarlyStart.h"

#include "app/start/BatchCore.h"
#include "app/start/InstanceSocket.h"
#include "app/start/QVCommandLineInfo.h"
#include "settings/Application.h"
#include "settings/XMLSettingsFactory.h"

#include <QDir>
#include <QStringList>

#include <memory>

bool ShowsSplashEarly(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if ((!arguments.isEmpty() && arguments.first() == QLatin1String(kCrashReportSwitch)) ||
        arguments.contains(QLatin1String(kFactoryResetSwitch)))
        return false;
    CQVCommandLineInfo info;
    info.ParseArguments(arguments, QDir::currentPath());
    if (IsBatchRun(info))
        return false;

    // Only a look at the file: the viewer loads the settings in their order
    // and reports what is wrong with them (a broken file is moved aside only
    // then, and passwords an older file kept in the clear move then).
    const std::unique_ptr<settings::Application> application = settings::CXMLSettingsFactory::PeekApplication();
    if (!application->showSplash)
        return false;
    return !application->singleInstance || !InstanceAnswers(InstanceSocketPath());
}
