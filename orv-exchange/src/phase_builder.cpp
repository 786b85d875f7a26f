// The phase program builder: the tile schedules of one phase, the search for the earliest
// offset at which a transfer's rows fit them, the all-or-nothing commit of a transfer, and
// the final replay that encodes and checks every tile's program.
#include "orv_exchange/phase_builder.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include "orv_exchange/diagnostic.hpp"
#include "orv_exchange/row_timing.hpp"
#include "orv_exchange/support.hpp"

namespace orv_exchange {

namespace {

// The largest cycle a u32 can hold. Sums that might pass it are widened to 64 bits before they are
// compared with it.
constexpr std::uint32_t kLastCycle = std::numeric_limits<std::uint32_t>::max();
// Above every cycle: a change that touches no cycle.
constexpr std::uint64_t kNoCycle = std::uint64_t{kLastCycle} + 1;

// A clamp at the last cycle that never bites: a payload cannot start there, as its end would
// pass u32.
std::uint32_t saturating_next(std::uint32_t cycle) {
  return cycle == kLastCycle ? cycle : cycle + 1;
}

// Subtraction that stops at zero, so a bound lying before offset 0 has no effect once it goes
// through std::max: 5 minus 9 gives 0, not a huge unsigned value.
std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

// Splits the control kinds into two groups. window_clashes lets events of different groups share a
// cycle and looks for conflicts within a group.
bool is_pic_kind(ReceiveControlKind kind) { return !is_xpic_kind(kind); }

// Compares the cycle alone, so an equal_range with it yields all events of one cycle, whatever
// their kind.
bool by_cycle(const ReceiveControlEvent& a, const ReceiveControlEvent& b) {
  return a.cycle < b.cycle;
}

// The sender row's timing at OFFSET from its timing at 0: the walk overflows
// exactly when the row's end does.
Result<SenderRowTiming, ExchangeError> sender_timing_at(
    const Result<SenderRowTiming, ExchangeError>& at_zero, const ExchangeRow& row,
    std::uint32_t offset) {
  // A row that failed at offset 0 is walked again at the wanted offset, so the caller gets the
  // result for that offset.
  if (!at_zero.has_value()) return sender_row_timing(row, offset);
  const SenderRowTiming& t = *at_zero;
  // Only the horizon is checked, so the sums for payload start and end rely on neither lying past
  // it. With timing {3, 10, 12} at zero, offset 100 gives {103, 110, 112}.
  if (std::uint64_t{offset} + t.horizon > kLastCycle) {
    return schedule_error("sender event horizon overflow");
  }
  return SenderRowTiming{offset + t.payload_start, offset + t.payload_end, offset + t.horizon};
}

// The last of RESUME with key below CHANGE (the first cycle a change
// touches): the number of points kept and the point to encode from.
std::pair<std::size_t, EncoderResume> resume_before(const std::vector<EncoderResume>& resume,
                                                    std::uint64_t change) {
  // Needs RESUME in ascending key order. With keys 4, 9, 15 and a change at 9, one point is kept
  // and encoding resumes from key 4, since the point at 9 is not below the change.
  const auto it = std::partition_point(resume.begin(), resume.end(), [&](const EncoderResume& r) {
    return std::uint64_t{r.key} < change;
  });
  // No point lies before the change, so nothing is kept and encoding starts from a default resume
  // point.
  if (it == resume.begin()) return {0, EncoderResume{}};
  return {static_cast<std::size_t>(it - resume.begin()), *(it - 1)};
}

}  // namespace

// Times the rows once at offset 0, so that a search can shift the result instead of walking the
// rows for each offset. Failures are stored, not returned, and surface where a timing is used.
// Entry i of receivers belongs to receive row i, an order the transfer methods rely on.
ExchangeRowTimings exchange_row_timings(const AssembledExchange& exchange) {
  ExchangeRowTimings timings{sender_row_timing(exchange.sender_row, 0), {}};
  timings.receivers.reserve(exchange.receive_rows.size());
  for (const ExchangeRow& row : exchange.receive_rows) {
    timings.receivers.push_back(receive_row_timing(row, 0));
  }
  return timings;
}

// tile_schedules_ and index_ have one entry per tile and share the tile number as their subscript.
PhaseProgramBuilder::PhaseProgramBuilder(std::uint16_t tile_count)
    : tile_schedules_(tile_count), index_(tile_count) {}

// A tile beyond the builder is a caller's fault: a fatal check.
const TileProgramSchedule& PhaseProgramBuilder::tile_schedule(std::uint16_t tile) const {
  return at(tile_schedules_, tile);
}

// The latest horizon of all tiles, or 0 while nothing has been scheduled.
std::uint32_t PhaseProgramBuilder::event_cycles() const {
  std::uint32_t horizon = 0;
  for (const TileProgramSchedule& tile : tile_schedules_) horizon = std::max(horizon, tile.horizon);
  return horizon;
}

// Sender step: past overlapping sends and past receive events on the payload
// start or the cycle after it. The sends never overlap each other, so moving
// past the earliest overlapping one ends where moving past any overlapping
// one first ends.
Result<std::uint32_t, ExchangeError> PhaseProgramBuilder::clear_sender(std::uint16_t tile,
                                                                       std::uint32_t offset,
                                                                       std::uint32_t ps,
                                                                       std::uint32_t pe) const {
  // The subscripts are unchecked here and in the other private helpers, so callers must compare
  // the tile with tile_count() first.
  const TileProgramSchedule& schedule = tile_schedules_[tile];
  // send_order lists positions in schedule.sends by payload time, while sends itself stays in the
  // order of the commits.
  const std::vector<std::uint32_t>& order = index_[tile].send_order;
  std::uint32_t o = offset;
  // Each turn either returns or moves o forward, and each move starts the checks again, because
  // stepping off a receive event can run into a send and the reverse.
  for (;;) {
    // Checked in 64 bits on each turn, so the 32-bit sums o + ps and o + pe below cannot wrap.
    if (std::uint64_t{o} + ps > kLastCycle || std::uint64_t{o} + pe > kLastCycle) {
      return schedule_error("send offset overflow");
    }
    // Finds the first send that ends after the payload start. With ps 2, pe 6 and o 10 the payload
    // is [12, 16). A send [5, 12) is skipped because the end is exclusive, but [14, 20) overlaps,
    // so o becomes 20 - 2 = 18 and the payload [20, 24).
    const auto first_after = std::partition_point(order.begin(), order.end(), [&](std::uint32_t k) {
      return schedule.sends[k].payload_end <= o + ps;
    });
    if (first_after != order.end()) {
      const ScheduledSend& send = schedule.sends[*first_after];
      if (send.payload_start < o + pe) {
        // Guards the unsigned subtraction below. The search already gives payload_end > o + ps, so
        // this also means that o strictly grows.
        if (send.payload_end < ps) return schedule_error("send offset order");
        o = send.payload_end - ps;
        continue;
      }
    }
    const std::uint32_t p = o + ps;
    const std::uint32_t p_next = saturating_next(p);
    // Finds the first event at the payload start or later, which needs receive_events sorted by
    // cycle. With the start at 20 and events at 19 and 21, the event at 21 blocks starts 20 and
    // 21, and 22 is the first free one.
    const auto event = std::lower_bound(
        schedule.receive_events.begin(), schedule.receive_events.end(), p,
        [](const ReceiveControlEvent& e, std::uint32_t cycle) { return e.cycle < cycle; });
    if (event != schedule.receive_events.end() && event->cycle <= p_next) {
      if (o == kLastCycle) return schedule_error("send offset overflow");
      ++o;
      continue;
    }
    return o;
  }
}

// Whether an event of WINDOW collides with what TILE already holds.
bool PhaseProgramBuilder::window_clashes(const ScheduledReceiverWindow& window,
                                         std::uint16_t tile) const {
  const TileProgramSchedule& schedule = tile_schedules_[tile];
  const std::vector<std::uint32_t>& order = index_[tile].send_order;
  // The window takes the mux exactly when the tile's last stream releases it.
  const bool continues_mux =
      schedule.receive_state && window.mux_start == schedule.receive_state->mux_end;
  // Each new event is tested twice: against the receive events already on its cycle, then against
  // nearby send starts. The second test is the counterpart of the event check in clear_sender, for
  // a tile that sends in one transfer and receives in another.
  for (const ReceiveControlEvent& event : window.events) {
    auto [first, last] = std::equal_range(schedule.receive_events.begin(),
                                          schedule.receive_events.end(), event, by_cycle);
    for (auto it = first; it != last; ++it) {
      // Two events on one cycle clash when both are of the PIC group or both are outside it. A
      // mixed pair passes.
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
    // A send whose payload starts on the event's cycle or the cycle before.
    const std::uint32_t earliest = event.cycle == 0 ? 0 : event.cycle - 1;
    // Only the first send starting at or after the earliest cycle needs testing, as later ones
    // start later still. For an event on cycle 10, starts 9 and 10 clash, while 8 and 11 do not.
    const auto send = std::partition_point(order.begin(), order.end(), [&](std::uint32_t k) {
      return schedule.sends[k].payload_start < earliest;
    });
    if (send != order.end()) {
      const std::uint32_t start = schedule.sends[*send].payload_start;
      if (start == event.cycle || saturating_next(start) == event.cycle) return true;
    }
  }
  return false;
}

// The checks of the tile schedule's send append, without changing the tile.
Result<void, ExchangeError> PhaseProgramBuilder::stage_sender(
    TileTrial& trial, std::uint16_t tile, const ExchangeRow& row,
    const Result<SenderRowTiming, ExchangeError>& at_zero, std::uint32_t offset) const {
  const TileProgramSchedule& schedule = tile_schedules_[tile];
  const TileIndex& index = index_[tile];
  ORV_TRY_ASSIGN(const SenderRowTiming t, sender_timing_at(at_zero, row, offset));
  // The rank counts the sends that end by the new payload's start, which is also the place where
  // the new send belongs in send_order. Since the sends are disjoint, only the one at that rank
  // can be the first to overlap.
  const auto rank = std::partition_point(
      index.send_order.begin(), index.send_order.end(),
      [&](std::uint32_t k) { return schedule.sends[k].payload_end <= t.payload_start; });
  if (rank != index.send_order.end() && schedule.sends[*rank].payload_start < t.payload_end) {
    return schedule_error("overlapping outgoing messages");
  }
  const auto event = std::lower_bound(
      schedule.receive_events.begin(), schedule.receive_events.end(), t.payload_start,
      [](const ReceiveControlEvent& e, std::uint32_t cycle) { return e.cycle < cycle; });
  // The same rule as in clear_sender, but here the offset is fixed, so a receive event on the
  // payload start or the cycle after it is an error, not a reason to move on.
  if (event != schedule.receive_events.end() && event->cycle <= saturating_next(t.payload_start)) {
    return schedule_error("unencodable initial send control");
  }

  // All checks are done by now, so a rejected send leaves the trial as it was.
  trial.tile = tile;
  trial.sends = true;
  trial.sender_timing = t;
  trial.send = ScheduledSend{row, t.payload_start, t.payload_end};
  trial.send_rank = static_cast<std::size_t>(rank - index.send_order.begin());
  trial.horizon = std::max(schedule.horizon, t.horizon);
  // Resume points at or after the new payload's start may depend on what follows them, so they are
  // dropped and encoding continues from the last earlier one.
  std::tie(trial.kept, trial.from) = resume_before(index.resume, t.payload_start);
  trial.ordered.clear();
  // Collects the sends from the resume point on, with the new one at its rank. With four old
  // sends, from.send 1 and rank 2 the list is old 1, new, old 2, old 3. The entries point into the
  // trial and into schedule.sends, so encode_trial must run before apply() grows that vector and
  // after trials_ has been resized.
  for (std::size_t k = trial.from.send; k < index.send_order.size(); ++k) {
    if (k == trial.send_rank) trial.ordered.push_back(&trial.send);
    trial.ordered.push_back(&schedule.sends[index.send_order[k]]);
  }
  // A new send that comes last has a rank the loop never reaches, so it is added here.
  if (trial.send_rank == index.send_order.size()) trial.ordered.push_back(&trial.send);
  return {};
}

// The checks of the tile schedule's receive append, without changing the tile.
Result<void, ExchangeError> PhaseProgramBuilder::stage_receiver(
    TileTrial& trial, std::uint16_t tile, const Result<ReceiveRowTiming, ExchangeError>& timing,
    std::uint32_t offset, std::uint32_t count, bool window_ready) const {
  const TileProgramSchedule& schedule = tile_schedules_[tile];
  const TileIndex& index = index_[tile];
  if (!timing.has_value()) return unexpected(timing.error());
  // With window_ready set, trial.window must already hold the window for this offset and count
  // against the tile's current receive state. The search in earliest_transfer_offset leaves it
  // that way; other callers pass false.
  if (!window_ready) {
    ORV_TRY(scheduled_receive_window_into(*timing, offset, count, schedule.receive_state,
                                          trial.window));
  }
  // The plan supplies the address that the next stream continues from and, when a teardown gives
  // way to this stream, that event's index. apply() and the merge below use them.
  ORV_TRY_ASSIGN(trial.plan, plan_receive_append(schedule, trial.window, count, timing->paired));

  trial.tile = tile;
  trial.sends = false;
  trial.paired = timing->paired;
  // A window without events changes nothing in the control stream, and kNoCycle, being above every
  // u32 key, then keeps all resume points.
  std::uint64_t change = trial.window.events.empty() ? kNoCycle : trial.window.events[0].cycle;
  // The removed teardown can lie before the first new event: with a teardown at 38 and new events
  // from 40 on, encoding has to resume before 38.
  if (trial.plan.removed_teardown) {
    change = std::min<std::uint64_t>(change,
                                     schedule.receive_events[*trial.plan.removed_teardown].cycle);
  }
  std::tie(trial.kept, trial.from) = resume_before(index.resume, change);

  // The merged events from the resume point on: older events before newer
  // ones of equal cycle, the replaced teardown left out.
  const std::vector<ReceiveControlEvent>& old = schedule.receive_events;
  const std::vector<ReceiveControlEvent>& added = trial.window.events;
  trial.events.clear();
  // Both i and removed_teardown index the whole receive_events list, so they can be compared
  // directly even though the merge starts at the resume point.
  std::size_t i = trial.from.event;
  std::size_t j = 0;
  while (i < old.size() || j < added.size()) {
    if (i < old.size() && trial.plan.removed_teardown && i == *trial.plan.removed_teardown) {
      ++i;
      continue;
    }
    // With old cycles 10, 12 and 20, the 12 being a replaced teardown, and new cycles 12 and 20,
    // the merge gives old 10, new 12, old 20, new 20.
    if (j == added.size() || (i < old.size() && old[i].cycle <= added[j].cycle)) {
      trial.events.push_back(old[i++]);
    } else {
      trial.events.push_back(added[j++]);
    }
  }
  // The events before the resume point passed this check when they were added.
  ORV_TRY(validate_receive_events(trial.events));

  // A window that ends before the tile's present horizon does not shorten it.
  trial.horizon = std::max(schedule.horizon, trial.window.horizon);
  trial.ordered.clear();
  // Receiving adds no send, but the old sends after the resume point must be encoded again among
  // the changed events.
  for (std::size_t k = trial.from.send; k < index.send_order.size(); ++k) {
    trial.ordered.push_back(&schedule.sends[index.send_order[k]]);
  }
  return {};
}

// Runs the encoder over the tail of one staged tile. It yields whether the tail can be encoded and
// the new resume points that apply() appends to the kept ones; the words themselves are not
// stored.
Result<void, ExchangeError> PhaseProgramBuilder::encode_trial(TileTrial& trial) const {
  trial.resume.clear();
  std::span<const ReceiveControlEvent> events = trial.events;
  // A send leaves the receive events as they are, so they are read from the schedule, starting at
  // the resume point. For a receiver, trial.events is already the merged tail.
  if (trial.sends) {
    events = std::span<const ReceiveControlEvent>(tile_schedules_[trial.tile].receive_events)
                 .subspan(trial.from.event);
  }
  ORV_TRY(count_tile_words(trial.from, trial.ordered, events, trial.horizon, &trial.resume));
  return {};
}

// Writes a staged tile into the schedules and reports no errors, so all checks have to come first.
// The trial must have been staged against the schedule as it is now, because its rank, resume
// point and merged tail are positions in that schedule.
void PhaseProgramBuilder::apply(TileTrial& trial) {
  TileProgramSchedule& schedule = tile_schedules_[trial.tile];
  TileIndex& index = index_[trial.tile];
  // Room for a few transfers at a tile's first one, rather than growing from one entry.
  constexpr std::size_t kFirstRoom = 16;
  if (index.resume.capacity() == 0) index.resume.reserve(kFirstRoom);
  if (trial.sends) {
    if (schedule.sends.capacity() == 0) {
      schedule.sends.reserve(kFirstRoom);
      index.send_order.reserve(kFirstRoom);
    }
    // Stores the index that the push_back below will give the send, so it must run first. With
    // three sends present the new one is number 3, even if its rank puts it at the front of the
    // order.
    index.send_order.insert(index.send_order.begin() + static_cast<std::ptrdiff_t>(trial.send_rank),
                            static_cast<std::uint32_t>(schedule.sends.size()));
    schedule.sends.push_back(trial.send);
  } else {
    if (schedule.receive_events.capacity() == 0) schedule.receive_events.reserve(kFirstRoom);
    // Cuts the list at the resume point and appends the merged tail, which contains the older
    // events from there on as well as the new ones.
    schedule.receive_events.resize(trial.from.event);
    schedule.receive_events.insert(schedule.receive_events.end(), trial.events.begin(),
                                   trial.events.end());
    // The next receive on this tile is planned against this state: its address, mux end and
    // receive end set the earliest offset in earliest_transfer_offset.
    schedule.receive_state = ReceiveStreamState{trial.plan.next_address, trial.window.mux_end,
                                                trial.window.receive_end, trial.paired};
  }
  schedule.horizon = trial.horizon;
  // Kept points lie before the change and the new ones come from the encoding after it, which
  // keeps the ascending order that resume_before searches.
  index.resume.resize(trial.kept);
  index.resume.insert(index.resume.end(), trial.resume.begin(), trial.resume.end());
}

// Tells whether trials_ still holds the staged work for these arguments. Any commit raises
// generation_ and makes the record stale. Partner tiles are left out, as receive windows do not
// depend on them, and append_transfer_at compares them itself. Timings are not compared either, so
// a caller passing its own must have taken them from the same exchange.
bool PhaseProgramBuilder::last_trial_matches(std::uint16_t sender,
                                             std::span<const std::uint16_t> receivers,
                                             const AssembledExchange& exchange,
                                             std::uint32_t offset, std::uint32_t count) const {
  const TrialRecord& r = last_trial_;
  if (!r.valid || r.generation != generation_ || r.sender != sender || r.offset != offset ||
      r.count != count ||
      !std::equal(receivers.begin(), receivers.end(), r.receivers.begin(), r.receivers.end()) ||
      r.rows.size() != 1 + exchange.receive_rows.size() || r.rows[0] != exchange.sender_row) {
    return false;
  }
  // Slot 0 holds the sender row, so the receive rows start at 1. The size check above keeps this
  // comparison inside r.rows.
  return std::equal(exchange.receive_rows.begin(), exchange.receive_rows.end(), r.rows.begin() + 1);
}

// Describes the work now in trials_, so it may be called only after every tile of the transfer was
// staged and encoded. It is const but changes last_trial_, as the search does with trials_, so
// calls on one builder must not run at the same time on several threads.
void PhaseProgramBuilder::record_trial(std::uint16_t sender,
                                       std::span<const std::uint16_t> partner_tiles,
                                       std::span<const std::uint16_t> receivers,
                                       const AssembledExchange& exchange, std::uint32_t offset,
                                       std::uint32_t count) const {
  TrialRecord& r = last_trial_;
  r.valid = true;
  r.generation = generation_;
  r.sender = sender;
  r.partner_tiles.assign(partner_tiles.begin(), partner_tiles.end());
  r.receivers.assign(receivers.begin(), receivers.end());
  r.rows.clear();
  r.rows.push_back(exchange.sender_row);
  r.rows.insert(r.rows.end(), exchange.receive_rows.begin(), exchange.receive_rows.end());
  r.offset = offset;
  r.count = count;
}

// This overload and the next two time the rows anew on each call. A caller that searches for an
// offset and then commits can compute the timings once and use the overloads that take them.
Result<PhaseTransferTiming, ExchangeError> PhaseProgramBuilder::transfer_timing_at(
    std::uint16_t sender, std::span<const std::uint16_t> receivers,
    const AssembledExchange& exchange, std::uint32_t offset, std::uint32_t count) const {
  return transfer_timing_at(sender, receivers, exchange, exchange_row_timings(exchange), offset,
                            count);
}

Result<std::uint32_t, ExchangeError> PhaseProgramBuilder::earliest_transfer_offset(
    std::uint16_t sender, std::span<const std::uint16_t> partner_tiles,
    std::span<const std::uint16_t> receivers, const AssembledExchange& exchange,
    std::uint32_t count, std::uint32_t start) const {
  return earliest_transfer_offset(sender, partner_tiles, receivers, exchange,
                                  exchange_row_timings(exchange), count, start);
}

Result<PhaseTransferTiming, ExchangeError> PhaseProgramBuilder::append_transfer_at(
    std::uint16_t sender, std::span<const std::uint16_t> partner_tiles,
    std::span<const std::uint16_t> receivers, const AssembledExchange& exchange,
    std::uint32_t offset, std::uint32_t count) {
  return append_transfer_at(sender, partner_tiles, receivers, exchange,
                            exchange_row_timings(exchange), offset, count);
}

// Reports the cycles a transfer would take at OFFSET without changing a schedule. It does not test
// the sender for overlaps or look for repeated receivers; append_transfer_at does both.
Result<PhaseTransferTiming, ExchangeError> PhaseProgramBuilder::transfer_timing_at(
    std::uint16_t sender, std::span<const std::uint16_t> receivers,
    const AssembledExchange& exchange, const ExchangeRowTimings& timings, std::uint32_t offset,
    std::uint32_t count) const {
  if (receivers.size() != exchange.receive_rows.size()) {
    return schedule_error("receiver row count");
  }
  if (sender >= tile_count()) return unexpected(ExchangeError::tile(sender));
  ORV_TRY_ASSIGN(const SenderRowTiming sender_timing,
                 sender_timing_at(timings.sender, exchange.sender_row, offset));

  // The windows of a trial at these arguments since the last commit.
  const bool tried = last_trial_matches(sender, receivers, exchange, offset, count);

  PhaseTransferTiming timing;
  timing.payload_start = sender_timing.payload_start;
  timing.payload_end = sender_timing.payload_end;
  timing.sender_horizon = sender_timing.horizon;
  timing.horizon = sender_timing.horizon;
  timing.receive_starts.reserve(receivers.size());
  timing.receive_ends.reserve(receivers.size());
  timing.receive_horizons.reserve(receivers.size());
  // Trial 0 belongs to the sender, so receiver i is found at 1 + i. Without a matching trial,
  // window_ is reused for each receiver and is read before the next turn overwrites it.
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const std::uint16_t r = receivers[i];
    if (r == sender) return unexpected(ExchangeError::duplicate_tile());
    if (r >= tile_count()) return unexpected(ExchangeError::tile(r));
    const ScheduledReceiverWindow* window = &window_;
    if (tried) {
      window = &trials_[1 + i].window;
    } else {
      const Result<ReceiveRowTiming, ExchangeError>& row_timing = at(timings.receivers, i);
      if (!row_timing.has_value()) return unexpected(row_timing.error());
      ORV_TRY(scheduled_receive_window_into(*row_timing, offset, count,
                                            tile_schedules_[r].receive_state, window_));
    }
    timing.receive_starts.push_back(window->receive_start);
    timing.receive_ends.push_back(window->receive_end);
    timing.receive_horizons.push_back(window->horizon);
    timing.horizon = std::max(timing.horizon, window->horizon);
  }
  return timing;
}

// Searches for a fixed point: the sender, the partner tiles and the receivers each only move o
// forward, and passes repeat until one leaves it unchanged. If the sender moves 0 to 8, a
// partner's horizon raises it to 12 and a receiver steps to 13, the next pass starts at 13 to
// check the sender there. The offset is then proved by a trial encoding.
Result<std::uint32_t, ExchangeError> PhaseProgramBuilder::earliest_transfer_offset(
    std::uint16_t sender, std::span<const std::uint16_t> partner_tiles,
    std::span<const std::uint16_t> receivers, const AssembledExchange& exchange,
    const ExchangeRowTimings& timings, std::uint32_t count, std::uint32_t start) const {
  if (receivers.size() != exchange.receive_rows.size()) {
    return schedule_error("receiver row count");
  }
  if (sender >= tile_count()) return unexpected(ExchangeError::tile(sender));
  // The payload interval of the sender row placed at offset 0.
  if (!timings.sender.has_value()) return unexpected(timings.sender.error());
  const SenderRowTiming& at_zero = *timings.sender;
  if (trials_.size() < 1 + receivers.size()) trials_.resize(1 + receivers.size());
  // The search below overwrites the trial storage.
  last_trial_.valid = false;

  std::uint32_t o = start;
  for (;;) {
    const std::uint32_t pass_start = o;
    ORV_TRY_ASSIGN(o, clear_sender(sender, o, at_zero.payload_start, at_zero.payload_end));

    for (const std::uint16_t t : partner_tiles) {
      if (t >= tile_count()) return unexpected(ExchangeError::tile(t));
      // No gap is searched on a partner tile: the transfer's offset may not lie before the end of
      // everything that tile already has.
      o = std::max(o, tile_schedules_[t].horizon);
    }

    for (std::size_t i = 0; i < receivers.size(); ++i) {
      const std::uint16_t r = receivers[i];
      if (r >= tile_count()) return unexpected(ExchangeError::tile(r));
      const TileProgramSchedule& tile = tile_schedules_[r];
      const Result<ReceiveRowTiming, ExchangeError>& row_timing = at(timings.receivers, i);
      if (!row_timing.has_value()) return unexpected(row_timing.error());
      const ReceiveRowTiming& timing = *row_timing;
      if (const auto& state = tile.receive_state) {
        const std::optional<std::uint32_t> source =
            timing.source ? timing.source : timing.format_start;
        if (!source) return schedule_error("receive source timing");
        // Puts the new stream's source, or its format start if it has none, no earlier than the
        // previous mux end. With mux_end 50 and a source at 7, o must be at least 43.
        o = std::max(o, saturating_sub(state->mux_end, *source));
        // Without a pointer event the row cannot move to another address. No later offset would
        // change that, so the search fails at once.
        if (timing.pointer_address != state->address && !timing.pointer) {
          return schedule_error("receive pointer event");
        }
        // Also for a stream at the previous stream's address: the receive
        // append rejects a payload before receive_end even when it continues.
        if (timing.pointer) o = std::max(o, saturating_sub(state->receive_end, *timing.pointer));
      }
      // The window depends on the offset, so it is rebuilt for each step. The one that passes
      // stays in the trial, ready for staging.
      for (;;) {
        ScheduledReceiverWindow& window = trials_[1 + i].window;
        ORV_TRY(scheduled_receive_window_into(timing, o, count, tile.receive_state, window));
        if (!window_clashes(window, r)) break;
        if (o == kLastCycle) return schedule_error("receive offset overflow");
        ++o;
      }
    }

    // If o moved, earlier tiles in this pass were checked at a smaller offset. Only after an
    // unchanged pass do all checks and all stored windows refer to the same o.
    if (o != pass_start) continue;

    // Prove the offset by encoding the changed tiles, each apart from the
    // others and from the builder's schedules.
    Result<void, ExchangeError> trial = [&]() -> Result<void, ExchangeError> {
      ORV_TRY(stage_sender(trials_[0], sender, exchange.sender_row, timings.sender, o));
      ORV_TRY(encode_trial(trials_[0]));
      for (std::size_t i = 0; i < receivers.size(); ++i) {
        // The pass left each receiver's window at o.
        ORV_TRY(stage_receiver(trials_[1 + i], receivers[i], timings.receivers[i], o, count, true));
        ORV_TRY(encode_trial(trials_[1 + i]));
      }
      return {};
    }();
    if (trial.has_value()) {
      record_trial(sender, partner_tiles, receivers, exchange, o, count);
      return o;
    }
    // This error depends on where the rows fall, so the next offset is tried, with a full pass for
    // it. Any other error is returned to the caller.
    if (!trial.error().is_schedule("SENDPICP instruction alignment")) {
      return unexpected(std::move(trial).error());
    }
    if (o == kLastCycle) return schedule_error("receive offset overflow");
    ++o;
  }
}

// Commits a transfer at a given offset. Every check and staging step comes before the first
// apply(), so an early return leaves the schedules untouched. Work from a matching search is
// reused, which makes searching and then appending at the returned offset cheap.
Result<PhaseTransferTiming, ExchangeError> PhaseProgramBuilder::append_transfer_at(
    std::uint16_t sender, std::span<const std::uint16_t> partner_tiles,
    std::span<const std::uint16_t> receivers, const AssembledExchange& exchange,
    const ExchangeRowTimings& timings, std::uint32_t offset, std::uint32_t count) {
  // A trial at these arguments since the last commit has done every append
  // below on its own storage, and all of them succeeded.
  const bool reuse = last_trial_matches(sender, receivers, exchange, offset, count) &&
                     std::equal(partner_tiles.begin(), partner_tiles.end(),
                                last_trial_.partner_tiles.begin(), last_trial_.partner_tiles.end());
  // Staging below overwrites the trial storage.
  if (!reuse) last_trial_.valid = false;
  ORV_TRY_ASSIGN(PhaseTransferTiming timing,
                 transfer_timing_at(sender, receivers, exchange, timings, offset, count));
  if (trials_.size() < 1 + receivers.size()) trials_.resize(1 + receivers.size());

  if (!reuse)
    ORV_TRY(stage_sender(trials_[0], sender, exchange.sender_row, timings.sender, offset));

  // Looks for the tile among the first END partner tiles, which serves both for finding repeats
  // and for searching the whole list.
  const auto staged_partner = [&](std::size_t end, std::uint16_t tile) {
    return std::find(partner_tiles.begin(),
                     partner_tiles.begin() + static_cast<std::ptrdiff_t>(end),
                     tile) != partner_tiles.begin() + static_cast<std::ptrdiff_t>(end);
  };
  // A tile may have one role in a transfer. Trials are staged apart against the same old schedule,
  // so a second one for the same tile would not know of the first when it is applied.
  for (std::size_t k = 0; k < partner_tiles.size(); ++k) {
    const std::uint16_t t = partner_tiles[k];
    if (t == sender || std::find(receivers.begin(), receivers.end(), t) != receivers.end() ||
        staged_partner(k, t)) {
      return unexpected(ExchangeError::duplicate_tile());
    }
    if (t >= tile_count()) return unexpected(ExchangeError::tile(t));
  }

  // The duplicate checks run on reuse too, because the search does not make them.
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const std::uint16_t r = receivers[i];
    if (r == sender || staged_partner(partner_tiles.size(), r) ||
        std::find(receivers.begin(), receivers.begin() + static_cast<std::ptrdiff_t>(i), r) !=
            receivers.begin() + static_cast<std::ptrdiff_t>(i)) {
      return unexpected(ExchangeError::duplicate_tile());
    }
    if (r >= tile_count()) return unexpected(ExchangeError::tile(r));
    if (!reuse) {
      ORV_TRY(stage_receiver(trials_[1 + i], r, timings.receivers[i], offset, count, false));
    }
  }

