#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "orv_codegen/exchange/errors.hpp"
#include "orv_codegen/exchange/materialized.hpp"
#include "orv_codegen/exchange/validation.hpp"
#include "orv_exchange/topology.hpp"
#include "orv_support/result.hpp"

namespace orv_codegen::exchange {

// The best schedule found and what the improvement frame reports.
struct OptimizedSchedule {
  MaterializedSchedule schedule;
  std::string_view strategy;
  std::uint64_t improvement_rounds = 0;
  std::uint32_t baseline_horizon = 0;
  std::uint32_t load_lower_bound = 0;
};

// Baseline list schedule "full-duplex", then the improvement strategies.
orv_support::Result<OptimizedSchedule, ExchangeLoweringError> optimize_pending_schedule(
    const orv_exchange::Topology& topology, const std::vector<PendingTransfer>& pending,
    std::span<const std::uint32_t> preset_receive_addresses,
    std::span<const std::uint64_t> receive_counts, std::uint16_t tile_count);

// "matching-waves" and the "critical-neighborhood" rounds on BASELINE.
orv_support::Result<OptimizedSchedule, ExchangeLoweringError> improve_pending_schedule(
    const orv_exchange::Topology& topology, const std::vector<PendingTransfer>& pending,
    std::span<const std::uint32_t> preset_receive_addresses,
    std::span<const std::uint64_t> receive_counts, std::uint16_t tile_count,
    MaterializedSchedule baseline, std::string_view baseline_strategy);

// Load lower bound of a phase, capped at 4294967295.
std::uint32_t load_lower_bound(const std::vector<PendingTransfer>& pending,
                               std::uint16_t tile_count);

}  // namespace orv_codegen::exchange
