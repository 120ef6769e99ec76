// Receiving a study: 1,000 CT files (512 x 512, 16-bit, about 512 KiB each)
// sent by DCMTK's storescu in one association to this program's storage
// provider (receiving accepted, no window open, so every file becomes one
// unsolicited entry of the activity list) and, in the same run, to DCMTK's
// storescp in bit-preserving mode (+B) writing to the same disk, once as it
// starts by default and once with TCP_NODELAY=1. The time is
// the whole storescu run; the received files are removed between runs,
// outside the time. Items per second are files per second.
//
//   bench_storage --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
#include "bench/BenchSupport.h"
#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/StorageSCP.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"
#include "tests/support/DicomPeers.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr int kFiles = 1000;
constexpr int kSize = 512;
const QString kProviderAe = QStringLiteral("QVBENCH");

QString Files()
{
    return bench::GeneratedCtFolder(kFiles, kSize, 1);
}

// One storescu run over the whole folder; false when it did not end well.
bool SendAll(std::uint16_t port, const QString& calledAe)
{
    QProcess storescu;
    storescu.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    storescu.start(QStringLiteral("storescu"),
                   {QStringLiteral("-aet"), QStringLiteral("BENCHSCU"), QStringLiteral("-aec"), calledAe,
                    QStringLiteral("+sd"), QStringLiteral("127.0.0.1"), QString::number(port), Files()});
    return storescu.waitForFinished(600000) && storescu.exitStatus() == QProcess::NormalExit &&
           storescu.exitCode() == 0;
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

// The provider as the program runs it, started once for the whole run.
struct Provider {
    Provider()
    {
        settings::CSettingsManager& manager = settings::GetSettingsManager();
        manager.ResetToDefaults();
        settings::DicomServers* servers = manager.GetDicomServers();
        servers->SetAETitle(kProviderAe);
        servers->SetPort(FindFreeTcpPort());
        servers->SetFolder(folder.filePath(QStringLiteral("pacs")));
        servers->SetAcceptReceivingStudies(true);
        servers->SetDeleteAfterClosingApplication(false);
        manager.PublishNetworkSettings();
        SetNetworkMonitor(&monitor);
        StartStorageSCP();
    }
    ~Provider()
    {
        StopStorageSCP();
        SetNetworkMonitor(nullptr);
    }
    std::uint16_t Port() const { return std::uint16_t(settings::GetSettingsManager().GetNetworkSettings()->port); }
    QString Storage() const { return GetStorageFolder(); }

    QTemporaryDir folder;
    CNetworkMonitor monitor;
};

Provider& TheProvider()
{
    static Provider provider;
    return provider;
}

std::unique_ptr<StoreScpPeer> StartStoreScp(bool noDelay)
{
    auto storescp = std::make_unique<StoreScpPeer>();
    // The toolkit leaves Nagle's algorithm on unless told otherwise; the child reads its environment at start.
    if (noDelay)
        ::setenv("TCP_NODELAY", "1", 1);
    QString why;
    if (!storescp->Start(QStringLiteral("STORESCP"), {QStringLiteral("+B")}, &why))
        std::fprintf(stderr, "storescp did not start: %s\n", qPrintable(why));
    ::unsetenv("TCP_NODELAY");
    return storescp;
}

void Receive(benchmark::State& state, std::uint16_t port, const QString& calledAe, const QString& storage)
{
    EmptyFolder(storage);
    for (auto _ : state) {
        if (!SendAll(port, calledAe) || CountFiles(storage) != kFiles) {
            state.SkipWithError("storescu failed or not every file arrived");
            break;
        }
        state.PauseTiming();
        EmptyFolder(storage);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_Provider(benchmark::State& state)
{
    Provider& provider = TheProvider();
    Receive(state, provider.Port(), kProviderAe, provider.Storage());
}

// storescp as it starts by default, and with TCP_NODELAY=1 in its environment (answers not held back, as the
// provider sends them): the second shows what receiving and storing itself costs.
void BM_StoreScpBitPreserving(benchmark::State& state)
{
    static const std::unique_ptr<StoreScpPeer> storescp = StartStoreScp(false);
    Receive(state, storescp->Port(), storescp->AeTitle(), storescp->StorageFolder());
}

void BM_StoreScpBitPreservingNoDelay(benchmark::State& state)
{
    static const std::unique_ptr<StoreScpPeer> storescp = StartStoreScp(true);
    Receive(state, storescp->Port(), storescp->AeTitle(), storescp->StorageFolder());
}

BENCHMARK(BM_Provider)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StoreScpBitPreserving)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StoreScpBitPreservingNoDelay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    OFLog::configure(OFLogger::WARN_LOG_LEVEL);
    Files(); // generated before anything is timed
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
