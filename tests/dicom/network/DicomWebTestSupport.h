#pragma once
// Shared pieces of the DICOMweb suites: nodes, generated files, Orthanc with
// its DICOMweb plugin, and the storage folder downloads go to.

#include "settings/DicomServer.h"
#include "tests/support/DicomPeers.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

inline const QString kWebUser = QStringLiteral("radiology");
inline const QString kWebPassword = QStringLiteral("Xq7-corr3ct-h0rse");

// A DICOMweb node at `url` whose three services lie right under it; with a user, Basic authentication.
DicomServer WebNode(const QString& url, std::int32_t activeDownloads = 1, const QString& user = QString(),
                    const QString& password = QString());

// Orthanc with the DICOMweb plugin, asking for kWebUser / kWebPassword. False with a reason when it cannot
// start.
bool StartDicomWebOrthanc(OrthancPeer& orthanc, QString* why);

// Tests against that Orthanc; skipped when it cannot start.
class DicomWebOrthancTest : public ::testing::Test
{
protected:
    void SetUp() override;
    // The node of that Orthanc with the login (another password when given).
    DicomServer Node(std::int32_t activeDownloads = 1, const QString& password = kWebPassword) const;

    OrthancPeer orthanc;
};

// Files of one generated series: `count` MONOCHROME2 images of size x size 16-bit pixels, each written as
// <SOP Instance UID>.dcm into a temporary folder of its own (removed with the last copy), with a new study and
// series unless given. `pixel` gives the stored value of pixel i of image n (a ramp by default).
struct GeneratedSeries {
    explicit GeneratedSeries(int count = 1) : count(count) {}
    QString Folder() const { return folder->path(); }

    std::shared_ptr<QTemporaryDir> folder = std::make_shared<QTemporaryDir>();
    int count = 1;
    int size = 16;
    std::string patientName = "GENERATED^SERIES";
    std::string patientId = "GEN1";
    std::string studyDate = "20240102";
    std::string studyUid;  // generated when empty
    std::string seriesUid; // generated when empty
    std::function<std::uint16_t(int n, int i)> pixel;

    // Writes the files; answers their paths in instance order.
    QStringList Write();
};

// Pixels (image n, pixel i) whose bytes hold "\r\n--" and "\r\n\r\n", as a multipart reader that cuts at
// them would.
std::uint16_t TreacherousPixel(int n, int i);

// The SOP Instance UID (or another text attribute) of a file.
std::string FileAttribute(const QString& path, const char* keyword = "SOPInstanceUID");
QByteArray FileBytes(const QString& path);

// A fresh storage folder for received files, set in the network settings and published; empty when the
// temporary folder could not be made.
QString UseFreshStorageFolder();
