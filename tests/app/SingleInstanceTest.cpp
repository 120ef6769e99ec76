// Two real processes: this test is the running instance (the application
// object in-process), the program itself is the second start.
#include "tests/app/AppTestSupport.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"

#include "app/frame/MainFrame.h"
#include "document/QuorvantisDoc.h"
#include "model/DicomContainer.h"
#include "settings/SettingsManager.h"
#include "settings/XMLSettingsFactory.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

namespace {

bool Shows(CQuorvantisDoc* document, const QString& path)
{
    auto* tree = dynamic_cast<CDicomContainer*>(document->GetMainContainer().get());
    return tree && tree->FindObjectByPath(path);
}

class TwoStarts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        first = WriteCtInto(NewTestFolder(QStringLiteral("first")), QStringLiteral("FILE1.dcm"));
        other = NewTestFolder(QStringLiteral("other"));
        second = WriteCtInto(other + QStringLiteral("sub"), QStringLiteral("FILE2.dcm"), 2);
        ASSERT_FALSE(second.isEmpty());
    }
    void TearDown() override
    {
        if (child.state() != QProcess::NotRunning) {
            child.kill(); // by its process id
            child.waitForFinished(5000);
        }
    }
    // The second start; traced, its start-up steps come to this process.
    void StartSecond(bool traced = false)
    {
        if (traced) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qv.startup.info=true"));
            child.setProcessEnvironment(environment);
        }
        child.setWorkingDirectory(other);
        child.setProcessChannelMode(traced ? QProcess::MergedChannels : QProcess::ForwardedChannels);
        child.start(QStringLiteral(QV_APP_EXECUTABLE), {QStringLiteral("sub/FILE2.dcm")});
        ASSERT_TRUE(child.waitForStarted(10000));
    }
    // Whether the second start handed its arguments to this process and
    // ended. A running instance that does not greet a second start within
    // 200 ms counts as busy, and the second goes on alone; its trace then
    // passes the "single instance" step. A test process kept off the
    // processor that long is such a busy instance: that second start is
    // stopped and another made, a few times, so only an instance that never
    // greets in time fails.
    bool SecondHandsOverAndEnds()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            StartSecond(true);
            if (child.state() == QProcess::NotRunning && child.error() == QProcess::FailedToStart)
                return false;
            QByteArray trace;
            bool alone = false;
            const bool ended = DrainUntil(
                [&] {
                    trace += child.readAll();
                    alone = trace.contains(" single instance");
                    return alone || child.state() == QProcess::NotRunning;
                },
                std::chrono::seconds(60));
            if (!alone) {
                trace += child.readAll();
                if (!ended || child.exitCode() != 0)
                    ADD_FAILURE() << "the second start: " << trace.toStdString();
                return ended;
            }
            child.kill(); // by its process id
            child.waitForFinished(5000);
        }
        return false;
    }

    QString first, other, second;
    QProcess child;
};

TEST_F(TwoStarts, WithSingleInstanceTheSecondHandsOverAndEnds)
{
    ScopedApp s;
    ASSERT_TRUE(s.app.InitInstance({first}));
    ASSERT_TRUE(s.app.IsSingleInstanceListening());
    ASSERT_TRUE(SecondHandsOverAndEnds());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);

    ASSERT_EQ(s.app.GetMainFrames().size(), 2u);
    CQuorvantisDoc* handed = s.app.GetMainFrames().back()->GetDocument();
    EXPECT_EQ(s.app.GetActiveDoc(), handed);
    EXPECT_TRUE(DrainUntil([&] { return Shows(handed, QDir::cleanPath(second)); }));
    EXPECT_TRUE(DrainUntil([&] { return Shows(s.app.GetMainFrames().front()->GetDocument(), first); }));
}

TEST_F(TwoStarts, WithoutSingleInstanceBothRun)
{
    // Only an edit of the file turns the option off; the file the test found
    // is put back (or the edit removed) once the start has ended.
    const QString file = settings::GetUserSettingsFolder() + QStringLiteral("settings.xml");
    QFile found(file);
    const bool existed = found.open(QIODevice::ReadOnly);
    const QByteArray before = existed ? found.readAll() : QByteArray();
    found.close();
    const auto restore = qScopeGuard([&] {
        if (existed)
            WriteBytes(file, before);
        else
            QFile::remove(file);
        settings::GetSettingsManager().ResetToDefaults();
    });
    ASSERT_TRUE(WriteBytes(file, "<settings><application singleInstance=\"false\"/></settings>"));

    ScopedApp s;
    ASSERT_TRUE(s.app.InitInstance({first}));
    EXPECT_FALSE(s.app.IsSingleInstanceListening());
    StartSecond();
    DrainUntil([] { return false; }, std::chrono::milliseconds(2500));
    EXPECT_EQ(child.state(), QProcess::Running) << "the second start runs on its own";
    EXPECT_EQ(s.app.GetMainFrames().size(), 1u);
}

} // namespace
