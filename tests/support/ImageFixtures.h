#pragma once
// Small image datasets written with DCMTK, and the damage hostile or broken
// files carry (lying counts, RLE headers pointing outside their fragment), for
// the tests and the fuzzing seeds that show each one is refused cleanly.
#include <QByteArray>
#include <QString>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DcmPixelItem;

// One calibrated region of an ultrasound image (an item of the Sequence of
// Ultrasound Regions); deltas in the units' physical size per pixel.
struct UltrasoundRegionFixture {
    std::uint16_t unitsX, unitsY;
    std::uint32_t x0, y0, x1, y1;
    double deltaX, deltaY;
};

// Appends the region to the dataset's Sequence of Ultrasound Regions.
void AddUltrasoundRegion(DcmItem* dataset, const UltrasoundRegionFixture& region);

struct ImageFixture {
    int rows = 16;
    int columns = 16;
    int frames = 4;
    int bitsAllocated = 8;
    int samplesPerPixel = 1;
    // Number of Frames as written; empty writes the real count (none for one frame).
    std::string declaredFrames;
    // EXS_RLELossless and EXS_JPEGProcess14SV1 encode every frame on its own.
    E_TransferSyntax syntax = EXS_LittleEndianExplicit;
    bool pixelData = true;
    std::string sopClass = "1.2.840.10008.5.1.4.1.1.7"; // Secondary Capture
    std::string patientId = "HOSTILE";
    std::string seriesUid = "1.2.826.0.1.3680043.2.1143.900.1";
    int instanceNumber = 1;
    // A plane and a slice spacing, so every frame gets a geometry of its own.
    bool volumeGeometry = false;
};

// Frame f, row y, column x holds (f * 16 + x + y) & 0xFF in every sample and
// byte, so a frame that decoded tells which frame it was.
std::unique_ptr<DcmFileFormat> MakeImage(const ImageFixture& fixture);
// The 1-based pixel item (fragment) of encapsulated pixel data; null when none.
DcmPixelItem* PixelFragment(DcmFileFormat& file, unsigned long item);
// Overwrites the 64-byte RLE header of a fragment: segment count, then up to
// 15 segment offsets.
bool SetRleHeader(DcmPixelItem* fragment, std::uint32_t segments, const std::array<std::uint32_t, 15>& offsets);
// Reads the RLE header of a fragment into `offsets`; the segment count, 0 on error.
std::uint32_t GetRleHeader(DcmPixelItem* fragment, std::array<std::uint32_t, 15>& offsets);
// Writes the file in the transfer syntax it holds.
bool SaveFixture(DcmFileFormat& file, const QString& path);
// MakeImage and SaveFixture in one; empty text on failure.
QString WriteImageFixture(const ImageFixture& fixture, const QString& path);
// An encapsulated PDF document of one patient ("PDF^PATIENT").
bool WritePdfFixture(const QString& path);

// One data set as writers store it: with preamble and meta header, or bare
// (neither: old writers and archives keep data sets so), in one encoding.
struct StoredEncoding {
    const char* name;
    E_TransferSyntax syntax;
    bool bare;
    E_GrpLenEncoding groupLength = EGL_withoutGL;
    E_EncodingType sequences = EET_ExplicitLength;
};
// Implicit VR little endian (without group lengths, with them, with sequences
// of undefined length), explicit VR little and big endian; each bare and as
// a file.
const std::vector<StoredEncoding>& StoredEncodings();
// `source`'s data set written at `path` in that encoding; a non-empty
// `instance` becomes its SOP Instance UID, so that copies are filed apart.
bool WriteStored(const QString& source, const StoredEncoding& encoding, const QString& path,
                 const std::string& instance = {});

// Files that are no DICOM: text, a PNG picture, zeros, random bytes.
struct NotDicomFile {
    const char* name;
    QByteArray bytes;
};
const std::vector<NotDicomFile>& NotDicomFiles();
