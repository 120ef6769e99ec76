#pragma once
// AVI files of drawn frames: uncompressed device-independent rows ("DIB ")
// or Microsoft Video 1 ("MSVC"). The stream is made from the first frame's
// size; a failure leaves its text as the last error and every later frame
// call answers E_FAIL.
#include "export/VideoWriterBase.h"

inline constexpr std::uint32_t kAviUncompressed = MakeFourcc('D', 'I', 'B', ' ');
inline constexpr std::uint32_t kAviMicrosoftVideo1 = MakeFourcc('M', 'S', 'V', 'C');

class CAviFile : public CVideoWriterBase
{
public:
    // `quality` 0..100; `compressor` kAviUncompressed or kAviMicrosoftVideo1.
    CAviFile(const QString& fileName, int framesPerSecond, int quality, std::uint32_t compressor);
    ~CAviFile() override;

private:
    enum State { Stopped = 0, WaitingForFirstFrame = 1, Writing = 2 };

    VideoResult Add(const VideoFramePixels* pixels) override;
    bool FinishStream() override;
    bool Initialise(int width, int height);
    VideoResult Fail(const char* text);
    VideoResult Fail(const QString& text);

    QString m_fileName;
    int m_framesPerSecond;
    int m_quality;
    std::uint32_t m_compressor;
    State m_state = WaitingForFirstFrame;
};
