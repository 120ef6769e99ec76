#pragma once
// Last choices of the anonymize dialogs.

#include "settings/Base.h"
#include "settings/SettingsValues.h"

#include <QString>

#include <cstdint>

namespace settings {

class Anonymize : public Base
{
public:
    enum TextPosition : std::int32_t { TextAtBeginning = 0, TextAtEnd = 1 };

    QV_SETTING(std::int32_t, target, SetTarget, TargetImage)
    QV_SETTING(bool, createSubFolder, SetCreateSubFolder, false)
    // Empty stands for the built-in "Default" template.
    QV_SETTING(QString, templateName, SetTemplateName, QString())
    QV_SETTING(bool, addTextToFileName, SetAddTextToFileName, true)
    QV_SETTING(std::int32_t, fileNameTextPosition, SetFileNameTextPosition, TextAtEnd)
    QV_SETTING(QString, fileNameText, SetFileNameText, QStringLiteral("_anon"))
};

} // namespace settings
