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
    : CVideoWriterBase(QString::fromLatin1(kMethodSucceeded)), fileName(name), framesPerSecond(fps),
      quality(videoQuality), compressor(fourcc)
{
}

CAviFile::~CAviFile() = default;

VideoResult CAviFile::Fail(const char* text)
{
    lastError = QString::fromLatin1(text);
    failed = true;
    state = Stopped;
    // Whatever was written stays as far as it got; the file is not finished.
    stream.reset();
    return kVideoFailed;
}

bool CAviFile::Initialise(int width, int height)
{
    VideoStreamSettings settings;
    settings.path = fileName;
    settings.container = "avi";
    settings.width = width;
    settings.height = height;
    settings.framesPerSecond = framesPerSecond;
    // One tick of the stream is one frame.
    settings.timeBaseNum = 1;
    settings.timeBaseDen = framesPerSecond;
    if (compressor == kAviUncompressed) {
        settings.encoder = "rawvideo";
        settings.coding = VideoStreamSettings::Bgr24BottomUp;
        // A positive height in the stream format: rows are stored bottom
        // row first, as every reader of uncompressed AVI expects.
        settings.muxerOptions = {{"flipped_raw_rgb", "1"}};
    } else if (compressor == kAviMicrosoftVideo1) {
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
    (void)quality;

    stream = std::make_unique<FfmpegVideoStream>();
    if (!stream->Open(settings) || !stream->CreateFile() || !stream->WriteHeader()) {
        Fail(TextOf(stream->FailedStage()));
        return false;
    }
    return true;
}

VideoResult CAviFile::Add(const VideoFramePixels* pixels)
{
    switch (state) {
    case Stopped:
        return kVideoFailed;
    case WaitingForFirstFrame:
        if (!pixels)
            return Fail(kNoFormat);
        if (!Initialise(pixels->width, pixels->height))
            return kVideoFailed;
        state = Writing;
        [[fallthrough]];
    case Writing:
        if (!pixels || !stream->WriteFrame(*pixels))
            return Fail(kWriteFailed);
        return kVideoOk;
    }
    return kVideoFailed;
}

bool CAviFile::FinishStream()
{
    // Without a frame there is no stream and no file.
    const bool finished = state != Writing || stream->Finish();
    if (!finished)
        lastError = QString::fromLatin1(kWriteFailed);
    state = Stopped;
    return finished;
}
