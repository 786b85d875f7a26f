#include "orv_codegen/exchange/list_schedule.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "../src/transfer_scheduler.hpp"
#include "case_name.hpp"
#include "test_support.hpp"

namespace orv_codegen::exchange {
namespace {

using testing::baseline;
using testing::make_phase;
using testing::paired_transfer;
using testing::Phase;
using testing::word_transfer;

ReadyTransfer base_entry() {
  return ReadyTransfer{
      .load = 100, .destination_count = 2, .index = 5, .earliest = 10, .items = 50, .source = 3};
}

struct EntryCase {
  const char* rule;
  ReadyTransfer taken_first;
  friend void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.rule; }
};

class ReadyTransferOrderTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ReadyTransferOrderTest, QueueYieldsTheEntryThatComesFirst) {
  const ReadyTransfer first = GetParam().taken_first;
  EXPECT_TRUE(ready_before(first, base_entry()));
  EXPECT_FALSE(ready_before(base_entry(), first));
  std::priority_queue<ReadyTransfer, std::vector<ReadyTransfer>, ReadyTransferOrder> ready;
  ready.push(base_entry());
  ready.push(first);
  EXPECT_EQ(ready.top(), first);
}

// Each case wins on one rule and loses on every later one.
INSTANTIATE_TEST_SUITE_P(
    Rules, ReadyTransferOrderTest,
    ::testing::Values(
        EntryCase{"SmallerEarliest", ReadyTransfer{.index = 9, .earliest = 9, .source = 9}},
        EntryCase{"LargerLoad",
                  ReadyTransfer{.load = 101, .index = 9, .earliest = 10, .source = 9}},
        EntryCase{
            "MoreDestinations",
            ReadyTransfer{
                .load = 100, .destination_count = 3, .index = 9, .earliest = 10, .source = 9}},
        EntryCase{"MoreItems", ReadyTransfer{.load = 100,
                                             .destination_count = 2,
                                             .index = 9,
                                             .earliest = 10,
                                             .items = 51,
                                             .source = 9}},
        EntryCase{"SmallerSource", ReadyTransfer{.load = 100,
                                                 .destination_count = 2,
                                                 .index = 9,
                                                 .earliest = 10,
                                                 .items = 50,
                                                 .source = 2}},
        EntryCase{"SmallerIndex", ReadyTransfer{.load = 100,
                                                .destination_count = 2,
                                                .index = 4,
                                                .earliest = 10,
                                                .items = 50,
                                                .source = 3}}),
    [](const auto& info) { return std::string(info.param.rule); });

TEST(FullDuplex, EmptyPhaseGivesAnEmptySchedule) {
  const MaterializedSchedule schedule = baseline(make_phase(4, {}));
  EXPECT_EQ(schedule.horizon, 0u);
  EXPECT_TRUE(schedule.append_order.empty());
  EXPECT_TRUE(schedule.builder.scheduled_transfers().empty());
}

TEST(FullDuplex, SingleTransferIsPlacedOnceFromCycleZero) {
  const MaterializedSchedule schedule =
      baseline(make_phase(8, {word_transfer(7, 0, {{3, 0x10000}}, 16)}));
  EXPECT_EQ(schedule.append_order, (std::vector<std::uint64_t>{0}));
  ASSERT_TRUE(schedule.placements[0].has_value());
  // Nothing else binds it: the requested cycle 0 decides, among equal ready cycles the
  // lowest tile.
  EXPECT_EQ(schedule.placements[0]->binding_tile, 3);
  EXPECT_EQ(schedule.builder.scheduled_transfers().size(), 1u);
  EXPECT_EQ(schedule.horizon, schedule.builder.event_cycles());
  EXPECT_GT(schedule.horizon, 0u);
}

struct OrderCase {
  const char* name;
  std::uint16_t tile_count;
  std::vector<ExchangeScheduleTransfer> transfers;
  std::vector<std::uint64_t> order;
  friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
};

class FullDuplexOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(FullDuplexOrder, PlacesInQueueOrder) {
  EXPECT_EQ(baseline(make_phase(GetParam().tile_count, GetParam().transfers)).append_order,
            GetParam().order);
}

// Sources read at 0, destination i writes at 0x10000 * (i + 1): no two transfers share bytes
// or granules unless a case says so.
ExchangeScheduleTransfer to(std::uint16_t source, std::uint16_t destination, std::uint32_t words,
                            std::uint32_t slot) {
  return word_transfer(source, 0, {{destination, 0x10000 * (slot + 1)}}, words);
}

ExchangeScheduleTransfer small_elsewhere(std::uint32_t slot) { return to(10, 11, 16, slot); }

