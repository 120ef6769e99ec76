/*
 * Checks the order in which a collection sorted by CollectionKey is walked, and that the
 * comparator behind it is fit for a sorted container. Ordered fills a collection from a table row
 * and returns the labels in walk order, and KeyOrder runs it over each row of kOrderCases. The
 * remaining tests call SortModeFromSetting or the comparator directly, without a collection.
 */
#include "model/CollectionKey.h"
#include "model/OrderCollection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// One item to insert: the label is the stored value, and the other fields go into its key.
struct Entry {
    const char* label;
    int number;
    double slice;
    const char* file;
    const char* time;
};

// The order of the inserted list matters, because entries with equal keys must come out in the
// order they went in.
struct OrderCase {
    const char* name;
    int sortSeriesBy; // -1: keys from the number alone
    std::vector<Entry> inserted;
    std::vector<std::string> expected;
};

// Builds the keys of one row under a single sort setting and walks the collection from first to
// last. A negative setting uses the constructor that takes the number alone, so slice, file and
// time of the entries are ignored.
std::vector<std::string> Ordered(const OrderCase& c)
{
    TOrderCollection<CollectionKey, std::string, CollectionKey_compare> collection;
    for (const Entry& e : c.inserted) {
        if (c.sortSeriesBy < 0) {
            collection.emplace(CollectionKey(e.number), e.label);
            continue;
        }
        std::int32_t mode = 0;
        bool ascending = true;
        // Writes both the mode and the direction through its reference arguments.
        SortModeFromSetting(c.sortSeriesBy, mode, ascending);
        collection.emplace(
            CollectionKey(e.number, e.slice, mode, ascending, QString::fromUtf8(e.file), QString::fromUtf8(e.time)),
            e.label);
    }
    std::vector<std::string> labels;
    auto it = collection.CreateIterator();
    for (; !it->IsDone(false); it->Next())
        labels.push_back(it->CurrentItem());
    return labels;
}

// Values come in pairs, even for ascending and odd for descending, and are passed on as plain
// integers. SliceDesc is 3, for example, which maps to the slice location mode with ascending
// false.
enum Setting { InstanceAsc = 0, InstanceDesc, SliceAsc, SliceDesc, TimeAsc, TimeDesc, FileAsc, FileDesc };

const OrderCase kOrderCases[] = {
    {"instance ascending",
     InstanceAsc,
     {{"3", 3, 0, "a", ""}, {"1", 1, 0, "a", ""}, {"2", 2, 0, "a", ""}},
     {"1", "2", "3"}},
    {"instance descending",
     InstanceDesc,
     {{"3", 3, 0, "a", ""}, {"1", 1, 0, "a", ""}, {"2", 2, 0, "a", ""}},
     {"3", "2", "1"}},
    {"equal instance: slice, then file name, then arrival",
     InstanceAsc,
     {{"late", 5, 2.0, "b", ""},
      {"fileB", 5, 1.0, "b", ""},
      {"fileA", 5, 1.0, "a", ""},
      {"fileA-second", 5, 1.0, "a", ""}},
     {"fileA", "fileA-second", "fileB", "late"}},
    {"instance -1 ascending is last",
     InstanceAsc,
     {{"none", -1, 0, "", ""}, {"0", 0, 0, "", ""}, {"7", 7, 0, "", ""}},
     {"0", "7", "none"}},
    {"instance -1 descending is first",
     InstanceDesc,
     {{"0", 0, 0, "", ""}, {"none", -1, 0, "", ""}, {"7", 7, 0, "", ""}},
     {"none", "7", "0"}},
    {"file names by code unit",
     FileAsc,
     {{"img10", 1, 0, "img10.dcm", ""}, {"img9", 1, 0, "img9.dcm", ""}, {"IMG5", 1, 0, "IMG5.dcm", ""}},
     {"IMG5", "img10", "img9"}},
    {"file names descending",
     FileDesc,
     {{"img10", 1, 0, "img10.dcm", ""}, {"img9", 1, 0, "img9.dcm", ""}, {"IMG5", 1, 0, "IMG5.dcm", ""}},
     {"img9", "img10", "IMG5"}},
    {"slice location ascending, ties by number",
     SliceAsc,
     {{"s10", 1, 10.0, "", ""}, {"s-5", 2, -5.0, "", ""}, {"s0-n2", 2, 0.0, "", ""}, {"s0-n1", 1, 0.0, "", ""}},
     {"s-5", "s0-n1", "s0-n2", "s10"}},
    {"slice location descending, no geometry at 0.0",
     SliceDesc,
     {{"none", 1, 0.0, "", ""}, {"s10", 2, 10.0, "", ""}, {"s-5", 3, -5.0, "", ""}},
     {"s10", "none", "s-5"}},
    {"acquisition time ascending, absent first",
     TimeAsc,
     {{"t2", 1, 0, "", "101500"}, {"absent", 2, 0, "", ""}, {"t1", 3, 0, "", "091500.5"}},
     {"absent", "t1", "t2"}},
    {"acquisition time descending",
     TimeDesc,
     {{"t2", 1, 0, "", "101500"}, {"absent", 2, 0, "", ""}, {"t1", 3, 0, "", "091500.5"}},
     {"t2", "t1", "absent"}},
    {"series numbers, absent after numbered",
     -1,
     {{"10", 10, 0, "", ""}, {"none", -1, 0, "", ""}, {"2", 2, 0, "", ""}, {"1", 1, 0, "", ""}},
     {"1", "2", "10", "none"}},
    {"studies keep arrival order",
     -1,
     {{"first", 0, 0, "", ""}, {"second", 0, 0, "", ""}, {"third", 0, 0, "", ""}},
     {"first", "second", "third"}},
};

