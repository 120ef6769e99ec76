#pragma once
// Fixtures of the import tests: generated DICOM files, pictures, ZIP archives
// written with libzip (hostile names and passwords included) and small views
// of the resulting tree.
#include <QByteArray>
#include <QString>

#include <QStringList>
#include <cstdint>

#include <memory>
#include <string>
#include <vector>

class CDicomContainer;
class CDicomObject;

// A new empty folder under the test's home, with a trailing '/'.
QString NewTestFolder(const QString& name);

struct CtFileFields {
    std::string patientId = "P1";
    std::string patientName = "DOE^JOHN";
    std::string studyUid = "1.2.826.0.1.3680043.2.1143.100";
    std::string seriesUid = "1.2.826.0.1.3680043.2.1143.100.1";
    std::string seriesDescription = "AXIAL";
    int instanceNumber = 1;
    int rows = 8;
    int columns = 8;
    std::string studyDate;        // empty: none
    std::string patientBirthDate; // empty: none
    int seriesNumber = 1;
    int frames = 1;                        // more than 1: Number of Frames
    std::string pixelSpacing = "0.5\\0.5"; // row spacing \ column spacing, as stored
    std::string frameTime;                 // milliseconds as stored; empty: none
};
// A CT image with 16-bit pixels; false when it could not be written.
bool WriteCtFile(const QString& path, const CtFileFields& fields);
// The file's bytes as written by WriteCtFile, for archive entries.
QByteArray CtFileBytes(const CtFileFields& fields);
bool WritePngFile(const QString& path);
bool WriteBytes(const QString& path, const QByteArray& bytes);

struct ZipEntry {
    ZipEntry(std::string entryName, QByteArray bytes, std::string secret = {}, bool utf8 = false,
             bool noCompression = false)
        : name(std::move(entryName)), data(std::move(bytes)), password(std::move(secret)), utf8Flag(utf8),
          stored(noCompression)
    {
    }
    std::string name; // raw bytes as stored in the archive
    QByteArray data;
    std::string password;  // empty: not encrypted
    bool utf8Flag = false; // general-purpose bit 11; without it the name is stored as it is
    bool stored = false;   // no compression (for damage tests)
    bool bzip2 = false;    // bzip2 instead of deflate
    bool aes = false;      // AES-256 instead of the traditional encryption
};
bool WriteZip(const QString& path, const std::vector<ZipEntry>& entries);
// Archives the folder's content with the zip tool (encrypted when a password
// is given, with further options of the tool); entry names are relative to
// the folder.
bool ZipWithTool(const QString& archive, const QString& folder, const std::string& password = {},
                 const QStringList& options = {});
// Runs an archiving tool in the folder; true when it exits with 0.
bool RunArchiver(const QString& program, const QStringList& args, const QString& folder);

// Every file object of the container, in tree order.
std::vector<CDicomObject*> AllObjects(const CDicomContainer& container);
QStringList ObjectPaths(const CDicomContainer& container);
// Every regular file below the folder (recursive).
QStringList FilesBelow(const QString& folder);
// Copies a folder tree; false on any error.
bool CopyTree(const QString& from, const QString& to);

// Holds this process's address space to what it has now plus `extraBytes`
// (in a death test's child: an allocation past it fails).
void LimitAddressSpace(std::int64_t extraBytes);
