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
