// A tile's schedule for one phase: its sends and receive controls at absolute cycles, built
// by placing sender and receive rows at offsets, with the checks that keep it encodable.
#include "orv_exchange/tile_schedule.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "orv_exchange/encoder.hpp"

namespace orv_exchange {
namespace {

// Builds one tile's timeline by placing rows at offsets and checking each against what is already
// there. A sender row is timed directly at its offset and tested for clashes with earlier sends
// and receive controls. A receive row is decoded from cycle 0, moved by
// scheduled_receive_window_into, compared with the previous stream by plan_receive_append and
// merged into receive_events, which stays sorted by cycle. receive_state carries the end of the
// last stream from one append to the next, so receivers must be appended in time order, while
// senders need no order among themselves. finish passes the result to the encoder.
constexpr std::uint64_t kMaxCycle = std::numeric_limits<std::uint32_t>::max();

bool by_cycle(const ReceiveControlEvent& a, const ReceiveControlEvent& b) {
  return a.cycle < b.cycle;
}

// Stable and allocation-free for the few events of one row.
void insertion_sort_by_cycle(std::vector<ReceiveControlEvent>& events) {
  for (std::size_t i = 1; i < events.size(); ++i) {
    ReceiveControlEvent e = events[i];
    std::size_t j = i;
    // The strict comparison leaves events of equal cycle in their old order.
    for (; j > 0 && events[j - 1].cycle > e.cycle; --j) events[j] = events[j - 1];
    events[j] = e;
  }
}

// OFFSET + CYCLE, or the error TEXT beyond u32.
Result<std::uint32_t, ExchangeError> add(std::uint32_t offset, std::uint32_t cycle,
                                         std::string_view text) {
  // Added in 64 bits so that the sum cannot wrap before it is compared: 0xffffffff + 1 gives
  // 0x100000000 and is refused.
  std::uint64_t sum = std::uint64_t{offset} + cycle;
  if (sum > kMaxCycle) return schedule_error(text);
  return static_cast<std::uint32_t>(sum);
}

Result<std::optional<std::uint32_t>, ExchangeError> shift(std::uint32_t offset,
                                                          std::optional<std::uint32_t> cycle) {
  // A control the row lacks stays absent; it must not turn into an event at OFFSET.
  if (!cycle) return std::optional<std::uint32_t>{};
  ORV_TRY_ASSIGN(std::uint32_t shifted, add(offset, *cycle, "receive offset overflow"));
  return std::optional<std::uint32_t>{shifted};
}

}  // namespace

Result<void, ExchangeError> TileProgramSchedule::append_sender_at(const ExchangeRow& row,
                                                                  std::uint32_t offset) {
  ORV_TRY_ASSIGN(SenderRowTiming t, sender_row_timing(row, offset));
  for (const ScheduledSend& s : sends) {
    // Payload ends are exclusive, so 10 to 20 and 20 to 30 may follow each other directly.
    if (t.payload_start < s.payload_end && s.payload_start < t.payload_end)
      return schedule_error("overlapping outgoing messages");
  }
  // A clamp that never bites: a payload cannot start on the last cycle, as its end would pass u32.
  std::uint32_t after_start = t.payload_start == std::numeric_limits<std::uint32_t>::max()
                                  ? t.payload_start
                                  : t.payload_start + 1;
  for (const ReceiveControlEvent& e : receive_events) {
    // A payload starting at cycle 10 is refused if a receive control already falls on cycle 10 or
    // 11.
    if (e.cycle == t.payload_start || e.cycle == after_start)
      return schedule_error("unencodable initial send control");
  }
  // The schedule is first changed here, after the last check, so a refused sender leaves it as it
  // was.
  horizon = std::max(horizon, t.horizon);
  sends.push_back({row, t.payload_start, t.payload_end});
  return {};
}

// The window's event vector is refilled in place, so a caller can reuse its storage. On an error
// WINDOW may be half filled and must not be used.
Result<void, ExchangeError> scheduled_receive_window_into(
    const ReceiveRowTiming& timing, std::uint32_t offset, std::uint32_t count,
    const std::optional<ReceiveStreamState>& state, ScheduledReceiverWindow& window) {
  std::vector<ReceiveControlEvent>& events = window.events;
  events.assign(timing.events.begin(), timing.events.end());
  for (ReceiveControlEvent& e : events) {
    ORV_TRY_ASSIGN(e.cycle, add(offset, e.cycle, "receive offset overflow"));
  }
  ORV_TRY_ASSIGN(std::optional<std::uint32_t> teardown, shift(offset, timing.teardown));
  ORV_TRY_ASSIGN(std::optional<std::uint32_t> source, shift(offset, timing.source));
  ORV_TRY_ASSIGN(std::optional<std::uint32_t> format_start, shift(offset, timing.format_start));
  ORV_TRY_ASSIGN(std::optional<std::uint32_t> format_end, shift(offset, timing.format_end));
  ORV_TRY_ASSIGN(std::optional<std::uint32_t> pointer, shift(offset, timing.pointer));
  // Only the overflow check matters here. The sum is dropped because the window's horizon is
  // worked out below from COUNT.
  ORV_TRY(add(offset, timing.horizon, "receive offset overflow"));

  ScheduledReceiverWindow& w = window;
  bool continues = false;
  if (timing.paired) {
    if (!format_start) return schedule_error("paired receive format start");
    if (!format_end) return schedule_error("paired receive format end");
    // A paired mux spans the earlier of source and format start to the later of teardown and
    // format end. Its end comes from the row, whereas an ordinary mux ends COUNT cycles after its
    // source.
    w.mux_start = source ? std::min(*source, *format_start) : *format_start;
    w.mux_end = teardown ? std::max(*teardown, *format_end) : *format_end;
  } else {
    if (!source) return schedule_error("receive source timing");
    w.mux_start = *source;
    ORV_TRY_ASSIGN(w.mux_end, add(*source, count, "receive source timing overflow"));
    // An ordinary stream that starts at the address where the last ordinary one stopped can go on
    // with the current pointer, so its pointer event is dropped below.
    continues = state && !state->paired && timing.pointer_address == state->address;
  }

  if (!pointer) return schedule_error("receive pointer event");
  w.receive_start = *pointer;
  ORV_TRY_ASSIGN(w.receive_end, add(*pointer, count, "receive payload timing overflow"));
  // The end is worked out again relative to the row, to find the tail. With source 3, pointer 5,
  // count 10 and horizon 20, x is 13, p is 15 and tail is 5. At offset 100 the mux ends at 113,
  // the payload at 115 and the horizon at 120.
  std::uint32_t x = 0;
  if (timing.paired) {
    x = timing.teardown ? std::max(*timing.teardown, *timing.format_end) : *timing.format_end;
  } else {
    ORV_TRY_ASSIGN(x, add(*timing.source, count, "receive source timing overflow"));
  }
  ORV_TRY_ASSIGN(std::uint32_t p, add(count, *timing.pointer, "receive payload timing overflow"));
  std::uint32_t relative_end = std::max(x, p);
  // The row's cycles after its mux and payload end; a clamp at 0 for a row that ends with them.
  std::uint32_t tail = timing.horizon > relative_end ? timing.horizon - relative_end : 0;
  ORV_TRY_ASSIGN(w.horizon,
                 add(std::max(w.mux_end, w.receive_end), tail, "receive horizon overflow"));

  std::size_t kept = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    ReceiveControlEvent e = events[i];
    // An ordinary teardown moves from the row's own cycle to the end set by COUNT, while a paired
    // one stays where the row put it. The move can break the order, hence the sort after this
    // loop.
    if (e.kind == ReceiveControlKind::Teardown) e.cycle = w.mux_end;
    if (e.kind == ReceiveControlKind::Pointer && continues) continue;
    events[kept++] = e;
  }
  events.resize(kept);
  insertion_sort_by_cycle(events);
  ORV_TRY(validate_receive_events(events));

