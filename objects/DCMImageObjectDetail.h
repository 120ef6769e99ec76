#pragma once
// Helpers the files of CDCMImageObject share: DCMTK's flags for a whole
// image and the saturating conversion of window values.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmimgle/diutils.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace dcmimageobject {
constexpr unsigned long kFlagsWhole = CIF_AcrNemaCompatibility | CIF_MayDetachPixelData;

inline std::int32_t truncateToInt(double value)
{
    if (!std::isfinite(value))
        return 0;
    value = std::trunc(value);
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}
} // namespace dcmimageobject