  // The resume points of the changed tiles; an encoding error here leaves
  // them ending at the failure, where every later encoding fails again.
  if (!reuse) {
    // A failed encoding does not stop the commit here. finish() encodes each used tile from its
    // full schedule and returns the error then.
    for (std::size_t k = 0; k < 1 + receivers.size(); ++k) (void)encode_trial(trials_[k]);
  }

  apply(trials_[0]);
  // Partners get neither a send nor a receive event. Only their horizon rises, which holds them
  // until the sender's horizon.
  for (const std::uint16_t t : partner_tiles) {
    TileProgramSchedule& partner = tile_schedules_[t];
    partner.horizon = std::max(partner.horizon, timing.sender_horizon);
  }
  for (std::size_t i = 0; i < receivers.size(); ++i) apply(trials_[1 + i]);
  // Makes earlier trials stale, as their positions refer to the schedules before this commit.
  ++generation_;
  last_trial_.valid = false;
  // The transfers are kept in commit order with their own copies of the rows, which is what
  // finish() replays.
  scheduled_transfers_.push_back(
      ScheduledPhaseTransfer{std::vector<std::uint16_t>(partner_tiles.begin(), partner_tiles.end()),
                             std::vector<std::uint16_t>(receivers.begin(), receivers.end()),
                             exchange.receive_rows, exchange.sender_row, offset, count, sender});
  return timing;
}

// Builds the programs from fresh schedules by replaying the transfers through the schedule's own
// append methods, without the staged tails or resume points. The replay keeps the commit order,
// since each receive append depends on the stream before it. The first error ends it and no
// programs are returned.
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
      // Repeats the partner update of the commit, so that the replayed horizons include tiles that
      // neither send nor receive.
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
    // A tile with horizon 0 has nothing scheduled and gets an empty entry, so that programs stays
    // indexed by tile number.
    if (tiles[t].horizon == 0) {
      result.programs.emplace_back(std::nullopt);
      continue;
    }
    ORV_TRY_ASSIGN(std::vector<std::uint32_t> words, tiles[t].finish());
    // The encoded words are checked against the replayed schedule before they are moved into the
    // result.
    ORV_TRY(diagnostic::validate_tile_program(t, tiles[t], words));
    result.programs.emplace_back(std::move(words));
  }
  return result;
}

}  // namespace orv_exchange
