#include "export/Mp4File.h"

#include "export/FfmpegVideoStream.h"
#include "export/VideoEncoders.h"

#include <algorithm>

namespace {

const char* const kNoStart = "Failed to initialize Media Foundation or COM library!";

constexpr std::int64_t kBitRate = 4'000'000;
constexpr std::int64_t kTicksPerSecond = 10'000'000; // 100 ns

VideoStreamSettings Mp4Settings(const QString& path, int codec, int width, int height, int fps)
{
    VideoStreamSettings settings;
    settings.path = path;
    settings.container = "mp4";
    settings.coding = VideoStreamSettings::Yuv420;
    settings.codedSizeMultiple = 2;
    settings.width = width;
    settings.height = height;
    settings.framesPerSecond = fps;
    settings.bitRate = kBitRate;
    settings.threads = 0;
    settings.timeBaseNum = 1;
    settings.timeBaseDen = int(kTicksPerSecond);
    settings.sampleTime = [fps](std::int64_t frame) { return fps > 0 ? frame * kTicksPerSecond / fps : frame; };
    settings.encoder = codec == CMp4File::H265 ? "libx265" : "libx264";
    settings.encoderOptions = {{"profile", "main"}, {"preset", "medium"}};
    if (codec == CMp4File::H265)
        settings.encoderOptions.emplace_back("x265-params", "log-level=error");
    return settings;
}

// The hardware encoder at a constant quantiser that follows the quality:
// 100 is the best the format keeps sensible (18), 0 the coarsest (51).
VideoStreamSettings HardwareSettings(VideoStreamSettings settings, const QString& encoder, int quality)
{
    settings.encoder = encoder.toStdString();
    settings.hardware = true;
    const int quantiser = 51 - std::clamp(quality, 0, 100) * 33 / 100;
    settings.encoderOptions = {{"profile", "main"}, {"rc_mode", "CQP"}, {"qp", std::to_string(quantiser)}};
    return settings;
}

bool Start(FfmpegVideoStream& stream, const VideoStreamSettings& settings)
{
    return stream.Open(settings) && stream.CreateFile() && stream.WriteHeader();
}

} // namespace

CMp4File::CMp4File(const QString& fileName, int codec, bool softwareOnly, int width, int height, int fps, int quality)
{
    const VideoStreamSettings settings = Mp4Settings(fileName, codec, width, height, fps);
    if (!softwareOnly) {
        QStringList names;
        EnumerateVideoEncoders(names, false, codec);
        for (const QString& name : names) {
            stream = std::make_unique<FfmpegVideoStream>();
            if (Start(*stream, HardwareSettings(settings, name, quality))) {
                hardware = true;
                return;
            }
        }
    }
    stream = std::make_unique<FfmpegVideoStream>();
    if (Start(*stream, settings))
        return;
    failed = true;
    using Stage = FfmpegVideoStream::Stage;
    const Stage stage = stream->FailedStage();
    // A file that cannot be made says why; an encoder that cannot start is
    // the start-up failure.
    lastError = stage == Stage::File || stage == Stage::Header ? stream->ErrorText() : QString::fromLatin1(kNoStart);
    stream.reset();
}

CMp4File::~CMp4File() = default;

VideoResult CMp4File::Add(const VideoFramePixels* pixels)
{
    if (failed || !stream)
        return kVideoFailed;
    // An empty frame fails in the stream too, which gives the text.
    if (stream->WriteFrame(pixels ? *pixels : VideoFramePixels{}))
        return kVideoOk;
    failed = true;
    lastError = stream->ErrorText();
    stream.reset();
    return kVideoFailed;
}

bool CMp4File::FinishStream()
{
    if (stream && stream->Finish())
        return true;
    if (stream)
        lastError = stream->ErrorText();
    return false;
}
