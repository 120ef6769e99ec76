/*
 * Creates the inputs for import tests and reads back what an import left in the tree or on disk.
 * CT files are built in memory from a few fields and saved; their bytes can then be packed into
 * archives, either entry by entry through minizip or by the external zip tool. Folders come from
 * one helper that makes a fresh one per call, so tests do not meet each other's files. The listing
 * helpers sort their results, which lets tests compare whole lists. Writers report failure through
 * their return value and leave the assertion to the caller.
 */
#include "ImportTestSupport.h"

#include "tests/support/TestEnvironment.h"

#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QUuid>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <minizip/zip.h>
#include <zlib.h>

// Eight hex digits of a new UUID keep repeated names apart, as in zip-1a2b3c4d/. The path ends in
// a slash because callers append file names directly.
QString NewTestFolder(const QString& name)
{
    const QString path = TestHomeFolder() + QStringLiteral("/") + name + QStringLiteral("-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) + QStringLiteral("/");
    QDir().mkpath(path);
    return path;
}

namespace {
void FillCt(DcmDataset& ds, const CtFileFields& fields)
{
    char uid[100];
    ds.putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    // Every call draws a new instance UID, so two files written from equal fields are still two
    // different images. A DICOM UID has at most 64 characters, which fits the buffer with its
    // terminator.
    ds.putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds.putAndInsertString(DCM_PatientName, fields.patientName.c_str());
    ds.putAndInsertString(DCM_PatientID, fields.patientId.c_str());
    ds.putAndInsertString(DCM_StudyInstanceUID, fields.studyUid.c_str());
    ds.putAndInsertString(DCM_SeriesInstanceUID, fields.seriesUid.c_str());
    // Empty optional fields are left out entirely, so a test can produce a file that lacks the
    // attribute and not one with a blank value.
    if (!fields.seriesDescription.empty())
        ds.putAndInsertString(DCM_SeriesDescription, fields.seriesDescription.c_str());
    ds.putAndInsertString(DCM_Modality, "CT");
    ds.putAndInsertString(DCM_SeriesNumber, std::to_string(fields.seriesNumber).c_str());
    if (!fields.studyDate.empty())
        ds.putAndInsertString(DCM_StudyDate, fields.studyDate.c_str());
    ds.putAndInsertString(DCM_InstanceNumber, std::to_string(fields.instanceNumber).c_str());
    // The instance number doubles as the z position. Consecutive numbers therefore form an axial
    // stack with a spacing of 1, equal to the slice thickness below.
    ds.putAndInsertString(DCM_ImagePositionPatient, ("0\\0\\" + std::to_string(fields.instanceNumber)).c_str());
    ds.putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    ds.putAndInsertString(DCM_PixelSpacing, fields.pixelSpacing.c_str());
    ds.putAndInsertString(DCM_SliceThickness, "1");
    ds.putAndInsertUint16(DCM_Rows, Uint16(fields.rows));
    ds.putAndInsertUint16(DCM_Columns, Uint16(fields.columns));
    ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    // Twelve bits are used in each 16-bit word, with the high bit at 12 - 1 = 11. The mask on the
    // pixel values further down has to agree with this.
    ds.putAndInsertUint16(DCM_BitsAllocated, 16);
    ds.putAndInsertUint16(DCM_BitsStored, 12);
    ds.putAndInsertUint16(DCM_HighBit, 11);
    ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
    // Stored values 0 to 4095 become -1024 to 3071 after rescaling.
    ds.putAndInsertString(DCM_RescaleIntercept, "-1024");
    ds.putAndInsertString(DCM_RescaleSlope, "1");
    if (fields.frames > 1)
        ds.putAndInsertString(DCM_NumberOfFrames, std::to_string(fields.frames).c_str());
    if (!fields.frameTime.empty())
        ds.putAndInsertString(DCM_FrameTime, fields.frameTime.c_str());
    // Frames lie one after another in a single buffer, so its size must be the product of rows,
    // columns and frames.
    std::vector<Uint16> pixels(std::size_t(fields.rows) * std::size_t(fields.columns) * std::size_t(fields.frames));
    // A ramp that wraps at 4096: with instance number 1 it starts 1, 8, 15, and index 585 gives
    // 4095 + 1, which the mask turns into 0. The instance number shifts the ramp, so neighbouring
    // slices differ.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = Uint16((i * 7 + std::size_t(fields.instanceNumber)) & 0x0FFF);
    ds.putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
}
} // namespace

bool WriteCtFile(const QString& path, const CtFileFields& fields)
{
    DcmFileFormat file;
    FillCt(*file.getDataset(), fields);
    // The folder has to exist first, because saving creates the file but not the folders above it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

// Goes through a real file in a folder of its own, so the bytes include the preamble and meta
// header of a saved file. A failed write gives an empty array.
QByteArray CtFileBytes(const CtFileFields& fields)
{
    const QString path = NewTestFolder(QStringLiteral("bytes")) + QStringLiteral("f.dcm");
    if (!WriteCtFile(path, fields))
        return {};
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

bool WritePngFile(const QString& path)
{
    QImage image(16, 12, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image.save(path, "PNG");
}

bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as failure, not only a file that cannot be opened.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Entry names go into the archive exactly as given, including ones that climb out of a folder,
// which the extraction tests need.
bool WriteZip(const QString& path, const std::vector<ZipEntry>& entries)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const ZipEntry& entry : entries) {
        zip_fileinfo info{};
        // The checksum is worked out beforehand because traditional zip encryption puts part of it
        // into the header that precedes the data.
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(entry.data.constData()), uInt(entry.data.size()));
        // Method 0 stores the bytes unchanged, so a test can find and alter them inside the
        // finished archive.
        const int method = entry.stored ? 0 : Z_DEFLATED;
        const int level = entry.stored ? 0 : Z_DEFAULT_COMPRESSION;
        // Once ok is false, the remaining calls are skipped. The negative window size asks for raw
        // deflate data without a zlib header, as zip requires. Bit 11 of the flags declares the
        // name to be UTF-8.
        ok = ok && zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                           level, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                           entry.password.empty() ? nullptr : entry.password.c_str(), crc, 0,
                                           entry.utf8Flag ? (1 << 11) : 0, 0) == ZIP_OK;
        // Folder entries such as "study/" carry no data and are opened and closed without a write.
        if (!entry.data.isEmpty())
            ok = ok && zipWriteInFileInZip(zip, entry.data.constData(), unsigned(entry.data.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    // Closing comes first in the expression, so the handle is released even when an entry has
    // failed.
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// The tool runs inside the folder and packs ".", which keeps entry names relative to it. The
// archive path should be absolute, or it would be taken relative to that folder as well.
bool ZipWithTool(const QString& archive, const QString& folder, const std::string& password)
{
    QStringList args{QStringLiteral("-q"), QStringLiteral("-r")};
    if (!password.empty())
        args << QStringLiteral("-P") << QString::fromStdString(password);
    args << archive << QStringLiteral(".");
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.start(QStringLiteral("zip"), args);
    // A tool that cannot be started, runs longer than 30 seconds, crashes or exits with an error
    // all give false.
    return zip.waitForFinished(30000) && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
}

// Collects in tree order. The pointers are borrowed and last only as long as the container keeps
// the objects.
std::vector<CDicomObject*> AllObjects(const CDicomContainer& container)
{
    std::vector<CDicomObject*> objects;
    for (const auto& patient : container.GetPatients())
        for (const auto& study : patient->GetStudies())
            for (const auto& series : study->GetSeriesList())
                for (const auto& object : series->GetObjects())
                    objects.push_back(object.get());
    return objects;
}

QStringList ObjectPaths(const CDicomContainer& container)
{
    QStringList paths;
    for (CDicomObject* object : AllObjects(container))
        paths << object->GetPath();
    paths.sort();
    return paths;
}

QStringList FilesBelow(const QString& folder)
{
    QStringList files;
    // Hidden and system files are listed too, so leftovers with unusual names cannot escape a
    // comparison.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

// Recurses into folders and stops at the first failure, leaving what was already copied. A target
// file that exists counts as a failure, since QFile::copy does not overwrite.
bool CopyTree(const QString& from, const QString& to)
{
    QDir source(from);
    if (!QDir().mkpath(to))
        return false;
    for (const QFileInfo& entry : source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString target = to + QStringLiteral("/") + entry.fileName();
        if (entry.isDir()) {
            if (!CopyTree(entry.filePath(), target))
                return false;
        } else if (!QFile::copy(entry.filePath(), target)) {
            return false;
        } else {
            // The copy takes over the source's permissions; resetting them makes files from a
            // read-only tree writable for the test.
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        }
    }
    return true;
}
