/*
 * Tests optimize_pending_schedule, which starts from the full-duplex baseline and replaces it only
 * with a replayed order of strictly smaller horizon. Small hand-made phases cover the load bound
 * and the cases where the baseline stays. Seeded random phases then repeat the search outside the
 * optimizer, first the matching waves and then the critical-neighborhood rounds, and compare
 * order, horizon, strategy name and round count.
 */
#include "orv_codegen/exchange/optimize.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <random>

#include "case_name.hpp"
#include "orv_codegen/exchange/critical_neighborhood.hpp"
#include "orv_codegen/exchange/dependencies.hpp"
#include "orv_codegen/exchange/list_schedule.hpp"
#include "orv_codegen/exchange/matching_waves.hpp"
#include "test_support.hpp"

namespace orv_codegen::exchange {
namespace {

using testing::baseline;
using testing::make_phase;
using testing::paired_transfer;
using testing::Phase;
using testing::word_transfer;

struct BoundCase {
  const char* name;
  std::vector<PendingTransfer> pending;
  std::uint32_t bound;
  friend void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }
};

class LoadLowerBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(LoadLowerBound, IsTheLargestSendOrReceiveSum) {
  EXPECT_EQ(load_lower_bound(GetParam().pending, 8), GetParam().bound);
}

// A paired transfer of 128 words counts as 64 items and loads the partner in both directions,
// hence 64 + 100 = 164 on tile 3. In SendsAndReceivesApart tile 0 sends 30 + 30 = 60, as a
// multicast counts once at its source, and tile 1 receives 30 + 50 = 80, the larger sum. The sum
// in Capped passes 32 bits and stays at the maximum.
INSTANTIATE_TEST_SUITE_P(
    Phases, LoadLowerBound,
    ::testing::Values(
        BoundCase{"NoTransfers", {}, 0},
        // 64 items from tile 2 to tiles 4 and 5; tile 3, the partner, also receives 100.
        BoundCase{"PartnerReceives",
                  {testing::paired(2, {{4, 0}, {5, 0}}, 128), testing::transfer(6, {{3, 0}}, 100)},
                  164},
        // ... or sends 100 itself.
        BoundCase{"PartnerSends",
                  {testing::paired(2, {{4, 0}, {5, 0}}, 128), testing::transfer(3, {{6, 0}}, 100)},
                  164},
        BoundCase{"SendsAndReceivesApart",
                  {testing::transfer(0, {{1, 0}, {2, 0}}, 30), testing::transfer(0, {{3, 0}}, 30),
                   testing::transfer(4, {{1, 0}}, 50)},
                  80},
        BoundCase{"Capped",
                  {testing::transfer(0, {{1, 0}}, 4294967295u),
                   testing::transfer(2, {{1, 0}}, 4294967295u)},
                  4294967295u}),
    quarnel_testing::CaseName());

OptimizedSchedule optimize(const Phase& phase) {
  return optimize_pending_schedule(phase.topology, phase.pending,
                                   phase.configuration.preset_receive_addresses,
                                   phase.configuration.receive_counts, phase.tile_count)
      .value();
}

// Gives the schedule that an append order yields, so that a candidate order can be judged by its
// horizon.
MaterializedSchedule replay(const Phase& phase, std::span<const std::uint64_t> order) {
  return materialize_schedule_order(phase.topology, phase.pending,
                                    phase.configuration.preset_receive_addresses,
                                    phase.configuration.receive_counts, phase.tile_count, order)
      .value();
}

TEST(ImproveFrame, NoStrategyRunsOnFewerThanTwoTransfers) {
  for (const auto& transfers : {std::vector<ExchangeScheduleTransfer>{},
                                std::vector{word_transfer(1, 0, {{2, 0x10000}}, 40)}}) {
    const Phase phase = make_phase(4, transfers);
    const OptimizedSchedule result = optimize(phase);
    EXPECT_EQ(result.strategy, "full-duplex");
    EXPECT_EQ(result.improvement_rounds, 0u);
    EXPECT_EQ(result.schedule.horizon, result.baseline_horizon);
    EXPECT_EQ(result.schedule.horizon, baseline(phase).horizon);
    // A single transfer of 40 words loads its source and its destination with 40 each.
    EXPECT_EQ(result.load_lower_bound, transfers.empty() ? 0u : 40u);
  }
}

TEST(ImproveFrame, EqualHorizonsKeepTheBaseline) {
  // Eligible for "matching-waves", whose single wave gives back the baseline order; the
  // critical transfer's tiles carry nothing else, so no round runs either.
  const Phase phase = make_phase(
      8, {word_transfer(0, 0, {{1, 0x10000}}, 200), word_transfer(2, 0, {{3, 0x10000}}, 100)});
  // Without this check the test could pass merely because the waves never ran.
  ASSERT_TRUE(matching_waves_eligible(phase.pending, phase.tile_count));
  const OptimizedSchedule result = optimize(phase);
  // A replay must be strictly shorter to replace the baseline, so a tie keeps its name and order.
  EXPECT_EQ(result.strategy, "full-duplex");
  EXPECT_EQ(result.improvement_rounds, 0u);
  EXPECT_EQ(result.schedule.append_order, baseline(phase).append_order);
  EXPECT_EQ(result.schedule.horizon, result.baseline_horizon);
}

TEST(ImproveFrame, RoundThatReproducesTheBestOrderEndsTheRounds) {
  // A multicast phase: no "matching-waves". Both transfers share tile 1, so the round has a
  // neighborhood of two, and its light list schedule gives back the baseline order.
  const Phase phase = make_phase(8, {word_transfer(0, 0, {{1, 0x10000}, {2, 0x10000}}, 300),
                                     word_transfer(3, 0, {{1, 0x20000}}, 100)});
  const MaterializedSchedule first = baseline(phase);
  const DependencyGraph graph =
      dependency_graph(memory_dependencies(phase.pending, phase.tile_count), 2);
  // Confirms the premise outside the optimizer: a candidate exists and equals the baseline order.
  // A missing candidate would end the rounds too, but for a different reason.
  ASSERT_EQ(critical_neighborhood_order(phase.pending, phase.tile_count, graph, first.append_order,
                                        first.placements),
            first.append_order);
  const OptimizedSchedule result = optimize(phase);
  EXPECT_EQ(result.strategy, "full-duplex");
  EXPECT_EQ(result.improvement_rounds, 0u);
  EXPECT_EQ(result.schedule.append_order, first.append_order);
}

// A phase of N transfers on TILE_COUNT tiles with overlapping address slots, so that memory
// dependencies arise; optionally with multicasts and paired transfers.
std::vector<ExchangeScheduleTransfer> generated_phase(std::uint64_t seed, std::uint16_t tile_count,
                                                      std::size_t n, bool multicast, bool paired) {
  // The standard fixes the output of mt19937_64, and plain modulo does not depend on a library's
  // distributions, so a seed gives the same draws on each platform. Adding, dropping or moving a
  // draw changes the phases behind the expected values in the Seeds table.
  std::mt19937_64 random(seed);
  const auto pick = [&](std::uint64_t bound) { return random() % bound; };
  // Sixteen slots, 0x400 bytes apart, from 0 to 0x3c00. A word transfer has at most 256 words,
  // which is one full slot, so two such ranges on a tile overlap just when they drew the same
  // slot.
  const auto slot = [&]() { return static_cast<std::uint32_t>(pick(16) * 0x400); };
  std::vector<ExchangeScheduleTransfer> transfers;
  while (transfers.size() < n) {
    const auto source = static_cast<std::uint16_t>(pick(tile_count));
    // About one in eight when enabled. With paired false the short circuit skips the draw, so the
    // flag also changes the sequence that a seed gives.
    if (paired && pick(8) == 0) {
      const auto pair = static_cast<std::uint16_t>(2 * pick(tile_count / 2));
      // Rejects the source's own pair, as with source 5 and pair 4, which both halve to 2. The
      // retry draws a new source as well, and the loop still ends with exactly n transfers.
      if (pair / 2 == source / 2) continue;
      // Draws in a fixed order (function arguments have none).
      const auto words = 128 * (1 + static_cast<std::uint32_t>(pick(2)));
      const std::uint32_t near = slot();
      const std::uint32_t far = slot();
      transfers.push_back(paired_transfer(
          source, slot(), {{pair, near}, {static_cast<std::uint16_t>(pair + 1), far}}, words));
      continue;
    }
    std::vector<ExchangeScheduleDestination> destinations;
    const std::uint64_t count = multicast && pick(4) == 0 ? 2 : 1;
    // Redraws a tile that is the source or already listed. This needs at least two tiles for one
    // destination and three for a multicast, or the loop would never finish.
    while (destinations.size() < count) {
      const auto tile = static_cast<std::uint16_t>(pick(tile_count));
      if (tile == source) continue;
      if (!destinations.empty() && destinations[0].tile == tile) continue;
      destinations.push_back({tile, slot()});
    }
    const auto words = 1 + static_cast<std::uint32_t>(pick(256));
    transfers.push_back(word_transfer(source, slot(), std::move(destinations), words));
  }
  return transfers;
}

struct GeneratedCase {
  const char* name;
  std::uint64_t seed;
  std::uint16_t tile_count;
  std::size_t transfers;
  bool multicast;
  bool paired;
  // The rounds and the strategy pin the path this seed takes, so a change in the generator or in a
  // strategy can require new values here.
  std::uint64_t rounds;
  const char* strategy;
  friend void PrintTo(const GeneratedCase& c, std::ostream* os) { *os << c.name; }
};

class GeneratedPhase : public ::testing::TestWithParam<GeneratedCase> {};

TEST_P(GeneratedPhase, NeverWorseThanTheBaselineAndCountsKeptRounds) {
  const GeneratedCase& c = GetParam();
  const Phase phase = make_phase(
      c.tile_count, generated_phase(c.seed, c.tile_count, c.transfers, c.multicast, c.paired));
  const OptimizedSchedule result = optimize(phase);

  // Walk the strategies step by step: the waves' replay, then every round until one brings
  // nothing strictly better.
  MaterializedSchedule best = baseline(phase);
  EXPECT_EQ(result.baseline_horizon, best.horizon);
  EXPECT_EQ(result.load_lower_bound, load_lower_bound(phase.pending, phase.tile_count));
  std::string_view strategy = "full-duplex";
  // The graph comes from the transfers' memory use and not from their order, so one graph serves
  // the waves and each round.
  const DependencyGraph graph =
      dependency_graph(memory_dependencies(phase.pending, phase.tile_count), c.transfers);
  if (matching_waves_eligible(phase.pending, phase.tile_count)) {
    const auto order =
        matching_waves_order(phase.pending, phase.tile_count, graph, best.append_order);
    ASSERT_TRUE(order.has_value());
    MaterializedSchedule waves = replay(phase, *order);
    if (waves.horizon < best.horizon) {
      best = std::move(waves);
      strategy = "matching-waves";
    }
  }
  std::uint64_t kept = 0;
  // Each round starts from the latest best order and placements. The horizon falls strictly with
  // each kept round, so the loop ends; a missing or unchanged candidate stops it before the
  // replay, a tie or a longer horizon after it.
  while (true) {
    const auto candidate = critical_neighborhood_order(phase.pending, phase.tile_count, graph,
                                                       best.append_order, best.placements);
    if (!candidate || *candidate == best.append_order) break;
    MaterializedSchedule round = replay(phase, *candidate);
    if (round.horizon >= best.horizon) break;
    best = std::move(round);
    // Replaces an earlier "matching-waves", since the name is that of the last strategy that
    // helped, as in WavesThenOneRound.
    strategy = "critical-neighborhood";
    ++kept;
  }

  EXPECT_LE(result.schedule.horizon, result.baseline_horizon);
  EXPECT_GE(result.schedule.horizon, result.load_lower_bound);
  EXPECT_EQ(result.improvement_rounds, kept);
  // Each phase shows the path that its name says.
  EXPECT_EQ(kept, c.rounds);
  EXPECT_EQ(strategy, std::string_view(c.strategy));
  EXPECT_EQ(result.strategy, strategy);
  EXPECT_EQ(result.schedule.append_order, best.append_order);
  EXPECT_EQ(result.schedule.horizon, best.horizon);
  // Ties the stored horizon to the builder's own cycle count, which the comparisons with the
  // replay do not cover.
  EXPECT_EQ(result.schedule.horizon, result.schedule.builder.event_cycles());
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, GeneratedPhase,
    ::testing::Values(
        GeneratedCase{"NothingBetter", 1, 32, 200, false, false, 0, "full-duplex"},
        GeneratedCase{"WavesKept", 18, 32, 200, false, false, 0, "matching-waves"},
        GeneratedCase{"WavesThenOneRound", 3, 48, 200, false, false, 1, "critical-neighborhood"},
        GeneratedCase{"TwoRounds", 6, 48, 200, false, false, 2, "critical-neighborhood"},
        GeneratedCase{"MulticastRound", 23, 64, 200, true, false, 1, "critical-neighborhood"},
        GeneratedCase{"PairedRound", 7, 64, 200, true, true, 1, "critical-neighborhood"},
        GeneratedCase{"ThreeHundred", 2, 48, 300, true, true, 0, "full-duplex"}),
    quarnel_testing::CaseName());

}  // namespace
}  // namespace orv_codegen::exchange
