/*
 * Checks the names given to transfer syntax UIDs and the orders in which syntaxes are listed for
 * receiving. An integer value selects one ordering of a common set of UIDs;
 * ReceiveTransferSyntaxesAsWritten gives it in full, ReceiveTransferSyntaxes without the UIDs that
 * the linked DCMTK does not know. The tests pin the set, then the heads and tails of the
 * orderings, then rebuild the filtered lists from the full ones.
 */
#include "objects/TransferSyntaxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

// Ts("91") gives 1.2.840.10008.1.2.4.91; UIDs outside this root are written out in the tests.
std::string Ts(const std::string& suffix)
{
    return "1.2.840.10008.1.2.4." + suffix;
}

// n is limited to the list's size, so a list that is too short fails the comparison instead of
// being read past its end.
std::vector<std::string> Head(const std::vector<std::string>& list, std::size_t n)
{
    return {list.begin(), list.begin() + std::min(n, list.size())};
}

// Gives the first match, or -1 if there is none, hence the signed type.
std::ptrdiff_t IndexOf(const std::vector<std::string>& list, const std::string& uid)
{
    auto it = std::find(list.begin(), list.end(), uid);
    return it == list.end() ? -1 : it - list.begin();
}

} // namespace

TEST(TransferSyntaxNames, TableNamesDcmtkNamesAndUnknownUids)
{
    // uid is a std::string so that a case can end in a NUL character, which a C string would lose.
    struct Case {
        std::string uid;
        QString name;
    };
    const Case cases[] = {
        {Ts("91"), QStringLiteral("JPEG 2000 Image Compression")},
        {Ts("90"), QStringLiteral("JPEG 2000 Image Compression(Lossless Only)")},
        {Ts("80"), QStringLiteral("JPEG - LS Lossless Image Compression")},
        {"1.2.840.10008.1.2", QStringLiteral("Implicit VR Little Endian")},
        {"1.2.840.10008.1.2.6.1", QStringLiteral("RFC 2557 MIME Encapsulation")},
        // Not in our table: DCMTK's dictionary answers.
        {Ts("101"), QStringLiteral("MPEG2MainProfile@HighLevel")},
        // Newer than the linked DCMTK: named as a newer DCMTK names it.
        {Ts("201"), QStringLiteral("HighThroughputJPEG2000ImageCompressionLosslessOnly")},
        // Whole-text comparison: padding finds nothing, neither in the table nor in DCMTK.
        {Ts("91") + " ", QString()},
        {Ts("91") + std::string(1, '\0'), QString()},
        {"", QString()},
        {"1.2.3.4", QString()},
    };
    // Qt compares a null and an empty QString as equal, so the unnamed cases accept either.
    for (const Case& c : cases)
        EXPECT_EQ(GetUIDName(c.uid), c.name) << c.uid;
    EXPECT_EQ(TransferSyntaxNameCount(), 35u);
}

TEST(ReceiveTransferSyntaxes, EveryDesignedListHoldsTheSame54DistinctUids)
{
    const std::vector<std::string>& reference = ReceiveTransferSyntaxesAsWritten(0);
    const std::set<std::string> referenceSet(reference.begin(), reference.end());
    ASSERT_EQ(reference.size(), 54u);
    ASSERT_EQ(referenceSet.size(), 54u);
    for (int value = 0; value < kReceiveTransferSyntaxValueCount; ++value) {
        const auto& list = ReceiveTransferSyntaxesAsWritten(value);
        // Sets ignore order and repeats; together with the size check below, a list holding a UID
        // twice fails too.
        EXPECT_EQ(std::set<std::string>(list.begin(), list.end()), referenceSet) << value;
        EXPECT_EQ(list.size(), 54u) << value;
        EXPECT_NE(IndexOf(list, "1.2.840.10008.1.2.1.99"), -1);
        EXPECT_NE(IndexOf(list, "1.2.840.10008.1.2.1.98"), -1);
        // Not offered for receiving, although GetUIDName has a name for it.
        EXPECT_EQ(IndexOf(list, "1.2.840.10008.1.2.6.1"), -1);
    }
}

