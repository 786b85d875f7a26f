/*
 * Holds a phase's schedule while it is built, one transfer at a time, together with the records
 * that later steps read back. MaterializedSchedule::append places a single transfer and updates
 * the caller's per-tile last transfers, and materialize_schedule_order turns a whole transfer
 * order into a schedule or an error. The resulting placements link transfers to their critical
 * predecessors, which critical_path follows to choose what the next improvement round should move.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orv_codegen/exchange/errors.hpp"
#include "orv_codegen/exchange/memory.hpp"
#include "orv_codegen/exchange/validation.hpp"
#include "orv_codegen/low.hpp"
#include "orv_exchange/phase_builder.hpp"
#include "orv_exchange/topology.hpp"
#include "orv_support/result.hpp"

namespace orv_codegen::exchange {

// Sending and receiving have separate ready cycles, so one need not hold up the other. In the
// light model, a transfer of 8 items taken at cycle 10 sets send_ready of its source and
// receive_ready of its destinations to 18; a pair partner gets both.
struct TileReady {
  std::uint32_t send_ready = 0;
  std::uint32_t receive_ready = 0;
  friend bool operator==(const TileReady&, const TileReady&) = default;
};

struct MemoryWindow {
  std::vector<ExchangeMemoryElement> elements;
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // exclusive
  friend bool operator==(const MemoryWindow&, const MemoryWindow&) = default;
};

struct TileMemorySchedule {
  std::vector<MemoryWindow> reads;
  std::vector<MemoryWindow> writes;
  friend bool operator==(const TileMemorySchedule&, const TileMemorySchedule&) = default;
};

enum class ExchangeActivityKind : std::uint8_t { Send = 0, Receive = 1, PairedPartner = 2 };

struct ExchangeActivity {
  std::uint32_t transfer = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t row_end = 0;
  std::uint32_t address = 0;
  std::uint32_t words = 0;
  ExchangeActivityKind kind = ExchangeActivityKind::Send;
  friend bool operator==(const ExchangeActivity&, const ExchangeActivity&) = default;
};

struct TransferPlacement {
  // A transfer index, not a position in the order. critical_path starts at the placement with the
  // greatest end and walks these links backwards; an empty value ends the walk.
  std::optional<std::uint64_t> critical_predecessor;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint16_t binding_tile = 0;
  friend bool operator==(const TransferPlacement&, const TransferPlacement&) = default;
};

// The fields are optional because 0 is a valid transfer index and could not also mean that the
// tile has sent or received nothing yet.
struct TileLastTransfers {
  std::optional<std::uint64_t> last_sent;
  std::optional<std::uint64_t> last_received;
  friend bool operator==(const TileLastTransfers&, const TileLastTransfers&) = default;
};

// One concrete schedule of a phase under construction.
struct MaterializedSchedule {
  orv_exchange::PhaseProgramBuilder builder;
  std::vector<TileReady> tile_ready;
  std::vector<TileMemorySchedule> tile_memory;
  std::vector<std::vector<ExchangeActivity>> activities;
  std::vector<std::vector<std::pair<low::LowShardId, std::uint32_t>>> tile_shards;
  std::vector<std::uint64_t> append_order;
  // Indexed by transfer, not by append order. An empty entry is a transfer without a placement,
  // which critical_path passes over when it looks for the last one.
  std::vector<std::optional<TransferPlacement>> placements;
  std::uint32_t horizon = 0;

  // The empty schedule of TILE_COUNT tiles and TRANSFER_COUNT transfers.
  MaterializedSchedule(std::uint16_t tile_count, std::uint64_t transfer_count);

  // Places transfer TRANSFER at or after REQUESTED; returns its end cycle.
  // Unchanged (LAST included) on error.
  orv_support::Result<std::uint32_t, ExchangeLoweringError> append(
      const orv_exchange::Topology& topology, const std::vector<PendingTransfer>& pending,
      std::span<const std::uint32_t> preset_receive_addresses,
      std::span<const std::uint64_t> receive_counts, std::uint64_t transfer,
      std::uint32_t requested, std::vector<TileLastTransfers>& last);
};

// ORDER holds indices into PENDING, the same form in which matching_waves_order and
// critical_neighborhood_order return their candidates.
orv_support::Result<MaterializedSchedule, ExchangeLoweringError> materialize_schedule_order(
    const orv_exchange::Topology& topology, const std::vector<PendingTransfer>& pending,
    std::span<const std::uint32_t> preset_receive_addresses,
    std::span<const std::uint64_t> receive_counts, std::uint16_t tile_count,
    std::span<const std::uint64_t> order);

}  // namespace orv_codegen::exchange
