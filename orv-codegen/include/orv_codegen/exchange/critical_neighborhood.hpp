#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orv_codegen/exchange/dependencies.hpp"
#include "orv_codegen/exchange/materialized.hpp"
#include "orv_codegen/exchange/validation.hpp"

namespace orv_codegen::exchange {

// Largest r with r * r not above VALUE, exact for every u64.
std::uint64_t floor_sqrt(std::uint64_t value);

// Entry of the light list schedule's ready heap; the greatest entry is taken first.
struct RepairKey {
  std::uint32_t ready_cycle = 0;
  std::uint64_t bucket = 0;
  std::uint64_t contiguous_receives = 0;
  bool in_neighborhood = false;
  std::uint64_t tile_load = 0;
  std::uint64_t position = 0;
  std::uint64_t transfer = 0;
  friend bool operator==(const RepairKey&, const RepairKey&) = default;
};

// True when B is taken before A: smaller ready cycle, smaller bucket, more contiguous
// receives, in the neighborhood, larger tile load, smaller position, smaller transfer.
bool operator<(const RepairKey& a, const RepairKey& b);

// The key of transfer TRANSFER in the current light-model state.
RepairKey repair_ready(std::uint64_t transfer, const std::vector<PendingTransfer>& pending,
                       std::span<const TileReady> tile_ready,
                       std::span<const std::optional<std::uint32_t>> next_receive_address,
                       std::span<const std::uint64_t> remaining_loads,
                       std::span<const std::uint64_t> positions, std::uint64_t bucket_width,
                       const std::vector<bool>& neighborhood);

// Flags of the transfers on the critical path of a schedule with PLACEMENTS.
std::vector<bool> critical_path(std::span<const std::optional<TransferPlacement>> placements);

// Per tile, the transfers of ORDER that use it as source, pair partner or destination.
std::vector<std::vector<std::uint64_t>> transfer_tile_lists(
    const std::vector<PendingTransfer>& pending, std::uint16_t tile_count,
    std::span<const std::uint64_t> order);

// The critical transfers and their neighbours within floor_sqrt of each tile list's length.
std::vector<bool> critical_neighborhood(const std::vector<bool>& critical,
                                        const std::vector<std::vector<std::uint64_t>>& tile_lists);

// The light list schedule over all transfers, or none when it gives up.
std::optional<std::vector<std::uint64_t>> light_list_schedule(
    const std::vector<PendingTransfer>& pending, std::uint16_t tile_count,
    const DependencyGraph& graph, std::span<const std::uint64_t> best_order,
    const std::vector<bool>& neighborhood);

// The candidate order of one "critical-neighborhood" round, or none when the round gives up.
std::optional<std::vector<std::uint64_t>> critical_neighborhood_order(
    const std::vector<PendingTransfer>& pending, std::uint16_t tile_count,
    const DependencyGraph& graph, std::span<const std::uint64_t> best_order,
    std::span<const std::optional<TransferPlacement>> placements);

}  // namespace orv_codegen::exchange
