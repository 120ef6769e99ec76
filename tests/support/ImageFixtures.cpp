/*
 * Builds DICOM files for tests in memory and on disk, along with byte blocks that are not DICOM at
 * all. An image is first filled in uncompressed, then converted to the requested transfer syntax,
 * and that syntax is recorded in the meta header, from which saving reads it back. Between
 * building and saving, a test can alter the object, for example by rewriting the RLE header of a
 * fragment or adding ultrasound regions. The two fixed tables are built on first use and shared by
 * later callers.
 */
#include "tests/support/ImageFixtures.h"

#include "model/PixelDataExtent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmjpeg/djencode.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace {
// Codec registration is global to the process, so call_once keeps repeated or concurrent fixtures
// from registering twice. Nothing here unregisters the encoders.
void RegisterEncoders()
{
    static std::once_flag once;
    std::call_once(once, [] {
        DcmRLEEncoderRegistration::registerCodecs();
        DJEncoderRegistration::registerCodecs();
    });
}

} // namespace

// Answers null when the pixel data cannot be encoded in the requested syntax. Without pixelData
// the image attributes are left out and the syntax is only noted in the meta header.
std::unique_ptr<DcmFileFormat> MakeImage(const ImageFixture& f)
{
    auto file = std::make_unique<DcmFileFormat>();
    DcmDataset* ds = file->getDataset();
    char uid[100];
    ds->putAndInsertString(DCM_SOPClassUID, f.sopClass.c_str());
    // Each call makes a fresh instance UID, so two images from the same fixture are different
    // instances, while the study UID below is constant and groups them.
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds->putAndInsertString(DCM_PatientID, f.patientId.c_str());
    ds->putAndInsertString(DCM_PatientName, "HOSTILE^FILE");
    ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.900");
    ds->putAndInsertString(DCM_SeriesInstanceUID, f.seriesUid.c_str());
    ds->putAndInsertString(DCM_Modality, "OT");
    ds->putAndInsertString(DCM_SeriesNumber, "1");
    ds->putAndInsertString(DCM_InstanceNumber, std::to_string(f.instanceNumber).c_str());
    if (f.volumeGeometry) {
        ds->putAndInsertString(DCM_ImagePositionPatient, "0\\0\\0");
        ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
        ds->putAndInsertString(DCM_PixelSpacing, "1\\1");
        ds->putAndInsertString(DCM_SpacingBetweenSlices, "2");
    }
    if (f.pixelData) {
        ds->putAndInsertUint16(DCM_Rows, Uint16(f.rows));
        ds->putAndInsertUint16(DCM_Columns, Uint16(f.columns));
        ds->putAndInsertUint16(DCM_SamplesPerPixel, Uint16(f.samplesPerPixel));
        ds->putAndInsertString(DCM_PhotometricInterpretation, f.samplesPerPixel == 3 ? "RGB" : "MONOCHROME2");
        if (f.samplesPerPixel == 3)
            ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
        ds->putAndInsertUint16(DCM_BitsAllocated, Uint16(f.bitsAllocated));
        ds->putAndInsertUint16(DCM_BitsStored, Uint16(f.bitsAllocated));
        ds->putAndInsertUint16(DCM_HighBit, Uint16(f.bitsAllocated - 1));
        ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
        if (f.frames > 1)
            ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(f.frames).c_str());
        const std::size_t bytesPerSample = std::size_t(f.bitsAllocated) / 8;
        // Widening to size_t before multiplying keeps large dimensions from overflowing int. For
        // example, 2 rows by 3 columns, 1 sample of 16 bits, gives 12 bytes per frame.
        const std::size_t frameBytes = std::size_t(f.rows) * f.columns * f.samplesPerPixel * bytesPerSample;
        std::vector<Uint8> bytes(frameBytes * std::size_t(f.frames));
        std::size_t i = 0;
        // Every byte of a pixel gets the same value, so samples read alike in either byte order:
        // frame 1, x 2, y 3 gives 21, which as a 16-bit sample is 0x1515. Values wrap at 256.
        for (int frame = 0; frame < f.frames; ++frame)
            for (int y = 0; y < f.rows; ++y)
                for (int x = 0; x < f.columns; ++x)
                    for (std::size_t b = 0; b < std::size_t(f.samplesPerPixel) * bytesPerSample; ++b)
                        bytes[i++] = Uint8((frame * 16 + x + y) & 0xFF);
        // The 16-bit call counts words rather than bytes, hence the halved size.
        if (f.bitsAllocated == 8)
            ds->putAndInsertUint8Array(DCM_PixelData, bytes.data(), static_cast<unsigned long>(bytes.size()));
        else
            ds->putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(bytes.data()),
                                        static_cast<unsigned long>(bytes.size() / 2));
    }
    if (f.syntax != EXS_LittleEndianExplicit && f.pixelData) {
        RegisterEncoders();
        // The null parameter leaves the codec its defaults. canWriteXfer then confirms that the
        // whole dataset can be written in that syntax.
        if (ds->chooseRepresentation(f.syntax, nullptr).bad() || !ds->canWriteXfer(f.syntax))
            return nullptr;
    }
    // Replaces the frame count only after encoding, so the encoder works with the real one: 2
    // frames declared as "1000" still carry pixel data for 2.
    if (!f.declaredFrames.empty())
        ds->putAndInsertString(DCM_NumberOfFrames, f.declaredFrames.c_str());
    file->getMetaInfo()->putAndInsertString(DCM_TransferSyntaxUID, DcmXfer(f.syntax).getXferID());
    return file;
}

