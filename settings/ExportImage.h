/*
 * Holds the choices for exporting images to picture files: what to export, in which format and
 * size, and what is drawn on top.
 */
#pragma once
// Choices of the export to picture files.

#include "settings/Base.h"
#include "settings/SettingsValues.h"

#include <QString>

#include <cstdint>

namespace settings {

// The fields are independent values; this class does not check one against another, so code that
// uses them has to combine them.
class ExportImage : public Base
{
public:
    // Values start at 1, so 0 is not a format.
    enum ImageFormat : std::int32_t {
        FormatBmp = 1,
        FormatGif = 2,
        FormatJpg = 3,
        FormatPng = 4,
        FormatTif = 5,
        FormatWmf = 6
    };

    // Starts with a single image as JPEG in its original size, with annotations and all overlays
    // included.
    QV_SETTING(std::int32_t, target, SetTarget, TargetImage)
    QV_SETTING(std::int32_t, imageFormat, SetImageFormat, FormatJpg)
    QV_SETTING(bool, exportFrame, SetExportFrame, true)
    QV_SETTING(bool, createSubFolder, SetCreateSubFolder, true)
    QV_SETTING(std::int32_t, imageSize, SetImageSize, SizeOriginal)
    QV_SETTING(std::uint32_t, customImageSizeX, SetCustomImageSizeX, 0)
    QV_SETTING(std::uint32_t, customImageSizeY, SetCustomImageSizeY, 0)
    QV_SETTING(bool, exportAnnotations, SetExportAnnotations, true)
    QV_SETTING(std::int32_t, exportOverlayType, SetExportOverlayType, OverlayAll)
    QV_SETTING(std::uint32_t, jpeg_quality, SetJpegQuality, 75)
    QV_SETTING(QString, fileNamePrefix, SetFileNamePrefix, QString())
};

} // namespace settings
