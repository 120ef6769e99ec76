/*
 * Runs the storage provider for transfer tests, and writes and reads back the DICOM files they
 * compare. StorageFolderTest::SetUp publishes the AE title and folder first; StartStorageProvider
 * then adds a port and starts the provider until a StoreTestSender can associate with it.
 * WriteCtSeries derives its UIDs from a seed, so StudyUidOf and SeriesUidOf can name the same
 * series later. TearDown stops the provider while the monitor is still installed.
 */
#include "TransferTestSupport.h"

#include "NetworkTestSupport.h"
#include "StoreTestSender.h"

#include "dicom/network/StorageSCP.h"
#include "foundation/UITasks.h"
#include "settings/DicomServers.h"
#include "tests/support/DicomPeers.h"

#include <QDir>
#include <QFile>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Uid("3", 7, 2) ends in "3.7.2"; an `n` of 0 adds no part, so Uid("1", 7) ends in "1.7".
std::string Uid(const char* kind, int seed, int n = 0)
{
    return std::string("1.2.826.0.1.3680043.9.7291.") + kind + "." + std::to_string(seed) +
           (n ? "." + std::to_string(n) : std::string());
}

} // namespace

void StorageFolderTest::SetUp()
{
    MonitoredTest::SetUp();
    // A failed assertion returns here, before any setting is changed.
    ASSERT_TRUE(root.isValid());
    storage = root.filePath(QStringLiteral("work/pacs"));
    settings::DicomServers& section = EditNetworkSection();
    section.SetAETitle(kOwnAeTitle);
    section.SetFolder(storage);
    section.SetAcceptReceivingStudies(false);
    section.SetDeleteAfterClosingApplication(false);
    section.SetAutoAddDatabase(false);
    PublishNetworkSection();
}

void StorageFolderTest::TearDown()
{
    EditNetworkSection().RemoveAll();
    PublishNetworkSection();
    StopStorageSCP();
    ResetStorageSCPForTests();
    // Tasks still queued for the UI thread run now, before the base class removes the monitor.
    RunPendingUIThreadTasks();
    MonitoredTest::TearDown();
}

void StorageFolderTest::ClearStorage()
{
    // QFile::remove takes files only, so a subfolder in the listing stays.
    for (const QString& name : FolderEntries(storage))
        QFile::remove(storage + QLatin1Char('/') + name);
}

bool StartStorageProvider(std::uint16_t& port, const QString& ownAeTitle)
{
    // Another process can take the free port before the provider binds it, so up to five ports are
    // tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = FindFreeTcpPort();
        EditNetworkSection().SetPort(port);
        PublishNetworkSection();
        StartStorageSCP();
        // Ready once it accepts an association; a bare connection would be listed as a refused one.
        const auto end = std::chrono::steady_clock::now() + 5s;
        // A provider thread that has ended will accept nothing, so the wait stops early and the
        // next port is tried.
        while (std::chrono::steady_clock::now() < end &&
               GetStorageSCPThread()->GetState() != ProcessThread::StateEnded) {
            // A new probe each round starts without a network or association, and its destructor
            // cleans up a failed try.
            StoreTestSender probe;
            if (probe.Connect(port, ownAeTitle.toStdString())) {
                probe.Release();
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        StopStorageSCP();
        ResetStorageSCPForTests();
    }
    return false;
}

std::string StudyUidOf(int seed)
{
    return Uid("1", seed);
}

std::string SeriesUidOf(int seed)
{
    return Uid("2", seed);
}

QStringList WriteCtSeries(const QString& folder, int seed, int count, int pixels, const std::string& patientId)
{
    QDir().mkpath(folder);
    QStringList paths;
    // Counting starts at 1 because Uid leaves out a 0. Seed 7 gives ct7_1.dcm, ct7_2.dcm and so
    // on, so series of different seeds can share a folder.
    for (int i = 1; i <= count; ++i) {
        DcmDataset dataset = MakeCtDataset(StudyUidOf(seed), SeriesUidOf(seed), Uid("3", seed, i), pixels);
        dataset.putAndInsertString(DCM_PatientID, patientId.c_str());
        dataset.putAndInsertString(DCM_InstanceNumber, std::to_string(i).c_str());
        const QString path = QStringLiteral("%1/ct%2_%3.dcm").arg(folder).arg(seed).arg(i);
        if (!SaveAsFile(dataset, path))
            return {};
        paths << path;
    }
    return paths;
}

QString SopInstanceUid(const QString& path)
{
    DcmFileFormat file;
    OFString uid;
    if (file.loadFile(QFile::encodeName(path).constData()).good())
        file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
    return QString::fromLatin1(uid.c_str());
}

QByteArray StoredPixelData(const QString& path)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return {};
    DcmDataset* dataset = file.getDataset();
    DcmElement* element = nullptr;
    if (dataset->findAndGetElement(DCM_PixelData, element).bad() || !element)
        return {};
    auto* pixels = dynamic_cast<DcmPixelData*>(element);
    if (!pixels)
        return {};
    DcmPixelSequence* sequence = nullptr;
    // The syntax the file was read in picks the representation, so compressed data is compared
    // without decoding.
    const E_TransferSyntax syntax = dataset->getOriginalXfer();
    if (DcmXfer(syntax).isEncapsulated()) {
        if (pixels->getEncapsulatedRepresentation(syntax, nullptr, sequence).bad() || !sequence)
            return {};
        QByteArray bytes;
        // Item 0 is the offset table, so its bytes come first when it is not empty.
        for (unsigned long i = 0; i < sequence->card(); ++i) {
            DcmPixelItem* item = nullptr;
            Uint8* data = nullptr;
            if (sequence->getItem(item, i).good() && item && item->getUint8Array(data).good() && data)
                bytes.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(item->getLength()));
        }
        return bytes;
    }
    Uint8* data = nullptr;
    if (pixels->getUint8Array(data).bad() || !data)
        return {};
    // The array copies the bytes, which belong to `file` and go away with it on return.
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(pixels->getLength()));
}

QStringList FolderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}
