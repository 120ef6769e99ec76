#pragma once
// The seam between the video writers and FFmpeg. FFmpeg and the libraries it
// pulls in (about eighty) are mapped only when a video is written or the
// encoders are asked for: the code that calls FFmpeg is the module
// "quorvantis-ffmpeg.so", opened on first use by LoadFfmpegModule.
#include "export/FfmpegVideoStream.h"

#include <QStringList>

#include <cstdint>
#include <memory>

// One encoder and its container file: FfmpegVideoStream's calls.
class IFfmpegStream
{
public:
    virtual ~IFfmpegStream() = default;
    virtual bool Open(const VideoStreamSettings& settings) = 0;
    virtual bool CreateFile() = 0;
    virtual bool WriteHeader() = 0;
    // Writes from frame index `failFrom` on fail as on a full disk (-1: never).
    virtual bool WriteFrame(const VideoFramePixels& pixels, std::int64_t failFrom) = 0;
    virtual bool Finish() = 0;
    virtual FfmpegVideoStream::Stage FailedStage() const = 0;
    virtual QString ErrorText() const = 0;
    virtual std::int64_t FramesWritten() const = 0;
};

// Bumped whenever this table or IFfmpegStream changes shape.
inline constexpr int kFfmpegModuleVersion = 1;

struct FfmpegModuleApi {
    int version;
    std::unique_ptr<IFfmpegStream> (*createStream)();
    // As EnumerateVideoEncoders.
    bool (*enumerateVideoEncoders)(QStringList& names, bool software, int codec);
    // FFmpeg has an encoder of that name.
    bool (*hasEncoder)(const char* name);
};

// The module's table; null, with `error` saying why, when it cannot be loaded.
const FfmpegModuleApi* LoadFfmpegModule(QString* error = nullptr);
