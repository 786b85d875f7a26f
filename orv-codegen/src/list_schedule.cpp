// Baseline list schedule "full-duplex".
#include "orv_codegen/exchange/list_schedule.hpp"

#include <algorithm>
#include <variant>

#include "list_schedule_context.hpp"
#include "materialized_context.hpp"
#include "orv_codegen/exchange/dependencies.hpp"
#include "orv_codegen/exchange/materialized.hpp"
#include "orv_support/fatal.hpp"
#include "placement_context.hpp"
#include "transfer_scheduler.hpp"
#include "transfer_tiles.hpp"

namespace orv_codegen::exchange {

using orv_support::at;

// Sums the current tile_loads over the transfer's tiles. With multicast the sum depends on when it
// is taken, because place_ready releases the loads of each transfer it places.
std::uint64_t TransferScheduler::load_of(std::uint64_t index) const {
  std::uint64_t load = 0;
  for_each_transfer_tile(at(pending, index),
                         [&](std::uint16_t tile) { load += at(tile_loads, tile); });
  return load;
}

// The load is read when the entry is built. An entry already in the queue keeps that value until
// place_ready rebuilds it.
ReadyTransfer TransferScheduler::entry(std::uint64_t index, std::uint32_t earliest_cycle) const {
  const PendingTransfer& p = at(pending, index);
  return ReadyTransfer{load_of(index), p.destinations.size(), index, earliest_cycle, p.items(),
                       p.source};
}

namespace {

// Places every transfer, taking them from READY: ENTRY(i, earliest) makes the entry of
// transfer i, EARLIEST_OF and INDEX_OF read an entry back.
template <class Queue, class Entry, class EarliestOf, class IndexOf>
orv_support::Result<std::monostate, ExchangeLoweringError> place_ready(
    MaterializedSchedule& schedule, PlacementContext& context, TransferScheduler& scheduler,
    Queue& ready, Entry entry, EarliestOf earliest_of, IndexOf index_of) {
  const std::vector<PendingTransfer>& pending = context.pending;
  const DependencyGraph& graph = context.graph();
  for (std::uint64_t t = 0; t < pending.size(); ++t) {
    // Only transfers without predecessors start in the queue; the others enter when their last
    // predecessor is placed.
    if (scheduler.indegrees[t] == 0) ready.push(entry(t, 0));
  }
  std::vector<TileLastTransfers> last(context.tile_count);
  while (!ready.empty()) {
    // Taken by value, since replace_top and pop below change the queue's top.
    const auto taken = ready.top();
    const std::uint64_t i = index_of(taken);
    const std::uint32_t taken_earliest = earliest_of(taken);
    const PendingTransfer& p = at(pending, i);
    // The transfer waits for its tiles as well as for its predecessors.
    const std::uint32_t actual =
        std::max(at(scheduler.earliest, i), latest_ready_tile(p, schedule.tile_ready).cycle);
    // An entry's cycle can go stale while it waits, because placing other transfers moves the
    // ready cycles of its tiles. An entry queued at 0 whose tile is now busy until 40 goes back
    // with 40, and is placed only if it comes up again with 40 still current. Nothing is placed in
    // between, so an entry is renewed at most once before the next placement.
    if (actual != taken_earliest) {
      ready.replace_top(entry(i, actual));
      continue;
    }
    ready.pop();
    // END is the cycle at which the payload and all receives are over, which can lie later than
    // the requested cycle plus the transfer's length when memory windows conflict. An error ends
    // the whole schedule.
    ORV_TRY_ASSIGN(const std::uint32_t end,
                   append_transfer(schedule, context, i, taken_earliest, last));
    if (scheduler.has_multicast) release_tile_loads(p, scheduler.tile_loads);
    for (const std::uint64_t s : at(graph.successors, i)) {
      std::uint32_t& earliest = at(scheduler.earliest, s);
      // Keeps the latest end among the predecessors placed so far: ends of 50 and then 30 leave
      // 50. The value is final once the indegree reaches 0, so the push below uses the full bound.
      earliest = std::max(earliest, end);
      if (--at(scheduler.indegrees, s) == 0) ready.push(entry(s, earliest));
    }
  }
  return std::monostate{};
}

struct PackedFirst {
  bool operator()(std::uint64_t a, std::uint64_t b) const { return a < b; }
};

}  // namespace

orv_support::Result<MaterializedSchedule, ExchangeLoweringError> full_duplex_schedule(
    PlacementContext& context) {
  const std::vector<PendingTransfer>& pending = context.pending;
  const std::uint64_t n = pending.size();
  MaterializedSchedule schedule = empty_schedule(context);
  {
    TransferScheduler scheduler;
    scheduler.pending = pending;
    scheduler.tile_loads = transfer_tile_loads(pending, context.tile_count);
    // The graph is shared with the strategies: its successor lists are only read, and
    // each transfer is released once.
    scheduler.indegrees = context.graph().indegrees;
    scheduler.has_multicast = std::any_of(pending.begin(), pending.end(),
                                          [](const auto& p) { return p.destinations.size() >= 2; });
    scheduler.earliest.assign(n, 0);
    // The limit on n keeps the largest rank, n - 1, within the low 32 bits of the key.
    if (!scheduler.has_multicast && n <= (std::uint64_t{1} << 32)) {
      // Without multicast the loads never change, so past `earliest` an entry's place in
      // the order is fixed per transfer: its rank among all transfers by the later rules.
      // An entry then packs into earliest << 32 | rank, and packed entries order as the
      // entries themselves do.
      std::vector<std::uint64_t> by_rank(n);
      for (std::uint64_t t = 0; t < n; ++t) by_rank[t] = t;
      std::vector<ReadyTransfer> entries(n);
      // All entries get the same earliest cycle, so that the sort below is decided by the later
      // rules alone.
      for (std::uint64_t t = 0; t < n; ++t) entries[t] = scheduler.entry(t, 0);
      std::sort(by_rank.begin(), by_rank.end(), [&](std::uint64_t a, std::uint64_t b) {
        return ready_before(entries[a], entries[b]);
      });
      std::vector<std::uint32_t> rank(n);
      for (std::uint64_t r = 0; r < n; ++r) rank[by_rank[r]] = static_cast<std::uint32_t>(r);
      ReadyHeap<std::uint64_t, PackedFirst, 4> ready;
      ORV_TRY(place_ready(
          schedule, context, scheduler, ready,
          [&](std::uint64_t t, std::uint32_t earliest) {
            // Earliest 3 and rank 5 give 3 * 2^32 + 5; the shift reads back 3, and the mask reads
            // back 5, which by_rank turns into the transfer index.
            return std::uint64_t{earliest} << 32 | at(rank, t);
          },
          [](std::uint64_t key) { return static_cast<std::uint32_t>(key >> 32); },
          [&](std::uint64_t key) { return at(by_rank, key & 0xffffffffu); }));
    } else {
      // Full entries are needed here because loads fall as multicast transfers are placed, so a
      // rank computed up front would not stay valid.
      ORV_TRY(place_ready(
          schedule, context, scheduler, scheduler.ready,
          [&](std::uint64_t t, std::uint32_t earliest) { return scheduler.entry(t, earliest); },
          [](const ReadyTransfer& e) { return e.earliest; },
          [](const ReadyTransfer& e) { return e.index; }));
    }
  }
  // Read after the last placement, when the builder holds every transfer.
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