TEST(ReceiveTransferSyntaxes, HeadsOrderAndOutOfRangeValues)
{
    struct Case {
        int value;
        std::vector<std::string> head;
    };
    // Only as many entries as head holds are compared, seven for value 3 and two for value 1.
    // Values 13 and -1 must begin like value 0.
    const Case cases[] = {
        {0, {"1.2.840.10008.1.2.1", Ts("91"), Ts("90"), Ts("51")}},
        {1, {"1.2.840.10008.1.2.2", Ts("91")}},
        {2, {"1.2.840.10008.1.2", Ts("91")}},
        {3, {Ts("70"), Ts("57"), Ts("51"), Ts("50"), Ts("81"), Ts("80"), Ts("52")}},
        {4, {Ts("80"), Ts("81"), Ts("70"), Ts("57"), Ts("51")}},
        {5, {Ts("81"), Ts("80"), Ts("70"), Ts("57"), Ts("51")}},
        {6, {Ts("50"), Ts("51"), Ts("70")}},
        {7, {Ts("51"), Ts("50"), Ts("70")}},
        // The lossless value prefers the lossless-only syntax, the lossy one the general.
        {8, {Ts("90"), Ts("91"), Ts("51")}},
        {9, {Ts("91"), Ts("90"), Ts("51")}},
        {10, {Ts("201"), Ts("202"), Ts("203"), Ts("92"), Ts("93"), Ts("91")}},
        {11, {Ts("203"), Ts("201"), Ts("202"), Ts("92"), Ts("93"), Ts("91")}},
        {12, {"1.2.840.10008.1.2.5", Ts("91"), Ts("90")}},
        {13, {"1.2.840.10008.1.2.1", Ts("91")}},
        {-1, {"1.2.840.10008.1.2.1", Ts("91")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Head(ReceiveTransferSyntaxesAsWritten(c.value), c.head.size()), c.head) << c.value;

    // Order B keeps JPEG 2000 behind the hierarchical processes; the tail is the
    // uncompressed syntaxes not in the head.
    const auto& v3 = ReceiveTransferSyntaxesAsWritten(3);
    // With 66 at index i, 91 has to stand at i + 1, 90 at i + 2 and 1.2.840.10008.1.2.5 at i + 3.
    EXPECT_EQ(IndexOf(v3, Ts("91")), IndexOf(v3, Ts("66")) + 1);
    EXPECT_EQ(IndexOf(v3, Ts("90")), IndexOf(v3, Ts("66")) + 2);
    EXPECT_EQ(IndexOf(v3, "1.2.840.10008.1.2.5"), IndexOf(v3, Ts("66")) + 3);
    const std::vector<std::string> tail(v3.end() - 3, v3.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2", "1.2.840.10008.1.2"}));
    // Value 0 already starts with 1.2.840.10008.1.2.1, so its tail has two entries against three
    // for value 3.
    const auto& v0 = ReceiveTransferSyntaxesAsWritten(0);
    EXPECT_EQ(std::vector<std::string>(v0.end() - 2, v0.end()),
              (std::vector<std::string>{"1.2.840.10008.1.2.2", "1.2.840.10008.1.2"}));
}

TEST(ReceiveTransferSyntaxes, OfferedListsDropWhatDcmtkCannotReceiveAndKeepOrder)
{
    for (int value = 0; value < kReceiveTransferSyntaxValueCount; ++value) {
        const auto& written = ReceiveTransferSyntaxesAsWritten(value);
        const auto& offered = ReceiveTransferSyntaxes(value);
        // Filled in the written order, so the comparison catches a reordered list as well as a
        // missing or extra UID.
        std::vector<std::string> expected;
        for (const auto& uid : written)
            if (IsTransferSyntaxKnownToDcmtk(uid))
                expected.push_back(uid);
        EXPECT_EQ(offered, expected) << value;
        for (const char* unknown : {kUidHTJ2KLossless, kUidJPEGXL, kUidEncapsulatedUncompressedExplicitVRLittleEndian,
                                    kUidFragmentableMPEG2MainProfileMainLevel})
            EXPECT_EQ(IndexOf(offered, unknown), -1) << value << " " << unknown;
    }
    // Everything the linked DCMTK knows stays, the JPEG 2000 preferences included.
    EXPECT_EQ(Head(ReceiveTransferSyntaxes(8), 2), (std::vector<std::string>{Ts("90"), Ts("91")}));
    EXPECT_EQ(Head(ReceiveTransferSyntaxes(9), 2), (std::vector<std::string>{Ts("91"), Ts("90")}));
    // As written, value 10 starts with 201, 202, 203, 92, 93; once the first three are dropped, 92
    // and 93 lead.
    EXPECT_EQ(Head(ReceiveTransferSyntaxes(10), 2), (std::vector<std::string>{Ts("92"), Ts("93")}));
    EXPECT_NE(IndexOf(ReceiveTransferSyntaxes(0), "1.2.840.10008.1.2.1.99"), -1);
    EXPECT_NE(IndexOf(ReceiveTransferSyntaxes(0), Ts("108")), -1);
}
