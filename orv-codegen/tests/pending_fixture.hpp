/*
 * Builds pending transfers by hand, without running validate_transfer, and makes the index order
 * used for replays.
 */
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "orv_codegen/exchange/validation.hpp"

namespace orv_codegen::exchange::testing {

// A hand-built transfer for the order-building strategies, which read only tiles and sizes.
inline PendingTransfer transfer(std::uint16_t source,
                                std::vector<std::pair<std::uint16_t, std::uint32_t>> destinations,
                                std::uint32_t words = 16) {
  PendingTransfer p;
  p.source = source;
  p.destinations = std::move(destinations);
  p.source_addresses = {0};
  p.words = words;
  return p;
}

inline PendingTransfer paired(std::uint16_t source,
                              std::vector<std::pair<std::uint16_t, std::uint32_t>> destinations,
                              std::uint32_t words = 128) {
  PendingTransfer p = transfer(source, std::move(destinations), words);
  p.paired = true;
  // Flipping the lowest bit gives the other tile of an even and odd pair: source 2 gets 3, and 3
  // gets 2.
  p.partner = static_cast<std::uint16_t>(source ^ 1);
  return p;
}

// Lists 0 to n - 1, so a replay appends the transfers as given; n = 0 gives an empty order.
inline std::vector<std::uint64_t> identity_order(std::uint64_t n) {
  std::vector<std::uint64_t> order(n);
  for (std::uint64_t i = 0; i < n; ++i) order[i] = i;
  return order;
}

}  // namespace orv_codegen::exchange::testing
