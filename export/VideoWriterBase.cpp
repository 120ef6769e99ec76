#include "export/VideoWriterBase.h"

#include "export/FfmpegVideoStream.h"

#include <QImage>

#include <utility>

CVideoWriterBase::CVideoWriterBase(QString initialError) : lastError(std::move(initialError)) {}

CVideoWriterBase::~CVideoWriterBase() = default;

VideoResult CVideoWriterBase::AddFrame(const QImage& frame)
{
    if (closed)
        return kVideoFailed;
    QImage holder;
    const VideoFramePixels pixels = FramePixelsOf(frame, holder);
    return Add(frame.isNull() ? nullptr : &pixels);
}

VideoResult CVideoWriterBase::AddFrameBits(int width, int height, const void* bits, int bitsPerPixel)
{
    if (closed)
        return kVideoFailed;
    VideoFramePixels pixels;
    return Add(FramePixelsOfBits(width, height, bits, bitsPerPixel, pixels) ? &pixels : nullptr);
}

bool CVideoWriterBase::Close()
{
    if (closed)
        return closeResult;
    closed = true;
    closeResult = !failed && FinishStream();
    stream.reset();
    return closeResult;
}
