/*
 * Builds the inputs of the import tests on disk and reads results back out. The writers turn plain
 * field structs into DICOM files, pictures and archives, reporting failure through their return
 * value instead of a test assertion. CtFileBytes goes through WriteCtFile, so an archive entry
 * holds what a file on disk would hold. The readers walk a container or a folder into flat lists,
 * sorted where they hold paths, so that tests can compare them directly.
 */
#include "ImportTestSupport.h"

#include "tests/support/TestEnvironment.h"

#include <sys/resource.h>

#include <fstream>
#include <string>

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

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Eight characters of a random UUID keep calls with the same name apart. Callers append file names
// straight to the result, so the trailing slash has to stay.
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
    // A fresh instance UID on each call keeps two files with equal fields distinct instances.
    ds.putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds.putAndInsertString(DCM_PatientName, fields.patientName.c_str());
    ds.putAndInsertString(DCM_PatientID, fields.patientId.c_str());
    ds.putAndInsertString(DCM_StudyInstanceUID, fields.studyUid.c_str());
    ds.putAndInsertString(DCM_SeriesInstanceUID, fields.seriesUid.c_str());
    // An empty optional field leaves its element out of the data set instead of writing it with no
    // value.
    if (!fields.seriesDescription.empty())
        ds.putAndInsertString(DCM_SeriesDescription, fields.seriesDescription.c_str());
    ds.putAndInsertString(DCM_Modality, "CT");
    ds.putAndInsertString(DCM_SeriesNumber, std::to_string(fields.seriesNumber).c_str());
    if (!fields.studyDate.empty())
        ds.putAndInsertString(DCM_StudyDate, fields.studyDate.c_str());
    if (!fields.patientBirthDate.empty())
        ds.putAndInsertString(DCM_PatientBirthDate, fields.patientBirthDate.c_str());
    ds.putAndInsertString(DCM_InstanceNumber, std::to_string(fields.instanceNumber).c_str());
    // The backslash separates DICOM values: instance 3 lies at 0\0\3, so consecutive instances are
    // 1 mm apart along z, matching the slice thickness below.
    ds.putAndInsertString(DCM_ImagePositionPatient, ("0\\0\\" + std::to_string(fields.instanceNumber)).c_str());
    ds.putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    ds.putAndInsertString(DCM_PixelSpacing, fields.pixelSpacing.c_str());
    ds.putAndInsertString(DCM_SliceThickness, "1");
    ds.putAndInsertUint16(DCM_Rows, Uint16(fields.rows));
    ds.putAndInsertUint16(DCM_Columns, Uint16(fields.columns));
    ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    // Twelve unsigned bits in a 16-bit cell, the highest being bit 11. The mask on the pixel
    // values below must follow if these change.
    ds.putAndInsertUint16(DCM_BitsAllocated, 16);
    ds.putAndInsertUint16(DCM_BitsStored, 12);
    ds.putAndInsertUint16(DCM_HighBit, 11);
    ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
    ds.putAndInsertString(DCM_RescaleIntercept, "-1024");
    ds.putAndInsertString(DCM_RescaleSlope, "1");
    if (fields.frames > 1)
        ds.putAndInsertString(DCM_NumberOfFrames, std::to_string(fields.frames).c_str());
    if (!fields.frameTime.empty())
        ds.putAndInsertString(DCM_FrameTime, fields.frameTime.c_str());
    std::vector<Uint16> pixels(std::size_t(fields.rows) * std::size_t(fields.columns) * std::size_t(fields.frames));
    // A ramp that wraps at 4096 and is shifted by the instance number, so neighbouring slices
    // differ: for instance 1 the pixels start 1, 8, 15, and pixel 585 gives 4096, which wraps to
    // 0.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = Uint16((i * 7 + std::size_t(fields.instanceNumber)) & 0x0FFF);
    ds.putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
}
} // namespace

