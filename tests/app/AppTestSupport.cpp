#include "tests/app/AppTestSupport.h"

#include "tests/import/ImportTestSupport.h"

#include "platform/Profile.h"

#include <QDir>

QString WriteCtInto(const QString& folder, const QString& name, int instance)
{
    QDir().mkpath(folder);
    CtFileFields fields;
    fields.instanceNumber = instance;
    const QString path = QDir(folder).filePath(name);
    return WriteCtFile(path, fields) ? path : QString();
}

void ForgetStoredDatabases()
{
    WriteProfileString(QString(), QStringLiteral("database"), QString());
    for (int i = 0; i < 5; ++i)
        WriteProfileString(QString(), QStringLiteral("databaseRecent%1").arg(i), QString());
}

ScopedApp::ScopedApp()
{
    app.hooks.confirmFactoryReset = [] { return true; };
    // A start in a test asks nothing of the desktop's default viewer.
    app.hooks.askDefaultViewer = [] {};
}

ScopedApp::~ScopedApp()
{
    app.ExitInstance();
}
