#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "orv_exchange/error.hpp"
#include "orv_exchange/row_timing.hpp"
#include "orv_exchange/support.hpp"
#include "orv_exchange/tile_schedule.hpp"

namespace orv_exchange {

// The tile's encoded exchange program: its sends and receive controls as words whose timing
// reproduces every payload interval and control cycle of SCHEDULE, ending at its horizon
// with the row return. TileProgramSchedule::finish calls this.
Result<std::vector<std::uint32_t>, ExchangeError> encode_tile_program(
    const TileProgramSchedule& schedule);

// Appends the receive controls EVENTS (sorted by cycle, at most two per
// cycle) and the waits between them to WORDS, advancing CURRENT_CYCLE to TARGET.
Result<void, ExchangeError> append_receive_events(std::vector<std::uint32_t>& words,
                                                  std::uint32_t& current_cycle,
                                                  std::span<const ReceiveControlEvent> events,
                                                  std::uint32_t target, bool align_sendpicp);

}  // namespace orv_exchange
