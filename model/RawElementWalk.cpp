#include "model/RawElementWalk.h"

namespace {
// A two-letter representation as one number, for a switch.
constexpr std::uint16_t Code(const char (&vr)[3])
{
    return std::uint16_t(std::uint8_t(vr[0]) << 8 | std::uint8_t(vr[1]));
}
std::uint16_t Code(std::string_view vr)
{
    return vr.size() == 2 ? std::uint16_t(std::uint8_t(vr[0]) << 8 | std::uint8_t(vr[1])) : 0;
}
} // namespace

RawEncoding RawEncodingOf(std::string_view syntax)
{
    return RawEncoding{syntax != kImplicitLittleEndianSyntax, syntax == kExplicitBigEndianSyntax};
}

bool RawLongLengthVr(std::string_view vr)
{
    switch (Code(vr)) {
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
        return true;
    default:
        return false;
    }
}

bool RawShortLengthVr(std::string_view vr)
{
    switch (Code(vr)) {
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
        return true;
    default:
        return false;
    }
}

bool RawKnownVr(std::string_view vr)
{
    return RawLongLengthVr(vr) || RawShortLengthVr(vr);
}
