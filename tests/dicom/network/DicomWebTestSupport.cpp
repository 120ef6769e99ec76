/*
 * Supplies the DICOMweb tests with their fixtures: node descriptions, a running Orthanc with its
 * DICOMweb side enabled, generated CT series on disk, and small file readers. A test usually
 * starts the peer, builds a node for its URL, writes or picks files and hands both to the PACS
 * calls. The storage folder helper changes the process's settings, which stay changed after the
 * test.
 */
#include "DicomWebTestSupport.h"

#include "settings/SettingsManager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

// An empty user selects no authentication, even if a password is given; any other user selects
// Basic.
DicomServer WebNode(const QString& url, std::int32_t activeDownloads, const QString& user, const QString& password)
{
    return DicomServer(url, QString(), QString(), QString(), QStringLiteral("Web PACS"), true, true, activeDownloads,
                       DicomServer::WildCardsNone, user.isEmpty() ? DicomServer::AuthNone : DicomServer::AuthBasic,
                       user, password);
}

// DICOMweb is enabled before the start, and a failure there skips the start, leaving its reason in
// why.
bool StartDicomWebOrthanc(OrthancPeer& orthanc, QString* why)
{
    return orthanc.EnableDicomWeb(kWebUser, kWebPassword, why) && orthanc.Start(why);
}

void DicomWebOrthancTest::SetUp()
{
    QString why;
    if (!StartDicomWebOrthanc(orthanc, &why))
        QV_PEER_UNAVAILABLE(why);
}

DicomServer DicomWebOrthancTest::Node(std::int32_t activeDownloads, const QString& password) const
{
    return WebNode(orthanc.DicomWebUrl(), activeDownloads, kWebUser, password);
}

// Study and series UIDs are generated only while empty, so a second call adds instances to the
// same series, and a test may set them beforehand. Instance UIDs are new each time and also name
// the files, so earlier files are not overwritten.
QStringList GeneratedSeries::Write()
{
    // One buffer serves every generated UID; each result is copied into a std::string before the
    // next call overwrites it.
    char uid[100];
    if (studyUid.empty())
        studyUid = dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT);
    if (seriesUid.empty())
        seriesUid = dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT);
    QStringList paths;
    for (int n = 0; n < count; ++n) {
        DcmFileFormat file;
        DcmDataset* ds = file.getDataset();
        const std::string sop = dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
        ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
        ds->putAndInsertString(DCM_SOPInstanceUID, sop.c_str());
        ds->putAndInsertString(DCM_PatientName, patientName.c_str());
        ds->putAndInsertString(DCM_PatientID, patientId.c_str());
        ds->putAndInsertString(DCM_StudyInstanceUID, studyUid.c_str());
        ds->putAndInsertString(DCM_StudyDate, studyDate.c_str());
        ds->putAndInsertString(DCM_StudyTime, "101500");
        ds->putAndInsertString(DCM_StudyID, "1");
        ds->putAndInsertString(DCM_AccessionNumber, "ACC1");
        ds->putAndInsertString(DCM_Modality, "CT");
        ds->putAndInsertString(DCM_SeriesInstanceUID, seriesUid.c_str());
        ds->putAndInsertString(DCM_SeriesNumber, "1");
        ds->putAndInsertString(DCM_InstanceNumber, std::to_string(n + 1).c_str());
        ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        ds->putAndInsertUint16(DCM_Rows, Uint16(size));
        ds->putAndInsertUint16(DCM_Columns, Uint16(size));
        ds->putAndInsertUint16(DCM_BitsAllocated, 16);
        ds->putAndInsertUint16(DCM_BitsStored, 16);
        ds->putAndInsertUint16(DCM_HighBit, 15);
        ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
        std::vector<Uint16> pixels(std::size_t(size) * std::size_t(size));
        // Without a pixel function the values form a ramp that differs between instances: pixel 3
        // of instance 2 is 3 * 7 + 2 = 23.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = pixel ? pixel(n, int(i)) : Uint16((i * 7 + std::size_t(n)) & 0xFFFF);
        ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
        const QString path = QDir(Folder()).filePath(QString::fromStdString(sop) + QStringLiteral(".dcm"));
        // EXPECT is used because ASSERT needs a function returning void. A failed save fails the
        // test, but its path is still returned.
        EXPECT_TRUE(file.saveFile(path.toStdString().c_str(), EXS_LittleEndianExplicit).good()) << path.toStdString();
        paths << path;
    }
    return paths;
}

// Fills pixel data with bytes that resemble multipart delimiters. The instance number shifts the
// pattern, so n = 0 starts with "\r\n--" and n = 1 with "--\r\n"; n = 1, i = 4 wraps to 5 % 5 = 0.
std::uint16_t TreacherousPixel(int n, int i)
{
    // Little endian: "\r\n" = 0x0A0D, "--" = 0x2D2D.
    static const std::uint16_t pattern[] = {0x0A0D, 0x2D2D, 0x0A0D, 0x0A0D, 0x1234};
    return pattern[std::size_t(i + n) % std::size(pattern)];
}

// Gives an empty string for an unreadable file, an unknown keyword or an absent attribute alike.
// Multiple values come joined by backslashes.
std::string FileAttribute(const QString& path, const char* keyword)
{
    DcmFileFormat file;
    if (file.loadFile(path.toStdString().c_str()).bad())
        return std::string();
    DcmTag tag;
    if (DcmTag::findTagFromName(keyword, tag).bad())
        return std::string();
    OFString value;
    file.getDataset()->findAndGetOFStringArray(tag, value);
    return value.c_str();
}

// An unreadable file and an empty one both give an empty array.
QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString UseFreshStorageFolder()
{
    // Kept until the process ends: files handed to the documents may still be looked at.
    static std::mutex mutex;
    // Static ownership keeps each temporary folder from being deleted when this function returns;
    // the mutex guards the list and the settings change below.
    static std::vector<std::unique_ptr<QTemporaryDir>> folders;
    std::lock_guard lock(mutex);
    auto folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid())
        return QString();
    // Taken before the move below, which leaves folder null.
    const QString path = folder->path() + QStringLiteral("/pacs");
    folders.push_back(std::move(folder));
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    // The server settings may not exist yet; the defaults create them before they are
    // dereferenced.
    if (!manager.GetDicomServers())
        manager.ResetToDefaults();
    manager.GetDicomServers()->SetFolder(path);
    // Published after the folder is set, so that the published settings include it.
    manager.PublishNetworkSettings();
    return path;
}
