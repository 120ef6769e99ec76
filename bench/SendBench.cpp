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

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const int kFiles = bench::CountFromEnvironment("QV_BENCH_SEND_FILES", 600);
constexpr int kSize = 512;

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bench::TransferRun run = bench::StartTransferRun(argc, argv, kFiles, kSize);
    if (run.rounds == 0)
        return 1;
    const QString& folder = run.files.folder;
    const QStringList& files = run.files.paths;
    std::printf("files: %d CT files of %d x %d, 16-bit, %lld bytes in all (%lld per file)\n", kFiles, kSize, kSize,
                run.files.bytes, run.files.bytes / kFiles);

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

    const QString received = storescp.StorageFolder();
    std::vector<bench::Runner> runners{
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
         received,
         {}},
        {"storescu TCP_NODELAY=1", [&] { return StoreScu(folder, storescp, true); }, received, {}},
        {"storescu (default)", [&] { return StoreScu(folder, storescp, false); }, received, {}},
    };
    for (int round = 0; round < run.rounds; ++round) {
        if (!bench::RunRound(runners, round, kFiles))
            return 1;
        if (std::getenv("QV_BENCH_VERBOSE")) {
            std::printf("  round %d: send %.3f s, storescu TCP_NODELAY=1 %.3f s, storescu %.3f s\n", round + 1,
                        runners[0].seconds.back(), runners[1].seconds.back(), runners[2].seconds.back());
            std::fflush(stdout);
        }
    }
    SetNetworkMonitor(nullptr);

    const std::vector<double>& reference = runners[1].seconds;
    for (const bench::Runner& runner : runners) {
        const bench::Spread time = bench::SpreadOf(runner.seconds);
        const bench::Spread ratio = bench::SpreadOf(bench::Ratios(runner.seconds, reference));
        std::printf("%-24s median %.3f s (range %.3f - %.3f); to storescu TCP_NODELAY=1: median %.2fx (range "
                    "%.2f - %.2f)\n",
                    runner.name, time.median, time.low, time.high, ratio.median, ratio.low, ratio.high);
    }
    std::printf("%d rounds in rotating order, one association each, one thread each\n", run.rounds);
    std::printf("load average after: %s\n", bench::LoadAverage().c_str());
    return 0;
}
