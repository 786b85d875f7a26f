#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orv_exchange/error.hpp"
#include "orv_exchange/rows.hpp"
#include "orv_exchange/support.hpp"
#include "orv_exchange/tile_schedule.hpp"

namespace orv_exchange {

// One committed transfer, as append_transfer_at received it.
struct ScheduledPhaseTransfer {
  std::vector<std::uint16_t> partner_tiles;
  std::vector<std::uint16_t> receiver_tiles;
  std::vector<ExchangeRow> receive_rows;
  ExchangeRow sender_row{};
  std::uint32_t offset = 0;
  std::uint32_t item_count = 0;
  std::uint16_t sender_tile = 0;
  friend bool operator==(const ScheduledPhaseTransfer&, const ScheduledPhaseTransfer&) = default;
};

struct PhaseTransferTiming {
  std::vector<std::uint32_t> receive_starts;
  std::vector<std::uint32_t> receive_ends;
  std::vector<std::uint32_t> receive_horizons;
  std::uint32_t payload_start = 0;
  std::uint32_t payload_end = 0;
  std::uint32_t sender_horizon = 0;
  std::uint32_t horizon = 0;
  friend bool operator==(const PhaseTransferTiming&, const PhaseTransferTiming&) = default;
};

struct PhasePrograms {
  // Absent for a tile whose horizon is 0.
  std::vector<std::optional<std::vector<std::uint32_t>>> programs;
  std::vector<std::uint32_t> tile_horizons;
  std::uint32_t horizon = 0;
};

// The per-tile schedules of one phase and the transfers committed to it.
class PhaseProgramBuilder {
 public:
  explicit PhaseProgramBuilder(std::uint16_t tile_count);

  std::size_t tile_count() const { return tile_schedules_.size(); }
  const TileProgramSchedule& tile_schedule(std::uint16_t tile) const;
  const std::vector<ScheduledPhaseTransfer>& scheduled_transfers() const {
    return scheduled_transfers_;
  }

  // Largest tile horizon; 0 without tiles.
  std::uint32_t event_cycles() const;

  Result<PhaseTransferTiming, ExchangeError> transfer_timing_at(
      std::uint16_t sender, std::span<const std::uint16_t> receivers,
      const AssembledExchange& exchange, std::uint32_t offset, std::uint32_t count) const;

  // Earliest offset at or after START at which the rows fit (note: count before start).
  Result<std::uint32_t, ExchangeError> earliest_transfer_offset(
      std::uint16_t sender, std::span<const std::uint16_t> partner_tiles,
      std::span<const std::uint16_t> receivers, const AssembledExchange& exchange,
      std::uint32_t count, std::uint32_t start) const;

  // Commits all or nothing: on error the builder is unchanged.
  Result<PhaseTransferTiming, ExchangeError> append_transfer_at(
      std::uint16_t sender, std::span<const std::uint16_t> partner_tiles,
      std::span<const std::uint16_t> receivers, const AssembledExchange& exchange,
      std::uint32_t offset, std::uint32_t count);

  // Replays the committed transfers, encodes and checks every tile with work.
  Result<PhasePrograms, ExchangeError> finish() &&;

 private:
  // The one place a tile schedule is copied, for trials and staging.
  TileProgramSchedule working_copy(std::uint16_t tile) const;

  std::vector<TileProgramSchedule> tile_schedules_;
  std::vector<ScheduledPhaseTransfer> scheduled_transfers_;
};

}  // namespace orv_exchange