ExchangeScheduleTransfer paired_from_four(std::uint32_t slot) {
  return paired_transfer(4, 0, {{8, 0x10000 * (slot + 1)}, {9, 0x10000 * (slot + 1)}}, 128);
}

// Loads decide between t1 (tiles 1, 2) and t2 (tiles 1, 0), both released by t0 at its end;
// t3 is the same small transfer with one or two destinations.
std::vector<ExchangeScheduleTransfer> released_pair(bool multicast) {
  std::vector<ExchangeScheduleDestination> destinations = {{6, 0x10000}};
  if (multicast) destinations.push_back({7, 0x10000});
  return {word_transfer(0, 0, {{1, 0x10000}}, 1000), word_transfer(1, 0x10000, {{2, 0x10000}}, 100),
          word_transfer(1, 0x10000, {{0, 0x20000}}, 50), word_transfer(5, 0, destinations, 16)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDuplexOrder,
    ::testing::Values(
        OrderCase{"LowerSourceFirst", 8, {to(6, 7, 16, 0), to(2, 3, 16, 1)}, {1, 0}},
        OrderCase{"SameSourceLowerIndexFirst", 8, {to(2, 5, 16, 0), to(2, 3, 16, 1)}, {0, 1}},
        // t1 waits for the side of a tile that t0 keeps busy: it is pushed again with its
        // actual ready cycle and t2 goes first. A side that t0 does not use costs nothing.
        OrderCase{"DestinationStillReceiving",
                  16,
                  {to(0, 3, 1000, 0), to(1, 3, 500, 1), small_elsewhere(2)},
                  {0, 2, 1}},
        OrderCase{"SourceStillSending",
                  16,
                  {to(1, 0, 1000, 0), to(1, 3, 500, 1), small_elsewhere(2)},
                  {0, 2, 1}},
        OrderCase{"SourceOnlyReceiving",
                  16,
                  {to(0, 1, 1000, 0), to(1, 3, 500, 1), small_elsewhere(2)},
                  {0, 1, 2}},
        OrderCase{"DestinationOnlySending",
                  16,
                  {to(3, 0, 1000, 0), to(1, 3, 500, 1), small_elsewhere(2)},
                  {0, 1, 2}},
        OrderCase{"PartnerStillReceiving",
                  16,
                  {to(0, 5, 1000, 0), paired_from_four(1), small_elsewhere(2)},
                  {0, 2, 1}},
        OrderCase{"PartnerStillSending",
                  16,
                  {to(5, 0, 1000, 0), paired_from_four(1), small_elsewhere(2)},
                  {0, 2, 1}},
        OrderCase{"PartnerIdle",
                  16,
                  {to(0, 1, 1000, 0), paired_from_four(1), small_elsewhere(2)},
                  {0, 1, 2}},
        // Without a multicast the loads keep their totals and t2 (tile 0) outweighs t1; with
        // one, t0's placement takes its 1000 items off tiles 0 and 1 first.
        OrderCase{"LoadsKeptWithoutMulticast", 8, released_pair(false), {0, 3, 2, 1}},
        OrderCase{"LoadsLoweredWithMulticast", 8, released_pair(true), {0, 3, 1, 2}}),
    quarnel_testing::CaseName());

TEST(FullDuplex, SideNotInUseDoesNotDelayTheStart) {
  for (const auto& transfers : {std::vector{to(0, 1, 1000, 0), to(1, 3, 500, 1)},
                                std::vector{to(3, 0, 1000, 0), to(1, 3, 500, 1)}}) {
    const MaterializedSchedule schedule = baseline(make_phase(8, transfers));
    ASSERT_EQ(schedule.append_order, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_LT(schedule.placements[1]->start, schedule.placements[0]->end);
  }
}

TEST(FullDuplex, TransferWithTwoPredecessorsStartsAfterBothEnd) {
  // t2 reads on tile 2 the bytes that t0 and t1 write there; t3 is independent and small.
  const Phase phase = make_phase(
      8, {word_transfer(0, 0, {{2, 0x100}}, 16), word_transfer(1, 0, {{2, 0x140}}, 400),
          word_transfer(2, 0x100, {{3, 0x10000}}, 32), word_transfer(4, 0, {{5, 0x10000}}, 16)});
  const MaterializedSchedule schedule = baseline(phase);
  EXPECT_EQ(schedule.append_order.back(), 2u);
  EXPECT_GE(schedule.placements[2]->start,
            std::max(schedule.placements[0]->end, schedule.placements[1]->end));
}

}  // namespace
}  // namespace orv_codegen::exchange