  w.address = timing.pointer_address;
  return {};
}

Result<ScheduledReceiverWindow, ExchangeError> scheduled_receive_window(
    ReceiveRowTiming timing, std::uint32_t offset, std::uint32_t count,
    const std::optional<ReceiveStreamState>& state) {
  ScheduledReceiverWindow w;
  ORV_TRY(scheduled_receive_window_into(timing, offset, count, state, w));
  return w;
}

// Reads the schedule without changing it, so the caller can stop on an error before touching any
// state.
Result<ReceiveAppendPlan, ExchangeError> plan_receive_append(const TileProgramSchedule& schedule,
                                                             const ScheduledReceiverWindow& w,
                                                             std::uint32_t count, bool paired) {
  ReceiveAppendPlan plan;
  if (w.address) {
    // Each count advances the address by 4, or by 8 when paired: 16 from 0x1000 gives 0x1040 or
    // 0x1080.
    std::uint64_t next = *w.address + std::uint64_t{count} * (paired ? 8 : 4);
    if (next > kMaxCycle) return schedule_error("receive address overflow");
    plan.next_address = static_cast<std::uint32_t>(next);
  }

  if (const std::optional<ReceiveStreamState>& previous = schedule.receive_state) {
    // Starting exactly on the previous end is allowed; starting one cycle earlier is not.
    if (w.mux_start < previous->mux_end || w.receive_start < previous->receive_end)
      return schedule_error("overlapping receive streams");
    if (w.mux_start == previous->mux_end) {
      // The last teardown on the new stream's first cycle; the list is sorted,
      // so the search stops below that cycle.
      const std::vector<ReceiveControlEvent>& events = schedule.receive_events;
      std::size_t found = events.size();
      for (std::size_t k = events.size(); k-- > 0;) {
        const ReceiveControlEvent& e = events[k];
        if (e.cycle < w.mux_start) break;
        if (e.cycle == w.mux_start && e.kind == ReceiveControlKind::Teardown) {
          found = k;
          break;
        }
      }
      // When ordinary streams meet, the old teardown would share its cycle with the new source.
      // Both are XPIC kinds, which validate_receive_events refuses, so the teardown is marked for
      // removal and the source takes over.
      if (found < events.size() && !previous->paired && !paired) plan.removed_teardown = found;
    }
  }
  return plan;
}