bool WriteCtFile(const QString& path, const CtFileFields& fields)
{
    DcmFileFormat file;
    FillCt(*file.getDataset(), fields);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The folder's creation is not checked above, because a missing folder makes this save fail.
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

// Returns an empty array when the file could not be written.
QByteArray CtFileBytes(const CtFileFields& fields)
{
    const QString path = NewTestFolder(QStringLiteral("bytes")) + QStringLiteral("f.dcm");
    if (!WriteCtFile(path, fields))
        return {};
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Unlike the other writers, this does not create the parent folder, so it must exist already.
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
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A failing entry does not stop the loop: the remaining entries are still added and the archive is
// still closed, but the result is false.
bool WriteZip(const QString& path, const std::vector<ZipEntry>& entries)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    bool ok = true;
    for (const ZipEntry& entry : entries) {
        const zip_flags_t encoding = entry.utf8Flag ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
        zip_int64_t index = -1;
        // A name ending in a slash becomes a directory entry; its data, password and compression
        // choices are ignored.
        if (!entry.name.empty() && entry.name.back() == '/') {
            index = zip_dir_add(zip, entry.name.c_str(), encoding);
            ok = ok && index >= 0;
            continue;
        }
        // libzip reads the data when the archive is closed: each entry keeps its own copy.
        void* copy = std::malloc(std::size_t(std::max<qsizetype>(entry.data.size(), 1)));
        std::memcpy(copy, entry.data.constData(), std::size_t(entry.data.size()));
        // The last argument hands the copy to libzip, which frees it with the source.
        zip_source_t* source = zip_source_buffer(zip, copy, zip_uint64_t(entry.data.size()), 1);
        index = source ? zip_file_add(zip, entry.name.c_str(), source, encoding) : -1;
        // libzip takes over the source only when the add succeeds, so after a failure it is
        // released here.
        if (index < 0) {
            zip_source_free(source);
            ok = false;
            continue;
        }
        // No compression wins over bzip2 when both are set; deflate is the default.
        const zip_int32_t method = entry.stored ? ZIP_CM_STORE : entry.bzip2 ? ZIP_CM_BZIP2 : ZIP_CM_DEFLATE;
        ok = ok && zip_set_file_compression(zip, zip_uint64_t(index), method, 0) == 0;
        if (!entry.password.empty())
            ok =
                ok && zip_file_set_encryption(zip, zip_uint64_t(index), entry.aes ? ZIP_EM_AES_256 : ZIP_EM_TRAD_PKWARE,
                                              entry.password.c_str()) == 0;
    }
    // Compression, encryption and writing happen in this call. A failed close leaves the handle
    // open, so it must be discarded.
    if (zip_close(zip) != 0) {
        zip_discard(zip);
        return false;
    }
    return ok;
}

bool RunArchiver(const QString& program, const QStringList& args, const QString& folder)
{
    QProcess tool;
    tool.setWorkingDirectory(folder);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, args);
    // Waits up to two minutes; a program that cannot be started, crashes or overruns gives false.
    return tool.waitForFinished(120000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool ZipWithTool(const QString& archive, const QString& folder, const std::string& password, const QStringList& options)
{
    QStringList args{QStringLiteral("-q"), QStringLiteral("-r")};
    args << options;
    if (!password.empty())
        args << QStringLiteral("-P") << QString::fromStdString(password);
    // The dot is resolved in the working folder, which makes the entry names relative to it; a
    // relative archive path is resolved there too.
    args << archive << QStringLiteral(".");
    return RunArchiver(QStringLiteral("zip"), args, folder);
}

// The pointers are borrowed from the container and must not outlive its objects.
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
    // Sorted by path, so the order no longer matches that of AllObjects.
    paths.sort();
    return paths;
}

QStringList FilesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // The directory iterator promises no order, so sorting makes lists comparable.
    files.sort();
    return files;
}

// Stops at the first error and leaves what was copied so far. Existing files are not overwritten:
// QFile::copy fails on them.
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
            // The copy takes on the source's permissions, so a read-only original would otherwise
            // give a file that tests cannot change.
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        }
    }
    return true;
}

void LimitAddressSpace(std::int64_t extraBytes)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) {
            // The number follows the seven characters of the label and is in kB: 200000 kB with
            // 1048576 extra bytes gives a limit of 205848576.
            const rlim_t bytes = rlim_t(std::stoll(line.substr(7)) * 1024 + extraBytes);
            // Lowering the hard limit along with the soft one means an unprivileged process cannot
            // raise it again, so the limit lasts until the process ends.
            const rlimit limit{bytes, bytes};
            setrlimit(RLIMIT_AS, &limit);
        }
}
