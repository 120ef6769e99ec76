/*
 * Sets up a WMV stream in the constructor and drives it through a small state machine: waiting for
 * the first frame, writing, stopped. Add creates the file and writes its header on the first
 * readable frame, then falls through to write that same frame. Each failure goes through Fail,
 * which drops the stream, so no later step may touch it.
 */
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
    // Quality runs against the quantiser: 100 gives 2, 0 gives 31, and 75 gives 2 + 25 * 29 / 100
    // = 9 in integer division. Clamping first keeps the result within 2..31.
    return 2 + (100 - std::clamp(quality, 0, 100)) * 29 / 100;
}

CwmvFile::CwmvFile(const QString& name, int width, int height, int fps, int quality)
    : CVideoWriterBase(QString::fromLatin1(kMethodSucceeded)), m_fileName(name)
{
    VideoStreamSettings settings;
    settings.path = m_fileName;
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
    // At 25 frames per second this is 125 frames; the lower bound of 1 covers a rate of 0.
    settings.gopSize = std::max(1, 5 * fps);
    // Presentation times in whole milliseconds.
    settings.timeBaseNum = 1;
    settings.timeBaseDen = 1000;
    // Computed from the frame number, not by adding up a rounded step, so rounding does not build
    // up: at 30 frames per second frames 1, 2 and 3 fall at 33, 66 and 100 ms.
    settings.sampleTime = [fps](std::int64_t frame) { return fps > 0 ? frame * 1000 / fps : frame; };

    m_stream = std::make_unique<FfmpegVideoStream>();
    if (m_stream->Open(settings)) {
        m_state = WaitingForFirstFrame;
        return;
    }
    switch (m_stream->FailedStage()) {
    case FfmpegVideoStream::Stage::Missing:
        Fail(kNoRuntime);
        break;
    case FfmpegVideoStream::Stage::Container:
        Fail(kNoWriter);
        break;
    case FfmpegVideoStream::Stage::Module:
        Fail(m_stream->ErrorText());
        break;
    default:
        Fail(kNoProfile);
        break;
    }
}

CwmvFile::~CwmvFile() = default;

VideoResult CwmvFile::Fail(const char* text)
{
    return Fail(QString::fromLatin1(text));
}

VideoResult CwmvFile::Fail(const QString& text)
{
    // Copied before the stream is released, because the text may come from that stream.
    m_lastError = text;
    m_failed = true;
    m_state = Stopped;
    m_stream.reset();
    return kVideoFailed;
}

VideoResult CwmvFile::Add(const VideoFramePixels* pixels)
{
    switch (m_state) {
    case Stopped:
        return kVideoFailed;
    case WaitingForFirstFrame:
        // Checked before CreateFile, so an unreadable first frame does not begin a file.
        if (!pixels)
            return Fail(kNoMediaType);
        if (!m_stream->CreateFile())
            return Fail(kNoOutput);
        if (!m_stream->WriteHeader())
            return Fail(kNotWriting);
        m_state = Writing;
        [[fallthrough]];
    case Writing:
        if (!pixels)
            return Fail(kWriteFailed);
        if (!m_stream->WriteFrame(*pixels))
            return Fail(m_stream->FailedStage() == FfmpegVideoStream::Stage::Memory ? kNoMemory : kWriteFailed);
        return kVideoOk;
    }
    return kVideoFailed;
}

bool CwmvFile::FinishStream()
{
    // Without a frame the file was never begun.
    const bool finished = m_state != Writing || m_stream->Finish();
    if (!finished)
        m_lastError = QString::fromLatin1(kWriteFailed);
    m_state = Stopped;
    return finished;
}
