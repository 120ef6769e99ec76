#pragma once

// Steps over the raw elements of an encoded data set without parsing their
// values: reads each header (tag, representation, length), skips the value
// by its length, and descends into sequences, their items and encapsulated
// pixel data. What the walk makes of anything out of the ordinary (an element
// out of order, a length past the end, a delimiter with a length) is its
// client's to decide: the reading of a file from disk tolerates what the
// toolkit tolerates and looks for where a data set turns into rubbish, the
// check of a received file refuses the first fault.
//
// A client is a class with these members (all called on the walk's thread,
// nothing allocated per element):
//   struct Level;  // its notes on one run of elements (a data set or an item), on the walk's stack
//   static constexpr bool kUnknownVrLongLength;       // an unknown representation has a 4-byte length
//   static constexpr bool kFragmentsInDataByteOrder;  // fragment headers follow the data set's byte order
//   bool Header(const RawElement&, Level&);   // tag and representation read, the length not yet
//   bool Element(const RawElement&, Level&);  // the whole header read
//   bool Tolerates(RawOddity, const RawElement&);  // true walks on past it
//   void Stop(RawStop, const RawElement&, Level&); // the walk stops inside a run of elements
//   void Stop(RawStop, const RawElement&);         // the walk stops among items or fragments
// A false answer stops the walk at once.

#include <cstdint>
#include <string_view>

constexpr std::uint32_t kRawUndefinedLength = 0xFFFFFFFFu;
constexpr std::uint32_t kRawItem = 0xFFFEE000u;
constexpr std::uint32_t kRawItemDelimiter = 0xFFFEE00Du;
constexpr std::uint32_t kRawSequenceDelimiter = 0xFFFEE0DDu;
constexpr std::uint32_t kRawPixelData = 0x7FE00010u;
// Nesting deeper than any real data set: a hostile one cannot exhaust the stack.
constexpr int kRawMaxDepth = 64;

// Transfer syntaxes whose encoding the walk must know.
constexpr std::string_view kImplicitLittleEndianSyntax = "1.2.840.10008.1.2";
constexpr std::string_view kExplicitBigEndianSyntax = "1.2.840.10008.1.2.2";
// The data set is a compressed stream, not elements.
constexpr std::string_view kDeflatedSyntax = "1.2.840.10008.1.2.1.99";

struct RawEncoding {
    bool explicitVr = true;
    bool bigEndian = false;
};

// The encoding a (non-deflated) transfer syntax names; explicit VR little endian unless it names another.
RawEncoding RawEncodingOf(std::string_view syntax);

inline std::uint16_t RawRead16(const std::uint8_t* p, RawEncoding enc)
{
    return enc.bigEndian ? std::uint16_t(p[0] << 8 | p[1]) : std::uint16_t(p[1] << 8 | p[0]);
}
inline std::uint32_t RawRead32(const std::uint8_t* p, RawEncoding enc)
{
    return enc.bigEndian ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
                         : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}
inline std::uint32_t RawTag(const std::uint8_t* p, RawEncoding enc)
{
    return std::uint32_t(RawRead16(p, enc)) << 16 | RawRead16(p + 2, enc);
}

// Whether both bytes of an explicit representation are capital letters.
inline bool RawVrLetters(const std::uint8_t* vr)
{
    return vr[0] >= 'A' && vr[0] <= 'Z' && vr[1] >= 'A' && vr[1] <= 'Z';
}
// How long the length of an explicit representation is: 2 bytes, 4 bytes, or
// not known (a representation this program does not know).
enum class RawVrLength { Unknown, Short, Long };
RawVrLength RawVrLengthOf(std::string_view vr);
inline bool RawKnownVr(std::string_view vr)
{
    return RawVrLengthOf(vr) != RawVrLength::Unknown;
}

// One header as the walk read it.
struct RawElement {
    std::uint64_t at = 0;    // where the header starts
    std::uint64_t limit = 0; // where the enclosing value (or the file) ends
    std::uint32_t tag = 0;
    std::string_view vr;                 // empty in implicit VR, and for items and fragments
    std::uint64_t length = 0;            // the value's, or the item's; 0 until read
    const std::uint8_t* bytes = nullptr; // the header's first 8 bytes (12 for a long length)
    RawEncoding enc;
    int depth = 0;           // 0 for the data set itself
    std::uint64_t index = 0; // elements before this one in its run
    bool ordered = true;     // the first of its run, or after the one before in tag order
};

