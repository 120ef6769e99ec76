/*
 * Holds the choices for exporting to text files.
 */
#pragma once
// Last choices of the "Export to text" dialog.

#include "settings/Base.h"
#include "settings/SettingsValues.h"

#include <QString>

#include <cstdint>

namespace settings {

class ExportText : public Base
{
public:
    // Values start at 1, so 0 is neither format.
    enum TextFormat : std::int32_t { FormatTxt = 1, FormatCsv = 2 };

    // Starts as plain text for one image, in a subfolder and with the original file names kept.
    QV_SETTING(std::int32_t, target, SetTarget, TargetImage)
    QV_SETTING(std::int32_t, textFormat, SetTextFormat, FormatTxt)
    QV_SETTING(bool, createSubFolder, SetCreateSubFolder, true)
    QV_SETTING(bool, useOriginalFileNames, SetUseOriginalFileNames, true)
    QV_SETTING(QString, fileNamePrefix, SetFileNamePrefix, QString())
};

} // namespace settings
