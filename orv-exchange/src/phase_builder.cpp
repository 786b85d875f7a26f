// The phase program builder: the tile schedules of one phase, the search for the earliest
// offset at which a transfer's rows fit them, the all-or-nothing commit of a transfer, and
// the final replay that encodes and checks every tile's program.
#include "orv_exchange/phase_builder.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "orv_exchange/diagnostic.hpp"
#include "orv_exchange/row_timing.hpp"
#include "orv_exchange/support.hpp"

namespace orv_exchange {

namespace {

constexpr std::uint32_t kLastCycle = std::numeric_limits<std::uint32_t>::max();

// A clamp at the last cycle that never bites: a payload cannot start there, as its end would
// pass u32.
std::uint32_t saturating_next(std::uint32_t cycle) {
  return cycle == kLastCycle ? cycle : cycle + 1;
}

std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

bool is_pic_kind(ReceiveControlKind kind) { return !is_xpic_kind(kind); }

// Whether one event of a window placed on TILE collides with what TILE
// already holds. CONTINUES_MUX: the window takes the mux exactly when the
// tile's last stream releases it.
bool event_clashes(const ReceiveControlEvent& event, const TileProgramSchedule& tile,
                   bool continues_mux) {
  // Events are sorted by cycle.
  auto [first, last] = std::equal_range(
      tile.receive_events.begin(), tile.receive_events.end(), event,
      [](const ReceiveControlEvent& a, const ReceiveControlEvent& b) { return a.cycle < b.cycle; });
  for (auto it = first; it != last; ++it) {
    if (is_pic_kind(event.kind)) {
      if (is_pic_kind(it->kind)) return true;
    } else if (!is_pic_kind(it->kind)) {
      // A new source may replace the previous stream's teardown.
      if (continues_mux && event.kind == ReceiveControlKind::Source &&
          it->kind == ReceiveControlKind::Teardown) {
        continue;
      }
      return true;
    }
  }
  for (const ScheduledSend& send : tile.sends) {
    if (event.cycle == send.payload_start || event.cycle == saturating_next(send.payload_start)) {
      return true;
    }
  }
  return false;
}

bool window_clashes(const ScheduledReceiverWindow& window, const TileProgramSchedule& tile) {
  const bool continues_mux = tile.receive_state && window.mux_start == tile.receive_state->mux_end;
  return std::any_of(
      window.events.begin(), window.events.end(),
      [&](const ReceiveControlEvent& event) { return event_clashes(event, tile, continues_mux); });
}

// Sender step: past overlapping sends and past receive events on the payload
// start or the cycle after it.
Result<std::uint32_t, ExchangeError> clear_sender(const TileProgramSchedule& tile,
                                                  std::uint32_t offset, std::uint32_t ps,
                                                  std::uint32_t pe) {
  std::uint32_t o = offset;
  for (;;) {
    if (std::uint64_t{o} + ps > kLastCycle || std::uint64_t{o} + pe > kLastCycle) {
      return unexpected(ExchangeError::schedule("send offset overflow"));
    }
    bool moved = false;
    for (const ScheduledSend& send : tile.sends) {
      if (o + ps < send.payload_end && send.payload_start < o + pe) {
        if (send.payload_end < ps) return unexpected(ExchangeError::schedule("send offset order"));
        o = send.payload_end - ps;
        moved = true;
        break;
      }
    }
    if (moved) continue;
    const std::uint32_t p = o + ps;
    const std::uint32_t p_next = saturating_next(p);
    for (const ReceiveControlEvent& event : tile.receive_events) {
      if (event.cycle == p || event.cycle == p_next) {
        if (o == kLastCycle) return unexpected(ExchangeError::schedule("send offset overflow"));
        ++o;
        moved = true;
        break;
      }
    }
    if (!moved) return o;
  }
}

}  // namespace

PhaseProgramBuilder::PhaseProgramBuilder(std::uint16_t tile_count) : tile_schedules_(tile_count) {}

// A tile beyond the builder is a caller's fault: a fatal check.
const TileProgramSchedule& PhaseProgramBuilder::tile_schedule(std::uint16_t tile) const {
  return at(tile_schedules_, tile);
}

TileProgramSchedule PhaseProgramBuilder::working_copy(std::uint16_t tile) const {
  return at(tile_schedules_, tile);
}

std::uint32_t PhaseProgramBuilder::event_cycles() const {
  std::uint32_t horizon = 0;
  for (const TileProgramSchedule& tile : tile_schedules_) horizon = std::max(horizon, tile.horizon);
  return horizon;
}

Result<PhaseTransferTiming, ExchangeError> PhaseProgramBuilder::transfer_timing_at(
    std::uint16_t sender, std::span<const std::uint16_t> receivers,
    const AssembledExchange& exchange, std::uint32_t offset, std::uint32_t count) const {
  if (receivers.size() != exchange.receive_rows.size()) {
    return unexpected(ExchangeError::schedule("receiver row count"));
  }
  if (sender >= tile_count()) return unexpected(ExchangeError::tile(sender));
  ORV_TRY_ASSIGN(const SenderRowTiming sender_timing,
                 sender_row_timing(exchange.sender_row, offset));

  PhaseTransferTiming timing;
  timing.payload_start = sender_timing.payload_start;
  timing.payload_end = sender_timing.payload_end;
  timing.sender_horizon = sender_timing.horizon;
  timing.horizon = sender_timing.horizon;
  timing.receive_starts.reserve(receivers.size());
  timing.receive_ends.reserve(receivers.size());
  timing.receive_horizons.reserve(receivers.size());
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const std::uint16_t r = receivers[i];
    if (r == sender) return unexpected(ExchangeError::duplicate_tile());
    if (r >= tile_count()) return unexpected(ExchangeError::tile(r));
    ORV_TRY_ASSIGN(ReceiveRowTiming row_timing, receive_row_timing(exchange.receive_rows[i], 0));
    ORV_TRY_ASSIGN(const ScheduledReceiverWindow window,
                   scheduled_receive_window(std::move(row_timing), offset, count,
                                            tile_schedules_[r].receive_state));
    timing.receive_starts.push_back(window.receive_start);
    timing.receive_ends.push_back(window.receive_end);
    timing.receive_horizons.push_back(window.horizon);
    timing.horizon = std::max(timing.horizon, window.horizon);
  }
  return timing;
}

