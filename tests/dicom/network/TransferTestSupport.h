#pragma once
// Shared pieces of the retrieve, send and download suites: the own storage
// provider on a free port, generated series on disk, Pixel Data read back
// for comparison, and progress counters that record what a send reports.

#include "NetworkTestSupport.h"

#include "dicom/network/NetworkMonitor.h"
#include "foundation/Progress.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

// A suite whose transfers report to an activity monitor of its own, installed as the process-wide one.
class MonitoredTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.monitor = &monitor;
        SetNetworkMonitor(&monitor);
    }
    void TearDown() override { SetNetworkMonitor(nullptr); }

    RecordingHost host;
    CNetworkMonitor monitor{&host};
};

// A monitored suite with the own AE title and a storage folder of its own published (nothing received is
// deleted or filed in a database); it stops the storage provider and removes every node afterwards.
class StorageFolderTest : public MonitoredTest
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Removes everything received so far.
    void ClearStorage();

    QTemporaryDir root;
    QString storage; // root/work/pacs
};

// Starts the storage provider (own AE title and folder as published) on a free port and waits until it
// accepts an association; the port it listens on goes to `port`.
bool StartStorageProvider(std::uint16_t& port, const QString& ownAeTitle);

// A generated CT series of `count` instances (`pixels` x `pixels`) written as files into `folder`; answers
// the paths. The UIDs are under a root of their own, numbered by `seed`.
QStringList WriteCtSeries(const QString& folder, int seed, int count, int pixels = 16,
                          const std::string& patientId = "QV-RETRIEVE");
std::string StudyUidOf(int seed);
std::string SeriesUidOf(int seed);

// The SOP Instance UID of a file, and its Pixel Data as stored: the native bytes, or the encapsulated
// fragments one after another. Empty when there is none.
QString SopInstanceUid(const QString& path);
QByteArray StoredPixelData(const QString& path);

// Files directly in a folder, hidden ones too, by name.
QStringList FolderEntries(const QString& folder);

class TestProgress : public IProgress
{
public:
    int GetPosition() const override { return position.load(); }
    void SetTotal(int value) override { total = value; }
    int GetTotal() const override { return total.load(); }
    void Step(int count) override { position.fetch_add(count); }
    void AddTransferredBytes(uint64_t value) override { bytes.fetch_add(value); }
    uint64_t GetTransferredBytes() const override { return bytes.load(); }

    std::atomic<int> position{0};
    std::atomic<int> total{0};
    std::atomic<uint64_t> bytes{0};
};
