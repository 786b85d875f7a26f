#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "orv_exchange/error.hpp"
#include "orv_exchange/row_timing.hpp"
#include "orv_exchange/rows.hpp"
#include "orv_exchange/support.hpp"

namespace orv_exchange {

struct ScheduledSend {
  ExchangeRow row{};
  std::uint32_t payload_start = 0;
  std::uint32_t payload_end = 0;
  friend bool operator==(const ScheduledSend&, const ScheduledSend&) = default;
};

// The tile's last receive stream.
struct ReceiveStreamState {
  std::optional<std::uint32_t> address;
  std::uint32_t mux_end = 0;
  std::uint32_t receive_end = 0;
  bool paired = false;
  friend bool operator==(const ReceiveStreamState&, const ReceiveStreamState&) = default;
};

// One receive row placed at an offset.
struct ScheduledReceiverWindow {
  std::vector<ReceiveControlEvent> events;
  std::optional<std::uint32_t> address;
  std::uint32_t mux_start = 0;
  std::uint32_t mux_end = 0;
  std::uint32_t receive_start = 0;
  std::uint32_t receive_end = 0;
  std::uint32_t horizon = 0;
  friend bool operator==(const ScheduledReceiverWindow&, const ScheduledReceiverWindow&) = default;
};

// The exchange work of one tile in one phase, in absolute cycles.
struct TileProgramSchedule {
  std::vector<ScheduledSend> sends;
  std::vector<ReceiveControlEvent> receive_events;
  std::optional<ReceiveStreamState> receive_state;
  std::uint32_t horizon = 0;

  // Unchanged on error.
  Result<void, ExchangeError> append_sender_at(const ExchangeRow& row, std::uint32_t offset);
  // Contents unspecified on error: callers work on a copy.
  Result<ScheduledReceiverWindow, ExchangeError> append_receiver_at(const ExchangeRow& row,
                                                                    std::uint32_t offset,
                                                                    std::uint32_t count);
  // The tile's encoded program (encode_tile_program, encoder.hpp).
  Result<std::vector<std::uint32_t>, ExchangeError> finish() const;

  friend bool operator==(const TileProgramSchedule&, const TileProgramSchedule&) = default;
};

// TIMING is the row's timing at start cycle 0.
Result<ScheduledReceiverWindow, ExchangeError> scheduled_receive_window(
    ReceiveRowTiming timing, std::uint32_t offset, std::uint32_t count,
    const std::optional<ReceiveStreamState>& state);

}  // namespace orv_exchange
