#pragma once
// What the AVI, WMV and MP4 writers share: both frame calls reduced to the
// pixels their stream takes, no frame after Close, the last error text, and
// Close finishing the stream once and answering the same afterwards.
#include "export/Video.h"

#include <memory>

class FfmpegVideoStream;
struct VideoFramePixels;

class CVideoWriterBase : public IVideo
{
public:
    ~CVideoWriterBase() override;

    VideoResult AddFrameBits(int width, int height, const void* bits, int bitsPerPixel) final;
    VideoResult AddFrame(const QImage& frame) final;
    QString GetLastError() const override { return m_lastError; }
    bool Close() final;

protected:
    explicit CVideoWriterBase(QString initialError = {});

    // One frame; null for a frame whose pixels cannot be read.
    virtual VideoResult Add(const VideoFramePixels* pixels) = 0;
    // Finishes the stream of a writer that has not failed; false with the
    // last error set.
    virtual bool FinishStream() = 0;

    QString m_lastError;
    bool m_failed = false;
    std::unique_ptr<FfmpegVideoStream> m_stream;

private:
    bool m_closed = false;
    bool m_closeResult = false;
};
