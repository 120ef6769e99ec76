// Sending a study over C-STORE: 600 generated CT files (512 x 512, 16-bit,
// about 512 KiB each) sent to DCMTK's storescp on 127.0.0.1 by this
// program's send (one node allowing one transfer, so one association as the
// reference uses) against DCMTK's storescu with TCP_NODELAY=1 in its
// environment (Nagle's algorithm off), the same files in one association. For
// comparison storescu also runs as it starts by default (Nagle's algorithm
// on). storescp runs with TCP_NODELAY=1 as well, so its answers are not held
// back: as it starts by default each of its C-STORE responses waits for the
// sender's delayed acknowledgement (some 48 ms a file here, whoever sends),
// which would hide the sender's own cost. Its folder is emptied between runs,
// outside the time; TMPDIR=/dev/shm keeps the disk out of the figures. The three run in rotating
// order, 15 rounds (or as many as the first argument says); the medians, the
// median ratio to the reference and its range are reported. The number of
// files can be changed with QV_BENCH_SEND_FILES.
//
//   bench_send [rounds]
#include "bench/BenchSupport.h"
#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/PACS.h"
#include "settings/DicomServer.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"
#include "tests/support/DicomPeers.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int FileCount()
{
    const char* value = std::getenv("QV_BENCH_SEND_FILES");
    return value && std::atoi(value) > 0 ? std::atoi(value) : 600;
}
const int kFiles = FileCount();
constexpr int kSize = 512;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void EmptyFolder(const QString& folder)
{
    QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        dir.remove(name);
}

int CountFiles(const QString& folder)
{
    return int(QDir(folder).entryList(QDir::Files).size());
}

// One storescu run over the folder in one association; false when it did not end well.
bool StoreScu(const QString& folder, const StoreScpPeer& storescp, bool noDelay)
{
    QProcess storescu;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (noDelay)
        environment.insert(QStringLiteral("TCP_NODELAY"), QStringLiteral("1"));
    else
        environment.remove(QStringLiteral("TCP_NODELAY"));
    storescu.setProcessEnvironment(environment);
    storescu.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    storescu.start(QStringLiteral("storescu"),
                   {QStringLiteral("-aet"), QStringLiteral("BENCHSCU"), QStringLiteral("-aec"), storescp.AeTitle(),
                    QStringLiteral("+sd"), QStringLiteral("127.0.0.1"), QString::number(storescp.Port()), folder});
    return storescu.waitForFinished(600000) && storescu.exitStatus() == QProcess::NormalExit &&
           storescu.exitCode() == 0;
}

struct Runner {
    const char* name;
    std::function<bool()> run;
    std::vector<double> seconds;
};

} // namespace

int main(int argc, char** argv)
{
    // The measured send must not profit from a setting of the shell it was started from.
    ::unsetenv("TCP_NODELAY");
    // Each line as it is written: a run takes minutes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    std::printf("load average before: %s\n", bench::LoadAverage().c_str());

    const QString folder = bench::GeneratedCtFolder(kFiles, kSize, 1);
    QStringList files;
    qint64 bytes = 0;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files, QDir::Name)) {
        files << info.filePath();
        bytes += info.size();
    }
    if (files.size() != kFiles) {
        std::fprintf(stderr, "the generated folder holds %d files, not %d\n", int(files.size()), kFiles);
        return 1;
    }
    std::printf("files: %d CT files of %d x %d, 16-bit, %lld bytes in all (%lld per file)\n", kFiles, kSize, kSize,
                bytes, bytes / kFiles);

    StoreScpPeer storescp;
    QString why;
    // The child reads its environment as it starts; this process must not keep the setting.
    ::setenv("TCP_NODELAY", "1", 1);
    const bool started = storescp.Start(QStringLiteral("STORESCP"), {}, &why);
    ::unsetenv("TCP_NODELAY");
    if (!started) {
        std::fprintf(stderr, "storescp did not start: %s\n", qPrintable(why));
        return 1;
    }

    settings::CSettingsManager& manager = settings::GetSettingsManager();
    manager.ResetToDefaults();
    manager.GetDicomServers()->SetAETitle(QStringLiteral("QVBENCH"));
    manager.PublishNetworkSettings();
    CNetworkMonitor monitor;
    SetNetworkMonitor(&monitor);
    const DicomServer node(storescp.AeTitle(), QStringLiteral("127.0.0.1"), QStringLiteral("storescp"), storescp.Port(),
                           DicomServer::ProtocolCMove, true, true, 1, DicomServer::WildCardsNone);

    std::vector<Runner> runners{
        {"send",
         [&] {
             QString errorText;
             const std::atomic<bool> cancel{false};
             const bool ok = PACS::SendToServer(node, files, errorText, cancel, nullptr);
             QCoreApplication::processEvents();
             if (!ok)
                 std::fprintf(stderr, "send: %s\n", qPrintable(errorText));
             return ok;
         },
         {}},
        {"storescu TCP_NODELAY=1", [&] { return StoreScu(folder, storescp, true); }, {}},
        {"storescu (default)", [&] { return StoreScu(folder, storescp, false); }, {}},
    };
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < runners.size(); ++i) {
            Runner& runner = runners[(i + std::size_t(round)) % runners.size()];
            EmptyFolder(storescp.StorageFolder());
            const auto t0 = Clock::now();
            const bool ok = runner.run();
            const double took = Seconds(Clock::now() - t0);
            if (!ok || CountFiles(storescp.StorageFolder()) != kFiles) {
                std::fprintf(stderr, "%s: failed or not every file arrived (%d)\n", runner.name,
                             CountFiles(storescp.StorageFolder()));
                return 1;
            }
            runner.seconds.push_back(took);
        }
        if (std::getenv("QV_BENCH_VERBOSE")) {
            std::printf("  round %d: send %.3f s, storescu TCP_NODELAY=1 %.3f s, storescu %.3f s\n", round + 1,
                        runners[0].seconds.back(), runners[1].seconds.back(), runners[2].seconds.back());
            std::fflush(stdout);
        }
    }
    SetNetworkMonitor(nullptr);

    const std::vector<double>& reference = runners[1].seconds;
    for (const Runner& runner : runners) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < runner.seconds.size(); ++i)
            ratios.push_back(runner.seconds[i] / reference[i]);
        std::printf("%-24s median %.3f s (range %.3f - %.3f); to storescu TCP_NODELAY=1: median %.2fx (range "
                    "%.2f - %.2f)\n",
                    runner.name, bench::Median(runner.seconds),
                    *std::min_element(runner.seconds.begin(), runner.seconds.end()),
                    *std::max_element(runner.seconds.begin(), runner.seconds.end()), bench::Median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    }
    std::printf("%d rounds in rotating order, one association each, one thread each\n", rounds);
    std::printf("load average after: %s\n", bench::LoadAverage().c_str());
    return 0;
}
