#include "tests/app/AppTestSupport.h"

#include "tests/import/ImportTestSupport.h"

#include "foundation/AsideFiles.h"
#include "platform/Profile.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// The program ends through _Exit when its exit left a task running: the task
// may use any object (Qt's global thread pool, the toolkit's dictionary), so
// nothing is taken down under it. A test process whose application left one
// ends the same way once its tests have run and reported, not through the
// destruction of the application object and the libraries' globals.
class EndLikeTheProgram : public ::testing::EmptyTestEventListener
{
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override
    {
        EndProcessJournals();
        // The folders of this process only; a child shares its parent's.
        if (qEnvironmentVariableIsEmpty("QV_TEST_HOME"))
            QDir(TestHomeFolder()).removeRecursively();
        std::fflush(nullptr);
        std::_Exit(unit.Passed() ? 0 : 1);
    }
};

void EndLikeTheProgramOnceTestsHaveRun()
{
    static std::once_flag once;
    std::call_once(once, [] { ::testing::UnitTest::GetInstance()->listeners().Append(new EndLikeTheProgram); });
}

} // namespace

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
    if (app.LeftTasksRunning())
        EndLikeTheProgramOnceTestsHaveRun();
}
