#include "../src/transfer_tiles.hpp"

#include <gtest/gtest.h>

#include <random>

#include "test_support.hpp"

namespace orv_codegen::exchange {
namespace {

// The latest ready tile by the plain walk over every tile of the transfer.
ReadyTile walked_latest(const PendingTransfer& p, std::span<const TileReady> tile_ready) {
  ReadyTile latest{p.source, 0};
  for_each_tile_ready(p, tile_ready, [&](std::uint16_t tile, std::uint32_t cycle) {
    if (cycle > latest.cycle || (cycle == latest.cycle && tile < latest.tile))
      latest = {tile, cycle};
  });
  return latest;
}

TEST(LatestReadyTile, OneDestinationTiesGoToTheLowerTile) {
  const std::vector<TileReady> ready = {{7, 3}, {2, 9}, {5, 7}, {0, 0}};
  // Source 2 sends from 5, destination 0 receives from 3: the source.
  EXPECT_EQ(latest_ready_tile(testing::transfer(2, {{0, 0}}), ready).tile, 2);
  EXPECT_EQ(latest_ready_tile(testing::transfer(2, {{0, 0}}), ready).cycle, 5u);
  // Source 0 sends from 7, destination 2 receives from 7: the tie goes to tile 0.
  EXPECT_EQ(latest_ready_tile(testing::transfer(0, {{2, 0}}), ready).tile, 0);
  // Source 2 sends from 5, destination 1 receives from 9.
  EXPECT_EQ(latest_ready_tile(testing::transfer(2, {{1, 0}}), ready).tile, 1);
  EXPECT_EQ(latest_ready_tile(testing::transfer(2, {{1, 0}}), ready).cycle, 9u);
  // Tile 3 sends to itself, ready from 0 on both sides: the source names itself.
  EXPECT_EQ(latest_ready_tile(testing::transfer(3, {{3, 0}}), ready).tile, 3);
  EXPECT_EQ(latest_ready_tile(testing::transfer(3, {{3, 0}}), ready).cycle, 0u);
}

TEST(LatestReadyTile, AgreesWithTheWalkOnRandomTransfers) {
  std::mt19937_64 rng(1404);
  for (int round = 0; round < 20000; ++round) {
    const auto tiles = static_cast<std::uint16_t>(2 + rng() % 6);
    std::vector<TileReady> ready(tiles);
    // Few distinct cycles, so that ties are common.
    for (TileReady& r : ready)
      r = {static_cast<std::uint32_t>(rng() % 4), static_cast<std::uint32_t>(rng() % 4)};
    std::vector<std::pair<std::uint16_t, std::uint32_t>> destinations(1 + rng() % 3);
    for (auto& d : destinations) d = {static_cast<std::uint16_t>(rng() % tiles), 0};
    PendingTransfer p =
        testing::transfer(static_cast<std::uint16_t>(rng() % tiles), std::move(destinations));
    if (rng() % 3 == 0) {
      p.paired = true;
      if (rng() % 2 == 0) p.partner = static_cast<std::uint16_t>(rng() % tiles);
    }
    const ReadyTile latest = latest_ready_tile(p, ready);
    const ReadyTile walked = walked_latest(p, ready);
    ASSERT_EQ(latest.tile, walked.tile) << "round " << round;
    ASSERT_EQ(latest.cycle, walked.cycle) << "round " << round;
  }
}

}  // namespace
}  // namespace orv_codegen::exchange
