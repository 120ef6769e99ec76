#include "export/WmvFile.h"

#include "export/FfmpegVideoStream.h"

#include <algorithm>

namespace {

const char* const kMethodSucceeded = "Method Succeeded";
const char* const kNoRuntime = "Unable to Create WindowsMedia Profile Manager";
const char* const kNoWriter = "Unable to Create Media Writer Object";
const char* const kNoProfile = "Unable to Set System Profile";
const char* const kNoMediaType = "Unable to Set Media Type";
const char* const kNoOutput = "Unable to Set Output Filename";
const char* const kNotWriting = "Unable to Initialize Writing";
const char* const kNoMemory = "Unable to Allocate Memory";
const char* const kWriteFailed = "Unable to Write Frame";

} // namespace

int CwmvFile::QuantiserForQuality(int quality)
{
    return 2 + (100 - std::clamp(quality, 0, 100)) * 29 / 100;
}

CwmvFile::CwmvFile(const QString& name, int width, int height, int fps, int quality)
    : CVideoWriterBase(QString::fromLatin1(kMethodSucceeded)), fileName(name)
{
    VideoStreamSettings settings;
    settings.path = fileName;
    settings.container = "asf";
    settings.encoder = "wmv2";
    settings.coding = VideoStreamSettings::Yuv420;
    settings.codedSizeMultiple = 2;
    settings.width = width;
    settings.height = height;
    settings.framesPerSecond = fps;
    // The profile: quality-bound variable bit rate, a key frame at least
    // every 5 seconds.
    settings.fixedQuantiser = QuantiserForQuality(quality);
    settings.gopSize = std::max(1, 5 * fps);
    // Presentation times in whole milliseconds.
    settings.timeBaseNum = 1;
    settings.timeBaseDen = 1000;
    settings.sampleTime = [fps](std::int64_t frame) { return fps > 0 ? frame * 1000 / fps : frame; };

    stream = std::make_unique<FfmpegVideoStream>();
    if (stream->Open(settings)) {
        state = WaitingForFirstFrame;
        return;
    }
    switch (stream->FailedStage()) {
    case FfmpegVideoStream::Stage::Missing:
        Fail(kNoRuntime);
        break;
    case FfmpegVideoStream::Stage::Container:
        Fail(kNoWriter);
        break;
    default:
        Fail(kNoProfile);
        break;
    }
}

CwmvFile::~CwmvFile() = default;

VideoResult CwmvFile::Fail(const char* text)
{
    lastError = QString::fromLatin1(text);
    failed = true;
    state = Stopped;
    stream.reset();
    return kVideoFailed;
}

VideoResult CwmvFile::Add(const VideoFramePixels* pixels)
{
    switch (state) {
    case Stopped:
        return kVideoFailed;
    case WaitingForFirstFrame:
        if (!pixels)
            return Fail(kNoMediaType);
        if (!stream->CreateFile())
            return Fail(kNoOutput);
        if (!stream->WriteHeader())
            return Fail(kNotWriting);
        state = Writing;
        [[fallthrough]];
    case Writing:
        if (!pixels)
            return Fail(kWriteFailed);
        if (!stream->WriteFrame(*pixels))
            return Fail(stream->FailedStage() == FfmpegVideoStream::Stage::Memory ? kNoMemory : kWriteFailed);
        return kVideoOk;
    }
    return kVideoFailed;
}

bool CwmvFile::FinishStream()
{
    // Without a frame the file was never begun.
    const bool finished = state != Writing || stream->Finish();
    if (!finished)
        lastError = QString::fromLatin1(kWriteFailed);
    state = Stopped;
    return finished;
}