// What the walk can go past if its client tolerates it.
enum class RawOddity {
    DeepSequence,         // a sequence nested deeper than kRawMaxDepth: going on walks its items
    ItemWithoutDelimiter, // an item of undefined length runs to the end of its sequence: going on ends it there
    DelimiterWithLength,  // an item or sequence delimiter whose length is not zero
    UndefinedBytes,       // OB or OW of undefined length, not pixel data: going on walks it as fragments
};

// Where the walk stops; the client records why.
enum class RawStop {
    TooDeep,           // elements nested deeper than kRawMaxDepth
    ElementHeaderCut,  // an element header runs past the end of its item or the file
    ValueTooLong,      // a value longer than what follows
    UndefinedLength,   // undefined length on an element that holds neither items nor fragments
    ValueStopped,      // the walk of an undefined-length value stopped inside it
    ItemHeaderCut,     // an item header runs past the end of its sequence
    NotAnItem,         // something other than an item inside a sequence
    ItemTooLong,       // an item longer than what follows
    FragmentHeaderCut, // a fragment header runs past the end
    BrokenFragment,    // a fragment that is not an item of defined length inside its value
};

// `Source` reads bytes: bool Read(std::uint64_t at, std::uint8_t* out, std::size_t count), false past its end.
template <class Source, class Client> class RawElementWalk
{
public:
    RawElementWalk(Source& source, Client& client) : m_source(source), m_client(client) {}

    // Headers of elements, items and fragments read so far.
    std::uint64_t HeadersRead() const { return m_headers; }

    // Elements from `pos` up to `limit`, or up to an item delimiter when
    // `undefinedItem` (an item of undefined length; `limit` is then the end of
    // the enclosing value). True when the run ended as it should; `pos` is
    // then past it.
    bool Elements(std::uint64_t& pos, std::uint64_t limit, bool undefinedItem, RawEncoding enc, int depth)
    {
        typename Client::Level level{};
        RawElement e = Start(pos, limit, enc, depth);
        if (depth > kRawMaxDepth)
            return Stop(RawStop::TooDeep, e, level);
        std::uint32_t previous = 0;
        for (;;) {
            e.at = pos;
            e.length = 0;
            if (pos >= limit) {
                if (!undefinedItem)
                    return true;
                return m_client.Tolerates(RawOddity::ItemWithoutDelimiter, e);
            }
            std::uint8_t h[12];
            if (limit - pos < 8 || !m_source.Read(pos, h, 8))
                return Stop(RawStop::ElementHeaderCut, e, level);
            ++m_headers;
            e.bytes = h;
            e.tag = RawTag(h, enc);
            e.vr = enc.explicitVr ? std::string_view(reinterpret_cast<const char*>(h + 4), 2) : std::string_view();
            e.ordered = e.index == 0 || e.tag > previous;
            if (e.tag == kRawItemDelimiter && undefinedItem) {
                e.length = RawRead32(h + 4, enc);
                return Delimiter(pos, e);
            }
            if (!m_client.Header(e, level))
                return false;
            if (enc.explicitVr) {
                const RawVrLength size = RawVrLengthOf(e.vr);
                if (size == RawVrLength::Long || (Client::kUnknownVrLongLength && size == RawVrLength::Unknown)) {
                    if (limit - pos < 12 || !m_source.Read(pos, h, 12))
                        return Stop(RawStop::ElementHeaderCut, e, level);
                    e.length = RawRead32(h + 8, enc);
                    pos += 12;
                } else {
                    e.length = RawRead16(h + 6, enc);
                    pos += 8;
                }
            } else {
                e.length = RawRead32(h + 4, enc);
                pos += 8;
            }
            if (!m_client.Element(e, level))
                return false;
            previous = e.tag;

            if (e.length == kRawUndefinedLength) {
                bool ended = false;
                if (e.tag == kRawPixelData) {
                    ended = Fragments(pos, limit, FragmentEncoding(enc), depth);
                } else if (!enc.explicitVr || e.vr == "SQ" || e.vr == "UN") {
                    // A sequence of VR UN is encoded in implicit VR little endian.
                    const RawEncoding items = enc.explicitVr && e.vr == "UN" ? RawEncoding{false, false} : enc;
                    ended = Items(pos, limit, true, items, depth + 1);
                } else if (e.vr == "OB" || e.vr == "OW") {
                    if (!m_client.Tolerates(RawOddity::UndefinedBytes, e))
                        return false;
                    ended = Fragments(pos, limit, FragmentEncoding(enc), depth);
                } else {
                    return Stop(RawStop::UndefinedLength, e, level);
                }
                if (!ended)
                    return Stop(RawStop::ValueStopped, e, level);
            } else {
                if (e.length > limit - pos)
                    return Stop(RawStop::ValueTooLong, e, level);
                if (enc.explicitVr && e.vr == "SQ" && e.length > 0) {
                    std::uint64_t inner = pos;
                    if (!Items(inner, pos + e.length, false, enc, depth + 1))
                        return false;
                }
                pos += e.length;
            }
            ++e.index;
        }
    }

private:
    // Items of a sequence up to `limit` or, for undefined length, to its delimiter.
    bool Items(std::uint64_t& pos, std::uint64_t limit, bool undefined, RawEncoding enc, int depth)
    {
        RawElement e = Start(pos, limit, enc, depth);
        if (depth > kRawMaxDepth && !m_client.Tolerates(RawOddity::DeepSequence, e))
            return false;
        for (;;) {
            if (!undefined && pos >= limit)
                return true;
            std::uint8_t h[8];
            if (!ItemHeader(pos, h, e))
                return Stop(RawStop::ItemHeaderCut, e);
            if (e.tag == kRawSequenceDelimiter && undefined)
                return Delimiter(pos, e);
            if (e.tag != kRawItem)
                return Stop(RawStop::NotAnItem, e);
            pos += 8;
            if (e.length == kRawUndefinedLength) {
                if (!Elements(pos, limit, true, enc, depth))
                    return false;
                continue;
            }
            if (e.length > limit - pos)
                return Stop(RawStop::ItemTooLong, e);
            std::uint64_t inner = pos;
            if (!Elements(inner, pos + e.length, false, enc, depth))
                return false;
            pos += e.length;
        }
    }

    // Encapsulated pixel data: items of defined length up to the delimiter.
    bool Fragments(std::uint64_t& pos, std::uint64_t limit, RawEncoding enc, int depth)
    {
        RawElement e = Start(pos, limit, enc, depth);
        for (;;) {
            std::uint8_t h[8];
            if (!ItemHeader(pos, h, e))
                return Stop(RawStop::FragmentHeaderCut, e);
            if (e.tag == kRawSequenceDelimiter)
                return Delimiter(pos, e);
            if (e.tag != kRawItem || e.length == kRawUndefinedLength || e.length > limit - pos - 8)
                return Stop(RawStop::BrokenFragment, e);
            pos += 8 + e.length;
        }
    }

    static RawElement Start(std::uint64_t pos, std::uint64_t limit, RawEncoding enc, int depth)
    {
        RawElement e;
        e.at = pos;
        e.limit = limit;
        e.enc = enc;
        e.depth = depth;
        return e;
    }

    // The header of an item, a fragment or a delimiter at `pos` (a tag and a
    // 4-byte length) into `e`; false when it runs past `e.limit`.
    bool ItemHeader(std::uint64_t pos, std::uint8_t (&h)[8], RawElement& e)
    {
        e.at = pos;
        if (e.limit - pos < 8 || !m_source.Read(pos, h, 8))
            return false;
        ++m_headers;
        e.bytes = h;
        e.tag = RawTag(h, e.enc);
        e.length = RawRead32(h + 4, e.enc);
        return true;
    }

    // A delimiter at `pos` ends its item or sequence; its length should be zero.
    bool Delimiter(std::uint64_t& pos, const RawElement& e)
    {
        if (e.length != 0 && !m_client.Tolerates(RawOddity::DelimiterWithLength, e))
            return false;
        pos += 8;
        return true;
    }

    // Fragments are little endian whatever the syntax says, unless the client reads them otherwise.
    static RawEncoding FragmentEncoding(RawEncoding enc)
    {
        return Client::kFragmentsInDataByteOrder ? enc : RawEncoding{false, false};
    }

    bool Stop(RawStop where, const RawElement& e, typename Client::Level& level)
    {
        m_client.Stop(where, e, level);
        return false;
    }
    bool Stop(RawStop where, const RawElement& e)
    {
        m_client.Stop(where, e);
        return false;
    }

    Source& m_source;
    Client& m_client;
    std::uint64_t m_headers = 0;
};
