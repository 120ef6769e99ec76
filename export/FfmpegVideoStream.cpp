/*
 * Stands between the video writers and the FFmpeg module. Constructing an FfmpegVideoStream loads
 * the module and asks its table for a backend, and each later call is passed on to that backend.
 * When there is no backend, the calls that do work return false and the failed stage reads Module,
 * so callers need no separate check. Two helpers describe drawn pictures and packed bitmap rows as
 * a top-row pointer with a stride, without owning the pixels.
 */
#include "export/FfmpegVideoStream.h"

#include "export/FfmpegModule.h"
#include "foundation/LoadableModule.h"

#include <QImage>

#include <atomic>

namespace {

// Shared by all streams of the process and read anew for each frame, so a change also reaches
// streams that are already open.
std::atomic<std::int64_t> g_failFrameWritesFrom{-1};

} // namespace

const FfmpegModuleApi* LoadFfmpegModule(QString* error)
{
    return LoadModuleTable<FfmpegModuleApi>("quorvantis-ffmpeg.so", "QvFfmpegModuleApi", kFfmpegModuleVersion, error);
}

// The result points into `picture` or `holder`, so both must stay alive and unchanged until the
// frame has been written.
VideoFramePixels FramePixelsOf(const QImage& picture, QImage& holder)
{
    const QImage* source = &picture;
    // ARGB32 passes unconverted because its colour bytes lie as in RGB32; the alpha byte takes the
    // place of the unused one.
    if (picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_ARGB32) {
        holder = picture.convertToFormat(QImage::Format_RGB32);
        source = &holder;
    }
    VideoFramePixels pixels;
    pixels.top = source->constBits();
    pixels.stride = source->bytesPerLine();
    pixels.width = source->width();
    pixels.height = source->height();
    pixels.layout = VideoFramePixels::Bgrx32;
    return pixels;
}

bool FramePixelsOfBits(int width, int height, const void* bits, int bitsPerPixel, VideoFramePixels& pixels)
{
    // On false `pixels` keeps its earlier contents, as nothing is assigned before the checks have
    // passed.
    if (!bits || width <= 0 || height <= 0)
        return false;
    switch (bitsPerPixel) {
    case 32:
        pixels.layout = VideoFramePixels::Bgrx32;
        break;
    case 24:
        pixels.layout = VideoFramePixels::Bgr24;
        break;
    case 16:
        pixels.layout = VideoFramePixels::Rgb555;
        break;
    default:
        return false;
    }
    // Widened before multiplying so that large frames do not overflow int. For 5 x 3 pixels at 24
    // bits a row is 15 bytes, the top row starts at byte 30 and the stride is -15.
    const std::ptrdiff_t rowBytes = std::ptrdiff_t(width) * (bitsPerPixel / 8);
    // Bottom row first: the top row is the last one in memory.
    pixels.top = static_cast<const std::uint8_t*>(bits) + rowBytes * (height - 1);
    pixels.stride = -rowBytes;
    pixels.width = width;
    pixels.height = height;
    return true;
}

struct FfmpegVideoStream::Impl {
    std::unique_ptr<IFfmpegStream> backend; // null when the module would not load
    QString loadError;
};

FfmpegVideoStream::FfmpegVideoStream() : m_impl(std::make_unique<Impl>())
{
    if (const FfmpegModuleApi* api = LoadFfmpegModule(&m_impl->loadError))
        m_impl->backend = api->createStream();
}

// Defined here because unique_ptr needs the complete Impl to delete it.
FfmpegVideoStream::~FfmpegVideoStream() = default;

void FfmpegVideoStream::FailFrameWritesFrom(std::int64_t index)
{
    g_failFrameWritesFrom.store(index);
}

FfmpegVideoStream::Stage FfmpegVideoStream::FailedStage() const
{
    return m_impl->backend ? m_impl->backend->FailedStage() : Stage::Module;
}

QString FfmpegVideoStream::ErrorText() const
{
    return m_impl->backend ? m_impl->backend->ErrorText() : m_impl->loadError;
}

std::int64_t FfmpegVideoStream::FramesWritten() const
{
    return m_impl->backend ? m_impl->backend->FramesWritten() : 0;
}

bool FfmpegVideoStream::Open(const VideoStreamSettings& settings)
{
    return m_impl->backend && m_impl->backend->Open(settings);
}

bool FfmpegVideoStream::CreateFile()
{
    return m_impl->backend && m_impl->backend->CreateFile();
}

bool FfmpegVideoStream::WriteHeader()
{
    return m_impl->backend && m_impl->backend->WriteHeader();
}

bool FfmpegVideoStream::WriteFrame(const VideoFramePixels& pixels)
{
    return m_impl->backend && m_impl->backend->WriteFrame(pixels, g_failFrameWritesFrom.load());
}

bool FfmpegVideoStream::Finish()
{
    return m_impl->backend && m_impl->backend->Finish();
}
