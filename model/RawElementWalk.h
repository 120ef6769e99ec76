#pragma once

// Steps over the raw elements of an encoded data set without parsing their
// values: reads each header (tag, representation, length) exactly as the
// toolkit's parser reads it, skips the value by its length, and descends
// into sequences, their items and encapsulated pixel data. What the walk
// makes of anything out of the ordinary (an element out of order, a length
// past the end, a delimiter with a length) is its client's to decide: the
// reading of a file from disk tolerates what the toolkit tolerates and looks
// for where a data set turns into rubbish, the check of a received file
// refuses the first fault.
//
// The toolkit parses sequences recursively and keeps every element, item
// and fragment in memory: the walk follows at most kRawMaxDepth levels (or
// its client's kMaxDepth) and counts the headers it reads, so that a client
// can refuse a structure the parser would not survive or would take minutes
// over.
//
// A client is a class with these members (all called on the walk's thread,
// nothing allocated per element):
//   struct Level;  // its notes on one run of elements (a data set or an item), on the walk's stack
//   static constexpr bool kFragmentsInDataByteOrder;  // fragment headers follow the data set's byte order
//   static constexpr std::uint64_t kMaxHeaders;       // more elements, items and fragments stop the walk (TooMany)
//   static constexpr int kMaxDepth;                   // optional (kRawMaxDepth): deeper levels stop the walk
//   bool Header(const RawElement&, Level&);   // tag and representation read, the length not yet
//   bool Element(const RawElement&, Level&);  // the whole header read
//   bool Tolerates(RawOddity, const RawElement&);  // true walks on past it
//   void Stop(RawStop, const RawElement&, Level&); // the walk stops inside a run of elements
//   void Stop(RawStop, const RawElement&);         // the walk stops among items or fragments
// A false answer stops the walk at once.
//
// Values of defined length that the parser may read as a sequence although
// the walk cannot tell from the header alone (any value in implicit VR, whose
// representation comes from the dictionary; a UN value the dictionary knows
// as a sequence) are looked into when they start with an item: their
// headers are counted and their depth is held to the limit, but their
// content is only a guess, so Header and Element see them with `guessed`
// set and a stop inside one ends only that guess (TooDeep and TooMany
// excepted: those stop the walk whatever the guess).

#include <cstdint>
#include <string_view>

constexpr std::uint32_t kRawUndefinedLength = 0xFFFFFFFFu;
constexpr std::uint32_t kRawItem = 0xFFFEE000u;
constexpr std::uint32_t kRawItemDelimiter = 0xFFFEE00Du;
constexpr std::uint32_t kRawSequenceDelimiter = 0xFFFEE0DDu;
constexpr std::uint32_t kRawPixelData = 0x7FE00010u;
// Nesting deeper than any real data set: deeper ones are not followed, so a
// hostile one exhausts neither the walk's stack nor the parser's.
constexpr int kRawMaxDepth = 64;

// More elements, items and fragments than any real data set holds: the
// toolkit parses a million headers in well under a second and holds them in
// about 250 MB, four million empty items took it 3.4 s and 1 GB. An enhanced
// multi-frame of 30,000 frames with its per-frame groups has 750,000; an RT
// structure set of 10,000 contours 80,000.
constexpr std::uint64_t kRawMaxHeaders = 1'000'000;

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
// The encoding the toolkit reads a data set in when no syntax it knows is
// named (no meta header, or one naming an unknown syntax), from the data
// set's first six bytes: explicit when they end in a representation, big
// endian when only the tag read so is in the dictionary, or when both are and
// only the big endian group is below 0x0100.
RawEncoding RawDetectedEncoding(const std::uint8_t* head);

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
// Whether two bytes spell one of the representations of the standard.
bool RawStandardVr(std::string_view vr);
// Whether the toolkit reads a 4-byte length (after 2 reserved bytes) after
// these two representation bytes: the standard's long ones, any other pair of
// capital letters (a representation it does not know), and the names of a
// few of its own internal representations. Every other spelling (small
// letters, digits, spaces, zeros) gets a 2-byte length.
bool RawVrHasLongLength(std::string_view vr);
// The tags the toolkit reads without a representation, whatever the
// encoding: an item and the two delimiters.
inline bool RawStructureTag(std::uint32_t tag)
{
    return tag == kRawItem || tag == kRawItemDelimiter || tag == kRawSequenceDelimiter;
}
inline bool RawDelimiterTag(std::uint32_t tag)
{
    return tag == kRawItemDelimiter || tag == kRawSequenceDelimiter;
}