Result<std::uint32_t, ExchangeError> PhaseProgramBuilder::earliest_transfer_offset(
    std::uint16_t sender, std::span<const std::uint16_t> partner_tiles,
    std::span<const std::uint16_t> receivers, const AssembledExchange& exchange,
    std::uint32_t count, std::uint32_t start) const {
  if (receivers.size() != exchange.receive_rows.size()) {
    return unexpected(ExchangeError::schedule("receiver row count"));
  }
  if (sender >= tile_count()) return unexpected(ExchangeError::tile(sender));
  const TileProgramSchedule& sender_tile = tile_schedules_[sender];
  // The payload interval of the sender row placed at offset 0.
  ORV_TRY_ASSIGN(const SenderRowTiming at_zero, sender_row_timing(exchange.sender_row, 0));

  std::uint32_t o = start;
  for (;;) {
    const std::uint32_t pass_start = o;
    ORV_TRY_ASSIGN(o, clear_sender(sender_tile, o, at_zero.payload_start, at_zero.payload_end));

    for (const std::uint16_t t : partner_tiles) {
      if (t >= tile_count()) return unexpected(ExchangeError::tile(t));
      o = std::max(o, tile_schedules_[t].horizon);
    }

    for (std::size_t i = 0; i < receivers.size(); ++i) {
      const std::uint16_t r = receivers[i];
      if (r >= tile_count()) return unexpected(ExchangeError::tile(r));
      const TileProgramSchedule& tile = tile_schedules_[r];
      ORV_TRY_ASSIGN(const ReceiveRowTiming timing,
                     receive_row_timing(exchange.receive_rows[i], 0));
      if (const auto& state = tile.receive_state) {
        const std::optional<std::uint32_t> source =
            timing.source ? timing.source : timing.format_start;
        if (!source) return unexpected(ExchangeError::schedule("receive source timing"));
        o = std::max(o, saturating_sub(state->mux_end, *source));
        if (timing.pointer_address != state->address && !timing.pointer) {
          return unexpected(ExchangeError::schedule("receive pointer event"));
        }
        // Also for a stream at the previous stream's address: the receive
        // append rejects a payload before receive_end even when it continues.
        if (timing.pointer) o = std::max(o, saturating_sub(state->receive_end, *timing.pointer));
      }
      for (;;) {
        ORV_TRY_ASSIGN(const ScheduledReceiverWindow window,
                       scheduled_receive_window(timing, o, count, tile.receive_state));
        if (!window_clashes(window, tile)) break;
        if (o == kLastCycle) return unexpected(ExchangeError::schedule("receive offset overflow"));
        ++o;
      }
    }

    if (o != pass_start) continue;

    // Prove the offset by encoding the changed tiles, each on its own copy.
    Result<void, ExchangeError> trial = [&]() -> Result<void, ExchangeError> {
      TileProgramSchedule sender_copy = working_copy(sender);
      ORV_TRY(sender_copy.append_sender_at(exchange.sender_row, o));
      ORV_TRY(sender_copy.finish());
      for (std::size_t i = 0; i < receivers.size(); ++i) {
        TileProgramSchedule receiver_copy = working_copy(receivers[i]);
        ORV_TRY(receiver_copy.append_receiver_at(exchange.receive_rows[i], o, count));
        ORV_TRY(receiver_copy.finish());
      }
      return {};
    }();
    if (trial.has_value()) return o;
    if (!trial.error().is_schedule("SENDPICP instruction alignment")) {
      return unexpected(std::move(trial).error());
    }
    if (o == kLastCycle) return unexpected(ExchangeError::schedule("receive offset overflow"));
    ++o;
  }
}

