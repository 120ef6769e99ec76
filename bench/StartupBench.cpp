// Whole processes of an unattended anonymize of one 512 x 512 CT file, with no
// display set, against a program linking DCMTK only that loads the file,
// deletes the same tags, puts new UIDs and saves it (bench_bare_anonymize).
// The same run times two parts of the program's start-up: process start to
// main ("--version") and the whole start-up of a run that stops at its
// arguments (no "-out": exit status 2). The four alternate in a rotating
// order, one round after another. With a second argument, another build of
// the program (the one a change starts from) runs the anonymize and
// "--version" in the same rounds, in columns of its own.
//   bench_startup [ROUNDS] [PROGRAM BEFORE]   (default 21 rounds)
#include "bench/BenchSupport.h"

#include "settings/AnonymizeTemplateStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Column {
    const char* name;
    QString program;
    std::function<QStringList()> arguments;
    int exitCode;
    std::vector<double> ms;
};

// Milliseconds from start to end of the process; -1 when it failed.
double TimeProcess(const Column& column, const QProcessEnvironment& environment)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    child.start(column.program, column.arguments());
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != column.exitCode)
        return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

// Milliseconds to a tenth; ratios, which the targets bound, to a hundredth.
void Print(const char* name, const std::vector<double>& values, int decimals = 1)
{
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::printf("%-34s median %8.*f  range %8.*f - %8.*f\n", name, decimals, bench::Median(values), decimals, *low,
                decimals, *high);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const QDir folder(bench::GeneratedCtFolder(1, 512, 1));
    const QString file = folder.filePath(folder.entryList(QDir::Files, QDir::Name).value(0));
    const QString home = QDir::temp().filePath(QStringLiteral("qv-bench-startup-home/"));
    const QString out = QDir::temp().filePath(QStringLiteral("qv-bench-startup-out/"));
    const QProcessEnvironment environment = bench::ChildUserEnvironment(home);

    settings::CAnonymizeTemplateStore store;
    store.CreateDefault();
    QStringList tags;
    for (const settings::AnonymizeRule& rule : store.GetDefault()->rules)
        tags << QStringLiteral("%1,%2")
                    .arg(rule.tag.group, 4, 16, QLatin1Char('0'))
                    .arg(rule.tag.element, 4, 16, QLatin1Char('0'));

    const QString program = QStringLiteral(QV_APP_EXECUTABLE);
    std::vector<Column> columns = {
        {"quorvantis --version", program, [] { return QStringList{QStringLiteral("--version")}; }, 0, {}},
        {"quorvantis start-up, no work",
         program,
         [&] {
             return QStringList{"-anonymize", "-in", file};
         },
         2,
         {}},
        {"quorvantis -anonymize",
         program,
         [&] {
             return QStringList{"-anonymize", "-in", file, "-out", out};
         },
         0,
         {}},
        {"bare DCMTK anonymize",
         QStringLiteral(QV_BARE_ANONYMIZE),
         [&] {
             return QStringList{file, out + QStringLiteral("bare.dcm")} + tags;
         },
         0,
         {}},
    };
    const QString before = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (!before.isEmpty()) {
        columns.push_back({"before --version", before, [] { return QStringList{QStringLiteral("--version")}; }, 0, {}});
        columns.push_back({"before -anonymize",
                           before,
                           [&] {
                               return QStringList{"-anonymize", "-in", file, "-out", out};
                           },
                           0,
                           {}});
    }
    const std::string loadBefore = bench::LoadAverage();
    std::vector<double> ratios, beforeRatios;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            Column& column = columns[(i + std::size_t(round)) % columns.size()];
            QDir(out).removeRecursively();
            QDir().mkpath(out);
            const double ms = TimeProcess(column, environment);
            if (ms < 0) {
                std::fprintf(stderr, "%s failed in round %d\n", column.name, round);
                return 1;
            }
            column.ms.push_back(ms);
        }
        ratios.push_back(columns[2].ms.back() / columns[3].ms.back());
        if (!before.isEmpty())
            beforeRatios.push_back(columns[5].ms.back() / columns[3].ms.back());
    }
    std::printf("%d rounds, one file %s (%lld bytes), %d usable cores; load %s before, %s after\n", rounds,
                qPrintable(file), static_cast<long long>(QFileInfo(file).size()), QThread::idealThreadCount(),
                loadBefore.c_str(), bench::LoadAverage().c_str());
    std::printf("milliseconds per whole process:\n");
    for (const Column& column : columns)
        Print(column.name, column.ms);
    Print("ratio anonymize / bare (per round)", ratios, 2);
    if (!before.isEmpty())
        Print("ratio before / bare (per round)", beforeRatios, 2);
    return 0;
}
