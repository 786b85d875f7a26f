/*
 * Turns plain transfers into what the scheduling calls take: a topology, validated pending
 * transfers and the receive configuration derived from them. Tests describe transfers with
 * word_transfer or paired_transfer and pass them to make_phase. A transfer that fails validation
 * stops the test at value().
 */
#pragma once

#include <cstdint>
#include <vector>

#include "orv_codegen/exchange/snapshot.hpp"
#include "orv_codegen/exchange/validation.hpp"
#include "orv_exchange/topology.hpp"

namespace orv_codegen::exchange::testing {

// A validated phase on the first TILE_COUNT tiles of the K410 topology.
struct Phase {
  std::uint16_t tile_count;
  orv_exchange::Topology topology;
  // Entry i comes from input transfer i, so the indices in append orders and dependencies refer to
  // the input list.
  std::vector<PendingTransfer> pending;
  ReceiveConfiguration configuration;
};

inline Phase make_phase(std::uint16_t tile_count,
                        const std::vector<ExchangeScheduleTransfer>& transfers) {
  std::vector<std::uint16_t> ids;
  // Transfers name tiles by index, 0 to tile_count - 1, while the topology is created from the
  // matching tile ids.
  for (std::uint16_t i = 0; i < tile_count; ++i) ids.push_back(orv_exchange::k410_tile_id(i));
  std::vector<PendingTransfer> pending;
  for (std::uint64_t i = 0; i < transfers.size(); ++i) {
    pending.push_back(validate_transfer(0, i, transfers[i], tile_count).value());
  }
  // Must be computed before pending is moved into the Phase below.
  ReceiveConfiguration configuration = receive_configuration(pending, tile_count).value();
  return Phase{tile_count, orv_exchange::Topology::create(std::move(ids)).value(),
               std::move(pending), std::move(configuration)};
}

inline ExchangeScheduleTransfer word_transfer(std::uint16_t source, std::uint32_t source_address,
                                              std::vector<ExchangeScheduleDestination> destinations,
                                              std::uint32_t words) {
  return ExchangeScheduleTransfer{
      source, {source_address}, std::move(destinations), words, ExchangeItemWidth::Word32};
}

// The word count covers both halves of the pair, so 128 words make 64 items.
inline ExchangeScheduleTransfer paired_transfer(
    std::uint16_t source, std::uint32_t source_address,
    std::vector<ExchangeScheduleDestination> destinations, std::uint32_t words) {
  return ExchangeScheduleTransfer{
      source, {source_address}, std::move(destinations), words, ExchangeItemWidth::Paired64};
}

}  // namespace orv_codegen::exchange::testing