// gtest finds this overload through the namespace of OrderCase, so it must stay beside the type.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeyOrder : public testing::TestWithParam<OrderCase>
{
};

TEST_P(KeyOrder, WalksInExpectedOrder)
{
    EXPECT_EQ(Ordered(GetParam()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyOrder, testing::ValuesIn(kOrderCases),
                         [](const testing::TestParamInfo<OrderCase>& info) {
                             // gtest accepts only letters, digits and underscores in these names
                             // and requires them to be unique, so two rows must not differ in
                             // punctuation alone. "slice location ascending, ties by number"
                             // becomes "slice_location_ascending__ties_by_number".
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(SortSetting, MapsSettingValuesToModes)
{
    // Indexed by the setting value, so the rows must keep the order of the Setting enum.
    const std::pair<std::int32_t, bool> expected[8] = {{SortByInstanceNumber, true},  {SortByInstanceNumber, false},
                                                       {SortBySliceLocation, true},   {SortBySliceLocation, false},
                                                       {SortByAcquisitionTime, true}, {SortByAcquisitionTime, false},
                                                       {SortByFileName, true},        {SortByFileName, false}};
    for (int setting = 0; setting < 8; ++setting) {
        std::int32_t mode = -1;
        bool ascending = false;
        SortModeFromSetting(setting, mode, ascending);
        EXPECT_EQ(mode, expected[setting].first) << setting;
        EXPECT_EQ(ascending, expected[setting].second) << setting;
    }
}

// A multimap needs a strict weak order over every pair of keys it may hold,
// including keys built under different settings and NaN plane distances.
TEST(CollectionKeyCompare, IsStrictWeakOrderOverMixedKeys)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<CollectionKey> keys;
    // Builds 5 x 2 x 3 x 3 x 2 = 180 keys, which makes 5,832,000 triples below. The time follows
    // from the number, set for 1 and empty otherwise, so it varies without multiplying the count
    // further.
    for (std::int32_t mode : {0, 1, 2, 3, 9})
        for (bool ascending : {true, false})
            for (int number : {-1, 1, 2})
                for (double slice : {nan, 0.0, 1.5})
                    for (const char* file : {"a", "b"})
                        keys.emplace_back(number, slice, mode, ascending, QString::fromLatin1(file),
                                          QString::fromLatin1(number == 1 ? "1200" : ""));
    CollectionKey_compare less;
    // Two keys are equivalent when neither sorts before the other, which is how a sorted container
    // decides that keys are equal.
    auto equivalent = [&](const CollectionKey& a, const CollectionKey& b) { return !less(a, b) && !less(b, a); };
    int failures = 0;
    for (const auto& a : keys) {
        // No key may sort before itself.
        if (less(a, a))
            ++failures;
        for (const auto& b : keys) {
            // Two keys may not each sort before the other.
            if (less(a, b) && less(b, a))
                ++failures;
            for (const auto& c : keys) {
                if (less(a, b) && less(b, c) && !less(a, c))
                    ++failures;
                // Equivalence must carry over as well. With a plain less-than, NaN would be
                // equivalent to both 0.0 and 1.5 although 0.0 sorts before 1.5, and this check
                // would catch it.
                if (equivalent(a, b) && equivalent(b, c) && !equivalent(a, c))
                    ++failures;
            }
            // Leaves only the loop over b; the assertion after it then ends the test.
            if (failures > 0)
                break;
        }
        ASSERT_EQ(failures, 0);
    }
}

// The keys differ in nothing but the mode. The two results must be unequal, so exactly one key
// sorts before the other and they do not count as equal.
TEST(CollectionKeyCompare, OrdersDifferentModesOneWayOnly)
{
    const CollectionKey byInstance(1, 0.0, SortByInstanceNumber, true, {}, {});
    const CollectionKey bySlice(1, 0.0, SortBySliceLocation, true, {}, {});
    CollectionKey_compare less;
    EXPECT_NE(less(byInstance, bySlice), less(bySlice, byInstance));
}

TEST(CollectionKeyCompare, NanSliceLocationIsNotEquivalentToNumbers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CollectionKey a(1, nan, SortBySliceLocation, true, {}, {});
    const CollectionKey b(1, 3.0, SortBySliceLocation, true, {}, {});
    // Differs from the first key only in its number, which decides once both slices are NaN.
    const CollectionKey c(2, nan, SortBySliceLocation, true, {}, {});
    CollectionKey_compare less;
    EXPECT_TRUE(less(b, a)); // NaN after every number
    EXPECT_FALSE(less(a, b));
    EXPECT_TRUE(less(a, c)); // two NaNs fall back to the next field
}

} // namespace
