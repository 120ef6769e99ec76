#pragma once
// Writers of new Secondary Capture files from pixels the caller has rendered:
// one contiguous buffer of every frame (native, or lossless JPEG when asked),
// or a list of frames compressed one by one (lossless JPEG or RLE).
//
// Buffers hold rows top to bottom without padding, RGB samples interleaved
// (R, G, B), samples above 8 bits little-endian; every byte count is rows x
// columns x samples x bytes per sample (x frames for the contiguous buffer).
//
// The writers keep no shared state and run on several threads at once; the
// JPEG and RLE encoders are registered once before (CEncoderRegistration).
#include "objects/DicomTagValue.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class DcmDataset;

struct SecondaryCaptureParams {
    // Attributes the new file starts from; not owned, may be null.
    DcmDataset* sourceDataset = nullptr;
    // Written over the source's when not empty; new ones are made when empty
    // and there is no source.
    std::string studyInstanceUID;
    std::string seriesInstanceUID;
    bool compress = false;   // lossless JPEG
    bool monochrome = false; // one sample per pixel, else RGB
    bool monochrome1 = false;
    std::uint16_t bitsAllocated = 8;
    std::uint16_t bitsStored = 8;
    std::uint16_t highBit = 7;
    std::uint16_t pixelRepresentation = 0; // 0 unsigned, 1 signed
    // The pixels are the source's stored values, copied; otherwise they were
    // drawn, and what describes the source's own pixels (palettes, overlays,
    // icon, functional groups) is not copied.
    bool storedPixels = false;
    // The pixels lie on the source's pixel grid: pixel (row, column) stands
    // for the source's pixel (row, column), neither resized, zoomed, panned
    // nor turned, so the source's Pixel Spacing holds for them whatever
    // their bit layout. Pixels of the source's own layout and size are taken
    // to be on its grid.
    bool sourceGrid = false;
};

// One frame of the multi-frame writer; the caller owns the bytes.
struct FrameBuffer {
    std::uint32_t length = 0;
    const std::uint8_t* bytes = nullptr;
};

// More than one frame makes a multi-frame Secondary Capture of the pixels'
// kind (grayscale byte or word, true colour) in a series of its own unless
// a series is given.
//
// The file is written under a hidden temporary name beside `path` and takes
// its name only when complete: a run killed meanwhile leaves no part of a
// file under `path`. Without `savedAs` an existing file at `path` is
// replaced whole; with it nothing is replaced: the file takes `path` or,
// when that name is taken, the first free "<path without extension>_00001
// <extension>" variant, and the name given is stored in `savedAs`.
//
// Lossless JPEG when params.compress and the pixels allow it, else Explicit
// VR Little Endian. True when the file was saved; nothing is left behind
// when it could not be.
bool CreateSecondaryCaptureFile(const QString& path, const std::uint8_t* bytes, std::uint32_t byteCount,
                                std::uint16_t columns, std::uint16_t rows, std::uint32_t frameCount,
                                const SecondaryCaptureParams& params, const std::vector<DicomTagValue>& tagValues,
                                QString* savedAs = nullptr);

// Every frame compressed on its own: lossless JPEG with params.compress, else
// RLE. Nothing is written when a frame cannot be compressed or the list is
// empty. Named as CreateSecondaryCaptureFile names its file.
bool CreateMultiFrameSecondaryCaptureFile(const QString& path, const std::vector<FrameBuffer>& frames,
                                          std::uint16_t columns, std::uint16_t rows,
                                          const SecondaryCaptureParams& params,
                                          const std::vector<DicomTagValue>& tagValues, QString* savedAs = nullptr);
