#include "model/RawElementWalk.h"

namespace {
// A two-letter representation as one number, for a switch.
constexpr std::uint16_t Code(const char (&vr)[3])
{
    return std::uint16_t(std::uint8_t(vr[0]) << 8 | std::uint8_t(vr[1]));
}
} // namespace

RawEncoding RawEncodingOf(std::string_view syntax)
{
    return RawEncoding{syntax != kImplicitLittleEndianSyntax, syntax == kExplicitBigEndianSyntax};
}

RawVrLength RawVrLengthOf(std::string_view vr)
{
    if (vr.size() != 2)
        return RawVrLength::Unknown;
    switch (std::uint16_t(std::uint8_t(vr[0]) << 8 | std::uint8_t(vr[1]))) {
    case Code("AE"):
    case Code("AS"):
    case Code("AT"):
    case Code("CS"):
    case Code("DA"):
    case Code("DS"):
    case Code("DT"):
    case Code("FD"):
    case Code("FL"):
    case Code("IS"):
    case Code("LO"):
    case Code("LT"):
    case Code("PN"):
    case Code("SH"):
    case Code("SL"):
    case Code("SS"):
    case Code("ST"):
    case Code("TM"):
    case Code("UI"):
    case Code("UL"):
    case Code("US"):
        return RawVrLength::Short;
    case Code("OB"):
    case Code("OD"):
    case Code("OF"):
    case Code("OL"):
    case Code("OV"):
    case Code("OW"):
    case Code("SQ"):
    case Code("SV"):
    case Code("UC"):
    case Code("UN"):
    case Code("UR"):
    case Code("UT"):
    case Code("UV"):
        return RawVrLength::Long;
    default:
        return RawVrLength::Unknown;
    }
}