// Item 0 of encapsulated pixel data is the offset table, so compressed data starts at item 1. The
// fragment still belongs to the file and must not be deleted or outlive it.
DcmPixelItem* PixelFragment(DcmFileFormat& file, unsigned long item)
{
    DcmPixelSequence* sequence = PixelFragments(*file.getDataset());
    DcmPixelItem* fragment = nullptr;
    if (sequence == nullptr || sequence->getItem(fragment, item).bad())
        return nullptr;
    return fragment;
}

// Overwrites the 64-byte header in place: 4 bytes of segment count, then 15 offsets of 4 bytes
// each. The values are stored as given, so they may disagree with the data behind them, and the
// fragment keeps its length.
bool SetRleHeader(DcmPixelItem* fragment, std::uint32_t segments, const std::array<std::uint32_t, 15>& offsets)
{
    Uint8* data = nullptr;
    if (fragment == nullptr || fragment->getLength() < 64 || fragment->getUint8Array(data).bad() || data == nullptr)
        return false;
    // The header is little endian, as is the machine.
    std::memcpy(data, &segments, 4);
    std::memcpy(data + 4, offsets.data(), 60);
    return true;
}

// A result of 0 means either an unreadable header or one that declares no segments; in the
// unreadable case offsets is left untouched.
std::uint32_t GetRleHeader(DcmPixelItem* fragment, std::array<std::uint32_t, 15>& offsets)
{
    Uint8* data = nullptr;
    if (fragment == nullptr || fragment->getLength() < 64 || fragment->getUint8Array(data).bad() || data == nullptr)
        return 0;
    std::uint32_t segments = 0;
    std::memcpy(&segments, data, 4);
    std::memcpy(offsets.data(), data + 4, 60);
    return segments;
}

// Writes in the syntax the meta header names, or explicit little endian when it names none.
// Missing parent folders are created first.
bool SaveFixture(DcmFileFormat& file, const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    E_TransferSyntax syntax = EXS_LittleEndianExplicit;
    OFString uid;
    if (file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid).good())
        syntax = DcmXfer(uid.c_str()).getXfer();
    return file.saveFile(QFile::encodeName(path).constData(), syntax).good();
}

// Answers the path on success and a null string when encoding or saving failed.
QString WriteImageFixture(const ImageFixture& fixture, const QString& path)
{
    auto file = MakeImage(fixture);
    return file && SaveFixture(*file, path) ? path : QString();
}

void AddUltrasoundRegion(DcmItem* dataset, const UltrasoundRegionFixture& r)
{
    DcmItem* item = nullptr;
    // Item number -2 appends a new item, so each call adds one more region. The dataset owns the
    // item.
    dataset->findOrCreateSequenceItem(DCM_SequenceOfUltrasoundRegions, item, -2);
    item->putAndInsertUint16(DCM_RegionSpatialFormat, 1);
    item->putAndInsertUint16(DCM_RegionDataType, 1);
    item->putAndInsertUint32(DCM_RegionLocationMinX0, r.x0);
    item->putAndInsertUint32(DCM_RegionLocationMinY0, r.y0);
    item->putAndInsertUint32(DCM_RegionLocationMaxX1, r.x1);
    item->putAndInsertUint32(DCM_RegionLocationMaxY1, r.y1);
    item->putAndInsertUint16(DCM_PhysicalUnitsXDirection, r.unitsX);
    item->putAndInsertUint16(DCM_PhysicalUnitsYDirection, r.unitsY);
    item->putAndInsertFloat64(DCM_PhysicalDeltaX, r.deltaX);
    item->putAndInsertFloat64(DCM_PhysicalDeltaY, r.deltaY);
}

