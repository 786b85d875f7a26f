#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "orv_exchange/error.hpp"
#include "orv_exchange/row_timing.hpp"
#include "orv_exchange/support.hpp"

namespace orv_exchange {

// Appends the receive controls EVENTS (sorted by cycle, at most two per
// cycle) and the waits between them to WORDS, advancing CURRENT_CYCLE to TARGET.
Result<void, ExchangeError> append_receive_events(std::vector<std::uint32_t>& words,
                                                  std::uint32_t& current_cycle,
                                                  std::span<const ReceiveControlEvent> events,
                                                  std::uint32_t target, bool align_sendpicp);

}  // namespace orv_exchange
