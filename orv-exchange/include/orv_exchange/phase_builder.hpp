#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orv_exchange/encoder.hpp"
#include "orv_exchange/error.hpp"
#include "orv_exchange/row_timing.hpp"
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

// The timings of an exchange's rows at start cycle 0, for callers that place
// the same rows many times.
struct ExchangeRowTimings {
  Result<SenderRowTiming, ExchangeError> sender;
  // One per receive row, in row order.
  std::vector<Result<ReceiveRowTiming, ExchangeError>> receivers;
};
ExchangeRowTimings exchange_row_timings(const AssembledExchange& exchange);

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

  // The same three with the exchange's row timings given; TIMINGS must be
  // exchange_row_timings(EXCHANGE).
  Result<PhaseTransferTiming, ExchangeError> transfer_timing_at(
      std::uint16_t sender, std::span<const std::uint16_t> receivers,
      const AssembledExchange& exchange, const ExchangeRowTimings& timings, std::uint32_t offset,
      std::uint32_t count) const;
  Result<std::uint32_t, ExchangeError> earliest_transfer_offset(
      std::uint16_t sender, std::span<const std::uint16_t> partner_tiles,
      std::span<const std::uint16_t> receivers, const AssembledExchange& exchange,
      const ExchangeRowTimings& timings, std::uint32_t count, std::uint32_t start) const;
  Result<PhaseTransferTiming, ExchangeError> append_transfer_at(
      std::uint16_t sender, std::span<const std::uint16_t> partner_tiles,
      std::span<const std::uint16_t> receivers, const AssembledExchange& exchange,
      const ExchangeRowTimings& timings, std::uint32_t offset, std::uint32_t count);

  // Replays the committed transfers, encodes and checks every tile with work.
  Result<PhasePrograms, ExchangeError> finish() &&;

 private:
  // What the builder keeps beside each tile's schedule.
  struct TileIndex {
    // Positions in `sends`, by payload start.
    std::vector<std::uint32_t> send_order;
    // Resume points of the tile's encoding, by key; the encoding starts at
    // the default point before all of them.
    std::vector<EncoderResume> resume;
  };

  // One tile's share of a placement, built beside the builder's schedules:
  // checked like the tile schedule's append, then encoded from the tile's
  // last resume point before the change.
  struct TileTrial {
    std::uint16_t tile = 0;
    bool sends = false;
    SenderRowTiming sender_timing;
    ScheduledSend send;
    std::size_t send_rank = 0;  // payload position of the new send
    ScheduledReceiverWindow window;
    ReceiveAppendPlan plan;
    bool paired = false;
    std::uint32_t horizon = 0;
    // Resume points kept, and the point the encoding starts from.
    std::size_t kept = 0;
    EncoderResume from;
    // The tile's receive events from from.event on, with the change.
    std::vector<ReceiveControlEvent> events;
    // The tile's sends from from.send on, in payload order, with the change.
    std::vector<const ScheduledSend*> ordered;
    // Resume points of the changed tile after the kept ones.
    std::vector<EncoderResume> resume;
  };

  // The arguments of the last trial that succeeded in full, while its
  // TileTrial entries still hold what it built.
  struct TrialRecord {
    bool valid = false;
    std::uint64_t generation = 0;
    std::uint16_t sender = 0;
    std::vector<std::uint16_t> partner_tiles;
    std::vector<std::uint16_t> receivers;
    std::vector<ExchangeRow> rows;  // the sender row, then the receive rows
    std::uint32_t offset = 0;
    std::uint32_t count = 0;
  };

  Result<void, ExchangeError> stage_sender(TileTrial& trial, std::uint16_t tile,
                                           const ExchangeRow& row,
                                           const Result<SenderRowTiming, ExchangeError>& at_zero,
                                           std::uint32_t offset) const;
  Result<void, ExchangeError> stage_receiver(TileTrial& trial, std::uint16_t tile,
                                             const Result<ReceiveRowTiming, ExchangeError>& timing,
                                             std::uint32_t offset, std::uint32_t count,
                                             bool window_ready) const;
  Result<void, ExchangeError> encode_trial(TileTrial& trial) const;
  void apply(TileTrial& trial);
  // Whether the last trial had these arguments (partners aside) and nothing
  // was committed since.
  bool last_trial_matches(std::uint16_t sender, std::span<const std::uint16_t> receivers,
                          const AssembledExchange& exchange, std::uint32_t offset,
                          std::uint32_t count) const;
  void record_trial(std::uint16_t sender, std::span<const std::uint16_t> partner_tiles,
                    std::span<const std::uint16_t> receivers, const AssembledExchange& exchange,
                    std::uint32_t offset, std::uint32_t count) const;
  Result<std::uint32_t, ExchangeError> clear_sender(std::uint16_t tile, std::uint32_t offset,
                                                    std::uint32_t ps, std::uint32_t pe) const;
  bool window_clashes(const ScheduledReceiverWindow& window, std::uint16_t tile) const;

  std::vector<TileProgramSchedule> tile_schedules_;
  std::vector<ScheduledPhaseTransfer> scheduled_transfers_;
  std::vector<TileIndex> index_;
  // Counts the commits; a trial is reused only by a commit of its generation.
  std::uint64_t generation_ = 0;
  // Reused storage of the read-only operations.
  mutable std::vector<TileTrial> trials_;
  mutable TrialRecord last_trial_;
  mutable ScheduledReceiverWindow window_;
};

}  // namespace orv_exchange
