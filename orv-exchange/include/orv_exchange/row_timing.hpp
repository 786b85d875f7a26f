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

// Event kinds: 0 source, 1 teardown, 2 paired source, 3 paired teardown
// (XPIC controls), 4 pointer, 5 paired format (PIC controls).
struct ReceiveControlEvent {
  std::uint32_t cycle = 0;
  std::uint32_t word = 0;
  std::uint8_t kind = 0;
  friend bool operator==(const ReceiveControlEvent&, const ReceiveControlEvent&) = default;
};

constexpr bool is_xpic_kind(std::uint8_t kind) { return kind < 4; }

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
