// Receiving a study: 1,000 CT files (512 x 512, 16-bit, about 512 KiB each)
// sent by DCMTK's storescu in one association to this program's storage
// provider (receiving accepted, no window open, so every file becomes one
// unsolicited entry of the activity list), once as it is without a database
// and once with "Auto-add to local database" on, filing into a real local
// database as the application does (the received files are listed as waiting,
// gathered, read and imported by one background task, which links them into
// the database's storage rather than copying them, then struck off); the time
// of the latter runs until every file is filed. In the same run the files also
// go to DCMTK's storescp in bit-preserving mode (+B) writing to the same disk,
// once as it starts by default and once with TCP_NODELAY=1. The time is the
// whole storescu run; the received files are removed between runs,
// outside the time. Items per second are files per second.
//
//   bench_storage --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
#include "bench/BenchSupport.h"
#include "database/QVDatabase.h"
#include "dicom/network/NetworkHost.h"
#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/ReceivedJournal.h"
#include "dicom/network/StorageSCP.h"
#include "import/QVImportFactory.h"
#include "model/DicomContainer.h"
#include "model/DicomPatient.h"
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

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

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

// The application's side of "Auto-add to local database": files gather while they arrive and one background
// thread reads and imports whatever has gathered (linked into the database's storage), then strikes it off
// the list of files waiting to be filed.
class FilingHost : public INetworkHost
{
public:
    explicit FilingHost(const QString& databasePath) : m_database(databasePath)
    {
        if (!m_database.InitDatabase())
            std::fprintf(stderr, "the local database could not be made\n");
        m_thread = std::thread([this] { Run(); });
    }
    ~FilingHost()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void RefreshReceivedInAllDocuments(const QStringList&, const QString&) override {}
    void ImportToCurrentDatabase(const QStringList& paths, bool) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_pending += paths;
        }
        m_wake.notify_all();
    }
    // Until `count` files were filed since the last call, or a minute passed; false then.
    bool WaitFiled(int count)
    {
        std::unique_lock lock(m_mutex);
        const bool done = m_wake.wait_for(lock, std::chrono::minutes(1), [&] { return m_filed >= count; });
        m_filed = 0;
        return done;
    }

private:
    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || !m_pending.isEmpty(); });
            if (m_stop)
                return;
            const QStringList paths = std::exchange(m_pending, {});
            lock.unlock();
            bool committed = false;
            const CQVDatabase::ReceivedFilesImport received;
            if (const auto container = ReadPathsQuietly(paths)) {
                committed = true;
                for (const auto& patient : container->GetPatients())
                    for (const auto& study : patient->GetStudies())
                        committed =
                            m_database.AddStudySeriesAndImages(patient.get(), study.get(), true) == ISQLiteDB::kOk &&
                            committed;
            }
            if (committed)
                CNetworkMonitor::ReceivedFilesFiled(paths);
            lock.lock();
            if (committed)
                m_filed += int(paths.size());
            m_wake.notify_all();
        }
    }

    CQVDatabase m_database;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    QStringList m_pending;
    int m_filed = 0;
    bool m_stop = false;
    std::thread m_thread;
};

// The provider as the program runs it, started once for the whole run; with a host when it files into a
// database.
struct Provider {
    explicit Provider(bool autoAdd)
        : host(autoAdd ? std::make_unique<FilingHost>(folder.filePath(QStringLiteral("Bench.qvdb"))) : nullptr),
          monitor(host.get())
    {
        settings::CSettingsManager& manager = settings::GetSettingsManager();
        manager.ResetToDefaults();
        settings::DicomServers* servers = manager.GetDicomServers();
        servers->SetAETitle(kProviderAe);
        servers->SetPort(FindFreeTcpPort());
        servers->SetFolder(folder.filePath(QStringLiteral("pacs")));
        servers->SetAcceptReceivingStudies(true);
        servers->SetDeleteAfterClosingApplication(false);
        servers->SetAutoAddDatabase(autoAdd);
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
    std::unique_ptr<FilingHost> host;
    CNetworkMonitor monitor;
};

// One provider at a time: the settings and the monitor are the process's own.
Provider& TheProvider(bool autoAdd)
{
    static std::unique_ptr<Provider> provider;
    if (!provider || (provider->host != nullptr) != autoAdd) {
        provider.reset();
        provider = std::make_unique<Provider>(autoAdd);
    }
    return *provider;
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

void Receive(benchmark::State& state, std::uint16_t port, const QString& calledAe, const QString& storage,
             FilingHost* host = nullptr)
{
    bench::EmptyFolder(storage);
    for (auto _ : state) {
        if (!SendAll(port, calledAe) || bench::CountFiles(storage) != kFiles) {
            state.SkipWithError("storescu failed or not every file arrived");
            break;
        }
        if (host && !host->WaitFiled(kFiles)) {
            state.SkipWithError("not every received file was filed into the database");
            break;
        }
        state.PauseTiming();
        bench::EmptyFolder(storage);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_Provider(benchmark::State& state)
{
    Provider& provider = TheProvider(false);
    Receive(state, provider.Port(), kProviderAe, provider.Storage());
}

void BM_ProviderAutoAdd(benchmark::State& state)
{
    Provider& provider = TheProvider(true);
    Receive(state, provider.Port(), kProviderAe, provider.Storage(), provider.host.get());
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
BENCHMARK(BM_ProviderAutoAdd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StoreScpBitPreserving)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StoreScpBitPreservingNoDelay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // The list of files waiting to be filed lives in the per-user data folder: a private one for the run.
    QTemporaryDir data;
    ::setenv("XDG_DATA_HOME", data.path().toLocal8Bit().constData(), 1);
    QCoreApplication app(argc, argv);
    OFLog::configure(OFLogger::WARN_LOG_LEVEL);
    Files(); // generated before anything is timed
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
