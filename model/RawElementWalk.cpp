/*
 * Settles how the header of a raw element is to be read: its byte order, whether it spells a
 * representation, and how wide its length is. The encoding comes either from the name of a
 * transfer syntax or from the first bytes of the data set. RawElementWalk then asks
 * RawVrHasLongLength about each explicit representation and steps 12 or 8 bytes accordingly. The
 * functions keep no state, so they can be called in any order.
 */
#include "model/RawElementWalk.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <cctype>

namespace {
// A two-letter representation as one number, for a switch.
constexpr std::uint16_t Code(const char (&vr)[3])
{
    // Each char goes through uint8_t first, so a negative one cannot spread its sign over the high
    // byte; "AE" gives 0x4145.
    return std::uint16_t(std::uint8_t(vr[0]) << 8 | std::uint8_t(vr[1]));
}

enum class Standard { No, ShortLength, LongLength };

Standard StandardVr(std::string_view vr)
{
    // Must precede the switch, which indexes both bytes; the empty view of implicit VR ends here.
    if (vr.size() != 2)
        return Standard::No;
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
        return Standard::ShortLength;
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
        return Standard::LongLength;
    default:
        return Standard::No;
    }
}
} // namespace

RawEncoding RawEncodingOf(std::string_view syntax)
{
    return RawEncoding{syntax != kImplicitLittleEndianSyntax, syntax == kExplicitBigEndianSyntax};
}

// `head` must point to at least six readable bytes.
RawEncoding RawDetectedEncoding(const std::uint8_t* head)
{
    const auto little = std::uint16_t(head[0] | head[1] << 8);
    const auto littleElement = std::uint16_t(head[2] | head[3] << 8);
    const auto big = std::uint16_t(head[0] << 8 | head[1]);
    const auto bigElement = std::uint16_t(head[2] << 8 | head[3]);
    const bool littleKnown = DcmTag(little, littleElement).error().good();
    const bool bigKnown = DcmTag(big, bigElement).error().good();
    RawEncoding enc;
    // The toolkit's test of whether two bytes name a representation.
    if (std::isalpha(head[4]) && std::isalpha(head[5])) {
        const char name[3] = {char(head[4]), char(head[5]), 0};
        enc.explicitVr = DcmVR(name).isStandard();
    } else {
        enc.explicitVr = false;
    }
    // With both tags known, group bytes 00 10 read as 0x1000 little and 0x0010 big, so big endian
    // wins. With neither known, the result is little endian.
    if (littleKnown && bigKnown)
        enc.bigEndian = little > 0xFF && big <= 0xFF;
    else
        enc.bigEndian = bigKnown;
    return enc;
}

bool RawStandardVr(std::string_view vr)
{
    return StandardVr(vr) != Standard::No;
}

bool RawVrHasLongLength(std::string_view vr)
{
    switch (StandardVr(vr)) {
    case Standard::ShortLength:
        return false;
    case Standard::LongLength:
        return true;
    case Standard::No:
        break;
    }
    // RawVrLetters below reads two bytes unchecked.
    if (vr.size() != 2)
        return false;
    // The toolkit's own names for representations it resolves later; a file
    // that spells one is read as the toolkit reads it.
    if (vr == "lt" || vr == "ox" || vr == "px")
        return true;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(vr.data());
    return RawVrLetters(bytes);
}