Result<PhaseTransferTiming, ExchangeError> PhaseProgramBuilder::append_transfer_at(
    std::uint16_t sender, std::span<const std::uint16_t> partner_tiles,
    std::span<const std::uint16_t> receivers, const AssembledExchange& exchange,
    std::uint32_t offset, std::uint32_t count) {
  ORV_TRY_ASSIGN(PhaseTransferTiming timing,
                 transfer_timing_at(sender, receivers, exchange, offset, count));

  std::vector<std::pair<std::uint16_t, TileProgramSchedule>> staged;
  staged.reserve(1 + partner_tiles.size() + receivers.size());
  const auto is_staged = [&](std::uint16_t tile) {
    return std::any_of(staged.begin(), staged.end(),
                       [&](const auto& entry) { return entry.first == tile; });
  };

  TileProgramSchedule sender_copy = working_copy(sender);
  ORV_TRY(sender_copy.append_sender_at(exchange.sender_row, offset));
  staged.emplace_back(sender, std::move(sender_copy));

  for (const std::uint16_t t : partner_tiles) {
    if (t == sender || std::find(receivers.begin(), receivers.end(), t) != receivers.end() ||
        is_staged(t)) {
      return unexpected(ExchangeError::duplicate_tile());
    }
    if (t >= tile_count()) return unexpected(ExchangeError::tile(t));
    TileProgramSchedule copy = working_copy(t);
    copy.horizon = std::max(copy.horizon, timing.sender_horizon);
    staged.emplace_back(t, std::move(copy));
  }

  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const std::uint16_t r = receivers[i];
    if (r == sender || is_staged(r)) return unexpected(ExchangeError::duplicate_tile());
    if (r >= tile_count()) return unexpected(ExchangeError::tile(r));
    TileProgramSchedule copy = working_copy(r);
    ORV_TRY(copy.append_receiver_at(exchange.receive_rows[i], offset, count));
    staged.emplace_back(r, std::move(copy));
  }

  for (auto& [tile, schedule] : staged) tile_schedules_[tile] = std::move(schedule);
  scheduled_transfers_.push_back(
      ScheduledPhaseTransfer{std::vector<std::uint16_t>(partner_tiles.begin(), partner_tiles.end()),
                             std::vector<std::uint16_t>(receivers.begin(), receivers.end()),
                             exchange.receive_rows, exchange.sender_row, offset, count, sender});
  return timing;
}

Result<PhasePrograms, ExchangeError> PhaseProgramBuilder::finish() && {
  // The replay repeats appends that succeeded on the same tiles, so its tile indices were
  // checked at commit (the `at` calls are fatal checks) and the row counts agree (the min is
  // a clamp that never bites).
  std::vector<TileProgramSchedule> tiles(tile_schedules_.size());
  for (const ScheduledPhaseTransfer& transfer : scheduled_transfers_) {
    ORV_TRY(at(tiles, transfer.sender_tile).append_sender_at(transfer.sender_row, transfer.offset));
    ORV_TRY_ASSIGN(const SenderRowTiming sender_timing,
                   sender_row_timing(transfer.sender_row, transfer.offset));
    for (const std::uint16_t t : transfer.partner_tiles) {
      TileProgramSchedule& partner = at(tiles, t);
      partner.horizon = std::max(partner.horizon, sender_timing.horizon);
    }
    const std::size_t rows = std::min(transfer.receive_rows.size(), transfer.receiver_tiles.size());
    for (std::size_t i = 0; i < rows; ++i) {
      ORV_TRY(
          at(tiles, transfer.receiver_tiles[i])
              .append_receiver_at(transfer.receive_rows[i], transfer.offset, transfer.item_count));
    }
  }

  PhasePrograms result;
  result.tile_horizons.reserve(tiles.size());
  result.programs.reserve(tiles.size());
  for (const TileProgramSchedule& tile : tiles) {
    result.tile_horizons.push_back(tile.horizon);
    result.horizon = std::max(result.horizon, tile.horizon);
  }
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    if (tiles[t].horizon == 0) {
      result.programs.emplace_back(std::nullopt);
      continue;
    }
    ORV_TRY_ASSIGN(std::vector<std::uint32_t> words, tiles[t].finish());
    ORV_TRY(diagnostic::validate_tile_program(t, tiles[t], words));
    result.programs.emplace_back(std::move(words));
  }
  return result;
}

}  // namespace orv_exchange
