/*
 * Checks the steps of a repair pass that reorders transfers around the critical path of an
 * existing schedule. critical_path follows predecessors back from the latest end,
 * transfer_tile_lists gives the order in which each tile meets its transfers, and
 * critical_neighborhood widens the critical marks along those lists. Such marks are an input of
 * light_list_schedule, which ranks transfers by RepairKey and places one only after its
 * predecessors. The last test runs critical_neighborhood_order from placements to the resulting
 * order, which is absent when too few transfers are marked.
 */
#include "orv_codegen/exchange/critical_neighborhood.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <queue>

#include "case_name.hpp"
#include "test_support.hpp"

namespace orv_codegen::exchange {
namespace {

using testing::identity_order;
using testing::paired;
using testing::transfer;

// root is the largest integer whose square does not exceed value: 10 gives 3, because 4 * 4 = 16
// is already too large.
struct SqrtCase {
  const char* name;
  std::uint64_t value;
  std::uint64_t root;
};

class FloorSqrt : public ::testing::TestWithParam<SqrtCase> {};

TEST_P(FloorSqrt, IsExact) { EXPECT_EQ(floor_sqrt(GetParam().value), GetParam().root); }

// The large values sit where a root taken in double precision rounds up. 67108865 squared is
// 4503599761588225; the root of one less is so close to 67108865 that the nearest double is
// 67108865 itself, while the exact answer is 67108864. The largest value becomes 2^64 as a double,
// which would give 4294967296 instead of 4294967295.
INSTANTIATE_TEST_SUITE_P(
    Values, FloorSqrt,
    ::testing::Values(SqrtCase{"Zero", 0, 0}, SqrtCase{"One", 1, 1}, SqrtCase{"Three", 3, 1},
                      SqrtCase{"Four", 4, 2}, SqrtCase{"Ten", 10, 3}, SqrtCase{"Fifty", 50, 7},
                      SqrtCase{"JustBelow67108865Squared", 4503599761588224, 67108864},
                      SqrtCase{"JustBelow1000000007Squared", 1000000014000000048, 1000000006},
                      SqrtCase{"JustBelowTheLargestSquare", 18446744065119617024u, 4294967294},
                      SqrtCase{"LargestSquare", 18446744065119617025u, 4294967295},
                      SqrtCase{"Largest", 18446744073709551615u, 4294967295}),
    quarnel_testing::CaseName());

// The common loser of the order tests. Every field leaves room on its winning side, for example 99
// against ready_cycle 100 or 41 against tile_load 40.
RepairKey base_key() {
  return RepairKey{.ready_cycle = 100,
                   .bucket = 5,
                   .contiguous_receives = 1,
                   .in_neighborhood = false,
                   .tile_load = 40,
                   .position = 20,
                   .transfer = 9};
}

// taken_first has to beat base_key() on the rule that field names; field also becomes the test
// name.
struct KeyCase {
  const char* field;
  RepairKey taken_first;
  // GoogleTest finds this function through the argument's type and prints the field name instead
  // of the object's bytes.
  friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.field; }
};

class RepairKeyOrder : public ::testing::TestWithParam<KeyCase> {};

// The key to place sooner compares as greater, because std::priority_queue returns its greatest
// element. Smaller values win for ready_cycle, bucket, position and transfer, larger ones for
// contiguous_receives and tile_load, and true beats false for in_neighborhood.
TEST_P(RepairKeyOrder, GreaterEntryIsTakenFirst) {
  const RepairKey later = base_key();
  const RepairKey first = GetParam().taken_first;
  EXPECT_TRUE(later < first);
  EXPECT_FALSE(first < later);
  std::priority_queue<RepairKey> heap;
  // The worse key goes in first, so insertion order cannot be what puts the better one on top.
  heap.push(later);
  heap.push(first);
  EXPECT_EQ(heap.top(), first);
}

// Each case improves one field of base_key and spoils every later one.
INSTANTIATE_TEST_SUITE_P(
    Fields, RepairKeyOrder,
    ::testing::Values(
        KeyCase{"ReadyCycle",
                RepairKey{.ready_cycle = 99, .bucket = 6, .position = 99, .transfer = 99}},
        KeyCase{"Bucket",
                RepairKey{.ready_cycle = 100, .bucket = 4, .position = 99, .transfer = 99}},
        KeyCase{"ContiguousReceives", RepairKey{.ready_cycle = 100,
                                                .bucket = 5,
                                                .contiguous_receives = 2,
                                                .position = 99,
                                                .transfer = 99}},
        KeyCase{"InNeighborhood", RepairKey{.ready_cycle = 100,
                                            .bucket = 5,
                                            .contiguous_receives = 1,
                                            .in_neighborhood = true,
                                            .position = 99,
                                            .transfer = 99}},
        KeyCase{"TileLoad", RepairKey{.ready_cycle = 100,
                                      .bucket = 5,
                                      .contiguous_receives = 1,
                                      .tile_load = 41,
                                      .position = 99,
                                      .transfer = 99}},
        KeyCase{"Position", RepairKey{.ready_cycle = 100,
                                      .bucket = 5,
                                      .contiguous_receives = 1,
                                      .tile_load = 40,
                                      .position = 19,
                                      .transfer = 99}},
        KeyCase{"Transfer", RepairKey{.ready_cycle = 100,
                                      .bucket = 5,
                                      .contiguous_receives = 1,
                                      .tile_load = 40,
                                      .position = 20,
                                      .transfer = 8}}),
    [](const auto& info) { return std::string(info.param.field); });

TEST(RepairReady, ReadsTheSidesEachTileUses) {
  // Tile 0 sends (its receive side is busy), tile 3 is t0's pair partner (both sides count),
  // tiles 4 and 5 receive.
  const std::vector<PendingTransfer> pending = {paired(2, {{4, 0x140}, {5, 0x100}}, 128)};
  std::vector<TileReady> ready(6);
  // Each pair is the ready cycle of the send side, then of the receive side. The sides in use give
  // 10 for tile 2, 20 and 70 for tile 3, 50 for tile 4 and 60 for tile 5, so the result is 70; the
  // 900 must not count.
  ready[2] = {10, 900};
  ready[3] = {20, 70};
  ready[4] = {0, 50};
  ready[5] = {0, 60};
  std::vector<std::optional<std::uint32_t>> next(6);
  // Tile 4 continues at 0x140 and is written there, while tile 5 also continues at 0x140 but is
  // written at 0x100. One of the two destinations is contiguous.
  next[4] = 0x140;
  next[5] = 0x140;
  const std::vector<std::uint64_t> loads = {1, 2, 3, 4, 5, 6};
  const std::vector<std::uint64_t> positions = {13};
  // With width 7, position 13 falls into bucket 13 / 7 = 1. The load adds up the entries of tiles
  // 2 to 5: source, partner and both receivers.
  const RepairKey key =
      repair_ready(0, pending, ready, next, loads, positions, 7, std::vector<bool>{true});
  EXPECT_EQ(key, (RepairKey{.ready_cycle = 70,
                            .bucket = 1,
                            .contiguous_receives = 1,
                            .in_neighborhood = true,
                            .tile_load = 3 + 4 + 5 + 6,
                            .position = 13,
                            .transfer = 0}));

  // Only the partner's send side rises, to 80, and the result follows, so that side counts next to
  // the receive side that decided before.
  ready[3] = {80, 70};
  EXPECT_EQ(repair_ready(0, pending, ready, next, loads, positions, 7, std::vector<bool>{true})
                .ready_cycle,
            80u);
}

// Transfers 1 and 3 both end at 30. The walk starts at 3 and goes back to 2; starting at 1 would
// have marked 0 and 1 instead.
TEST(CriticalPath, StartsAtTheLargestIndexAmongEqualEnds) {
  std::vector<std::optional<TransferPlacement>> placements(5);
  // The first member is the predecessor to follow, or nullopt where the path ends; start, end and
  // binding tile come after it.
  placements[0] = TransferPlacement{std::nullopt, 0, 10, 0};
  placements[1] = TransferPlacement{0, 10, 30, 0};
  placements[2] = TransferPlacement{std::nullopt, 0, 20, 0};
  placements[3] = TransferPlacement{2, 20, 30, 0};
  placements[4] = TransferPlacement{std::nullopt, 0, 5, 0};
  EXPECT_EQ(critical_path(placements), (std::vector<bool>{false, false, true, true, false}));
}

// The marks double as the record of visited transfers: without that stop, 0 and 1 would lead to
// each other for ever.
TEST(CriticalPath, StopsAtAMarkedOrUnplacedPredecessor) {
  // 2 -> 1 -> 0 -> 1: the loop ends at the marked transfer.
  std::vector<std::optional<TransferPlacement>> placements(4);
  placements[0] = TransferPlacement{1, 0, 10, 0};
  placements[1] = TransferPlacement{0, 0, 10, 0};
  placements[2] = TransferPlacement{1, 0, 40, 0};
  EXPECT_EQ(critical_path(placements), (std::vector<bool>{true, true, true, false}));

  // A predecessor without placement is marked and ends the path.
  placements[1] = TransferPlacement{3, 0, 10, 0};
  EXPECT_EQ(critical_path(placements), (std::vector<bool>{false, true, true, true}));

  // With no placement there is no latest end to start from, so nothing is marked.
  EXPECT_EQ(critical_path(std::vector<std::optional<TransferPlacement>>(3)),
            (std::vector<bool>(3, false)));
}

// The partner of tile 4 is tile 5, so transfer 1 appears in both of their lists. Tiles 2 and 3
// receive both transfers and list them as 1, 0 because the given order puts 1 first. Tile 1 takes
// part in nothing and keeps an empty list.
TEST(TransferTileLists, FollowTheOrderSourcePartnerThenDestinations) {
  const std::vector<PendingTransfer> pending = {transfer(0, {{2, 0}, {3, 0}}),
                                                paired(4, {{2, 0}, {3, 0}})};
  const auto lists = transfer_tile_lists(pending, 6, std::vector<std::uint64_t>{1, 0});
  EXPECT_EQ(lists, (std::vector<std::vector<std::uint64_t>>{{0}, {}, {1, 0}, {1, 0}, {1}, {1}}));
}

// One critical transfer at critical_index in a tile list of the given length; both marked bounds
// are inclusive.
struct RadiusCase {
  const char* name;
  std::uint64_t length;
  std::uint64_t critical_index;
  std::uint64_t first_marked;
  std::uint64_t last_marked;
};

class NeighborhoodRadius : public ::testing::TestWithParam<RadiusCase> {};

TEST_P(NeighborhoodRadius, MarksWithinTheFloorSquareRootOfTheListLength) {
  const RadiusCase& c = GetParam();
  std::vector<bool> critical(c.length, false);
  critical[c.critical_index] = true;
  // A single list in identity order makes the position in the list equal to the transfer index, so
  // the marks can be checked by position.
  const auto marked = critical_neighborhood(critical, {identity_order(c.length)});
  for (std::uint64_t i = 0; i < c.length; ++i) {
    EXPECT_EQ(marked[i], i >= c.first_marked && i <= c.last_marked) << "index " << i;
  }
}

// The range is cut at the ends of the list: length 10 has radius 3, so index 8 marks 5 to 9, not 5
// to 11. Length 16 has radius 4, so index 8 marks 4 to 12.
INSTANTIATE_TEST_SUITE_P(Lists, NeighborhoodRadius,
                         ::testing::Values(RadiusCase{"Length10AtTheStart", 10, 0, 0, 3},
                                           RadiusCase{"Length10NearTheEnd", 10, 8, 5, 9},
                                           RadiusCase{"Length3AtTheStart", 3, 0, 0, 1},
                                           RadiusCase{"Length3AtTheEnd", 3, 2, 1, 2},
                                           RadiusCase{"Length1", 1, 0, 0, 0},
                                           RadiusCase{"Length16InTheMiddle", 16, 8, 4, 12}),
                         quarnel_testing::CaseName());

TEST(Neighborhood, MarksDoNotSpread) {
  // Transfer 0 is critical; 1 lies next to it on the first tile (r = 1, so 3 is too far) and
  // next to 2 on the second, where 1 is no critical transfer.
  const std::vector<bool> critical = {true, false, false, false};
  // The second list has length 2 and again radius 1, so 2 would be marked if the new mark on 1
  // counted as critical. Letting marks spread would make the result depend on the order of the
  // lists.
  const std::vector<std::vector<std::uint64_t>> lists = {{0, 1, 3}, {2, 1}};
  EXPECT_EQ(critical_neighborhood(critical, lists), (std::vector<bool>{true, true, false, false}));
}

// third_address is where transfer 3 writes on tile 5, the one input that differs between the
// cases.
struct LightScheduleCase {
  const char* name;
  std::uint32_t third_address;
  std::vector<std::uint64_t> order;
  friend void PrintTo(const LightScheduleCase& c, std::ostream* os) { *os << c.name; }
};

class ContiguousReceives : public ::testing::TestWithParam<LightScheduleCase> {};

TEST_P(ContiguousReceives, PreferTheAddressJustPastTheLastReceive) {
  // t0 delivers 16 words at 0x100 of tile 5, so tile 5 continues at 0x140. t2 and t3 then have
  // the same ready cycle and bucket (width 2, positions 2 and 3); t1 is unrelated.
  const std::vector<PendingTransfer> pending = {transfer(1, {{5, 0x100}}), transfer(6, {{7, 0}}),
                                                transfer(2, {{5, 0x200}}),
                                                transfer(3, {{5, GetParam().third_address}})};
  EXPECT_EQ(light_list_schedule(pending, 8, dependency_graph({}, 4), identity_order(4),
                                std::vector<bool>(4, false)),
            GetParam().order);
}

// At 0x140 transfer 3 continues the last receive and overtakes 2. At 0x180 neither one does and
// their tile loads are equal, so the lower position puts 2 first. Transfer 1 precedes both in
// either case, because its tiles are idle at cycle 0 while tile 5 is still receiving.
INSTANTIATE_TEST_SUITE_P(Addresses, ContiguousReceives,
                         ::testing::Values(LightScheduleCase{"Contiguous", 0x140, {0, 1, 3, 2}},
                                           LightScheduleCase{"Elsewhere", 0x180, {0, 1, 2, 3}}),
                         quarnel_testing::CaseName());

// The bucket width is floor_sqrt(50) = 7. The expected order is 6 down to 0, then 13 down to 7,
// and so on.
TEST(LightListSchedule, BucketsOfSevenForFiftyTransfers) {
  // Fifty transfers on disjoint tiles, more items further along the order: inside a bucket the
  // larger tile load goes first, so each bucket comes out reversed.
  std::vector<PendingTransfer> pending;
  // Tile 2t sends t + 1 words to tile 2t + 1, so the highest tile is 99 and no transfer waits for
  // another.
  for (std::uint16_t t = 0; t < 50; ++t) {
    pending.push_back(transfer(static_cast<std::uint16_t>(2 * t),
                               {{static_cast<std::uint16_t>(2 * t + 1), 0}}, t + 1u));
  }
  std::vector<std::uint64_t> expected;
  for (std::uint64_t first = 0; first < 50; first += 7) {
    // The comparison uses t before the decrement, so the unsigned countdown also ends when first
    // is 0. The last bucket starts at 49 and is cut at 50, which leaves 49 alone in it.
    for (std::uint64_t t = std::min<std::uint64_t>(first + 7, 50); t-- > first;)
      expected.push_back(t);
  }
  EXPECT_EQ(light_list_schedule(pending, 100, dependency_graph({}, 50), identity_order(50),
                                std::vector<bool>(50, false)),
            expected);
}

// In each case transfer 0 occupies a tile that transfer 1 needs, while transfer 2 has tiles of its
// own.
struct StaleEntryCase {
  const char* name;
  std::vector<PendingTransfer> pending;
  friend void PrintTo(const StaleEntryCase& c, std::ostream* os) { *os << c.name; }
};

class StaleEntry : public ::testing::TestWithParam<StaleEntryCase> {};

// t1 was ready at 0 when pushed; once t0 keeps a tile of t1 busy it waits, and t2 (bucket 2,
// ready at 0) goes before it.
TEST_P(StaleEntry, IsRecomputedAndAnotherTransferPlacedFirst) {
  // Three transfers give width 1, so each has its own bucket. In the Receiver case, placing 0
  // raises the ready cycle of 1 from 0 to 16, and ready_cycle is compared before bucket. Trusting
  // the queued key would give 0, 1, 2.
  EXPECT_EQ(light_list_schedule(GetParam().pending, 12, dependency_graph({}, 3), identity_order(3),
                                std::vector<bool>(3, false)),
            (std::vector<std::uint64_t>{0, 2, 1}));
}

INSTANTIATE_TEST_SUITE_P(
    BusyTiles, StaleEntry,
    ::testing::Values(
        // t0 fills tile 5 until 16.
        StaleEntryCase{
            "Receiver",
            {transfer(1, {{5, 0}}), transfer(2, {{5, 0x400}}), transfer(3, {{4, 0}}, 8)}},
        // The Paired64 t0 from tile 2 holds both sides of its partner 3 until 64.
        StaleEntryCase{
            "PairedPartnerReceiving",
            {paired(2, {{4, 0}, {5, 0}}), transfer(6, {{3, 0x400}}), transfer(8, {{9, 0}}, 8)}},
        StaleEntryCase{
            "PairedPartnerSending",
            {paired(2, {{4, 0}, {5, 0}}), transfer(3, {{10, 0}}), transfer(8, {{9, 0}}, 8)}}),
    quarnel_testing::CaseName());

TEST(LightListSchedule, NeighborhoodAndSuccessorsDecideWithinABucket) {
  // n = 4, width 2. t0 and t1 share bucket 0: the marked t1 goes first. t3 depends on t2.
  const std::vector<PendingTransfer> pending = {transfer(0, {{1, 0}}), transfer(2, {{3, 0}}),
                                                transfer(4, {{5, 0}}), transfer(6, {{7, 0}})};
  // The loads of 0 and 1 are equal, so without its mark 1 would lose to 0 by position. The given
  // order has 3 ahead of 2, yet 3 can only be placed once 2 has released it.
  EXPECT_EQ(light_list_schedule(pending, 8, dependency_graph({{2, 3}}, 4),
                                std::vector<std::uint64_t>{0, 1, 3, 2},
                                std::vector<bool>{false, true, false, false}),
            (std::vector<std::uint64_t>{1, 0, 2, 3}));
}

TEST(LightListSchedule, GivesUp) {
  // An end cycle beyond u32: the fifth send of 1073741823 words from one tile.
  std::vector<PendingTransfer> pending;
  // All five share the send side of tile 0 and run one after another. Four end at 4 * 1073741823 =
  // 4294967292, which fits in 32 bits; the fifth would end at 5368709115.
  for (std::uint16_t d = 1; d <= 5; ++d) pending.push_back(transfer(0, {{d, 0}}, 1073741823u));
  EXPECT_EQ(light_list_schedule(pending, 6, dependency_graph({}, 5), identity_order(5),
                                std::vector<bool>(5, false)),
            std::nullopt);
  // Dropping the fifth send makes the same input succeed, which ties the failure to the end cycle.
  pending.pop_back();
  EXPECT_EQ(light_list_schedule(pending, 6, dependency_graph({}, 4), identity_order(4),
                                std::vector<bool>(4, false)),
            identity_order(4));
  // A byte count beyond u32.
  pending = {transfer(0, {{1, 0}}, 1073741824u), transfer(2, {{1, 0}})};
  // 1073741824 words of 4 bytes are 4294967296 bytes, one more than the largest u32.
  EXPECT_EQ(light_list_schedule(pending, 3, dependency_graph({}, 2), identity_order(2),
                                std::vector<bool>(2, false)),
            std::nullopt);
  // Transfers left unplaced.
  pending = {transfer(0, {{1, 0}}), transfer(2, {{1, 0}})};
  DependencyGraph cyclic = dependency_graph({{0, 1}}, 2);
  // Transfer 0 now waits for a predecessor that no edge supplies, and 1 waits for 0. Nothing
  // becomes ready, and the result is nullopt rather than a partial order.
  cyclic.indegrees[0] = 1;
  EXPECT_EQ(light_list_schedule(pending, 3, cyclic, identity_order(2), std::vector<bool>(2, false)),
            std::nullopt);
}

TEST(CriticalNeighborhoodOrder, GivesUpWithFewerThanTwoMarkedTransfers) {
  // The critical transfer's tiles carry nothing else.
  const std::vector<PendingTransfer> pending = {transfer(0, {{1, 0}}, 64), transfer(2, {{3, 0}})};
  std::vector<std::optional<TransferPlacement>> placements(2);
  // Ends of 64 and 16 without predecessors make transfer 0 the whole critical path.
  placements[0] = TransferPlacement{std::nullopt, 0, 64, 1};
  placements[1] = TransferPlacement{std::nullopt, 0, 16, 3};
  EXPECT_EQ(critical_neighborhood_order(pending, 4, dependency_graph({}, 2), identity_order(2),
                                        placements),
            std::nullopt);

  // Sharing tile 1 puts transfer 1 in the neighborhood.
  const std::vector<PendingTransfer> shared = {transfer(0, {{1, 0}}, 64),
                                               transfer(2, {{1, 0x400}})};
  // The list of tile 1 now holds both transfers, and its length of 2 gives radius 1, so 0 marks 1
  // as well. Two marked transfers are enough to produce an order.
  EXPECT_EQ(critical_neighborhood_order(shared, 4, dependency_graph({}, 2), identity_order(2),
                                        placements),
            (std::vector<std::uint64_t>{0, 1}));
}

}  // namespace
}  // namespace orv_codegen::exchange
