#pragma once
// WMV files (Windows Media Video 8 in an ASF container) of drawn frames. The
// encoder is set up when the writer is made; the file begins with the first
// frame. Frame times are whole milliseconds. A failure leaves its text as
// the last error and every later frame call answers E_FAIL.
#include "export/VideoWriterBase.h"

class CwmvFile : public CVideoWriterBase
{
public:
    // `quality` 0..100: the variable-bit-rate quality of the profile.
    CwmvFile(const QString& fileName, int width, int height, int framesPerSecond, int quality);
    ~CwmvFile() override;

    // The quantiser (2 best .. 31) the encoder holds every frame at for a
    // profile quality of 0..100.
    static int QuantiserForQuality(int quality);

private:
    enum State { Stopped = 0, WaitingForFirstFrame = 1, Writing = 2 };

    VideoResult Add(const VideoFramePixels* pixels) override;
    bool FinishStream() override;
    VideoResult Fail(const char* text);
    VideoResult Fail(const QString& text);

    QString m_fileName;
    State m_state = Stopped;
};
