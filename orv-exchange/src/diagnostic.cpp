// The program diagnostic: decodes an encoded exchange program into timed instructions and
// checks a tile's program against the schedule it was encoded from.
#include "orv_exchange/diagnostic.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "orv_exchange/support.hpp"
#include "orv_exchange/words.hpp"

namespace orv_exchange::diagnostic {

namespace {

using TimedControl = std::pair<std::uint32_t, IncomingControl>;

// Cycles and byte addresses share this bound: sums are formed in 64 bits and compared with it
// before they are narrowed to 32 bits.
constexpr std::uint64_t kCycleLimit = std::numeric_limits<std::uint32_t>::max();

// One decoding step: what the word is, how many cycles it moves the clock, and how many list words
// it uses. Only a SENDPICP uses two; a row return, row entry or unknown word moves the clock by
// nothing.
struct Decoded {
  DecodedInstructionKind kind;
  std::uint32_t advance = 0;
  std::uint32_t words = 1;
};

// Fills in only what the short forms share. The operand, send control and receive controls are
// left to the caller, because each form keeps them in different bits.
SendInstruction short_send(std::uint32_t w, SendForm form) {
  SendInstruction send;
  send.size = short_send_size(w);
  send.form = form;
  return send;
}

// Classifies W; NEXT is the following word, required for a SENDPICP.
Decoded decode_word(std::uint32_t w, const std::uint32_t* next) {
  if (w == kRowReturn) return {RowReturn{}, 0, 1};
  // Delay fields hold one less than the wait, so a field of 5 advances 6 cycles.
  if (is_delay(w)) return {Delay{}, delay_field(w) + 1, 1};
  if (is_pic_event(w)) {
    // An event's control takes effect when its wait is over, so its time is the instruction's end
    // cycle. With the clock at 10, a field of 4 advances 5 and the control lands on cycle 15.
    return {ControlEvent{{IncomingControlStream::Pic, pic_value(w)}}, pic_delay_field(w) + 1, 1};
  }
  if (is_xpic_event(w)) {
    return {ControlEvent{{IncomingControlStream::Xpic, xpic_value(w)}}, xpic_delay_field(w) + 1, 1};
  }
  if (is_sendpicp(w)) {
    SendInstruction send = short_send(w, SendForm::Sendpicp);
    send.operand = send_address_field(w);
    send.control = static_cast<std::uint8_t>(send_control(w));
    // diagnose_plan_program refuses a SENDPICP without its payload word before this.
    const std::uint32_t payload = *next;
    send.controls = {
        {IncomingControlStream::Xpic, sendpicp_xpic_value(payload)},
        {IncomingControlStream::Pic, sendpicp_pic_value(w, payload)},
    };
    // The size is copied out first because the braced list is evaluated left to right: the move
    // into the kind happens before the advance is read.
    const std::uint32_t size = send.size;
    return {std::move(send), size, 2};
  }
  if (is_one_control_send(w)) {
    // This form assigns no send control. validate_tile_program relies on that: a send without one
    // counts as outgoing data.
    SendInstruction send = short_send(w, SendForm::SingleControl);
    send.operand = one_control_operand(w);
    if (!one_control_is_pic(w)) {
      send.controls = {{IncomingControlStream::Xpic, one_control_xpic_value(w)}};
    } else {
      send.controls = {{IncomingControlStream::Pic, one_control_pic_value(w)}};
    }
    const std::uint32_t size = send.size;
    return {std::move(send), size, 1};
  }
  if (is_send(w)) {
    SendInstruction send = short_send(w, SendForm::Plain);
    send.operand = send_address_field(w);
    send.control = static_cast<std::uint8_t>(send_control(w));
    const std::uint32_t size = send.size;
    return {std::move(send), size, 1};
  }
  if (is_extended_send(w)) {
    SendInstruction send;
    send.size = extended_send_size(w);
    send.operand = extended_send_operand(w);
    send.control = static_cast<std::uint8_t>(send_control(w));
    send.form = SendForm::Extended;
    const std::uint32_t size = send.size;
    return {std::move(send), size, 1};
  }
  if (is_row_entry_family(w)) return {RowEntry{static_cast<std::uint8_t>(w & 0xffu)}, 0, 1};
  // An unmatched word is kept as data and takes no cycles, so a listing can continue past it;
  // validate_tile_program is what refuses it.
  return {Unknown{w}, 0, 1};
}

// Equal entries are identical, so any ascending sort gives the same list.
void sort_controls(std::vector<TimedControl>& entries) {
  if (entries.size() <= 20) {
    for (std::size_t i = 1; i < entries.size(); ++i) {
      TimedControl entry = entries[i];
      std::size_t j = i;
      for (; j > 0 && entry < entries[j - 1]; --j) entries[j] = entries[j - 1];
      entries[j] = entry;
    }
  } else {
    std::sort(entries.begin(), entries.end());
  }
}

// The index lies past the end when one list is a prefix of the other, since the first mismatch is
// then the shorter length.
std::string render_optional(const std::vector<TimedControl>& entries, std::size_t index) {
  if (index >= entries.size()) return "None";
  return render(entries[index]);
}

// The upper bound comes from the longer list, so it is clamped to this one. With the bounds
// report_control_mismatch passes, only an empty list gives "[]".
std::string render_window(const std::vector<TimedControl>& entries, std::size_t lo,
                          std::size_t hi) {
  const std::size_t end = std::min(entries.size(), hi);
  if (lo >= end) return "[]";
  return render(std::span<const TimedControl>(entries.data() + lo, end - lo));
}

void report_control_mismatch(std::uint64_t tile, const std::vector<TimedControl>& actual,
                             const std::vector<TimedControl>& expected) {
  const std::size_t shorter = std::min(actual.size(), expected.size());
  const std::size_t longer = std::max(actual.size(), expected.size());
  std::size_t k = 0;
  while (k < shorter && actual[k] == expected[k]) ++k;
  // The window runs from three entries before the mismatch to three after it, with an exclusive
  // upper end. A mismatch at 5 in lists of at most 7 entries shows entries 2 to 6.
  const std::size_t lo = k < 3 ? 0 : k - 3;
  const std::size_t hi = std::min(longer, k + 4);

  debug::Event event;
  event.target = "orv_exchange::diagnostic";
  event.file = __FILE__;
  event.line = __LINE__;
  event.message = "encoded incoming controls differ from the phase schedule";
  event.fields = {
      {"message", std::string(event.message)},
      {"tile", tile},
      {"first_mismatch", static_cast<std::uint64_t>(k)},
      {"actual_len", static_cast<std::uint64_t>(actual.size())},
      {"expected_len", static_cast<std::uint64_t>(expected.size())},
      {"actual", render_optional(actual, k)},
      {"expected", render_optional(expected, k)},
      {"actual_window", render_window(actual, lo, hi)},
      {"expected_window", render_window(expected, lo, hi)},
  };
  debug::emit(event);
}

// Half-open: the end is the first cycle after the last item, so back-to-back sends share a
// boundary value.
struct Interval {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

}  // namespace

std::string render(IncomingControlStream stream) {
  return stream == IncomingControlStream::Pic ? "Pic" : "Xpic";
}

std::string render(const IncomingControl& control) {
  return "IncomingControl { stream: " + render(control.stream) +
         ", value: " + std::to_string(control.value) + " }";
}

std::string render(const std::pair<std::uint32_t, IncomingControl>& entry) {
  return "(" + std::to_string(entry.first) + ", " + render(entry.second) + ")";
}

std::string render(std::span<const std::pair<std::uint32_t, IncomingControl>> entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += render(entries[i]);
  }
  out += "]";
  return out;
}

// Walks the words once with a running clock, giving each instruction the cycles at which it starts
// and ends. Unknown words are not an error here; a cut-off SENDPICP and a cycle or address beyond
// 32 bits are. The base address affects only the reported addresses, never the timing.
Result<PlanProgramDiagnostic, ExchangeError> diagnose_plan_program(
    std::span<const std::uint32_t> words, std::optional<std::uint32_t> base_address) {
  PlanProgramDiagnostic diagnostic;
  std::uint32_t cycle = 0;
  std::size_t i = 0;
  while (i < words.size()) {
    const std::uint32_t w = words[i];
    const bool has_next = i + 1 < words.size();
    if (is_sendpicp(w) && !has_next) {
      return schedule_error("truncated SENDPICP payload");
    }
    Decoded decoded = decode_word(w, has_next ? &words[i + 1] : nullptr);
    const std::uint64_t end = std::uint64_t{cycle} + decoded.advance;
    if (end > kCycleLimit) {
      return schedule_error("diagnostic event horizon overflow");
    }
    std::optional<std::uint32_t> address;
    if (base_address) {
      // Addresses count four bytes per word: with base 0x1000, index 3 is at 0x100c. A SENDPICP is
      // given the address of its first word.
      const std::uint64_t at = std::uint64_t{*base_address} + 4 * std::uint64_t{i};
      if (at > kCycleLimit) {
        return schedule_error("diagnostic row address overflow");
      }
      address = static_cast<std::uint32_t>(at);
    }
    diagnostic.instructions.push_back({std::move(decoded.kind), address,
                                       static_cast<std::uint32_t>(i), cycle,
                                       static_cast<std::uint32_t>(end)});
    cycle = static_cast<std::uint32_t>(end);
    // Stepping by the decoded word count keeps a SENDPICP payload from being read as an
    // instruction of its own.
    i += decoded.words;
  }
  diagnostic.end_cycle = cycle;
  diagnostic.word_count = static_cast<std::uint32_t>(words.size());
  return diagnostic;
}

// Checks run from coarse to fine: total length, unknown words, receive controls, then sends in
// both directions. The tile number serves only the debug report, and the returned instructions
// carry no addresses.
Result<PlanProgramDiagnostic, ExchangeError> validate_tile_program(
    std::uint64_t tile, const TileProgramSchedule& schedule, std::span<const std::uint32_t> words) {
  ORV_TRY_ASSIGN(PlanProgramDiagnostic diagnostic, diagnose_plan_program(words, std::nullopt));

  if (diagnostic.end_cycle != schedule.horizon) {
    return schedule_error("encoded tile horizon mismatch");
  }
  for (const DecodedPlanInstruction& instruction : diagnostic.instructions) {
    // The horizon check cannot notice such a word, because it adds no cycles.
    if (std::holds_alternative<Unknown>(instruction.kind)) {
      return schedule_error("unknown encoded exchange instruction");
    }
  }

  std::vector<TimedControl> actual;
  for (const DecodedPlanInstruction& instruction : diagnostic.instructions) {
    if (const auto* event = std::get_if<ControlEvent>(&instruction.kind)) {
      actual.emplace_back(instruction.end_cycle, event->control);
    } else if (const auto* send = std::get_if<SendInstruction>(&instruction.kind)) {
      // A send's controls take effect one cycle after it starts.
      for (const IncomingControl& control : send->controls) {
        // The encoder starts such a send at c - 1 for a control due at c, so a start at 9 gives
        // back 10.
        actual.emplace_back(instruction.start_cycle + 1, control);
      }
    }
  }
  sort_controls(actual);

  std::vector<TimedControl> expected;
  expected.reserve(schedule.receive_events.size());
  for (const ReceiveControlEvent& event : schedule.receive_events) {
    // Values are compared rather than whole words, because the encoder replaces the delay field of
    // an event word.
    if (is_xpic_kind(event.kind)) {
      expected.emplace_back(event.cycle,
                            IncomingControl{IncomingControlStream::Xpic, xpic_value(event.word)});
    } else {
      expected.emplace_back(event.cycle,
                            IncomingControl{IncomingControlStream::Pic, pic_value(event.word)});
    }
  }
  sort_controls(expected);

  if (actual != expected) {
    if (debug::enabled()) report_control_mismatch(tile, actual, expected);
    return schedule_error("encoded incoming-control mismatch");
  }

  // Sends with control 0 only carry receive controls.
  std::vector<Interval> outgoing;
  for (const DecodedPlanInstruction& instruction : diagnostic.instructions) {
    const auto* send = std::get_if<SendInstruction>(&instruction.kind);
    if (send == nullptr || (send->control && *send->control == kControlOnlySend)) continue;
    outgoing.push_back({instruction.start_cycle, instruction.end_cycle});
  }

  // The intervals overlapping a scheduled send must tile it exactly: the first starts at the
  // payload start, each later one starts where the previous ended, and the last stops at the
  // payload end. A payload from 10 to 110 may be sent as 10 to 74 and 74 to 110. This relies on
  // the intervals being in program order, which is also cycle order.
  for (const ScheduledSend& send : schedule.sends) {
    const Interval* previous = nullptr;
    for (const Interval& interval : outgoing) {
      if (!(interval.start < send.payload_end && send.payload_start < interval.end)) continue;
      const bool fits = previous == nullptr ? interval.start == send.payload_start
                                            : previous->end == interval.start;
      if (!fits) return schedule_error("encoded sender interval mismatch");
      previous = &interval;
    }
    // The pointer is still null when nothing overlapped, so a scheduled send missing from the
    // program is refused too.
    if (previous == nullptr || previous->end != send.payload_end) {
      return schedule_error("encoded sender interval mismatch");
    }
  }

  // The loop above sees only intervals that touch a scheduled send. This pass catches those lying
  // in the gaps between sends, or in a program whose schedule has none.
  for (const Interval& interval : outgoing) {
    const bool inside =
        std::any_of(schedule.sends.begin(), schedule.sends.end(), [&](const ScheduledSend& send) {
          return send.payload_start <= interval.start && interval.end <= send.payload_end;
        });
    if (!inside) return schedule_error("unexpected encoded outgoing interval");
  }

  return diagnostic;
}

}  // namespace orv_exchange::diagnostic
