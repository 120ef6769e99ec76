#pragma once
// FFmpeg under the video writers: one encoder feeding the one video stream
// of one container file. The writers decide codec, container and timing and
// turn a failed stage into their own texts. FFmpeg itself is reached through
// a module loaded on first use (FfmpegModule.h); its headers stay there.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QImage;

// The pixels of one frame as handed in: rows from the top of the picture
// down (a negative stride walks a bottom-up buffer).
struct VideoFramePixels {
    enum Layout { Bgrx32, Bgr24, Rgb555 };
    const std::uint8_t* top = nullptr; // first byte of the top row
    std::ptrdiff_t stride = 0;         // bytes from one row to the one below it
    int width = 0;
    int height = 0;
    Layout layout = Bgrx32;
};

// A drawn frame; `holder` keeps a converted copy when the picture is not
// 32-bit already.
VideoFramePixels FramePixelsOf(const QImage& picture, QImage& holder);
// Packed device-independent rows (bottom row first, no padding) of 32, 24 or
// 16 (5-5-5) bits per pixel; false for any other depth or an empty frame.
bool FramePixelsOfBits(int width, int height, const void* bits, int bitsPerPixel, VideoFramePixels& pixels);

struct VideoStreamSettings {
    // How the encoder takes its pictures.
    enum Coding {
        Bgr24BottomUp, // uncompressed device-independent rows, bottom row first
        Rgb555,        // 15-bit RGB
        Yuv420,        // planar 4:2:0 (on a hardware device: its surfaces)
    };
    QString path;
    std::string container; // FFmpeg muxer: "avi", "asf", "mp4"
    std::string encoder;   // FFmpeg encoder name
    Coding coding = Yuv420;
    bool hardware = false; // the encoder runs on a VAAPI device
    int width = 0;         // the picture, pixels
    int height = 0;
    // The coded size is the picture's rounded up to a multiple of this; the
    // margin right and below stays black.
    int codedSizeMultiple = 1;
    int framesPerSecond = 25;
    std::int64_t bitRate = 0; // bits per second; 0: the encoder's choice
    int gopSize = -1;         // frames between key frames; -1: the encoder's choice
    // Encoder threads; 0: as many as the encoder finds useful for the
    // machine's cores (frames then overlap with the drawing of the next).
    int threads = 1;
    int keyIntMin = -1;
    int fixedQuantiser = 0; // 1..31: every frame at that quantiser (MPEG-4 family)
    std::uint32_t codecTag = 0;
    std::vector<std::pair<std::string, std::string>> encoderOptions;
    std::vector<std::pair<std::string, std::string>> muxerOptions;
    // Timestamps in the file: the stream's time base and the time of frame i
    // in it (the encoder counts frames 0, 1, 2, ...).
    int timeBaseNum = 1;
    int timeBaseDen = 25;
    std::function<std::int64_t(std::int64_t frame)> sampleTime;
};

class FfmpegVideoStream
{
public:
    // Where a failure happened.
    enum class Stage {
        None,
        Missing,   // encoder or container not in this FFmpeg
        Memory,    // frame buffers or the colour converter
        Container, // the container's context
        Stream,    // the video stream in the container
        Encoder,   // opening the encoder with the settings
        File,      // creating the output file
        Header,    // the container's header
        Frame,     // encoding or writing a frame
        Finish,    // draining the encoder, the trailer, closing the file
        Module,    // the module with FFmpeg could not be loaded (ErrorText says why)
    };

    FfmpegVideoStream();
    // Closes the file as far as it was written, without finishing it.
    ~FfmpegVideoStream();
    FfmpegVideoStream(const FfmpegVideoStream&) = delete;
    FfmpegVideoStream& operator=(const FfmpegVideoStream&) = delete;

    // The container, its stream and the opened encoder; no file yet.
    bool Open(const VideoStreamSettings& settings);
    // Creates (or truncates) the output file.
    bool CreateFile();
    bool WriteHeader();
    // Converts, encodes and writes what the encoder hands back. A frame of
    // another size than the picture is scaled to it.
    bool WriteFrame(const VideoFramePixels& pixels);
    // Drains the encoder, writes the trailer and closes the file.
    bool Finish();

    Stage FailedStage() const;
    // FFmpeg's or the system's text of the failure.
    QString ErrorText() const;
    std::int64_t FramesWritten() const;

    // Tests: every frame write from this index on fails as on a full disk
    // (-1, the default: never).
    static void FailFrameWritesFrom(std::int64_t index);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
