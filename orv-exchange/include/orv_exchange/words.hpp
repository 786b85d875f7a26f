#pragma once

#include <array>
#include <cstdint>

namespace orv_exchange {

// Encoded exchange instruction words.
inline constexpr std::uint32_t kRowEntry = 0x41800003;
inline constexpr std::uint32_t kRowReturn = 0x43a00000;
inline constexpr std::uint32_t kDelayBase = 0x40a00000;
inline constexpr std::uint32_t kPicEventBase = 0x60000000;
inline constexpr std::uint32_t kXpicEventBase = 0x64000000;
inline constexpr std::uint32_t kSendBase = 0x78000000;
inline constexpr std::uint32_t kExtendedSendBase = 0x70000000;
inline constexpr std::uint32_t kOneControlSendBase = 0x70100000;
inline constexpr std::uint32_t kSendpicpBase = 0xf0000000;
// XPIC tile field that tears the current source down.
inline constexpr std::uint32_t kTeardownTile = 1600;
// Largest advance of one delay word.
inline constexpr std::uint32_t kMaxDelayAdvance = 0x80000;

// Control values. An XPIC value (14 bits) holds a tile field and the paired bit; a PIC value
// (19 bits) holds the pointer field (or the paired format value) and the paired-format bit.
// Bits 0-12 of an XPIC value: the source tile, or kTeardownTile.
inline constexpr std::uint32_t kXpicTileMask = 0x1fffu;
// Bit 13 of an XPIC value: the control belongs to a paired stream.
inline constexpr std::uint32_t kPairedXpicBit = 1u << 13;
// Bits 0-17 of a PIC value: receive byte address / 4, or the paired format value.
inline constexpr std::uint32_t kPicPointerMask = 0x3ffffu;
// Bit 18 of a PIC value: a paired format control rather than a pointer.
inline constexpr std::uint32_t kPairedFormatBit = 1u << 18;
// Paired format value that ends the format; a send direction starts it.
inline constexpr std::uint32_t kPairedFormatEnd = 0;

// Send controls (bits 0-2 of a send word). The two send directions are bits 0 and 1: the
// first for a receiver whose lateral term (see `lateral_term`) is positive, the second
// otherwise; a send to several receivers goes both ways.
inline constexpr std::uint8_t kSendDirectionPositive = 1;
inline constexpr std::uint8_t kSendDirectionNonPositive = 2;
inline constexpr std::uint8_t kBothDirections = kSendDirectionPositive | kSendDirectionNonPositive;
// Bit 2: the send carries 64-bit paired items and its address counts 8-byte units.
inline constexpr std::uint8_t kPairedSendBit = 4;
// Range of the send control of a row's send.
inline constexpr std::uint8_t kMinSendControl = 1;
inline constexpr std::uint8_t kMaxSendControl = 7;
// Send control of a SENDPICP between sends: it only carries receive controls.
inline constexpr std::uint8_t kControlOnlySend = 0;

constexpr bool is_paired_xpic(std::uint32_t xpic_value) {
  return (xpic_value & kPairedXpicBit) != 0;
}
constexpr std::uint32_t xpic_tile(std::uint32_t xpic_value) { return xpic_value & kXpicTileMask; }
// True when PIC value (or PIC event word) W is a paired format control.
constexpr bool is_paired_format(std::uint32_t w) { return (w & kPairedFormatBit) != 0; }
constexpr std::uint32_t pic_pointer_field(std::uint32_t w) { return w & kPicPointerMask; }

constexpr bool is_row_entry_family(std::uint32_t w) { return (w & 0xffffff00u) == 0x41800000u; }
constexpr bool is_delay(std::uint32_t w) { return (w & 0xfff80000u) == kDelayBase; }
constexpr bool is_pic_event(std::uint32_t w) { return (w & 0xfc000000u) == kPicEventBase; }
constexpr bool is_xpic_event(std::uint32_t w) { return (w & 0xfc000000u) == kXpicEventBase; }
constexpr bool is_send(std::uint32_t w) { return (w & 0xf8000000u) == kSendBase; }
constexpr bool is_extended_send(std::uint32_t w) { return (w & 0xf8100000u) == kExtendedSendBase; }
constexpr bool is_one_control_send(std::uint32_t w) {
  return (w & 0xf8100000u) == kOneControlSendBase;
}
constexpr bool is_sendpicp(std::uint32_t w) { return w >= kSendpicpBase; }

// Field extractors.
constexpr std::uint32_t delay_field(std::uint32_t w) { return w & 0x7ffffu; }
constexpr std::uint32_t pic_delay_field(std::uint32_t w) { return (w >> 19) & 0x7fu; }
constexpr std::uint32_t pic_value(std::uint32_t w) { return w & 0x7ffffu; }
constexpr std::uint32_t xpic_delay_field(std::uint32_t w) { return (w >> 14) & 0xfffu; }
constexpr std::uint32_t xpic_value(std::uint32_t w) { return w & 0x3fffu; }
// Size of SEND, one-control SEND and SENDPICP words (1 to 64).
constexpr std::uint32_t short_send_size(std::uint32_t w) { return ((w >> 21) & 0x3fu) + 1; }
// Size of an extended-size SEND (1 to 4096).
constexpr std::uint32_t extended_send_size(std::uint32_t w) {
  return (((w >> 21) & 0x3fu) | ((w >> 8) & 0xfc0u)) + 1;
}
// Operand (bits 3-13) of an extended-size SEND.
constexpr std::uint32_t extended_send_operand(std::uint32_t w) { return (w >> 3) & 0x7ffu; }
constexpr std::uint32_t send_address_field(std::uint32_t w) { return (w >> 3) & 0x3ffffu; }
constexpr std::uint32_t send_control(std::uint32_t w) { return w & 0x7u; }

// Builders.
// A delay word that advances N cycles (1 to 524288).
constexpr std::uint32_t delay_word(std::uint32_t cycles) { return kDelayBase | (cycles - 1); }
constexpr std::uint32_t pic_event_word(std::uint32_t delay, std::uint32_t value) {
  return kPicEventBase | ((delay & 0x7fu) << 19) | (value & 0x7ffffu);
}
constexpr std::uint32_t xpic_event_word(std::uint32_t delay, std::uint32_t value) {
  return kXpicEventBase | ((delay & 0xfffu) << 14) | (value & 0x3fffu);
}
// A SEND of SIZE (1 to 64) items with address field ADDRESS and send control CONTROL.
constexpr std::uint32_t send_word(std::uint32_t size, std::uint32_t address,
                                  std::uint32_t control) {
  return kSendBase | ((size - 1) << 21) | ((address & 0x3ffffu) << 3) | (control & 7u);
}
// An extended-size SEND of SIZE (1 to 4096) items with operand 0.
constexpr std::uint32_t extended_send_word(std::uint32_t size, std::uint32_t control) {
  std::uint32_t field = size - 1;
  return kExtendedSendBase | (control & 7u) | ((field & 0x3fu) << 21) |
         (((field >> 6) & 0x3fu) << 14);
}

// SENDPICP: a send with an XPIC and a PIC control that take effect on its first cycle, in two
// words. First word: send control in bits 0-2, source address field in bits 3-20, size - 1 in
// bits 21-26 and the PIC control's paired-format bit in bit 27. Payload word: the XPIC value in
// bits 18-31, the PIC value's bits 0-17 below it.
inline constexpr std::uint32_t kSendpicpPairedFormatBit = 1u << 27;
constexpr std::uint32_t sendpicp_first_word(std::uint32_t size, std::uint32_t source,
                                            std::uint32_t control, std::uint32_t pic_word) {
  return kSendpicpBase | (control & 7u) | (source << 3) | ((size - 1) << 21) |
         (is_paired_format(pic_word) ? kSendpicpPairedFormatBit : 0u);
}
constexpr std::uint32_t sendpicp_payload_word(std::uint32_t xpic_word, std::uint32_t pic_word) {
  return (xpic_word << 18) | pic_pointer_field(pic_word);
}
constexpr std::uint32_t sendpicp_xpic_value(std::uint32_t payload) { return payload >> 18; }
constexpr std::uint32_t sendpicp_pic_value(std::uint32_t first, std::uint32_t payload) {
  return pic_pointer_field(payload) |
         ((first & kSendpicpPairedFormatBit) != 0 ? kPairedFormatBit : 0u);
}

// One-control SEND: size - 1 in bits 21-26 and one receive control in bits 0-19. An XPIC
// control keeps its tile field in bits 0-12 and its paired bit in bit 18; a PIC control keeps
// its value in bits 0-18 and sets bit 19.
inline constexpr std::uint32_t kOneControlPicBit = 1u << 19;
inline constexpr std::uint32_t kOneControlPairedXpicBit = 1u << 18;
// CONTROL is the control's value or event word; XPIC tells which stream it is on.
constexpr std::uint32_t one_control_send_word(std::uint32_t size, std::uint32_t control,
                                              bool xpic) {
  std::uint32_t field =
      xpic ? xpic_tile(control) | (is_paired_xpic(control) ? kOneControlPairedXpicBit : 0u)
           : pic_value(control) | kOneControlPicBit;
  return kOneControlSendBase | ((size - 1) << 21) | field;
}
// Operand of a one-control SEND: bits 0-17, shared with its control.
constexpr std::uint32_t one_control_operand(std::uint32_t w) { return w & 0x3ffffu; }
constexpr bool one_control_is_pic(std::uint32_t w) { return (w & kOneControlPicBit) != 0; }
constexpr std::uint32_t one_control_xpic_value(std::uint32_t w) {
  return xpic_tile(w) | ((w & kOneControlPairedXpicBit) != 0 ? kPairedXpicBit : 0u);
}
constexpr std::uint32_t one_control_pic_value(std::uint32_t w) { return pic_value(w); }

// Cycles by which word W moves a program's current cycle.
constexpr std::uint32_t cycle_advance(std::uint32_t w) {
  if (is_delay(w)) return delay_field(w) + 1;
  if (is_pic_event(w)) return pic_delay_field(w) + 1;
  if (is_xpic_event(w)) return xpic_delay_field(w) + 1;
  if (is_send(w) || is_one_control_send(w) || is_sendpicp(w)) return short_send_size(w);
  if (is_extended_send(w)) return extended_send_size(w);
  return 0;
}

// The program of one tile for one transfer: row entry, instruction words,
// row return, zero fill.
using ExchangeRow = std::array<std::uint32_t, 9>;

}  // namespace orv_exchange
