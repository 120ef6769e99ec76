// Retrieving a study from Orthanc on 127.0.0.1 over DIMSE: 300 generated CT
// files (512 x 512, 16-bit, about 512 KiB each; QV_BENCH_RETRIEVE_FILES
// changes the number) fetched by this program's C-GET, written into the
// storage folder, against the same study fetched by C-MOVE: this program's
// C-MOVE into its own storage provider, and DCMTK's movescu moving it to
// DCMTK's storescp (bit-preserving, started with TCP_NODELAY=1: as it starts
// by default each of its C-STORE responses waits for the sender's delayed
// acknowledgement). DCMTK's getscu (bit-preserving, as the C-GET writes) runs
// as well, as it starts by default. Each fetch writes into an emptied folder (emptied outside the
// time). The four run in rotating order, 15 rounds (or as many as the first
// argument says); medians, the ratios of the C-GET to each C-MOVE with their
// ranges are reported.
//
//   bench_retrieve [rounds]
#include "bench/BenchSupport.h"
#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/PACS.h"
#include "dicom/network/StorageSCP.h"
#include "settings/DicomServer.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"
#include "tests/support/DicomPeers.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const int kFiles = bench::CountFromEnvironment("QV_BENCH_RETRIEVE_FILES", 300);
constexpr int kSize = 512;
const QString kOwnAe = QStringLiteral("QVBENCH");

