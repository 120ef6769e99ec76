/*
 * Maps transfer-syntax UIDs to display names and builds, for each setting value, the ordered list
 * of syntaxes to accept. The order functions supply a common ranking; BuildList puts a value's
 * preferred UIDs before it and the uncompressed syntaxes behind it. DesignedLists holds the
 * results, and ReceivableLists copies them without the UIDs that DCMTK does not recognise. Names
 * come from three sources tried in turn. The tables are function-local statics that call each
 * other as needed, so each is complete before its first reader sees it, and they are not changed
 * afterwards.
 */
#include "objects/TransferSyntaxes.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <algorithm>
#include <array>
#include <unordered_map>

namespace {

// The three uncompressed syntaxes, which BuildList appends as the tail of a list. The implicit one
// is a prefix of every other UID here, so UIDs must be compared whole, never by their beginning.
constexpr const char* kExplicitLE = "1.2.840.10008.1.2.1";
constexpr const char* kExplicitBE = "1.2.840.10008.1.2.2";
constexpr const char* kImplicitLE = "1.2.840.10008.1.2";

// Completes a UID of the 1.2.840.10008.1.2.4 branch: "91" gives 1.2.840.10008.1.2.4.91. RLE,
// deflate and the uncompressed syntaxes lie outside that branch and are written in full.
std::string Ts(const char* suffix)
{
    return std::string("1.2.840.10008.1.2.4.") + suffix;
}

// An entry here overrides DCMTK's own name for the same UID, because GetUIDName looks here first.
// A UID left out, such as ...4.101, falls through to the DCMTK dictionary.
const std::unordered_map<std::string, QString>& NameTable()
{
    // Names are shown exactly as written, odd spacing included.
    static const std::unordered_map<std::string, QString> table = {
        {"1.2.840.10008.1.2", QStringLiteral("Implicit VR Little Endian")},
        {"1.2.840.10008.1.2.1", QStringLiteral("Explicit VR Little Endian")},
        {"1.2.840.10008.1.2.1.99", QStringLiteral("Deflated Explicit VR Little Endian")},
        {"1.2.840.10008.1.2.2", QStringLiteral("Explicit VR Big Endian")},
        {"1.2.840.10008.1.2.4.50", QStringLiteral("JPEG Baseline(Process 1)")},
        {"1.2.840.10008.1.2.4.51", QStringLiteral("JPEG Extended(Processes 2 & 4)")},
        {"1.2.840.10008.1.2.4.52", QStringLiteral("JPEG Extended(Processes 3 & 5)")},
        {"1.2.840.10008.1.2.4.53", QStringLiteral("JPEG Spectral Selection, Nonhierarchical(Processes 6 & 8)")},
        {"1.2.840.10008.1.2.4.54", QStringLiteral("JPEG Spectral Selection, Nonhierarchical(Processes 7 & 9)")},
        {"1.2.840.10008.1.2.4.55", QStringLiteral("JPEG Full Progression, Nonhierarchical(Processes 10 & 12)")},
        {"1.2.840.10008.1.2.4.56", QStringLiteral("JPEG Full Progression, Nonhierarchical(Processes 11 & 13)")},
        {"1.2.840.10008.1.2.4.57", QStringLiteral("JPEG Lossless, Nonhierarchical(Processes 14)")},
        {"1.2.840.10008.1.2.4.58", QStringLiteral("JPEG Lossless, Nonhierarchical(Processes 15)")},
        {"1.2.840.10008.1.2.4.59", QStringLiteral("JPEG Extended, Hierarchical(Processes 16 & 18)")},
        {"1.2.840.10008.1.2.4.60", QStringLiteral("JPEG Extended, Hierarchical(Processes 17 & 19)")},
        {"1.2.840.10008.1.2.4.61", QStringLiteral("JPEG Spectral Selection, Hierarchical(Processes 20 & 22)")},
        {"1.2.840.10008.1.2.4.62", QStringLiteral("JPEG Spectral Selection, Hierarchical(Processes 21 & 23)")},
        {"1.2.840.10008.1.2.4.63", QStringLiteral("JPEG Full Progression, Hierarchical(Processes 24 & 26)")},
        {"1.2.840.10008.1.2.4.64", QStringLiteral("JPEG Full Progression, Hierarchical(Processes 25 & 27)")},
        {"1.2.840.10008.1.2.4.65", QStringLiteral("JPEG Lossless, Hierarchical(Process 28)")},
        {"1.2.840.10008.1.2.4.66", QStringLiteral("JPEG Lossless, Hierarchical(Process 29)")},
        {"1.2.840.10008.1.2.4.70",
         QStringLiteral("JPEG Lossless, Nonhierarchical, First - Order Prediction (Processes 14[Selection Value 1])")},
        {"1.2.840.10008.1.2.4.80", QStringLiteral("JPEG - LS Lossless Image Compression")},
        {"1.2.840.10008.1.2.4.81", QStringLiteral("JPEG - LS Lossy(Near - Lossless) Image Compression")},
        {"1.2.840.10008.1.2.4.90", QStringLiteral("JPEG 2000 Image Compression(Lossless Only)")},
        {"1.2.840.10008.1.2.4.91", QStringLiteral("JPEG 2000 Image Compression")},
        {"1.2.840.10008.1.2.4.92", QStringLiteral("JPEG 2000 Part 2 Multicomponent Image Compression(Lossless Only)")},
        {"1.2.840.10008.1.2.4.93", QStringLiteral("JPEG 2000 Part 2 Multicomponent Image Compression")},
        {"1.2.840.10008.1.2.4.94", QStringLiteral("JPIP Referenced")},
        {"1.2.840.10008.1.2.4.95", QStringLiteral("JPIP Referenced Deflate")},
        {"1.2.840.10008.1.2.5", QStringLiteral("RLE Lossless")},
        {"1.2.840.10008.1.2.6.1", QStringLiteral("RFC 2557 MIME Encapsulation")},
        {"1.2.840.10008.1.2.4.100", QStringLiteral("MPEG2 Main Profile Main Level")},
        {"1.2.840.10008.1.2.4.102", QStringLiteral("MPEG - 4 AVC / H.264 High Profile / Level 4.1")},
        {"1.2.840.10008.1.2.4.103", QStringLiteral("MPEG - 4 AVC / H.264 BD - compatible High Profile / Level 4.1")},
    };
    return table;
}

// Dictionary names (in DCMTK's style) of the syntaxes newer than the linked
// DCMTK, so that the tag views name them as a newer DCMTK would.
const std::unordered_map<std::string, const char*>& MissingDcmtkNames()
{
    static const std::unordered_map<std::string, const char*> table = {
        {kUidEncapsulatedUncompressedExplicitVRLittleEndian, "EncapsulatedUncompressedExplicitVRLittleEndian"},
        {kUidFragmentableMPEG2MainProfileMainLevel, "FragmentableMPEG2MainProfileMainLevel"},
        {kUidFragmentableMPEG2MainProfileHighLevel, "FragmentableMPEG2MainProfileHighLevel"},
        {kUidFragmentableMPEG4HighProfileLevel4_1, "FragmentableMPEG4HighProfileLevel4_1"},
        {kUidFragmentableMPEG4BDcompatibleHighProfileLevel4_1, "FragmentableMPEG4BDcompatibleHighProfileLevel4_1"},
        {kUidFragmentableMPEG4HighProfileLevel4_2_For2DVideo, "FragmentableMPEG4HighProfileLevel4_2_For2DVideo"},
        {kUidFragmentableMPEG4HighProfileLevel4_2_For3DVideo, "FragmentableMPEG4HighProfileLevel4_2_For3DVideo"},
        {kUidFragmentableMPEG4StereoHighProfileLevel4_2, "FragmentableMPEG4StereoHighProfileLevel4_2"},
        {kUidJPEGXLLossless, "JPEGXLLossless"},
        {kUidJPEGXLJPEGRecompression, "JPEGXLJPEGRecompression"},
        {kUidJPEGXL, "JPEGXL"},
        {kUidHTJ2KLossless, "HighThroughputJPEG2000ImageCompressionLosslessOnly"},
        {kUidHTJ2KLosslessRPCL, "HighThroughputJPEG2000withRPCLOptionsImageCompressionLosslessOnly"},
        {kUidHTJ2K, "HighThroughputJPEG2000ImageCompression"},
    };
    return table;
}

// Reference order A: every compressed or special syntax, JPEG 2000 first.
std::vector<std::string> ReferenceOrderA()
{
    // ReferenceOrderB removes the first two entries by position, so 91 and 90 must stay at the
    // front.
    std::vector<std::string> order = {Ts("91"), Ts("90"), Ts("51"), Ts("50"), Ts("70"), Ts("81"), Ts("80")};
    for (int n = 52; n <= 66; ++n)
        order.push_back(Ts(std::to_string(n).c_str()));
    order.push_back("1.2.840.10008.1.2.5");
    // Each number is followed directly by its ".1" form: 100, 100.1, 101, 101.1 and so on to
    // 106.1, 14 UIDs in all.
    for (int n = 100; n <= 106; ++n) {
        order.push_back(Ts(std::to_string(n).c_str()));
        order.push_back(Ts((std::to_string(n) + ".1").c_str()));
    }
    for (const char* s : {"107", "108", "201", "202", "203", "92", "93", "110", "111", "112"})
        order.push_back(Ts(s));
    order.push_back("1.2.840.10008.1.2.1.99");
    order.push_back(kUidEncapsulatedUncompressedExplicitVRLittleEndian);
    order.push_back(Ts("94"));
    order.push_back(Ts("95"));
    // The order holds 51 distinct UIDs. The three uncompressed ones are absent, since BuildList
    // adds them, which makes 54.
    return order;
}

// Reference order B: order A with the two JPEG 2000 syntaxes moved behind the
// last hierarchical JPEG process.
std::vector<std::string> ReferenceOrderB()
{
    std::vector<std::string> order = ReferenceOrderA();
    // Drops 91 and 90 from the front, leaving 51, 50, 70, 81, 80, 52 and so on. The search below
    // must come after this, as erasing invalidates iterators.
    order.erase(order.begin(), order.begin() + 2);
    auto after = std::find(order.begin(), order.end(), Ts("66"));
    // Needs 66 to be in the order: stepping past end() would be undefined. The result runs ... 65,
    // 66, 91, 90, RLE ...
    order.insert(after + 1, {Ts("91"), Ts("90")});
    return order;
}

// Joins head, reference and the uncompressed syntaxes, skipping in the later parts whatever the
// head already names, so no UID appears twice. With head {70, 57} and order B the list starts 70,
// 57, 51, 50, 81, 80, 52 and has 2 + 49 + 3 = 54 entries. The head itself is copied unchecked, so
// it must not repeat a UID.
std::vector<std::string> BuildList(const std::vector<std::string>& head, const std::vector<std::string>& reference)
{
    std::vector<std::string> list = head;
    auto inHead = [&head](const std::string& uid) { return std::find(head.begin(), head.end(), uid) != head.end(); };
    for (const std::string& uid : reference)
        if (!inHead(uid))
            list.push_back(uid);
    // Uncompressed syntaxes rank last unless the head names one. For value 1 the head is explicit
    // big endian, so the list ends with explicit little endian, then implicit.
    for (const char* uid : {kExplicitLE, kExplicitBE, kImplicitLE})
        if (!inHead(uid))
            list.push_back(uid);
    return list;
}

using ListSet = std::array<std::vector<std::string>, kReceiveTransferSyntaxValueCount>;

// The index is the setting value, so rows cannot be reordered without changing what a stored
// setting means. The array size comes from kReceiveTransferSyntaxValueCount; a value added there
// without a row here would get an empty list.
const ListSet& DesignedLists()
{
    static const ListSet lists = [] {
        const std::vector<std::string> a = ReferenceOrderA();
        const std::vector<std::string> b = ReferenceOrderB();
        ListSet l;
        l[0] = BuildList({kExplicitLE}, a);
        l[1] = BuildList({kExplicitBE}, a);
        l[2] = BuildList({kImplicitLE}, a);
        // Values 3 to 7 prefer a JPEG or JPEG-LS syntax and use order B, so the other members of
        // those families rank before JPEG 2000. With order A, 91 and 90 would follow right after
        // the head.
        l[3] = BuildList({Ts("70"), Ts("57")}, b);
        l[4] = BuildList({Ts("80"), Ts("81"), Ts("70"), Ts("57")}, b);
        l[5] = BuildList({Ts("81"), Ts("80"), Ts("70"), Ts("57")}, b);
        l[6] = BuildList({Ts("50")}, b);
        l[7] = BuildList({Ts("51")}, b);
        // "JPEG 2000 Lossless" prefers the lossless-only syntax, "JPEG 2000 Lossy"
        // the general one, like the other lossless/lossy pairs.
        l[8] = BuildList({Ts("90"), Ts("91")}, a);
        l[9] = BuildList({Ts("91"), Ts("90")}, a);
        // Lossless-only 201 leads here, while the next row puts the general 203 first. Where DCMTK
        // recognises none of the three, ReceivableLists drops them and the offered list starts at
        // 92.
        l[10] = BuildList({Ts("201"), Ts("202"), Ts("203"), Ts("92"), Ts("93")}, a);
        l[11] = BuildList({Ts("203"), Ts("201"), Ts("202"), Ts("92"), Ts("93")}, a);
        l[12] = BuildList({"1.2.840.10008.1.2.5"}, a);
        return l;
    }();
    return lists;
}

// Filters each designed list in its own order, so removing a UID never changes the ranking of the
// rest.
const ListSet& ReceivableLists()
{
    static const ListSet lists = [] {
        ListSet l;
        for (int v = 0; v < kReceiveTransferSyntaxValueCount; ++v)
            for (const std::string& uid : DesignedLists()[v])
                if (IsTransferSyntaxKnownToDcmtk(uid))
                    l[v].push_back(uid);
        return l;
    }();
    return lists;
}

// Any value out of range becomes 0, not the nearest limit: 13 gives 0, not 12. This keeps the
// array index valid for whatever number a setting holds.
int ClampValue(int value)
{
    return (value < 0 || value >= kReceiveTransferSyntaxValueCount) ? 0 : value;
}

// Build both tables while the program starts, before any worker thread runs.
[[maybe_unused]] const bool kTablesBuilt = (NameTable(), ReceivableLists(), MissingDcmtkNames(), true);

} // namespace

