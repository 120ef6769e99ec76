/*
 * Runs the ffprobe and ffmpeg programs on a written video and turns their output into values a
 * test can compare. Both ways go through one helper that waits for the program and returns its
 * standard output. Probing parses ffprobe's JSON into a struct; decoding lets ffmpeg write one
 * frame as a PNG into a new folder and loads that. Failures are not reported here: they come out
 * as an unreadable struct or a null image, which the caller has to check.
 */
#include "VideoProbe.h"

#include "tests/import/ImportTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace {

QByteArray Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A program that cannot start, runs longer than 120 s, crashes or ends with an error code
    // gives an empty result.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

} // namespace

ProbedVideo ProbeVideo(const QString& path)
{
    ProbedVideo video;
    const QByteArray out = Run(QStringLiteral("ffprobe"),
                               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                QStringLiteral("v:0"), QStringLiteral("-show_streams"), QStringLiteral("-show_frames"),
                                QStringLiteral("-of"), QStringLiteral("json"), path});
    const QJsonObject root = QJsonDocument::fromJson(out).object();
    const QJsonArray streams = root.value(QStringLiteral("streams")).toArray();
    // Empty output parses to an empty object, so a failed probe also ends here, with readable
    // still false.
    if (streams.isEmpty())
        return video;
    const QJsonObject stream = streams.first().toObject();
    video.readable = true;
    video.codec = stream.value(QStringLiteral("codec_name")).toString();
    video.profile = stream.value(QStringLiteral("profile")).toString();
    video.tag = stream.value(QStringLiteral("codec_tag_string")).toString();
    video.pixelFormat = stream.value(QStringLiteral("pix_fmt")).toString();
    video.width = stream.value(QStringLiteral("width")).toInt();
    video.height = stream.value(QStringLiteral("height")).toInt();
    video.frameRate = stream.value(QStringLiteral("r_frame_rate")).toString();
    for (const QJsonValue& frame : root.value(QStringLiteral("frames")).toArray()) {
        const QJsonObject fields = frame.toObject();
        // Frames without a presentation time fall back to the decoding time of their packet.
        QString time = fields.value(QStringLiteral("pts_time")).toString();
        if (time.isEmpty())
            time = fields.value(QStringLiteral("pkt_dts_time")).toString();
        video.frameTimes.push_back(time.toDouble());
    }
    return video;
}

QImage DecodeVideoFrame(const QString& path, int index)
{
    const QString png = NewTestFolder(QStringLiteral("decoded")) + QStringLiteral("frame.png");
    // The filter's n counts frames from 0. The backslash keeps the comma inside the expression, as
    // a bare one would end the filter. If no PNG is written, the image loaded below is null.
    Run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                   QStringLiteral("-vf"), QStringLiteral("select=eq(n\\,%1)").arg(index),
                                   QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-y"), png});
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}
