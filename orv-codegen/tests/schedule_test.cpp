/*
 * Runs schedule_exchange_problem on small hand-made phases and compares its result or its rendered
 * error. The tests build transfers with one helper, pass them in with a tile count, then look at
 * the vectors of the result, which hold one entry per tile and are indexed by tile number. They
 * cover tile counts outside the limits, an empty phase at the largest tile count, the choice of
 * error when two transfers are faulty, and a single transfer that leaves two of four tiles idle.
 */
#include "orv_codegen/exchange/schedule.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "orv_exchange/words.hpp"

namespace orv_codegen::exchange {
namespace {

// Builds a transfer with one destination and the fixed source address 0x1000. The width keeps its
// default, so a test that depends on it must set it.
ExchangeScheduleTransfer transfer(std::uint16_t source, std::uint16_t destination,
                                  std::uint32_t address, std::uint32_t words) {
  ExchangeScheduleTransfer t;
  t.source = source;
  t.source_addresses = {0x1000};
  t.destinations = {{destination, address}};
  t.words = words;
  return t;
}

class TileCountTest : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(TileCountTest, OutsideTheK410Topology) {
  ExchangeScheduleProblem problem{4, {transfer(0, 1, 0x2000, 8)}};
  auto run = schedule_exchange_problem(GetParam(), problem);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().render(), "InvalidSnapshot(\"tile count " + std::to_string(GetParam()) +
                                      " is outside the K410 topology\")");
}

// 1473 is one above the largest accepted count, 1472, and 65535 is the largest value a uint16_t
// holds.
INSTANTIATE_TEST_SUITE_P(Limits, TileCountTest, ::testing::Values(0, 1473, 65535),
                         ::testing::PrintToStringParamName());

TEST(ScheduleExchangeProblem, FullK410WithoutTransfers) {
  ExchangeScheduleProblem problem{17, {}};
  auto run = schedule_exchange_problem(1472, problem);
  ASSERT_TRUE(run.has_value()) << run.error().render();
  EXPECT_EQ(run->phase, 17u);
  EXPECT_EQ(run->horizon, 0u);
  EXPECT_EQ(run->baseline_horizon, 0u);
  EXPECT_EQ(run->load_lower_bound, 0u);
  EXPECT_EQ(run->improvement_rounds, 0u);
  // A tile without work still has a program, made of the row return alone. Only has_program tells
  // it apart, not an empty tile_programs entry.
  EXPECT_EQ(run->has_program, std::vector<bool>(1472, false));
  EXPECT_EQ(run->tile_programs,
            std::vector<std::vector<std::uint32_t>>(1472, {orv_exchange::kRowReturn}));
  EXPECT_EQ(run->tile_horizons, std::vector<std::uint32_t>(1472, 0));
  EXPECT_EQ(run->preset_receive_addresses, std::vector<std::uint32_t>(1472, 0));
  EXPECT_EQ(run->activities.size(), 1472u);
  EXPECT_EQ(run->placed_rows.size(), 1472u);
  for (const auto& rows : run->placed_rows) EXPECT_TRUE(rows.empty());
}

TEST(ScheduleExchangeProblem, OnlyTheLowerFaultyTransferIsReported) {
  // Transfer 1 has no words; transfer 2's source lies outside (a check that
  // comes first within one transfer).
  ExchangeScheduleProblem problem{
      9, {transfer(0, 1, 0x2000, 8), transfer(2, 3, 0x2000, 0), transfer(40, 3, 0x3000, 8)}};
  auto run = schedule_exchange_problem(8, problem);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().render(),
            "InvalidSnapshot(\"phase 9 transfer 1 has invalid word count 0\")");
}

TEST(ScheduleExchangeProblem, TilesWithoutWorkKeepTheRowReturnAlone) {
  ExchangeScheduleProblem problem{5, {transfer(0, 1, 0x2000, 100)}};
  auto run = schedule_exchange_problem(4, problem);
  ASSERT_TRUE(run.has_value()) << run.error().render();
  EXPECT_EQ(run->has_program, (std::vector<bool>{true, true, false, false}));
  for (std::size_t tile : {2u, 3u}) {
    EXPECT_EQ(run->tile_programs[tile], std::vector<std::uint32_t>{orv_exchange::kRowReturn});
    EXPECT_EQ(run->tile_horizons[tile], 0u);
    EXPECT_TRUE(run->activities[tile].empty());
  }
  for (std::size_t tile : {0u, 1u}) {
    ASSERT_FALSE(run->tile_programs[tile].empty());
    EXPECT_EQ(run->tile_programs[tile].back(), orv_exchange::kRowReturn);
    EXPECT_GT(run->tile_horizons[tile], 0u);
  }
  // The phase's horizon is that of its slowest tile.
  EXPECT_EQ(run->horizon, std::max(run->tile_horizons[0], run->tile_horizons[1]));
  // Tile 1 receives once, from a single-destination transfer.
  EXPECT_EQ(run->preset_receive_addresses, (std::vector<std::uint32_t>{0, 0x2000, 0, 0}));
  ASSERT_EQ(run->activities[0].size(), 1u);
  EXPECT_EQ(run->activities[0][0].kind, ExchangeActivityKind::Send);
  ASSERT_EQ(run->activities[1].size(), 1u);
  EXPECT_EQ(run->activities[1][0].kind, ExchangeActivityKind::Receive);
  EXPECT_EQ(run->placed_rows.size(), 4u);
  // The outer vector has an entry for all 4 tiles, but the entries are empty even for tiles 0 and
  // 1, which do have programs.
  for (const auto& rows : run->placed_rows) EXPECT_TRUE(rows.empty());
  EXPECT_EQ(run->phase, 5u);
}

}  // namespace
}  // namespace orv_codegen::exchange