// One header as the walk read it.
struct RawElement {
    std::uint64_t at = 0;    // where the header starts
    std::uint64_t limit = 0; // where the enclosing value (or the file) ends
    std::uint32_t tag = 0;
    std::string_view vr;                 // empty in implicit VR, and for items, fragments and delimiters
    std::uint64_t length = 0;            // the value's, or the item's; 0 until read
    const std::uint8_t* bytes = nullptr; // the header's first 8 bytes (12 for a long length)
    RawEncoding enc;
    int depth = 0;           // 0 for the data set itself
    std::uint64_t index = 0; // elements before this one in its run
    bool ordered = true;     // the first of its run, or after the one before in tag order
    bool guessed = false;    // inside a value looked into as a sequence on a guess
};

// What the walk can go past if its client tolerates it.
enum class RawOddity {
    ItemWithoutDelimiter, // an item of undefined length runs to the end of its sequence: going on ends it there
    DelimiterWithLength,  // an item or sequence delimiter whose length is not zero
    UndefinedBytes,       // OB or OW of undefined length, not pixel data: going on walks it as fragments
};

// Where the walk stops; the client records why.
enum class RawStop {
    TooDeep,           // elements nested deeper than the walk follows
    TooMany,           // more headers than the client's kMaxHeaders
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

    // Headers of elements, items and fragments read so far (delimiters are not counted).
    std::uint64_t HeadersRead() const { return m_headers; }

    // Elements from `pos` up to `limit`, or up to an item delimiter when
    // `undefinedItem` (an item of undefined length; `limit` is then the end of
    // the enclosing value). True when the run ended as it should; `pos` is
    // then past it.
    bool Elements(std::uint64_t& pos, std::uint64_t limit, bool undefinedItem, RawEncoding enc, int depth)
    {
        typename Client::Level level{};
        RawElement e = Start(pos, limit, enc, depth);
        if (depth > MaxDepth())
            return Overwhelmed(RawStop::TooDeep, e, level);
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
            e.bytes = h;
            e.tag = RawTag(h, enc);
            if (!RawDelimiterTag(e.tag) && ++m_headers > Client::kMaxHeaders)
                return Overwhelmed(RawStop::TooMany, e, level);
            // Items and delimiters carry no representation, in any encoding.
            const bool structure = RawStructureTag(e.tag);
            e.vr = enc.explicitVr && !structure ? std::string_view(reinterpret_cast<const char*>(h + 4), 2)
                                                : std::string_view();
            e.ordered = e.index == 0 || e.tag > previous;
            if (e.tag == kRawItemDelimiter && undefinedItem) {
                e.length = RawRead32(h + 4, enc);
                return Delimiter(pos, e);
            }
            if (!m_client.Header(e, level))
                return false;
            if (e.vr.empty()) {
                e.length = RawRead32(h + 4, enc);
                pos += 8;
            } else if (RawVrHasLongLength(e.vr)) {
                if (limit - pos < 12 || !m_source.Read(pos, h, 12))
                    return Stop(RawStop::ElementHeaderCut, e, level);
                e.length = RawRead32(h + 8, enc);
                pos += 12;
            } else {
                e.length = RawRead16(h + 6, enc);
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
                    return m_overwhelmed ? false : Stop(RawStop::ValueStopped, e, level);
            } else {
                if (e.length > limit - pos)
                    return Stop(RawStop::ValueTooLong, e, level);
                if (enc.explicitVr && e.vr == "SQ" && e.length > 0) {
                    std::uint64_t inner = pos;
                    if (!Items(inner, pos + e.length, false, enc, depth + 1))
                        return false;
                } else if (MaySequence(e, pos)) {
                    if (!Guess(pos, e, depth))
                        return false;
                }
                pos += e.length;
            }
            ++e.index;
        }
    }