bool WritePdfFixture(const QString& path)
{
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_EncapsulatedPDFStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1143.25.9.1");
    ds->putAndInsertString(DCM_Modality, "DOC");
    ds->putAndInsertString(DCM_PatientID, "PDF1");
    ds->putAndInsertString(DCM_PatientName, "PDF^PATIENT");
    ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.25.9");
    ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1143.25.9.2");
    ds->putAndInsertString(DCM_MIMETypeOfEncapsulatedDocument, "application/pdf");
    // The closing zero pads 15 characters to 16, since DICOM values have even length.
    const Uint8 pdf[] = {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', '%', '%', 'E', 'O', 'F', '\n', 0};
    ds->putAndInsertUint8Array(DCM_EncapsulatedDocument, pdf, sizeof(pdf));
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

const std::vector<StoredEncoding>& StoredEncodings()
{
    static const std::vector<StoredEncoding> encodings = [] {
        const StoredEncoding kinds[] = {
            {"implicit VR little endian", EXS_LittleEndianImplicit, false},
            {"implicit VR little endian with group lengths", EXS_LittleEndianImplicit, false, EGL_withGL},
            {"implicit VR little endian, sequences of undefined length", EXS_LittleEndianImplicit, false, EGL_withoutGL,
             EET_UndefinedLength},
            {"explicit VR little endian", EXS_LittleEndianExplicit, false},
            {"explicit VR big endian", EXS_BigEndianExplicit, false},
        };
        std::vector<StoredEncoding> all;
        // Each of the five kinds appears twice, giving ten entries: the five bare ones first, then
        // the same five with a meta header.
        for (const bool bare : {true, false})
            for (StoredEncoding kind : kinds) {
                kind.bare = bare;
                all.push_back(kind);
            }
        return all;
    }();
    return encodings;
}

bool WriteStored(const QString& source, const StoredEncoding& encoding, const QString& path,
                 const std::string& instance)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(source).constData()).bad())
        return false;
    DcmDataset* dataset = file.getDataset();
    if (!instance.empty())
        dataset->putAndInsertString(DCM_SOPInstanceUID, instance.c_str());
    // Fails when the registered codecs cannot convert the source's pixel data; no folder or file
    // has been created by then.
    if (dataset->chooseRepresentation(encoding.syntax, nullptr).bad())
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    // A bare file is the dataset alone, without preamble or meta header, so nothing in it states
    // its transfer syntax.
    if (encoding.bare)
        return dataset->saveFile(name.constData(), encoding.syntax, encoding.sequences, encoding.groupLength).good();
    // The meta header names the instance written.
    delete file.getMetaInfo()->remove(DCM_MediaStorageSOPInstanceUID);
    return file.saveFile(name.constData(), encoding.syntax, encoding.sequences, encoding.groupLength).good();
}

const std::vector<NotDicomFile>& NotDicomFiles()
{
    static const std::vector<NotDicomFile> files = [] {
        // A 4 x 4 grey PNG.
        static const char kPng[] = "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x04\x00\x00\x00\x04\x08\x00\x00"
                                   "\x00\x00\x8c\x9a\xc1\xa2\x00\x00\x00\x10IDAT\x78\x9c\x63\x60\xb0\xa9\xd8\xc2\x80"
                                   "\x4a\x00\x00\x33\xa4\x05\xa1\x60\x3b\xe3\xf7\x00\x00\x00\x00IEND\xae\x42\x60\x82";
        QByteArray text;
        // Whole lines are appended, so the text ends at a line break at or just past 4000 bytes.
        while (text.size() < 4000)
            text += "Patient list, ward 3: DOE^JOHN 45Y, ROE^JANE 38Y; studies to be read by Friday.\n";
        QByteArray random(64 * 1024, '\0');
        // The fixed start makes the bytes the same on every run. It must not be 0, because these
        // shifts and XORs would then yield only zeros.
        std::uint32_t state = 2463534242u;
        for (char& byte : random) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = char(state);
        }
        // The picture contains zero bytes, so its length comes from sizeof, less the terminator
        // the literal adds.
        return std::vector<NotDicomFile>{
            {"text", text},
            {"PNG picture", QByteArray(kPng, int(sizeof(kPng) - 1))},
            {"zeros", QByteArray(64 * 1024, '\0')},
            {"random bytes", random},
        };
    }();
    return files;
}
