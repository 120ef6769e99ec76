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
#include <dcmtk/oflog/oflog.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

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
    const char* value = std::getenv("QV_BENCH_RETRIEVE_FILES");
    return value && std::atoi(value) > 0 ? std::atoi(value) : 300;
}
const int kFiles = FileCount();
constexpr int kSize = 512;
const QString kOwnAe = QStringLiteral("QVBENCH");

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

struct Runner {
    const char* name;
    std::function<bool()> run;
    QString folder; // where the files arrive
    std::vector<double> seconds;
};

void Report(const Runner& runner, const std::vector<double>& against, const char* againstName)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < runner.seconds.size(); ++i)
        ratios.push_back(runner.seconds[i] / against[i]);
    std::printf("  %s / %s: median %.2fx (range %.2f - %.2f)\n", runner.name, againstName, bench::Median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
}

} // namespace

int main(int argc, char** argv)
{
    // The measured retrieve must not profit from a setting of the shell it was started from.
    ::unsetenv("TCP_NODELAY");
    // Each line as it is written: a run takes minutes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    std::printf("load average before: %s\n", bench::LoadAverage().c_str());

    const QString source = bench::GeneratedCtFolder(kFiles, kSize, 1);
    QStringList files;
    qint64 bytes = 0;
    for (const QFileInfo& info : QDir(source).entryInfoList(QDir::Files, QDir::Name)) {
        files << info.filePath();
        bytes += info.size();
    }
    if (files.size() != kFiles) {
        std::fprintf(stderr, "the generated folder holds %d files, not %d\n", int(files.size()), kFiles);
        return 1;
    }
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
                bytes, bytes / kFiles);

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
    std::vector<Runner> runners{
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
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < runners.size(); ++i) {
            Runner& runner = runners[(i + std::size_t(round)) % runners.size()];
            EmptyFolder(runner.folder);
            const auto t0 = Clock::now();
            const bool ok = runner.run();
            const double took = Seconds(Clock::now() - t0);
            if (!ok || CountFiles(runner.folder) != kFiles) {
                std::fprintf(stderr, "%s: failed or not every file arrived (%d)\n", runner.name,
                             CountFiles(runner.folder));
                return 1;
            }
            runner.seconds.push_back(took);
        }
        if (std::getenv("QV_BENCH_VERBOSE")) {
            std::printf("  round %d: C-GET %.3f s, C-MOVE %.3f s, movescu %.3f s, getscu %.3f s\n", round + 1,
                        runners[0].seconds.back(), runners[1].seconds.back(), runners[2].seconds.back(),
                        runners[3].seconds.back());
            std::fflush(stdout);
        }
    }
    StopStorageSCP();
    SetNetworkMonitor(nullptr);

    for (const Runner& runner : runners)
        std::printf("%-24s median %.3f s (range %.3f - %.3f)\n", runner.name, bench::Median(runner.seconds),
                    *std::min_element(runner.seconds.begin(), runner.seconds.end()),
                    *std::max_element(runner.seconds.begin(), runner.seconds.end()));
    Report(runners[0], runners[1].seconds, "C-MOVE to the provider");
    Report(runners[0], runners[2].seconds, "movescu to storescp");
    Report(runners[3], runners[2].seconds, "movescu to storescp");
    std::printf("%d rounds in rotating order, one association each\n", rounds);
    std::printf("load average after: %s\n", bench::LoadAverage().c_str());
    return 0;
}
