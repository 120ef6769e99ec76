#pragma once
// What ffprobe and ffmpeg read from a written video: the stream's codec,
// size, rate and profile, every frame's time, and single frames decoded.
#include <QImage>
#include <QString>

#include <vector>

struct ProbedVideo {
    bool readable = false;
    QString codec;   // ffprobe's codec name: "h264", "hevc", "wmv2", "msvideo1", "rawvideo"
    QString profile; // "Main", ...
    QString tag;     // the codec tag as text ("MSVC", "WMV2", "avc1", ...)
    QString pixelFormat;
    int width = 0;
    int height = 0;
    QString frameRate;              // r_frame_rate, e.g. "25/1"
    std::vector<double> frameTimes; // presentation times of the frames, seconds, in order
};

ProbedVideo ProbeVideo(const QString& path);
// Frame `index` as ffmpeg decodes it (RGB), or a null image.
QImage DecodeVideoFrame(const QString& path, int index);
