#include "export/AviFile.h"

#include "export/FfmpegVideoStream.h"

namespace {

const char* const kMethodSucceeded = "Method Succeeded";
const char* const kNoMemory = "Unable to Allocate Memory on Heap";
const char* const kNoFile = "Unable to Create the Movie File";
const char* const kNoStream = "Unable to Create Video Stream in the Movie File";
const char* const kNoCompressor = "Unable to Create Compressed Stream: Check your CODEC options";
const char* const kNoFormat = "Unable to Set Video Stream Format";
const char* const kWriteFailed = "Unable to Write Video Stream to the output Movie File";

const char* TextOf(FfmpegVideoStream::Stage stage)
{
    using Stage = FfmpegVideoStream::Stage;
    switch (stage) {
    case Stage::Memory:
        return kNoMemory;
    case Stage::Container:
    case Stage::File:
        return kNoFile;
    case Stage::Stream:
        return kNoStream;
    case Stage::Missing:
    case Stage::Encoder:
        return kNoCompressor;
    case Stage::Header:
        return kNoFormat;
    default:
        return kWriteFailed;
    }
}

} // namespace

CAviFile::CAviFile(const QString& name, int fps, int videoQuality, std::uint32_t fourcc)
    : CVideoWriterBase(QString::fromLatin1(kMethodSucceeded)), m_fileName(name), m_framesPerSecond(fps),
      m_quality(videoQuality), m_compressor(fourcc)
{
}

CAviFile::~CAviFile() = default;

VideoResult CAviFile::Fail(const char* text)
{
    return Fail(QString::fromLatin1(text));
}

VideoResult CAviFile::Fail(const QString& text)
{
    m_lastError = text;
    m_failed = true;
    m_state = Stopped;
    // Whatever was written stays as far as it got; the file is not finished.
    m_stream.reset();
    return kVideoFailed;
}

bool CAviFile::Initialise(int width, int height)
{
    VideoStreamSettings settings;
    settings.path = m_fileName;
    settings.container = "avi";
    settings.width = width;
    settings.height = height;
    settings.framesPerSecond = m_framesPerSecond;
    // One tick of the stream is one frame.
    settings.timeBaseNum = 1;
    settings.timeBaseDen = m_framesPerSecond;
    if (m_compressor == kAviUncompressed) {
        settings.encoder = "rawvideo";
        settings.coding = VideoStreamSettings::Bgr24BottomUp;
        // A positive height in the stream format: rows are stored bottom
        // row first, as every reader of uncompressed AVI expects.
        settings.muxerOptions = {{"flipped_raw_rgb", "1"}};
    } else if (m_compressor == kAviMicrosoftVideo1) {
        settings.encoder = "msvideo1";
        settings.coding = VideoStreamSettings::Rgb555;
        settings.codecTag = kAviMicrosoftVideo1;
        // The codec works on 4 x 4 blocks.
        settings.codedSizeMultiple = 4;
        // A key frame every 10,000 frames.
        settings.gopSize = 10000;
        settings.keyIntMin = 10000;
    } else {
        Fail(kNoCompressor);
        return false;
    }
    // Neither codec has a quality setting: stored frames are exact, and the
    // Video 1 encoder works at one fixed quality. `quality` is kept for the
    // interface.
    (void)m_quality;

    m_stream = std::make_unique<FfmpegVideoStream>();
    if (!m_stream->Open(settings) || !m_stream->CreateFile() || !m_stream->WriteHeader()) {
        const FfmpegVideoStream::Stage stage = m_stream->FailedStage();
        Fail(stage == FfmpegVideoStream::Stage::Module ? m_stream->ErrorText() : QString::fromLatin1(TextOf(stage)));
        return false;
    }
    return true;
}

VideoResult CAviFile::Add(const VideoFramePixels* pixels)
{
    switch (m_state) {
    case Stopped:
        return kVideoFailed;
    case WaitingForFirstFrame:
        if (!pixels)
            return Fail(kNoFormat);
        if (!Initialise(pixels->width, pixels->height))
            return kVideoFailed;
        m_state = Writing;
        [[fallthrough]];
    case Writing:
        if (!pixels || !m_stream->WriteFrame(*pixels))
            return Fail(kWriteFailed);
        return kVideoOk;
    }
    return kVideoFailed;
}

bool CAviFile::FinishStream()
{
    // Without a frame there is no stream and no file.
    const bool finished = m_state != Writing || m_stream->Finish();
    if (!finished)
        m_lastError = QString::fromLatin1(kWriteFailed);
    m_state = Stopped;
    return finished;
}
