#pragma once

// What one scheduling call works out once about its phase and shares between the
// baseline, the strategies and every replay: the dependency graph and each transfer's
// patched rows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orv_codegen/exchange/dependencies.hpp"
#include "orv_codegen/exchange/memory.hpp"
#include "orv_codegen/exchange/validation.hpp"
#include "orv_exchange/phase_builder.hpp"
#include "orv_exchange/rows.hpp"
#include "orv_exchange/topology.hpp"

namespace orv_codegen::exchange {

// The rows of one transfer, patched with its addresses, and what placing them needs
// besides: they depend only on the transfer, the topology and the receive configuration.
struct TransferRows {
  orv_exchange::AssembledExchange exchange;
  std::vector<std::uint16_t> partner_tiles;
  std::vector<std::uint16_t> receivers;  // the destination tiles, in destination order
  bool point_to_point = false;
  // The patched rows' timings at cycle 0, for the builder; set with the patches.
  std::optional<orv_exchange::ExchangeRowTimings> row_timings;
  // Granules written on each destination, computed on first use.
  std::vector<std::optional<std::vector<ExchangeMemoryElement>>> destination_elements;
};

// The phase of one scheduling call and the work done once for it. The references
// must outlive the context.
class PlacementContext {
 public:
  PlacementContext(const orv_exchange::Topology& topology,
                   const std::vector<PendingTransfer>& pending,
                   std::span<const std::uint32_t> preset_receive_addresses,
                   std::span<const std::uint64_t> receive_counts, std::uint16_t tile_count)
      : topology(topology),
        pending(pending),
        preset_receive_addresses(preset_receive_addresses),
        receive_counts(receive_counts),
        tile_count(tile_count) {}

  PlacementContext(const PlacementContext&) = delete;
  PlacementContext& operator=(const PlacementContext&) = delete;

  const orv_exchange::Topology& topology;
  const std::vector<PendingTransfer>& pending;
  std::span<const std::uint32_t> preset_receive_addresses;
  std::span<const std::uint64_t> receive_counts;
  std::uint16_t tile_count;

  // Successors and indegrees of the phase's memory dependencies, computed on first use.
  const DependencyGraph& graph();
  // Per transfer, its dependency predecessors (ascending), computed on first use.
  const std::vector<std::vector<std::uint64_t>>& predecessors();

  // Per tile, how many entries a complete schedule records in each list.
  struct TileEntries {
    std::size_t sends = 0;
    std::size_t receives = 0;
    std::size_t activities = 0;
  };
  // The entries of every tile, computed on first use.
  const std::vector<TileEntries>& tile_entries();

  // The slot of transfer TRANSFER's rows: empty until its first placement succeeds.
  // Unchecked: the caller has checked TRANSFER against the pending list.
  std::optional<TransferRows>& rows_slot(std::uint64_t transfer);

 private:
  std::optional<DependencyGraph> graph_;
  std::optional<std::vector<std::vector<std::uint64_t>>> predecessors_;
  std::vector<std::optional<TransferRows>> rows_;
  std::vector<TileEntries> tile_entries_;
};

}  // namespace orv_codegen::exchange
