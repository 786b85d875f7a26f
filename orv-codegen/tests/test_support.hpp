/*
 * Builds the inputs that the scheduler's tests share, by two routes. make_phase runs whole
 * transfers through validate_transfer and receive_configuration, and baseline hands the resulting
 * Phase to full_duplex_schedule, so tests on that route start from checked records. transfer and
 * paired fill in a PendingTransfer by hand and skip validation, which leaves the caller to pick
 * sensible tiles and sizes. Fallible calls are unwrapped with value() on the spot, so these
 * helpers suit only input that is expected to succeed.
 */
#pragma once

// Phases and transfers for the scheduler's tests.

#include <cstdint>
#include <utility>
#include <vector>

#include "orv_codegen/exchange/list_schedule.hpp"
#include "orv_codegen/exchange/materialized.hpp"
#include "orv_codegen/exchange/snapshot.hpp"
#include "orv_codegen/exchange/validation.hpp"
#include "orv_exchange/topology.hpp"

namespace orv_codegen::exchange::testing {

// The first TILE_COUNT tiles of the K410 topology, logical tile n at K410 tile n.
inline orv_exchange::Topology k410_prefix(std::uint16_t tile_count) {
  std::vector<std::uint16_t> ids;
  for (std::uint16_t i = 0; i < tile_count; ++i) ids.push_back(orv_exchange::k410_tile_id(i));
  return orv_exchange::Topology::create(std::move(ids)).value();
}

// A validated phase on the first TILE_COUNT tiles of the K410 topology.
struct Phase {
  // make_phase fills this struct by position, so the order of the fields must match its return
  // statement.
  std::uint16_t tile_count;
  orv_exchange::Topology topology;
  std::vector<PendingTransfer> pending;
  ReceiveConfiguration configuration;
};

inline Phase make_phase(std::uint16_t tile_count,
                        const std::vector<ExchangeScheduleTransfer>& transfers) {
  std::vector<PendingTransfer> pending;
  for (std::uint64_t i = 0; i < transfers.size(); ++i) {
    // Each transfer goes in as phase 0 with its list index as its position, so pending keeps the
    // order of transfers.
    pending.push_back(validate_transfer(0, i, transfers[i], tile_count).value());
  }
  // Has to run before the return statement, which moves pending away and would leave nothing to
  // count.
  ReceiveConfiguration configuration = receive_configuration(pending, tile_count).value();
  return Phase{tile_count, k410_prefix(tile_count), std::move(pending), std::move(configuration)};
}

// The baseline "full-duplex" of PHASE.
inline MaterializedSchedule baseline(const Phase& phase) {
  return full_duplex_schedule(phase.topology, phase.pending,
                              phase.configuration.preset_receive_addresses,
                              phase.configuration.receive_counts, phase.tile_count)
      .value();
}

inline ExchangeScheduleTransfer word_transfer(std::uint16_t source, std::uint32_t source_address,
                                              std::vector<ExchangeScheduleDestination> destinations,
                                              std::uint32_t words) {
  return ExchangeScheduleTransfer{
      source, {source_address}, std::move(destinations), words, ExchangeItemWidth::Word32};
}

inline ExchangeScheduleTransfer paired_transfer(
    std::uint16_t source, std::uint32_t source_address,
    std::vector<ExchangeScheduleDestination> destinations, std::uint32_t words) {
  return ExchangeScheduleTransfer{
      source, {source_address}, std::move(destinations), words, ExchangeItemWidth::Paired64};
}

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
  // Flipping the lowest bit pairs tiles 0 and 1, 2 and 3, and so on: source 4 gets partner 5, and
  // source 5 gets 4. The partner is not compared with any tile count here.
  p.partner = static_cast<std::uint16_t>(source ^ 1);
  return p;
}

inline std::vector<std::uint64_t> identity_order(std::uint64_t n) {
  // For n = 3 this gives 0, 1, 2; for n = 0 it gives an empty order.
  std::vector<std::uint64_t> order(n);
  for (std::uint64_t i = 0; i < n; ++i) order[i] = i;
  return order;
}

}  // namespace orv_codegen::exchange::testing
