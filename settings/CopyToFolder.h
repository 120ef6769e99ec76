#pragma once
// Last choices of the "Copy To Folder" dialog.

#include "settings/Base.h"
#include "settings/SettingsValues.h"

#include <QString>

#include <cstdint>

namespace settings {

class CopyToFolder : public Base
{
public:
    QV_SETTING(std::int32_t, target, SetTarget, TargetImage)
    QV_SETTING(bool, createSubFolder, SetCreateSubFolder, false)
    QV_SETTING(QString, fileNamePrefix, SetFileNamePrefix, QString())
};

} // namespace settings
