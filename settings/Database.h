/*
 * Holds the date, modality and view-level choices of the local-database view.
 */
#pragma once
// Last filter state of the local-database view.

#include "settings/Base.h"
#include "settings/SettingsValues.h"

#include <cstdint>

namespace settings {

class Database : public Base
{
public:
    // viewType is a plain 32-bit integer, so its type does not confine it to these values.
    enum ViewType : std::int32_t { Studies = 0, StudiesAndSeries = 1, StudiesAndSeriesAndImages = 2 };

    QV_SETTING(std::int32_t, dateTime, SetDateTime, DateAll)
    QV_SETTING(ModalityMask, modality, SetModality, ModalityAll)
    QV_SETTING(std::int32_t, viewType, SetViewType, Studies)
};

} // namespace settings
