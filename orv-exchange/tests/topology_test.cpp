/*
 * Checks the mapping from logical tile numbers, which are positions in a list, to physical tile
 * ids, and the timing functions that work on those ids. A Topology is built from a list or from
 * the fixed K410 table, then asked for partners and for id lists. The latency tests take ids from
 * the same table and pass them to free functions, so a wrong table entry would also disturb their
 * results. Errors name the logical number that was asked for, not a physical id.
 */
#include "orv_exchange/topology.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "case_name.hpp"

namespace orv_exchange {
namespace {

// The repeated 4 is not next to its first occurrence, so comparing neighbours would not find it.
TEST(TopologyCreate, RejectsEmptyAndRepeatedIds) {
  auto empty = Topology::create({});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), ExchangeError::receiver_set());

  auto repeated = Topology::create({4, 7, 4});
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error(), ExchangeError::receiver_set());
}

// Position is meaning here: the index of an id is its logical number, so create must not sort the
// list. Ids may have gaps and may use the full 16-bit range.
TEST(TopologyCreate, KeepsTheListUnchanged) {
  auto single = Topology::create({3000});
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->tile_ids(), std::vector<std::uint16_t>{3000});

  auto several = Topology::create({9, 65535, 0, 2});
  ASSERT_TRUE(several.has_value());
  EXPECT_EQ(several->tile_ids(), (std::vector<std::uint16_t>{9, 65535, 0, 2}));
}

// Spot checks around the first turn of the table, then agreement between the whole list and
// k410_tile_id, which must give the same id for each logical tile.
TEST(K410, NamedIds) {
  Topology k410 = Topology::k410();
  const auto& ids = k410.tile_ids();
  ASSERT_EQ(ids.size(), 1472u);
  EXPECT_EQ(ids[0], 0);
  EXPECT_EQ(ids[45], 1410);
  EXPECT_EQ(ids[46], 1409);
  EXPECT_EQ(ids[47], 1411);
  EXPECT_EQ(ids[1471], 63);
  for (std::uint16_t i = 0; i < 1472; ++i) EXPECT_EQ(ids[i], k410_tile_id(i));
}

// The table climbs in steps of 64 with two ids per step, 0 and 2, then 64 and 66, up to 1408 and
// 1410. From index 46 it comes back down through the odd ids, 1409 and 1411, then 1345 and 1347.
TEST(K410, TableBeginningAndEnd) {
  const Topology k410 = Topology::k410();
  const auto& ids = k410.tile_ids();
  EXPECT_EQ(std::vector<std::uint16_t>(ids.begin(), ids.begin() + 6),
            (std::vector<std::uint16_t>{0, 2, 64, 66, 128, 130}));
  EXPECT_EQ(ids[44], 1408);
  EXPECT_EQ(std::vector<std::uint16_t>(ids.begin() + 46, ids.begin() + 50),
            (std::vector<std::uint16_t>{1409, 1411, 1345, 1347}));
  EXPECT_EQ(std::vector<std::uint16_t>(ids.end() - 4, ids.end()),
            (std::vector<std::uint16_t>{125, 127, 61, 63}));
}

// After sorting, each position must hold its own number, which rules out gaps and repeats in 0 to
// 1471. The unsorted table must also pass the checks in create.
TEST(K410, IsAPermutation) {
  std::vector<std::uint16_t> ids = Topology::k410().tile_ids();
  std::sort(ids.begin(), ids.end());
  for (std::uint16_t i = 0; i < 1472; ++i) ASSERT_EQ(ids[i], i);
  EXPECT_TRUE(Topology::create(Topology::k410().tile_ids()).has_value());
}

// Partners are tiles whose physical ids differ in bit 1, such as 0 and 2 or 64 and 66. The table
// puts such ids side by side, so in the full list the partner's logical number is i ^ 1.
TEST(PairedLogical, FullK410PartnerIsXorOne) {
  Topology k410 = Topology::k410();
  for (std::uint16_t i = 0; i < 1472; ++i) {
    auto partner = k410.paired_logical(i);
    ASSERT_TRUE(partner.has_value()) << i;
    EXPECT_EQ(*partner, i ^ 1);
  }
  // 1472 is the first number past the end.
  auto beyond = k410.paired_logical(1472);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error(), ExchangeError::tile(1472));
  EXPECT_EQ(k410.paired_logical(65535).error(), ExchangeError::tile(65535));
}

// The prefix holds ids 0, 2 and 64. Tile 2 is in range, but its partner id 66 is not in the list,
// and the error is the same kind as for tile 3, which is out of range. Callers cannot tell the two
// apart by the error alone.
TEST(PairedLogical, OddPrefixLeavesTheLastTileWithoutPartner) {
  const Topology k410 = Topology::k410();
  const auto& ids = k410.tile_ids();
  auto three = Topology::create(std::vector<std::uint16_t>(ids.begin(), ids.begin() + 3));
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(*three->paired_logical(0), 1);
  EXPECT_EQ(*three->paired_logical(1), 0);
  auto last = three->paired_logical(2);
  ASSERT_FALSE(last.has_value());
  EXPECT_EQ(last.error(), ExchangeError::tile(2));
  EXPECT_EQ(three->paired_logical(3).error(), ExchangeError::tile(3));
}

// In a list of arbitrary order the partner is found by id, so the i ^ 1 shortcut would be wrong
// here: tile 0 pairs with tile 2.
TEST(PairedLogical, ScansForTheFirstMatchingId) {
  auto topology = Topology::create({7, 1, 5, 3});
  ASSERT_TRUE(topology.has_value());
  EXPECT_EQ(*topology->paired_logical(0), 2);  // 7 ^ 2 = 5
  EXPECT_EQ(*topology->paired_logical(1), 3);  // 1 ^ 2 = 3
  EXPECT_EQ(*topology->paired_logical(3), 1);
}

