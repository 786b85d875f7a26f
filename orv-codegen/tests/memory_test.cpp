/*
 * Checks how memory_elements turns a byte address and a word count into an ordered list of region
 * and granule pairs. The table pins single ranges around granule and region boundaries; the plain
 * tests cover ranges that pass 32 bits and the order of the pairs. The expected values put 32
 * granules of 0x4000 bytes in region 0, below 0x80000, and granules of 0x8000 bytes in region 1
 * above it.
 */
#include "orv_codegen/exchange/memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "case_name.hpp"

namespace orv_codegen::exchange {
namespace {

struct GranuleCase {
  const char* name;
  std::uint32_t address;
  std::uint32_t words;
  // Expected pairs in ascending order, compared as a whole list, so an extra or reordered pair
  // fails. For example, 2 words at 0x3ffc cover bytes 0x3ffc to 0x4003 and touch granules 0 and 1.
  std::vector<ExchangeMemoryElement> elements;
};

void PrintTo(const GranuleCase& c, std::ostream* os) {
  *os << std::hex << "0x" << c.address << " + 0x" << c.words << " words";
}

class MemoryElementsTest : public ::testing::TestWithParam<GranuleCase> {};

TEST_P(MemoryElementsTest, ListsTouchedGranules) {
  const auto& c = GetParam();
  EXPECT_EQ(memory_elements(c.address, c.words), c.elements);
}

INSTANTIATE_TEST_SUITE_P(Ranges, MemoryElementsTest,
                         ::testing::Values(
                             // Crosses from the last low granule into the first high one.
                             GranuleCase{"CrossesIntoHigh", 0x7fff0, 8, {{0, 31}, {1, 0}}},
                             GranuleCase{
                                 "CrossesFromTheLastLowByte", 0x7ffff, 1, {{0, 31}, {1, 0}}},
                             // Ends exactly at a boundary: the next granule is untouched.
                             GranuleCase{"FillsALowGranule", 0x4000, 4096, {{0, 1}}},
                             GranuleCase{"FillsAHighGranule", 0x80000, 0x2000, {{1, 0}}},
                             GranuleCase{"StraddlesTwoLowGranules", 0x3ffc, 2, {{0, 0}, {0, 1}}},
                             GranuleCase{"StartsAHighGranule", 0x88000, 1, {{1, 1}}},
                             GranuleCase{"NoWords", 0x1234, 0, {}},
                             // Cut at 0xffffffff; that byte itself is never covered.
                             GranuleCase{"CutAtTheTop", 0xfffffff0, 8, {{1, 131055}}},
                             GranuleCase{"AtTheLastByte", 0xffffffff, 1, {}},
                             GranuleCase{"HugeNearTheTop", 0xfffffffc, 0x40000000, {{1, 131055}}}),
                         quarnel_testing::CaseName());

TEST(MemoryElementsTest, SaturatesHugeRangesAtTheTopOfMemory) {
  // 0x40000000 words would be 2^32 bytes; the range stops at 0xffffffff.
  const auto all = memory_elements(0, 0x40000000);
  // Region 1 has (2^32 - 0x80000) / 0x8000 = 131056 granules, after the 32 of region 0.
  ASSERT_EQ(all.size(), 32u + 131056u);
  EXPECT_EQ(all.front(), (ExchangeMemoryElement{0, 0}));
  EXPECT_EQ(all[31], (ExchangeMemoryElement{0, 31}));
  EXPECT_EQ(all[32], (ExchangeMemoryElement{1, 0}));
  EXPECT_EQ(all.back(), (ExchangeMemoryElement{1, 131055}));
  // No element is greater than or equal to its successor, so the list is strictly ascending and
  // has no duplicates.
  EXPECT_TRUE(std::adjacent_find(all.begin(), all.end(), std::greater_equal<>()) == all.end());
  EXPECT_EQ(memory_elements(0, 0xffffffff), all);

  // Address plus length past 32 bits.
  const auto top = memory_elements(0x80000000, 0x30000000);
  // 0x80000000 lies (0x80000000 - 0x80000) / 0x8000 = 65520 granules into region 1.
  ASSERT_EQ(top.size(), 131056u - 65520u);
  EXPECT_EQ(top.front(), (ExchangeMemoryElement{1, 65520}));
  EXPECT_EQ(top.back(), (ExchangeMemoryElement{1, 131055}));
}

TEST(MemoryElementsTest, OrdersByRegionThenGranule) {
  EXPECT_LT((ExchangeMemoryElement{0, 31}), (ExchangeMemoryElement{1, 0}));
  EXPECT_LT((ExchangeMemoryElement{1, 0}), (ExchangeMemoryElement{1, 1}));
  EXPECT_EQ((ExchangeMemoryElement{1, 7}), (ExchangeMemoryElement{1, 7}));
}

}  // namespace
}  // namespace orv_codegen::exchange
