/*
 * Writes drawn frames to an MP4 file through an FfmpegVideoStream. The constructor does all the
 * starting: it tries the listed hardware encoders in turn, then the software encoder, and keeps
 * the first stream that gets as far as its header. Frames then go straight to that stream. A
 * failed start or frame drops the stream and keeps its error text, after which further frames are
 * refused.
 */
#include "export/Mp4File.h"

#include "export/FfmpegVideoStream.h"
#include "export/VideoEncoders.h"

#include <algorithm>

namespace {

constexpr std::int64_t kBitRate = 4'000'000;
constexpr std::int64_t kTicksPerSecond = 10'000'000; // 100 ns

VideoStreamSettings Mp4Settings(const QString& path, int codec, int width, int height, int fps)
{
    VideoStreamSettings settings;
    settings.path = path;
    settings.container = "mp4";
    settings.coding = VideoStreamSettings::Yuv420;
    // 4:2:0 stores colour at half the width and height, so the coded size must be even: 641 pixels
    // are coded as 642.
    settings.codedSizeMultiple = 2;
    settings.width = width;
    settings.height = height;
    settings.framesPerSecond = fps;
    settings.bitRate = kBitRate;
    settings.threads = 0;
    settings.timeBaseNum = 1;
    settings.timeBaseDen = int(kTicksPerSecond);
    // Multiplying before dividing keeps rounding from adding up: at 30 frames per second frame 1
    // is at 333,333 and frame 3 at exactly 1,000,000. Without a positive rate the frame index
    // itself serves, which avoids dividing by zero.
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
    // `settings` is a copy, so the caller's software settings remain intact for the fallback.
    settings.encoder = encoder.toStdString();
    settings.hardware = true;
    // Integer division drops the fraction: quality 50 gives 51 - 16 = 35. The clamp holds the
    // result within 18..51.
    const int quantiser = 51 - std::clamp(quality, 0, 100) * 33 / 100;
    // Replaces the whole list, because the preset and x265 parameters belong to the software
    // encoders.
    settings.encoderOptions = {{"profile", "main"}, {"rc_mode", "CQP"}, {"qp", std::to_string(quantiser)}};
    return settings;
}

bool Start(FfmpegVideoStream& m_stream, const VideoStreamSettings& settings)
{
    // The order is fixed, and the first failure stops the chain, so FailedStage names the step
    // that broke.
    return m_stream.Open(settings) && m_stream.CreateFile() && m_stream.WriteHeader();
}

} // namespace

CMp4File::CMp4File(const QString& fileName, int codec, bool softwareOnly, int width, int height, int fps, int quality)
{
    const VideoStreamSettings settings = Mp4Settings(fileName, codec, width, height, fps);
    if (!softwareOnly) {
        QStringList names;
        EnumerateVideoEncoders(names, false, codec);
        for (const QString& name : names) {
            // Each attempt gets a new stream. The assignment destroys the failed one, closing its
            // file before the next attempt creates the same path again.
            m_stream = std::make_unique<FfmpegVideoStream>();
            if (Start(*m_stream, HardwareSettings(settings, name, quality))) {
                m_hardware = true;
                return;
            }
        }
    }
    m_stream = std::make_unique<FfmpegVideoStream>();
    if (Start(*m_stream, settings))
        return;
    // Only the software encoder's failure is reported; the reasons of hardware attempts are lost
    // with their streams.
    m_failed = true;
    using Stage = FfmpegVideoStream::Stage;
    const Stage stage = m_stream->FailedStage();
    // A file that cannot be made, or FFmpeg that cannot be loaded, says why;
    // an encoder that cannot start is named with FFmpeg's reason.
    if (stage == Stage::File || stage == Stage::Header || stage == Stage::Module) {
        m_lastError = m_stream->ErrorText();
    } else {
        const QString reason = m_stream->ErrorText();
        m_lastError = QStringLiteral("The MP4 encoder %1 could not start: %2")
                          .arg(QString::fromStdString(settings.encoder),
                               reason.isEmpty() ? QStringLiteral("FFmpeg gave no reason") : reason);
    }
    // Released only after the stage and text have been read from it.
    m_stream.reset();
}

CMp4File::~CMp4File() = default;

VideoResult CMp4File::Add(const VideoFramePixels* pixels)
{
    if (m_failed || !m_stream)
        return kVideoFailed;
    // An empty frame fails in the stream too, which gives the text.
    if (m_stream->WriteFrame(pixels ? *pixels : VideoFramePixels{}))
        return kVideoOk;
    // Later calls return at the top, so the text of the first failure is kept.
    m_failed = true;
    m_lastError = m_stream->ErrorText();
    m_stream.reset();
    return kVideoFailed;
}

bool CMp4File::FinishStream()
{
    if (m_stream && m_stream->Finish())
        return true;
    // Without a stream the text from the earlier failure stays in place.
    if (m_stream)
        m_lastError = m_stream->ErrorText();
    return false;
}