// The list is deliberately descending: 5 gives 130 and 3 gives 66, and the result keeps the order
// of the request.
TEST(PhysicalIds, MapsInOrder) {
  Topology k410 = Topology::k410();
  std::vector<std::uint16_t> list{5, 3};
  auto ids = k410.physical_ids(list);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, (std::vector<std::uint32_t>{130, 66}));
}

// One bad entry fails the whole request. With 9 and 4 both out of range, the error names 9, the
// first in list order rather than the smallest.
TEST(PhysicalIds, FirstOutOfRangeTile) {
  const Topology k410 = Topology::k410();
  const auto& ids = k410.tile_ids();
  auto four = Topology::create(std::vector<std::uint16_t>(ids.begin(), ids.begin() + 4));
  ASSERT_TRUE(four.has_value());
  std::vector<std::uint16_t> list{1, 7};
  auto result = four->physical_ids(list);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ExchangeError::tile(7));
  std::vector<std::uint16_t> two_bad{9, 4};
  EXPECT_EQ(four->physical_ids(two_bad).error(), ExchangeError::tile(9));
}

// Holds logical numbers and the physical ids they must map to, because the timing functions take
// physical ids.
struct LatencyCase {
  const char* name;
  std::uint16_t sender;
  std::uint16_t receiver;
  std::uint16_t sender_id;
  std::uint16_t receiver_id;
  std::int32_t time_to_mux;
  std::int32_t lateral;
  std::uint8_t direction;
};

class WorkedLatency : public ::testing::TestWithParam<LatencyCase> {};

// The ids are checked first, so a failure shows whether the table or the timing arithmetic is at
// fault.
TEST_P(WorkedLatency, MatchesTheTable) {
  const LatencyCase& c = GetParam();
  EXPECT_EQ(k410_tile_id(c.sender), c.sender_id);
  EXPECT_EQ(k410_tile_id(c.receiver), c.receiver_id);
  EXPECT_EQ(time_to_mux(c.sender_id, c.receiver_id), c.time_to_mux);
  EXPECT_EQ(lateral_term(c.sender_id, c.receiver_id), c.lateral);
  EXPECT_EQ(direction(c.sender_id, c.receiver_id), c.direction);
}

// Several pairs are listed in both directions because the results are not symmetric: 0 to 1 gives
// -28 and 1 to 0 gives -29. Direction is 1 for a positive lateral term and 2 otherwise.
INSTANTIATE_TEST_SUITE_P(K410, WorkedLatency,
                         ::testing::Values(LatencyCase{"From0To1", 0, 1, 0, 2, -28, 2, 1},
                                           LatencyCase{"From1To0", 1, 0, 2, 0, -29, 1, 1},
                                           LatencyCase{"From0To46", 0, 46, 0, 1409, -69, 5, 1},
                                           LatencyCase{"From46To0", 46, 0, 1409, 0, 19, -5, 2},
                                           LatencyCase{"From0To736", 0, 736, 0, 32, -4, 47, 1},
                                           LatencyCase{"From736To0", 736, 0, 32, 0, 68, -47, 2},
                                           LatencyCase{"From700To701", 700, 701, 1117, 1119, -28,
                                                       -2, 2},
                                           LatencyCase{"From90To136", 90, 136, 1, 1412, -78, 1, 1},
                                           LatencyCase{"From780To0", 780, 0, 1440, 0, 112, -47, 2}),
                         quarnel_testing::CaseName());

TEST(TimeToMux, NamedValues) {
  EXPECT_EQ(time_to_mux(0, 2), -28);
  EXPECT_EQ(time_to_mux(1409, 0), 19);
  EXPECT_EQ(direction(1409, 0), 2);
  EXPECT_EQ(direction(0, 1409), 1);
}

// Goes through all 1472 * 1471 ordered pairs of different tiles. The extremes must be exact: -78
// is reached from logical 90 to 136, and 112 from 780 to 0.
TEST(TimeToMux, RangeDirectionAndPairDifferenceOverAllK410Pairs) {
  const Topology k410 = Topology::k410();
  const auto& ids = k410.tile_ids();
  // Starting values outside the expected range, so the first pair replaces both.
  std::int32_t lowest = 1000;
  std::int32_t highest = -1000;
  for (std::size_t a = 0; a < ids.size(); ++a) {
    for (std::size_t b = 0; b < ids.size(); ++b) {
      if (a == b) continue;
      std::int32_t value = time_to_mux(ids[a], ids[b]);
      lowest = std::min(lowest, value);
      // A lateral term of zero counts as direction 2. ASSERT stops at the first mismatch instead
      // of reporting millions.
      ASSERT_EQ(direction(ids[a], ids[b]), lateral_term(ids[a], ids[b]) <= 0 ? 2 : 1);
      highest = std::max(highest, value);
    }
    // Steps over receiver pairs, which sit at an even index and the one after it. The two members
    // must differ by exactly one cycle, and this loop includes the sender's own pair.
    for (std::size_t b = 0; b < ids.size(); b += 2) {
      std::int32_t even = time_to_mux(ids[a], ids[b]);
      std::int32_t odd = time_to_mux(ids[a], ids[b + 1]);
      ASSERT_EQ(std::abs(even - odd), 1) << a << " " << b;
    }
  }
  EXPECT_EQ(lowest, -78);
  EXPECT_EQ(highest, 112);
}

}  // namespace
}  // namespace orv_exchange