Result<ScheduledReceiverWindow, ExchangeError> TileProgramSchedule::append_receiver_at(
    const ExchangeRow& row, std::uint32_t offset, std::uint32_t count) {
  // Decoded from cycle 0 because the window adds the offset itself; decoding at OFFSET would count
  // it twice.
  ORV_TRY_ASSIGN(ReceiveRowTiming timing, receive_row_timing(row, 0));
  bool paired = timing.paired;
  ScheduledReceiverWindow w;
  ORV_TRY(scheduled_receive_window_into(timing, offset, count, receive_state, w));
  ORV_TRY_ASSIGN(const ReceiveAppendPlan plan, plan_receive_append(*this, w, count, paired));

  // The old state is no longer needed once the plan is made. If the validation below fails, it
  // stays empty while the new events are already merged, so the schedule should be dropped after
  // that error.
  receive_state.reset();
  // The erase must come before the insert, as the planned index refers to the old list.
  if (plan.removed_teardown) {
    receive_events.erase(receive_events.begin() +
                         static_cast<std::ptrdiff_t>(*plan.removed_teardown));
  }

  // Merge the window's sorted events behind older events of equal cycle.
  if (!w.events.empty()) {
    // Kept as an index because the insert may reallocate and invalidate iterators.
    auto middle = static_cast<std::ptrdiff_t>(receive_events.size());
    receive_events.insert(receive_events.end(), w.events.begin(), w.events.end());
    auto first_new = receive_events.begin() + middle;
    // Only older events later than the first new one need merging. With old cycles 5, 9, 12 and
    // new ones 9, 14, the merge starts at 12 and gives 5, 9, 9, 12, 14.
    auto from = std::upper_bound(receive_events.begin(), first_new, *first_new, by_cycle);
    if (from != first_new) std::inplace_merge(from, first_new, receive_events.end(), by_cycle);
  }
  // The window passed this check alone, but an old and a new event can now share a cycle, so the
  // whole list is checked again.
  ORV_TRY(validate_receive_events(receive_events));

  horizon = std::max(horizon, w.horizon);
  receive_state = ReceiveStreamState{plan.next_address, w.mux_end, w.receive_end, paired};
  return w;
}

Result<std::vector<std::uint32_t>, ExchangeError> TileProgramSchedule::finish() const {
  return encode_tile_program(*this);
}

}  // namespace orv_exchange