// Runs a DCMTK tool with Nagle's algorithm as it starts by default; false when it did not end well.
bool RunTool(const QString& tool, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("TCP_NODELAY"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(tool, arguments);
    return process.waitForFinished(1200000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void Report(const bench::Runner& runner, const std::vector<double>& against, const char* againstName)
{
    const bench::Spread ratio = bench::SpreadOf(bench::Ratios(runner.seconds, against));
    std::printf("  %s / %s: median %.2fx (range %.2f - %.2f)\n", runner.name, againstName, ratio.median, ratio.low,
                ratio.high);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bench::TransferRun run = bench::StartTransferRun(argc, argv, kFiles, kSize);
    if (run.rounds == 0)
        return 1;
    const QStringList& files = run.files.paths;
    OFString study;
    {
        DcmFileFormat first;
        if (first.loadFile(QFile::encodeName(files.first()).constData()).bad() ||
            first.getDataset()->findAndGetOFString(DCM_StudyInstanceUID, study).bad()) {
            std::fprintf(stderr, "cannot read the study of %s\n", qPrintable(files.first()));
            return 1;
        }
    }
    std::printf("study: %d CT files of %d x %d, 16-bit, %lld bytes in all (%lld per file)\n", kFiles, kSize, kSize,
                run.files.bytes, run.files.bytes / kFiles);

    QTemporaryDir work;
    const QString storage = work.filePath(QStringLiteral("storage"));
    const QString getscuOut = work.filePath(QStringLiteral("getscu"));
    QDir().mkpath(storage);
    QDir().mkpath(getscuOut);

    // The program's own storage provider receives its C-MOVE; its C-GET writes into the same folder.
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    manager.ResetToDefaults();
    settings::DicomServers* servers = manager.GetDicomServers();
    servers->SetAETitle(kOwnAe);
    servers->SetPort(FindFreeTcpPort());
    servers->SetFolder(storage);
    servers->SetAcceptReceivingStudies(true);
    servers->SetDeleteAfterClosingApplication(false);
    servers->SetAutoAddDatabase(false);
    manager.PublishNetworkSettings();
    CNetworkMonitor monitor;
    SetNetworkMonitor(&monitor);
    StartStorageSCP();
    const std::uint16_t providerPort = std::uint16_t(manager.GetNetworkSettings()->port);

    StoreScpPeer storescp;
    OrthancPeer orthanc;
    QString why;
    // The child reads its environment as it starts; this process must not keep the setting.
    ::setenv("TCP_NODELAY", "1", 1);
    const bool started = storescp.Start(QStringLiteral("STORESCP"), {QStringLiteral("+B")}, &why);
    ::unsetenv("TCP_NODELAY");
    if (!started) {
        std::fprintf(stderr, "storescp did not start: %s\n", qPrintable(why));
        return 1;
    }
    orthanc.AddModality(QStringLiteral("qv"), kOwnAe, providerPort);
    orthanc.AddModality(QStringLiteral("storescp"), storescp.AeTitle(), storescp.Port());
    orthanc.AddModality(QStringLiteral("movescu"), QStringLiteral("MOVESCU"), 104);
    orthanc.AddModality(QStringLiteral("getscu"), QStringLiteral("GETSCU"), 104);
    if (!orthanc.Start(&why) || !orthanc.Store(files)) {
        std::fprintf(stderr, "Orthanc did not start or take the files: %s\n", qPrintable(why));
        return 1;
    }

    RetriveEntry what;
    what.studyInstanceUid = QString::fromLatin1(study.c_str());
    auto retrieve = [&](std::int32_t protocol) {
        DicomServer node(orthanc.AeTitle(), QStringLiteral("127.0.0.1"), QStringLiteral("Orthanc"), orthanc.Port(),
                         protocol, true, true, 1, DicomServer::WildCardsNone);
        CNetworkMonitor::Entry* entry = monitor.AddDownloadEntry(node.GetDisplayName(), what);
        const std::atomic<bool> cancel{false};
        const RequestResult result = PACS::RetrieveFromServer(node, kOwnAe, what, cancel, entry);
        monitor.FinishEntry(entry, result, false);
        QCoreApplication::processEvents();
        if (!result.Succeeded())
            std::fprintf(stderr, "retrieve: %s %s\n", result.condition.text(), qPrintable(result.message));
        return result.Succeeded();
    };
    const QStringList studyKeys{QStringLiteral("-k"), QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("-k"),
                                QStringLiteral("StudyInstanceUID=") + what.studyInstanceUid};
    std::vector<bench::Runner> runners{
        {"C-GET", [&] { return retrieve(DicomServer::ProtocolCGet); }, storage, {}},
        {"C-MOVE to the provider", [&] { return retrieve(DicomServer::ProtocolCMove); }, storage, {}},
        {"movescu to storescp",
         [&] {
             return RunTool(QStringLiteral("movescu"),
                            QStringList{QStringLiteral("-aet"), QStringLiteral("MOVESCU"), QStringLiteral("-aec"),
                                        orthanc.AeTitle(), QStringLiteral("-aem"), storescp.AeTitle(),
                                        QStringLiteral("-S")} +
                                studyKeys + QStringList{QStringLiteral("127.0.0.1"), QString::number(orthanc.Port())});
         },
         storescp.StorageFolder(),
         {}},
        {"getscu",
         [&] {
             return RunTool(QStringLiteral("getscu"),
                            QStringList{QStringLiteral("-aet"), QStringLiteral("GETSCU"), QStringLiteral("-aec"),
                                        orthanc.AeTitle(), QStringLiteral("-S"), QStringLiteral("+B"),
                                        QStringLiteral("-od"), getscuOut} +
                                studyKeys + QStringList{QStringLiteral("127.0.0.1"), QString::number(orthanc.Port())});
         },
         getscuOut,
         {}},
    };
    for (int round = 0; round < run.rounds; ++round) {
        if (!bench::RunRound(runners, round, kFiles))
            return 1;
        if (std::getenv("QV_BENCH_VERBOSE")) {
            std::printf("  round %d: C-GET %.3f s, C-MOVE %.3f s, movescu %.3f s, getscu %.3f s\n", round + 1,
                        runners[0].seconds.back(), runners[1].seconds.back(), runners[2].seconds.back(),
                        runners[3].seconds.back());
            std::fflush(stdout);
        }
    }
    StopStorageSCP();
    SetNetworkMonitor(nullptr);

    for (const bench::Runner& runner : runners) {
        const bench::Spread time = bench::SpreadOf(runner.seconds);
        std::printf("%-24s median %.3f s (range %.3f - %.3f)\n", runner.name, time.median, time.low, time.high);
    }
    Report(runners[0], runners[1].seconds, "C-MOVE to the provider");
    Report(runners[0], runners[2].seconds, "movescu to storescp");
    Report(runners[3], runners[2].seconds, "movescu to storescp");
    std::printf("%d rounds in rotating order, one association each\n", run.rounds);
    std::printf("load average after: %s\n", bench::LoadAverage().c_str());
    return 0;
}