QString GetUIDName(std::string_view uid)
{
    // The copy supplies the terminating zero that the dictionary lookup needs and a string_view
    // does not promise.
    const std::string key(uid);
    const auto& table = NameTable();
    if (auto it = table.find(key); it != table.end())
        return it->second;
    // The dictionary compares C strings; a text with an embedded NUL (padding)
    // is not the UID it starts with.
    if (key.empty() || key.find('\0') != std::string::npos)
        return {};
    // The null default makes an unknown UID distinguishable from a named one, so the search can go
    // on to the last table.
    if (const char* name = dcmFindNameOfUID(key.c_str(), nullptr))
        return QString::fromUtf8(name);
    // Asked last, so once the linked DCMTK has a name for one of these UIDs, its name is used.
    const auto& missing = MissingDcmtkNames();
    if (auto it = missing.find(key); it != missing.end())
        return QString::fromLatin1(it->second);
    return {};
}

// Counts the first table only, not the names taken from DCMTK or from MissingDcmtkNames.
std::size_t TransferSyntaxNameCount()
{
    return NameTable().size();
}

// The reference points into a static table and stays valid while the program runs.
const std::vector<std::string>& ReceiveTransferSyntaxesAsWritten(int value)
{
    return DesignedLists()[ClampValue(value)];
}

const std::vector<std::string>& ReceiveTransferSyntaxes(int value)
{
    return ReceivableLists()[ClampValue(value)];
}

// ReceivableLists uses this as its filter. It asks only whether DCMTK recognises the UID, not
// whether a decoder for its pixel data is registered.
bool IsTransferSyntaxKnownToDcmtk(std::string_view uid)
{
    // As a C string, a UID with an embedded zero would be cut there and could match the shorter
    // UID before it.
    if (uid.empty() || uid.find('\0') != std::string_view::npos)
        return false;
    const std::string text(uid);
    return DcmXfer(text.c_str()).getXfer() != EXS_Unknown;
}
