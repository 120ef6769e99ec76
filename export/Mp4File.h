#pragma once
// MP4 files of drawn frames, H.264 or H.265 (Main profile) at 4 Mbit/s.
// Each frame is encoded as it arrives, so memory does not grow with the
// length of the video. Sample times are frame index x 10,000,000 / frames
// per second in 100-nanosecond units.
#include "export/VideoWriterBase.h"

class CMp4File : public CVideoWriterBase
{
public:
    enum Codec { H264 = 0, H265 = 1 };

    // Without `softwareOnly` a hardware encoder of the machine is tried
    // first (its quality setting follows `quality` 0..100); the software
    // encoder takes over when it cannot start.
    CMp4File(const QString& fileName, int codec, bool softwareOnly, int width, int height, int framesPerSecond,
             int quality);
    ~CMp4File() override;

    // Whether the file is being written by a hardware encoder.
    bool IsHardwareEncoded() const { return m_hardware; }

private:
    VideoResult Add(const VideoFramePixels* pixels) override;
    bool FinishStream() override;

    bool m_hardware = false;
};
