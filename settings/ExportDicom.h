#pragma once
// Choices of the export of rendered images as new DICOM files.

#include "settings/Base.h"
#include "settings/DicomTagValue.h"
#include "settings/SettingsValues.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace settings {

class ExportDicom : public Base
{
public:
    QV_SETTING(std::int32_t, target, SetTarget, TargetImage)
    QV_SETTING(std::int32_t, separateFilesTarget, SetSeparateFilesTarget, TargetSeries)
    QV_SETTING(std::int32_t, imageSize, SetImageSize, SizeOriginal)
    QV_SETTING(QString, fileNamePrefix, SetFileNamePrefix, QString())
    QV_SETTING(std::uint32_t, customImageSizeX, SetCustomImageSizeX, 0)
    QV_SETTING(std::uint32_t, customImageSizeY, SetCustomImageSizeY, 0)
    QV_SETTING(bool, exportFrameToSeparateFiles, SetExportFrameToSeparateFiles, false)
    QV_SETTING(bool, exportOnlyCurrentFrame, SetExportOnlyCurrentFrame, false)
    QV_SETTING(bool, separateFiles, SetSeparateFiles, false)
    QV_SETTING(bool, exportAnnotations, SetExportAnnotations, true)
    QV_SETTING(bool, exportTags, SetExportTags, true)
    QV_SETTING(bool, useCompression, SetUseCompression, true)
    // Attributes set on the created files; lives only while the program runs.
    QV_SETTING(std::vector<DicomTagValue>, tagValues, SetTagValues, {})
};

} // namespace settings
