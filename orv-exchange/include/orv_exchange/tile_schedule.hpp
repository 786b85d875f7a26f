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

// scheduled_receive_window into WINDOW, whose storage is reused; WINDOW is
// unspecified on error.
Result<void, ExchangeError> scheduled_receive_window_into(
    const ReceiveRowTiming& timing, std::uint32_t offset, std::uint32_t count,
    const std::optional<ReceiveStreamState>& state, ScheduledReceiverWindow& window);

// What appending the receive window W (of COUNT items) changes on SCHEDULE
// besides its events, checked without changing SCHEDULE.
struct ReceiveAppendPlan {
  std::optional<std::uint32_t> next_address;
  // Position in receive_events of the teardown that the new source replaces.
  std::optional<std::size_t> removed_teardown;
};
Result<ReceiveAppendPlan, ExchangeError> plan_receive_append(const TileProgramSchedule& schedule,
                                                             const ScheduledReceiverWindow& w,
                                                             std::uint32_t count, bool paired);

}  // namespace orv_exchange
