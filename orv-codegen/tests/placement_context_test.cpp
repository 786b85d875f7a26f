#include "../src/placement_context.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../src/list_schedule_context.hpp"
#include "../src/materialized_context.hpp"
#include "orv_codegen/exchange/schedule.hpp"
#include "orv_support/debug_event.hpp"
#include "test_support.hpp"

namespace orv_codegen::exchange {
namespace {

using testing::paired_transfer;
using testing::word_transfer;

constexpr std::uint16_t kTiles = 16;

// Every route: a paired multicast, point-to-point transfers (single receives at
// their preset addresses), a multicast, and two transfers that read what an
// earlier one wrote (dependencies (0, 4) and (2, 3)).
std::vector<ExchangeScheduleTransfer> mixed_transfers() {
  return {paired_transfer(0, 0x0, {{2, 0x0}, {3, 0x0}}, 128),
          word_transfer(7, 0x100, {{12, 0x200}}, 8),
          word_transfer(5, 0x0, {{13, 0x0}, {14, 0x40}}, 16),
          word_transfer(13, 0x0, {{15, 0x80}}, 16), word_transfer(2, 0x0, {{6, 0x0}}, 64)};
}

void expect_same_schedule(const MaterializedSchedule& a, const MaterializedSchedule& b) {
  EXPECT_EQ(a.tile_ready, b.tile_ready);
  EXPECT_EQ(a.tile_memory, b.tile_memory);
  EXPECT_EQ(a.activities, b.activities);
  EXPECT_EQ(a.tile_shards, b.tile_shards);
  EXPECT_EQ(a.append_order, b.append_order);
  EXPECT_EQ(a.placements, b.placements);
  EXPECT_EQ(a.horizon, b.horizon);
  EXPECT_EQ(a.builder.scheduled_transfers(), b.builder.scheduled_transfers());
  for (std::uint16_t tile = 0; tile < a.builder.tile_count(); ++tile)
    EXPECT_EQ(a.builder.tile_schedule(tile), b.builder.tile_schedule(tile)) << "tile " << tile;
}

// Counts the assemblers' debug events by message while installed.
class AssemblyEvents {
 public:
  AssemblyEvents()
      : guard_([this](const orv_support::debug::Event& event) {
          ++counts_[std::string(event.message)];
        }) {}
  std::map<std::string, int> take() { return std::exchange(counts_, {}); }

 private:
  std::map<std::string, int> counts_;
  orv_support::debug::ScopedConsumer guard_;
};

const std::string kPointToPoint = "assembled point-to-point exchange";
const std::string kMulticast = "assembled multicast exchange";

// Replays in one context reuse the rows and element lists of earlier placements and
// must come out exactly as replays that build everything afresh, in any order.
TEST(PlacementContext, SharedReplaysEqualFreshOnes) {
  const testing::Phase phase = testing::make_phase(kTiles, mixed_transfers());
  PlacementContext context(phase.topology, phase.pending,
                           phase.configuration.preset_receive_addresses,
                           phase.configuration.receive_counts, kTiles);
  const MaterializedSchedule shared_baseline = full_duplex_schedule(context).value();
  expect_same_schedule(shared_baseline, testing::baseline(phase));

  const std::vector<std::vector<std::uint64_t>> orders = {
      {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 0, 4, 1, 3}, shared_baseline.append_order};
  for (const auto& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    const MaterializedSchedule shared = materialize_schedule_order(context, order).value();
    const MaterializedSchedule fresh =
        materialize_schedule_order(phase.topology, phase.pending,
                                   phase.configuration.preset_receive_addresses,
                                   phase.configuration.receive_counts, kTiles, order)
            .value();
    expect_same_schedule(shared, fresh);
  }
}

// A transfer's rows are assembled at its first placement in a context only; a public
// replay builds its own.
TEST(PlacementContext, RowsAreAssembledOncePerContext) {
  const testing::Phase phase = testing::make_phase(kTiles, mixed_transfers());
  AssemblyEvents events;
  PlacementContext context(phase.topology, phase.pending,
                           phase.configuration.preset_receive_addresses,
                           phase.configuration.receive_counts, kTiles);
  // The paired transfer's rows come from a multicast, which raises the event.
  const std::map<std::string, int> per_phase = {{kMulticast, 2}, {kPointToPoint, 3}};

  ASSERT_TRUE(full_duplex_schedule(context).has_value());
  EXPECT_EQ(events.take(), per_phase);
  ASSERT_TRUE(materialize_schedule_order(context, testing::identity_order(5)).has_value());
  EXPECT_EQ(events.take(), (std::map<std::string, int>{}));
  ASSERT_TRUE(materialize_schedule_order(
                  phase.topology, phase.pending, phase.configuration.preset_receive_addresses,
                  phase.configuration.receive_counts, kTiles, testing::identity_order(5))
                  .has_value());
  EXPECT_EQ(events.take(), per_phase);

  const ExchangeScheduleProblem problem{0, mixed_transfers()};
  ASSERT_TRUE(schedule_exchange_problem(kTiles, problem).has_value());
  EXPECT_EQ(events.take(), per_phase);
}

// Rows that fail to assemble are not kept: every placement of the transfer fails
// the same way and leaves the schedule empty.
TEST(PlacementContext, FailedAssemblyFailsEveryPlacement) {
  testing::Phase phase = testing::make_phase(kTiles, {word_transfer(7, 0x100, {{12, 0x200}}, 8)});
  phase.pending[0].words = 5000;
  PlacementContext context(phase.topology, phase.pending,
                           phase.configuration.preset_receive_addresses,
                           phase.configuration.receive_counts, kTiles);
  MaterializedSchedule schedule(kTiles, 1);
  std::vector<TileLastTransfers> last(kTiles);
  const ExchangeLoweringError expected(orv_exchange::ExchangeError::count(5000));
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto end = append_transfer(schedule, context, 0, 0, last);
    ASSERT_FALSE(end.has_value());
    EXPECT_EQ(end.error(), expected) << end.error().render();
    EXPECT_TRUE(schedule.append_order.empty());
    EXPECT_EQ(last, std::vector<TileLastTransfers>(kTiles));
  }
}

// Writer 0, readers 1 and 2, writer 3 and reader 4 of the same bytes of tile 5.
TEST(PlacementContext, PredecessorsListTheDependencyPairsByLaterTransfer) {
  const testing::Phase phase = testing::make_phase(
      kTiles, {word_transfer(1, 0x0, {{5, 0x0}}, 4), word_transfer(5, 0x0, {{6, 0x100}}, 4),
               word_transfer(5, 0x0, {{7, 0x100}}, 4), word_transfer(2, 0x40, {{5, 0x0}}, 4),
               word_transfer(5, 0x0, {{8, 0x100}}, 4)});
  PlacementContext context(phase.topology, phase.pending,
                           phase.configuration.preset_receive_addresses,
                           phase.configuration.receive_counts, kTiles);
  EXPECT_EQ(context.predecessors(),
            (std::vector<std::vector<std::uint64_t>>{{}, {0}, {0}, {0, 1, 2}, {3}}));
  EXPECT_EQ(context.graph().successors,
            (std::vector<std::vector<std::uint64_t>>{{1, 2, 3}, {3}, {3}, {4}, {}}));
  EXPECT_EQ(context.graph().indegrees, (std::vector<std::uint64_t>{0, 1, 1, 3, 1}));
}

}  // namespace
}  // namespace orv_codegen::exchange
