#pragma once
// Choice shared by the batch dialogs.

#include "settings/Base.h"

namespace settings {

class CommonBatch : public Base
{
public:
    QV_SETTING(bool, searchInSubfolders, SetSearchInSubfolders, true)
};

} // namespace settings
