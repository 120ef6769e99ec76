/*
 * Starts the running executable again with a gtest filter and waits for it; standard output and
 * error come back merged, in one string.
 */
#include "tests/support/ChildTest.h"

#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QProcess>

std::pair<int, QString> RunTestInChild(const QString& filter, const QList<QPair<QString, QString>>& environment)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QV_TEST_HOME"), TestHomeFolder());
    // Added last, so a caller's variable can replace an inherited one or QV_TEST_HOME.
    for (const auto& [name, value] : environment)
        env.insert(name, value);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    const bool finished = child.waitForFinished(120000);
    const QString output = QString::fromUtf8(child.readAll());
    // A crash counts like a timeout: exitCode() means nothing then.
    if (!finished || child.exitStatus() != QProcess::NormalExit)
        return {-1, output};
    return {child.exitCode(), output};
}
