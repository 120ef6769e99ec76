/*
 * Reduces both kinds of frame to VideoFramePixels for the derived writer's Add, and lets Close run
 * FinishStream at most once.
 */
#include "export/VideoWriterBase.h"

#include "export/FfmpegVideoStream.h"

#include <QImage>

#include <utility>

CVideoWriterBase::CVideoWriterBase(QString initialError) : m_lastError(std::move(initialError)) {}

CVideoWriterBase::~CVideoWriterBase() = default;

VideoResult CVideoWriterBase::AddFrame(const QImage& frame)
{
    if (m_closed)
        return kVideoFailed;
    // Declared out here so that whatever FramePixelsOf keeps in it lives until Add returns.
    QImage holder;
    const VideoFramePixels pixels = FramePixelsOf(frame, holder);
    return Add(frame.isNull() ? nullptr : &pixels);
}

VideoResult CVideoWriterBase::AddFrameBits(int width, int height, const void* bits, int bitsPerPixel)
{
    if (m_closed)
        return kVideoFailed;
    VideoFramePixels pixels;
    return Add(FramePixelsOfBits(width, height, bits, bitsPerPixel, pixels) ? &pixels : nullptr);
}

bool CVideoWriterBase::Close()
{
    if (m_closed)
        return m_closeResult;
    m_closed = true;
    // A failed writer skips FinishStream; the stream is released either way.
    m_closeResult = !m_failed && FinishStream();
    m_stream.reset();
    return m_closeResult;
}
