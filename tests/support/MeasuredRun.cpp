/*
 * Two ways of running a program to its end. The measured one forks by hand and execs the launcher
 * named by QV_PEAK_RUN_EXECUTABLE, which runs the program and leaves its peak in a temporary
 * report file, read back once the child is reaped. The other gives the run to QProcess, with a
 * deadline and the program's standard error kept. Both begin with figures of -1 and replace them
 * only as far as the run got.
 */
#include "tests/support/MeasuredRun.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

MeasuredRun RunMeasured(const QByteArray& program, const QStringList& arguments, const QProcessEnvironment& environment,
                        const QByteArray& output, bool errorsToo)
{
    MeasuredRun run;
    QByteArray report = QFile::encodeName(QDir::tempPath()) + "/qv-peak-XXXXXX";
    const int reportFile = ::mkstemp(report.data());
    if (reportFile < 0)
        return run;
    ::close(reportFile);

    // Everything the child needs is built before the fork: between fork and
    // exec it may only call async-signal-safe functions.
    std::vector<QByteArray> words{QByteArray(QV_PEAK_RUN_EXECUTABLE), report, program};
    for (const QString& argument : arguments)
        words.push_back(QFile::encodeName(argument));
    std::vector<QByteArray> variables;
    for (const QString& variable : environment.toStringList())
        variables.push_back(variable.toLocal8Bit());
    // These pointers lead into the buffers of `words`, so that vector may not change before the
    // exec; the null at the end closes the list for execve.
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (QByteArray& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            if (errorsToo)
                ::dup2(out, STDERR_FILENO);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (child > 0) {
        int status = 0;
        int waited = 0;
        // A signal caught by this process interrupts the wait, not the child, so the wait is taken
        // up again.
        while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
        }
        if (waited == child) {
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            QFile figure(QFile::decodeName(report));
            bool known = false;
            const std::int64_t kib =
                figure.open(QIODevice::ReadOnly) ? figure.readAll().trimmed().toLongLong(&known) : 0;
            // A launcher that ended before writing leaves the report empty, which parses as no
            // number and keeps the peak at -1. A figure of 2048 KiB becomes 2,097,152 bytes.
            if (known)
                run.peakBytes = kib * 1024;
        }
    }
    QFile::remove(QFile::decodeName(report));
    return run;
}

QProcessEnvironment OffscreenEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

ProgramOutcome RunToEnd(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                        int timeoutMs)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(program, arguments);
    ProgramOutcome outcome;
    if (!child.waitForStarted(10000) || !child.waitForFinished(timeoutMs)) {
        child.kill();
        // Reaps the killed child, so that the QProcess is not destroyed while it still runs.
        child.waitForFinished();
        return outcome;
    }
    outcome.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    outcome.standardError = QString::fromLocal8Bit(child.readAllStandardError());
    return outcome;
}
