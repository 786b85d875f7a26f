// The optimiser: the baseline "full-duplex", then the improvement frame, which tries
// "matching-waves" and runs the "critical-neighborhood" rounds.
#include "orv_codegen/exchange/optimize.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "list_schedule_context.hpp"
#include "materialized_context.hpp"
#include "optimize_context.hpp"
#include "orv_codegen/exchange/critical_neighborhood.hpp"
#include "orv_codegen/exchange/dependencies.hpp"
#include "orv_codegen/exchange/list_schedule.hpp"
#include "orv_codegen/exchange/matching_waves.hpp"
#include "orv_support/fatal.hpp"
#include "placement_context.hpp"

namespace orv_codegen::exchange {

using orv_support::at;

// Adds up the items each tile sends and receives, and returns the largest single total. The two
// directions are kept apart, so a tile that sends 10 and receives 8 contributes 10, not 18.
// Dependencies and placement delays play no part, and an empty list gives 0.
std::uint32_t load_lower_bound(const std::vector<PendingTransfer>& pending,
                               std::uint16_t tile_count) {
  std::vector<std::uint64_t> sent(tile_count, 0);
  std::vector<std::uint64_t> received(tile_count, 0);
  for (const PendingTransfer& p : pending) {
    const std::uint32_t items = p.items();
    at(sent, p.source) += items;
    // A paired transfer loads its partner in both directions: with 6 items, the source's sent
    // total and both of the partner's totals grow by 6.
    if (p.paired && p.partner) {
      at(sent, *p.partner) += items;
      at(received, *p.partner) += items;
    }
    for (const auto& destination : p.destinations) at(received, destination.first) += items;
  }
  std::uint64_t bound = 0;
  for (std::uint16_t tile = 0; tile < tile_count; ++tile) {
    bound = std::max({bound, sent[tile], received[tile]});
  }
  // The 64-bit totals are clamped rather than narrowed directly, since a wrapped value could turn
  // a huge load into a small bound.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(bound, std::numeric_limits<std::uint32_t>::max()));
}

// Keeps the best schedule so far, starting from the baseline, and replaces it only when a replay
// has a strictly smaller horizon, so a successful result is never longer than the baseline. A
// replay that fails ends the whole call with its error, even though a usable schedule is already
// held.
orv_support::Result<OptimizedSchedule, ExchangeLoweringError> improve_pending_schedule(
    PlacementContext& context, MaterializedSchedule baseline, std::string_view baseline_strategy) {
  const std::vector<PendingTransfer>& pending = context.pending;
  const std::uint16_t tile_count = context.tile_count;
  // Read before the baseline is moved into the result below.
  const std::uint32_t baseline_horizon = baseline.horizon;
  OptimizedSchedule best{std::move(baseline), baseline_strategy, 0, baseline_horizon,
                         load_lower_bound(pending, tile_count)};
  // Fewer than two transfers leave nothing to reorder, so this returns before the dependency graph
  // is requested.
  if (pending.size() < 2) return best;

  const DependencyGraph& graph = context.graph();
  const auto replay = [&](const std::vector<std::uint64_t>& order) {
    return materialize_schedule_order(context, order);
  };

  if (matching_waves_eligible(pending, tile_count)) {
    // The waves start from the baseline's order. When no order comes back, the baseline stands,
    // and a win here does not count as an improvement round.
    if (const auto order =
            matching_waves_order(pending, tile_count, graph, best.schedule.append_order)) {
      ORV_TRY_ASSIGN(MaterializedSchedule waves, replay(*order));
      if (waves.horizon < best.schedule.horizon) {
        best.schedule = std::move(waves);
        best.strategy = "matching-waves";
      }
    }
  }

  // Each round starts from the order and placements of the last accepted schedule. The loop must
  // end because every accepted round lowers an unsigned horizon.
  while (true) {
    const auto candidate = critical_neighborhood_order(
        pending, tile_count, graph, best.schedule.append_order, best.schedule.placements);
    if (!candidate || *candidate == best.schedule.append_order) break;
    ORV_TRY_ASSIGN(MaterializedSchedule round, replay(*candidate));
    // A tie also stops the search: horizons 120, 110, 110 leave the first 110 schedule in place
    // with one round counted.
    if (!(round.horizon < best.schedule.horizon)) break;
    best.schedule = std::move(round);
    best.strategy = "critical-neighborhood";
    ++best.improvement_rounds;
  }
  return best;
}

orv_support::Result<OptimizedSchedule, ExchangeLoweringError> improve_pending_schedule(
    const orv_exchange::Topology& topology, const std::vector<PendingTransfer>& pending,
    std::span<const std::uint32_t> preset_receive_addresses,
    std::span<const std::uint64_t> receive_counts, std::uint16_t tile_count,
    MaterializedSchedule baseline, std::string_view baseline_strategy) {
  PlacementContext context(topology, pending, preset_receive_addresses, receive_counts, tile_count);
  return improve_pending_schedule(context, std::move(baseline), baseline_strategy);
}

orv_support::Result<OptimizedSchedule, ExchangeLoweringError> optimize_pending_schedule(
    PlacementContext& context) {
  // The baseline and the improvement steps share one context, so work cached while building the
  // first is reused by the second.
  ORV_TRY_ASSIGN(MaterializedSchedule baseline, full_duplex_schedule(context));
  return improve_pending_schedule(context, std::move(baseline), "full-duplex");
}

orv_support::Result<OptimizedSchedule, ExchangeLoweringError> optimize_pending_schedule(
    const orv_exchange::Topology& topology, const std::vector<PendingTransfer>& pending,
    std::span<const std::uint32_t> preset_receive_addresses,
    std::span<const std::uint64_t> receive_counts, std::uint16_t tile_count) {
  PlacementContext context(topology, pending, preset_receive_addresses, receive_counts, tile_count);
  return optimize_pending_schedule(context);
}

}  // namespace orv_codegen::exchange
