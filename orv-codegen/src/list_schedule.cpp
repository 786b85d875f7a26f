// Baseline list schedule "full-duplex".
#include "orv_codegen/exchange/list_schedule.hpp"

#include <algorithm>

#include "orv_codegen/exchange/dependencies.hpp"
#include "orv_codegen/exchange/materialized.hpp"
#include "orv_support/fatal.hpp"
#include "placement_context.hpp"
#include "transfer_scheduler.hpp"
#include "transfer_tiles.hpp"

namespace orv_codegen::exchange {

using orv_support::at;

std::uint64_t TransferScheduler::load_of(std::uint64_t index) const {
  std::uint64_t load = 0;
  for_each_transfer_tile(at(pending, index),
                         [&](std::uint16_t tile) { load += at(tile_loads, tile); });
  return load;
}

ReadyTransfer TransferScheduler::entry(std::uint64_t index, std::uint32_t earliest_cycle) const {
  const PendingTransfer& p = at(pending, index);
  return ReadyTransfer{load_of(index), p.destinations.size(), index, earliest_cycle, p.items(),
                       p.source};
}

orv_support::Result<MaterializedSchedule, ExchangeLoweringError> full_duplex_schedule(
    PlacementContext& context) {
  const std::vector<PendingTransfer>& pending = context.pending;
  const std::uint16_t tile_count = context.tile_count;
  const std::uint64_t n = pending.size();
  MaterializedSchedule schedule = context.empty_schedule();
  {
    TransferScheduler scheduler;
    scheduler.pending = pending;
    scheduler.tile_loads = transfer_tile_loads(pending, tile_count);
    // The graph is shared with the strategies: its successor lists are only read, and
    // each transfer is released once.
    const DependencyGraph& graph = context.graph();
    scheduler.indegrees = graph.indegrees;
    scheduler.has_multicast = std::any_of(pending.begin(), pending.end(),
                                          [](const auto& p) { return p.destinations.size() >= 2; });
    scheduler.earliest.assign(n, 0);
    for (std::uint64_t t = 0; t < n; ++t) {
      if (scheduler.indegrees[t] == 0) scheduler.ready.push(scheduler.entry(t, 0));
    }
    std::vector<TileLastTransfers> last(tile_count);

    while (!scheduler.ready.empty()) {
      const ReadyTransfer taken = scheduler.ready.top();
      scheduler.ready.pop();
      const std::uint64_t i = taken.index;
      const PendingTransfer& p = at(pending, i);
      // The transfer waits for its tiles as well as for its predecessors.
      const std::uint32_t actual =
          std::max(at(scheduler.earliest, i), latest_ready_tile(p, schedule.tile_ready).cycle);
      if (actual != taken.earliest) {
        scheduler.ready.push(scheduler.entry(i, actual));
        continue;
      }
      ORV_TRY_ASSIGN(const std::uint32_t end,
                     append_transfer(schedule, context, i, taken.earliest, last));
      if (scheduler.has_multicast) release_tile_loads(p, scheduler.tile_loads);
      for (const std::uint64_t s : at(graph.successors, i)) {
        std::uint32_t& earliest = at(scheduler.earliest, s);
        earliest = std::max(earliest, end);
        if (--at(scheduler.indegrees, s) == 0) scheduler.ready.push(scheduler.entry(s, earliest));
      }
    }
  }
  schedule.horizon = schedule.builder.event_cycles();
  return schedule;
}

orv_support::Result<MaterializedSchedule, ExchangeLoweringError> full_duplex_schedule(
    const orv_exchange::Topology& topology, const std::vector<PendingTransfer>& pending,
    std::span<const std::uint32_t> preset_receive_addresses,
    std::span<const std::uint64_t> receive_counts, std::uint16_t tile_count) {
  PlacementContext context(topology, pending, preset_receive_addresses, receive_counts, tile_count);
  return full_duplex_schedule(context);
}

}  // namespace orv_codegen::exchange