private:
    static constexpr int MaxDepth()
    {
        if constexpr (requires { Client::kMaxDepth; })
            return Client::kMaxDepth;
        else
            return kRawMaxDepth;
    }

    // Items of a sequence up to `limit` or, for undefined length, to its delimiter.
    bool Items(std::uint64_t& pos, std::uint64_t limit, bool undefined, RawEncoding enc, int depth)
    {
        RawElement e = Start(pos, limit, enc, depth);
        for (;;) {
            if (!undefined && pos >= limit)
                return true;
            std::uint8_t h[8];
            if (!ItemHeader(pos, h, e))
                return m_overwhelmed ? false : Stop(RawStop::ItemHeaderCut, e);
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
                return m_overwhelmed ? false : Stop(RawStop::FragmentHeaderCut, e);
            if (e.tag == kRawSequenceDelimiter)
                return Delimiter(pos, e);
            if (e.tag != kRawItem || e.length == kRawUndefinedLength || e.length > limit - pos - 8)
                return Stop(RawStop::BrokenFragment, e);
            pos += 8 + e.length;
        }
    }

    // Whether a value of defined length that starts at `pos` may be read as a
    // sequence by the parser although its header does not say so.
    bool MaySequence(const RawElement& e, std::uint64_t pos)
    {
        if (e.length < 8 || e.tag == kRawPixelData || (e.enc.explicitVr && e.vr != "UN"))
            return false;
        const RawEncoding items = e.enc.explicitVr ? RawEncoding{false, false} : e.enc;
        std::uint8_t h[8];
        return m_source.Read(pos, h, 8) && RawTag(h, items) == kRawItem;
    }

    // Looks into such a value as a sequence: only a structure too deep or too
    // large stops the walk; anything else ends the guess.
    bool Guess(std::uint64_t pos, const RawElement& e, int depth)
    {
        const RawEncoding items = e.enc.explicitVr ? RawEncoding{false, false} : e.enc;
        ++m_guessing;
        std::uint64_t inner = pos;
        Items(inner, pos + e.length, false, items, depth + 1);
        --m_guessing;
        return !m_overwhelmed;
    }

    RawElement Start(std::uint64_t pos, std::uint64_t limit, RawEncoding enc, int depth) const
    {
        RawElement e;
        e.at = pos;
        e.limit = limit;
        e.enc = enc;
        e.depth = depth;
        e.guessed = m_guessing > 0;
        return e;
    }

    // The header of an item, a fragment or a delimiter at `pos` (a tag and a
    // 4-byte length) into `e`; false when it runs past `e.limit` or is one
    // header too many.
    bool ItemHeader(std::uint64_t pos, std::uint8_t (&h)[8], RawElement& e)
    {
        e.at = pos;
        if (e.limit - pos < 8 || !m_source.Read(pos, h, 8))
            return false;
        e.bytes = h;
        e.tag = RawTag(h, e.enc);
        e.length = RawRead32(h + 4, e.enc);
        if (!RawDelimiterTag(e.tag) && ++m_headers > Client::kMaxHeaders) {
            m_overwhelmed = true;
            m_client.Stop(RawStop::TooMany, e);
            return false;
        }
        return true;
    }

    // A delimiter at `pos` ends its item or sequence; its length should be zero.
    bool Delimiter(std::uint64_t& pos, const RawElement& e)
    {
        if (e.length != 0 && !e.guessed && !m_client.Tolerates(RawOddity::DelimiterWithLength, e))
            return false;
        pos += 8;
        return true;
    }

    // Fragments are little endian whatever the syntax says, unless the client reads them otherwise.
    static RawEncoding FragmentEncoding(RawEncoding enc)
    {
        return Client::kFragmentsInDataByteOrder ? enc : RawEncoding{false, false};
    }

    bool Overwhelmed(RawStop where, const RawElement& e, typename Client::Level& level)
    {
        m_overwhelmed = true;
        m_client.Stop(where, e, level);
        return false;
    }
    // Stops inside a guess are no faults of the data set: the guess was wrong.
    bool Stop(RawStop where, const RawElement& e, typename Client::Level& level)
    {
        if (m_guessing == 0)
            m_client.Stop(where, e, level);
        return false;
    }
    bool Stop(RawStop where, const RawElement& e)
    {
        if (m_guessing == 0)
            m_client.Stop(where, e);
        return false;
    }

    Source& m_source;
    Client& m_client;
    std::uint64_t m_headers = 0;
    int m_guessing = 0;
    bool m_overwhelmed = false;
};
