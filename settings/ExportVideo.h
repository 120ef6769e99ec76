/*
 * Holds the choices for exporting to video files: container and codec, frame rate, picture size,
 * and how the output is split into files.
 */
#pragma once
// Choices of the export to video files.

#include "settings/Base.h"
#include "settings/SettingsValues.h"

#include <QString>

#include <cstdint>

namespace settings {

// The fields are independent values and this class does not check their combination.
class ExportVideo : public Base
{
public:
    // Unlike the picture and text formats, these values start at 0, so 0 is a valid choice (MP4).
    enum VideoFormat : std::int32_t { FormatMp4 = 0, FormatWmv = 1, FormatAvi = 2 };
    // Kept apart from the container, in mp4_codec, so both fields are needed to describe an MP4
    // export.
    enum Mp4Codec : std::int32_t { CodecH264 = 0, CodecH265 = 1 };

    // Starts as H.264 in MP4 for a whole series; customFPS holds 25 although useDefaultFPS is on.
    QV_SETTING(std::int32_t, videoFormat, SetVideoFormat, FormatMp4)
    QV_SETTING(std::int32_t, target, SetTarget, TargetSeries)
    QV_SETTING(bool, noCompression, SetNoCompression, false)
    QV_SETTING(std::int32_t, customFPS, SetCustomFPS, 25)
    QV_SETTING(bool, useDefaultFPS, SetUseDefaultFPS, true)
    QV_SETTING(bool, exportFrame, SetExportFrame, true)
    QV_SETTING(bool, separateFiles, SetSeparateFiles, false)
    QV_SETTING(std::int32_t, separateFilesTarget, SetSeparateFilesTarget, TargetSeries)
    QV_SETTING(QString, fileNamePrefix, SetFileNamePrefix, QString())
    QV_SETTING(std::int32_t, videoSize, SetVideoSize, SizeOriginal)
    QV_SETTING(std::uint32_t, customVideoSizeX, SetCustomVideoSizeX, 0)
    QV_SETTING(std::uint32_t, customVideoSizeY, SetCustomVideoSizeY, 0)
    QV_SETTING(bool, exportAnnotations, SetExportAnnotations, true)
    QV_SETTING(std::int32_t, exportOverlayType, SetExportOverlayType, OverlayAll)
    QV_SETTING(std::uint32_t, quality, SetQuality, 100)
    QV_SETTING(std::int32_t, mp4_codec, SetMp4Codec, CodecH264)
};

} // namespace settings
