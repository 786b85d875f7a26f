#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orv_exchange/error.hpp"
#include "orv_exchange/rows.hpp"
#include "orv_exchange/support.hpp"

namespace orv_exchange {

struct SenderRowTiming {
  std::uint32_t payload_start = 0;
  std::uint32_t payload_end = 0;
  std::uint32_t horizon = 0;
  friend bool operator==(const SenderRowTiming&, const SenderRowTiming&) = default;
};

// What a receive control does. The first four are XPIC controls (they set or end the
// source of the receive mux), the last two PIC controls (they set the receive pointer or
// the paired format).
enum class ReceiveControlKind : std::uint8_t {
  Source = 0,          // take data from the tile in the word's tile field
  Teardown = 1,        // end the current source
  PairedSource = 2,    // source of a paired stream
  PairedTeardown = 3,  // teardown of a paired stream
  Pointer = 4,         // receive byte address / 4 in bits 0-17
  PairedFormat = 5,    // format start (value 1 or 2) or format end (value 0)
};

struct ReceiveControlEvent {
  std::uint32_t cycle = 0;
  std::uint32_t word = 0;
  ReceiveControlKind kind = ReceiveControlKind::Source;
  friend bool operator==(const ReceiveControlEvent&, const ReceiveControlEvent&) = default;
};

constexpr bool is_xpic_kind(ReceiveControlKind kind) {
  return kind <= ReceiveControlKind::PairedTeardown;
}

struct ReceiveRowTiming {
  std::vector<ReceiveControlEvent> events;
  std::optional<std::uint32_t> teardown;
  std::optional<std::uint32_t> source;
  std::optional<std::uint32_t> format_start;
  std::optional<std::uint32_t> format_end;
  std::optional<std::uint32_t> pointer;
  std::optional<std::uint32_t> pointer_address;
  std::uint32_t horizon = 0;
  bool paired = false;
  friend bool operator==(const ReceiveRowTiming&, const ReceiveRowTiming&) = default;
};

Result<SenderRowTiming, ExchangeError> sender_row_timing(const ExchangeRow& row,
                                                         std::uint32_t start_cycle);
Result<ReceiveRowTiming, ExchangeError> receive_row_timing(const ExchangeRow& row,
                                                           std::uint32_t start_cycle);
// EVENTS sorted by cycle ascending.
Result<void, ExchangeError> validate_receive_events(std::span<const ReceiveControlEvent> events);

Result<void, ExchangeError> set_sender_control(ExchangeRow& row, std::uint8_t control);
Result<void, ExchangeError> patch_sender_address(ExchangeRow& row, std::uint32_t address);
Result<void, ExchangeError> patch_receiver_address(ExchangeRow& row, std::uint32_t address);
Result<ExchangeRow, ExchangeError> finalize_point_receiver(const PointReceiverRow& row,
                                                           std::uint16_t sender_id);

}  // namespace orv_exchange
