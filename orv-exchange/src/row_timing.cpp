// Row timing: the cycles at which a sender row sends and a receive row's controls take
// effect, read from the row's words, and the patches that fill in controls and addresses.
#include "orv_exchange/row_timing.hpp"

#include <limits>
#include <optional>

namespace orv_exchange {

namespace {

// Adds up the cycle advance of a row's words, up to the first row return, to find when its sends
// and receive controls happen, and rewrites control, address and tile fields in rows. A receive
// row passes through decode_receive_events, which lists its events, then assign_receive_events,
// which puts each in a slot, then check_receive_complete, which settles whether the row is paired.
// That order matters, since each step reads what the one before filled in. The patch functions
// work on the words alone and need no timing. Failures come back as error results.
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Index of the first row return among words 1 to 8.
std::optional<std::size_t> row_return_index(const ExchangeRow& row) {
  // Word 0 is left out because it holds the row entry. An index found here is therefore at least
  // 1, which keeps end - 1 in decode_receive_events from wrapping below zero.
  for (std::size_t i = 1; i < row.size(); ++i) {
    if (row[i] == kRowReturn) return i;
  }
  return std::nullopt;
}

// Kind of an XPIC control with VALUE in its low 14 bits: the paired bit marks a paired stream,
// tile field kTeardownTile a teardown.
ReceiveControlKind xpic_kind(std::uint32_t value) {
  const bool paired = is_paired_xpic(value);
  const bool teardown = xpic_tile(value) == kTeardownTile;
  if (paired)
    return teardown ? ReceiveControlKind::PairedTeardown : ReceiveControlKind::PairedSource;
  return teardown ? ReceiveControlKind::Teardown : ReceiveControlKind::Source;
}

// Kind of a PIC control whose paired-format bit is PAIRED_FORMAT.
ReceiveControlKind pic_kind(bool paired_format) {
  return paired_format ? ReceiveControlKind::PairedFormat : ReceiveControlKind::Pointer;
}

// The controls of the receive row's words 1 to END - 1 as events, from START_CYCLE; returns the
// cycle at the row return.
Result<std::uint32_t, ExchangeError> decode_receive_events(
    const ExchangeRow& row, std::size_t end, std::uint32_t start_cycle,
    std::vector<ReceiveControlEvent>& events) {
  // At most one event per word before the row return.
  events.reserve(end - 1);
  std::uint32_t current = start_cycle;
  std::size_t i = 1;
  // On each pass current is the cycle reached by the words before i. A SENDPICP takes two words,
  // so its payload is stepped over and not decoded as an instruction.
  while (i < end) {
    std::uint32_t w = row[i];
    std::uint32_t next = 0;
    if (is_sendpicp(w)) {
      // i + 1 is at most the row return's index, so the payload word exists.
      std::uint32_t p = row[i + 1];
      // Tested before the addition, because current + 1 would wrap to 0 at the u32 maximum.
      if (current == kU32Max) return schedule_error("receive event horizon overflow");
      // Both controls take effect on the first cycle; the rest of the send follows.
      std::uint32_t at = current + 1;
      std::uint32_t xpic = sendpicp_xpic_value(p);
      events.push_back({at, kXpicEventBase | xpic, xpic_kind(xpic)});
      std::uint32_t pic = sendpicp_pic_value(w, p);
      events.push_back({at, kPicEventBase | pic, pic_kind(is_paired_format(pic))});
      // The first cycle is already counted in at. From cycle 10 with a size of 4, at is 11, rest
      // is 3 and next is 14. A size of 0 would wrap rest to the u32 maximum, which the next check
      // refuses because at is at least 1.
      std::uint32_t rest = short_send_size(w) - 1;
      if (rest > kU32Max - at) return schedule_error("receive event horizon overflow");
      next = at + rest;
      i += 2;
    } else {
      // A control in a word of its own takes effect when the word's advance is over, so its event
      // is stamped next, not current. A word that is neither XPIC nor PIC only moves the time on.
      std::uint32_t advance = cycle_advance(w);
      if (advance > kU32Max - current) {
        return schedule_error("receive event horizon overflow");
      }
      next = current + advance;
      if (is_xpic_event(w)) {
        events.push_back({next, w, xpic_kind(xpic_value(w))});
      } else if (is_pic_event(w)) {
        events.push_back({next, w, pic_kind(is_paired_format(w))});
      }
      i += 1;
    }
    current = next;
  }
  return current;
}

// Records each event of TIMING in its slot (source, teardown, pointer, format start or end),
// refusing a second event for a slot.
Result<void, ExchangeError> assign_receive_events(ReceiveRowTiming& timing) {
  for (const ReceiveControlEvent& event : timing.events) {
    switch (event.kind) {
      case ReceiveControlKind::Source:
      case ReceiveControlKind::PairedSource:
        if (timing.source) return schedule_error("multiple receive sources");
        timing.source = event.cycle;
        break;
      case ReceiveControlKind::Teardown:
      case ReceiveControlKind::PairedTeardown:
        if (timing.teardown) return schedule_error("multiple receive teardowns");
        timing.teardown = event.cycle;
        break;
      case ReceiveControlKind::Pointer:
        if (timing.pointer) return schedule_error("multiple receive pointers");
        timing.pointer = event.cycle;
        // The field counts units of 4, so a field of 0x10 gives address 0x40. This is the inverse
        // of the division in patch_receiver_address.
        timing.pointer_address = pic_pointer_field(event.word) * 4;
        break;
      case ReceiveControlKind::PairedFormat: {
        // In a paired-format control the pointer field holds a format value, not an address. The
        // end value closes the format and either send direction opens it, so one kind fills two
        // slots.
        std::uint32_t value = pic_pointer_field(event.word);
        if (value == kPairedFormatEnd) {
          if (timing.format_end) return schedule_error("multiple paired format ends");
          timing.format_end = event.cycle;
        } else if (value == kSendDirectionPositive || value == kSendDirectionNonPositive) {
          if (timing.format_start) return schedule_error("multiple paired format starts");
          timing.format_start = event.cycle;
        } else {
          return schedule_error("paired receive format value");
        }
        break;
      }
    }
  }
  return {};
}

// A paired row needs its format start and end and an ordinary row its source and teardown;
// sets TIMING.paired.
Result<void, ExchangeError> check_receive_complete(ReceiveRowTiming& timing) {
  // The format start alone decides that a row is paired. Its source and teardown may be absent,
  // and scheduled_receive_window_into allows for that.
  if (timing.format_start) {
    if (!timing.format_end) return schedule_error("incomplete paired receive format");
    timing.paired = true;
    return {};
  }
  // Paired sources and teardowns share their slots with the ordinary ones, so the slot test below
  // could not tell them apart. The events are searched to refuse a paired control that has no
  // format start.
  for (const ReceiveControlEvent& event : timing.events) {
    if (event.kind == ReceiveControlKind::PairedSource ||
        event.kind == ReceiveControlKind::PairedTeardown) {
      return schedule_error("incomplete paired receive format");
    }
  }
  // The pointer is not required here; scheduled_receive_window_into refuses a row without one.
  if (!timing.source || !timing.teardown) return schedule_error("incomplete ordinary receive mux");
  timing.paired = false;
  return {};
}

}  // namespace

Result<SenderRowTiming, ExchangeError> sender_row_timing(const ExchangeRow& row,
                                                         std::uint32_t start_cycle) {
  if (row[0] != kRowEntry) return schedule_error("sender row entry");
  std::optional<std::size_t> end = row_return_index(row);
  if (!end) return schedule_error("sender row return");
  if (*end == 1) return schedule_error("sender payload");
  std::uint32_t current = start_cycle;
  std::optional<std::uint32_t> payload_start;
  std::uint32_t payload_end = 0;
  for (std::size_t i = 1; i < *end; ++i) {
    std::uint32_t w = row[i];
    std::uint32_t advance = cycle_advance(w);
    if (advance > kU32Max - current) {
      return schedule_error("sender event horizon overflow");
    }
    std::uint32_t next = current + advance;
    if (is_send(w) || is_extended_send(w)) {
      // The payload runs from the start of the first send to the end of the last, including any
      // words between them. From cycle 0, a delay of 5, a send of 8 and a delay of 2 give start 5,
      // end 13 and horizon 15.
      if (!payload_start) payload_start = current;
      payload_end = next;
    }
    current = next;
  }
  if (!payload_start) return schedule_error("sender payload");
  return SenderRowTiming{*payload_start, payload_end, current};
}

Result<ReceiveRowTiming, ExchangeError> receive_row_timing(const ExchangeRow& row,
                                                           std::uint32_t start_cycle) {
  if (row[0] != kRowEntry) return schedule_error("receive row entry");
  std::optional<std::size_t> end = row_return_index(row);
  if (!end) return schedule_error("receive row return");

  ReceiveRowTiming timing;
  ORV_TRY_ASSIGN(timing.horizon, decode_receive_events(row, *end, start_cycle, timing.events));
  ORV_TRY(assign_receive_events(timing));
  ORV_TRY(check_receive_complete(timing));
  return timing;
}

// EVENTS must be sorted by cycle, because only neighbours are grouped into runs. An empty list
// passes.
Result<void, ExchangeError> validate_receive_events(std::span<const ReceiveControlEvent> events) {
  std::size_t i = 0;
  while (i < events.size()) {
    std::size_t j = i + 1;
    while (j < events.size() && events[j].cycle == events[i].cycle) ++j;
    std::size_t run = j - i;
    // Two controls may share a cycle only if exactly one is an XPIC kind, as with the pair a
    // SENDPICP produces. Two of the same sort, or three of any sort, are refused.
    bool compatible =
        run == 1 || (run == 2 && is_xpic_kind(events[i].kind) != is_xpic_kind(events[i + 1].kind));
    if (!compatible) return schedule_error("incompatible simultaneous receive controls");
    i = j;
  }
  return {};
}

Result<void, ExchangeError> set_sender_control(ExchangeRow& row, std::uint8_t control) {
  if (control < kMinSendControl || control > kMaxSendControl) return schedule_error("send control");
  ExchangeRow patched = row;
  bool replaced = false;
  for (std::uint32_t& w : patched) {
    // The scan covers the whole row and changes each match, not just the first. A SENDPICP whose
    // low two bits are zero keeps its control.
    if (is_send(w) || is_extended_send(w) || (is_sendpicp(w) && (w & 3) != 0)) {
      w = (w & ~7u) | control;
      replaced = true;
    }
  }
  if (!replaced) return schedule_error("sender payload");
  row = patched;
  return {};
}

Result<void, ExchangeError> patch_sender_address(ExchangeRow& row, std::uint32_t address) {
  for (std::uint32_t& w : row) {
    if (!is_send(w)) continue;
    // A paired send counts its address in units of 8, others in units of 4. The field has 18 bits,
    // so the highest address is 0x1ffff8 for a paired send and 0xffffc otherwise.
    std::uint32_t unit = (w & kPairedSendBit) != 0 ? 8 : 4;
    if (address % unit != 0 || address / unit > 0x3ffff) {
      return unexpected(ExchangeError::address(address));
    }
    // The mask clears bits 3 to 20 and keeps the control in the low three bits. Address 0x100 in
    // an unpaired send is 0x40 units, placed as 0x200. Only the first send is patched.
    w = (w & 0xffe00007u) | ((address / unit) << 3);
    return {};
  }
  return unexpected(ExchangeError::address(address));
}

Result<void, ExchangeError> patch_receiver_address(ExchangeRow& row, std::uint32_t address) {
  if (address % 4 != 0 || address > 0xffffc) return unexpected(ExchangeError::address(address));
  std::uint32_t field = address / 4;
  std::size_t i = 0;
  while (i <= 8) {
    std::uint32_t w = row[i];
    if (is_sendpicp(w)) {
      // A SENDPICP in paired format has no pointer to fill. Both its words are skipped, so that
      // its payload is not taken for a PIC control.
      if ((w & kSendpicpPairedFormatBit) != 0) {
        i += 2;
        continue;
      }
      // Word 8 is the last of the row, so a payload after it would lie outside the array.
      if (i == 8) return schedule_error("truncated SENDPICP payload");
      row[i + 1] = (row[i + 1] & ~kPicPointerMask) | field;
      return {};
    }
    if ((w & 0xfc040000u) == kPicEventBase) {
      // The field is at most 0x3ffff and the kept bits start at bit 19, so the two cannot overlap.
      row[i] = (w & 0x63f80000u) | field;
      return {};
    }
    i += 1;
  }
  return unexpected(ExchangeError::address(address));
}

Result<ExchangeRow, ExchangeError> finalize_point_receiver(const PointReceiverRow& row,
                                                           std::uint16_t sender_id) {
  // Only eight words are copied from the point row, so the patch index must be below 8. A sender
  // id wider than the tile mask would spill into the neighbouring bits.
  if (row.patch_index >= 8 || sender_id > kXpicTileMask) {
    return schedule_error("point receiver patch index");
  }
  ExchangeRow result{};
  for (std::size_t i = 0; i < 8; ++i) result[i] = row.row_words[i];
  result[row.patch_index] = (result[row.patch_index] & ~kXpicTileMask) | sender_id;
  result[8] = 0;
  return result;
}

}  // namespace orv_exchange
