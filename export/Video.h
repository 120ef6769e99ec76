#pragma once
// One video file being written: frames go in one after another, Close
// finishes the file. The writers (AVI, WMV, MP4) sit behind this interface
// so the video exporter knows none of their codecs; each writer is used by
// one thread from construction to destruction.
#include <QString>

#include <cstdint>

class QImage;

// Result codes of the frame calls: 0, or E_FAIL for every failure.
using VideoResult = std::int32_t;
inline constexpr VideoResult kVideoOk = 0;
inline constexpr VideoResult kVideoFailed = static_cast<VideoResult>(0x80004005u);

// A four-character code as AVI stores it ("DIB " is 0x20424944).
constexpr std::uint32_t MakeFourcc(char a, char b, char c, char d)
{
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 | std::uint32_t(std::uint8_t(c)) << 16 |
           std::uint32_t(std::uint8_t(d)) << 24;
}

class IVideo
{
public:
    virtual ~IVideo() = default;

    // One frame from packed device-independent rows: bottom row first, no
    // row padding, blue-green-red order; 32 (the fourth byte unused), 24 or
    // 16 (5-5-5) bits per pixel.
    virtual VideoResult AddFrameBits(int width, int height, const void* bits, int bitsPerPixel) = 0;
    // One frame as drawn; the writer copies or encodes it before returning.
    virtual VideoResult AddFrame(const QImage& frame) = 0;
    // The text of the last failure, or the writer's text for "no failure".
    virtual QString GetLastError() const = 0;
    // Finishes the file. False when the file is not complete: a frame was
    // lost before, or finishing failed.
    virtual bool Close() = 0;
};
