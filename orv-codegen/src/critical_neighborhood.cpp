// Improvement strategy "critical-neighborhood": the candidate order of one round.
#include "orv_codegen/exchange/critical_neighborhood.hpp"

#include <algorithm>
#include <limits>

#include "orv_support/fatal.hpp"
#include "packed_repair_key.hpp"
#include "ready_heap.hpp"
#include "transfer_tiles.hpp"

namespace orv_codegen::exchange {

using orv_support::at;

namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// The greater key is taken first.
struct RepairKeyFirst {
  bool operator()(const RepairKey& a, const RepairKey& b) const { return b < a; }
};

}  // namespace

std::uint64_t floor_sqrt(std::uint64_t value) {
  // Bisection on [low, high): low * low <= value < high * high.
  std::uint64_t low = 0;
  std::uint64_t high = std::uint64_t{1} << 32;
  while (high - low > 1) {
    const std::uint64_t middle = low + (high - low) / 2;
    if (middle * middle <= value) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low;
}

bool operator<(const RepairKey& a, const RepairKey& b) {
  if (a.ready_cycle != b.ready_cycle) return a.ready_cycle > b.ready_cycle;
  if (a.bucket != b.bucket) return a.bucket > b.bucket;
  if (a.contiguous_receives != b.contiguous_receives) {
    return a.contiguous_receives < b.contiguous_receives;
  }
  if (a.in_neighborhood != b.in_neighborhood) return b.in_neighborhood;
  if (a.tile_load != b.tile_load) return a.tile_load < b.tile_load;
  if (a.position != b.position) return a.position > b.position;
  return a.transfer > b.transfer;
}

namespace {

// The fields of a RepairKey that depend only on the transfer and the round.
RepairKey repair_round_fields(std::uint64_t transfer, std::span<const std::uint64_t> positions,
                              std::uint64_t bucket_width, const std::vector<bool>& neighborhood) {
  RepairKey key;
  key.position = at(positions, transfer);
  key.bucket = key.position / bucket_width;
  key.in_neighborhood = at(neighborhood, transfer);
  key.transfer = transfer;
  return key;
}

// Sets the fields of KEY that follow the light-model state of P's tiles.
void set_repair_tile_fields(RepairKey& key, const PendingTransfer& p,
                            std::span<const TileReady> tile_ready,
                            std::span<const std::optional<std::uint32_t>> next_receive_address,
                            std::span<const std::uint64_t> remaining_loads) {
  key.ready_cycle = latest_ready_tile(p, tile_ready).cycle;
  key.contiguous_receives = 0;
  for (const auto& [tile, address] : p.destinations) {
    if (at(next_receive_address, tile) == address) ++key.contiguous_receives;
  }
  key.tile_load = 0;
  for_each_transfer_tile(p,
                         [&](std::uint16_t tile) { key.tile_load += at(remaining_loads, tile); });
}

}  // namespace

RepairKey repair_ready(std::uint64_t transfer, const std::vector<PendingTransfer>& pending,
                       std::span<const TileReady> tile_ready,
                       std::span<const std::optional<std::uint32_t>> next_receive_address,
                       std::span<const std::uint64_t> remaining_loads,
                       std::span<const std::uint64_t> positions, std::uint64_t bucket_width,
                       const std::vector<bool>& neighborhood) {
  const PendingTransfer& p = at(pending, transfer);
  RepairKey key = repair_round_fields(transfer, positions, bucket_width, neighborhood);
  set_repair_tile_fields(key, p, tile_ready, next_receive_address, remaining_loads);
  return key;
}

std::vector<bool> critical_path(std::span<const std::optional<TransferPlacement>> placements) {
  std::vector<bool> critical(placements.size(), false);
  std::optional<std::uint64_t> last;
  for (std::uint64_t t = 0; t < placements.size(); ++t) {
    if (placements[t] && (!last || placements[t]->end >= placements[*last]->end)) last = t;
  }
  if (!last) return critical;
  std::uint64_t t = *last;
  critical[t] = true;
  while (true) {
    const std::optional<TransferPlacement>& placement = at(placements, t);
    if (!placement || !placement->critical_predecessor) break;
    t = *placement->critical_predecessor;
    if (at(critical, t)) break;
    critical[t] = true;
  }
  return critical;
}

std::vector<std::vector<std::uint64_t>> transfer_tile_lists(
    const std::vector<PendingTransfer>& pending, std::uint16_t tile_count,
    std::span<const std::uint64_t> order) {
  std::vector<std::vector<std::uint64_t>> lists(tile_count);
  for (const std::uint64_t t : order) {
    for_each_transfer_tile(at(pending, t),
                           [&](std::uint16_t tile) { at(lists, tile).push_back(t); });
  }
  return lists;
}

std::vector<bool> critical_neighborhood(const std::vector<bool>& critical,
                                        const std::vector<std::vector<std::uint64_t>>& tile_lists) {
  std::vector<bool> marked = critical;
  for (const std::vector<std::uint64_t>& list : tile_lists) {
    if (list.empty()) continue;
    const std::uint64_t length = list.size();
    const std::uint64_t radius = std::max<std::uint64_t>(1, floor_sqrt(length));
    for (std::uint64_t i = 0; i < length; ++i) {
      if (!at(critical, list[i])) continue;
      const std::uint64_t first = i >= radius ? i - radius : 0;
      const std::uint64_t last = std::min(length - 1, i + radius);
      for (std::uint64_t j = first; j <= last; ++j) at(marked, list[j]) = true;
    }
  }
  return marked;
}

namespace {

// The light model of one round: the tiles' ready cycles, next receive addresses and
// remaining loads, the indegrees left and the order built so far.
struct LightModel {
  LightModel(const std::vector<PendingTransfer>& pending_transfers,
             const DependencyGraph& dependency_graph)
      : pending(pending_transfers), graph(dependency_graph) {}

  // repair_ready, with the fields fixed for the round worked out once per transfer.
  RepairKey key_of(std::uint64_t t) const {
    RepairKey key = at(round_fields, t);
    set_repair_tile_fields(key, at(pending, t), tile_ready, next_receive_address, remaining);
    return key;
  }

  // Occupies the tiles of P, taken with KEY, up to its end: their ready cycles and the
  // destinations' next receive addresses. False when the round gives up.
  bool occupy_tiles(const PendingTransfer& p, const RepairKey& key) {
    const std::uint32_t items = p.items();
    const std::uint64_t end = std::uint64_t{key.ready_cycle} + items;
    // Error value: cycles past 32 bits cannot be placed, so the round gives up and the
    // frame keeps its best schedule.
    if (end > kU32Max) return false;
    const auto end32 = static_cast<std::uint32_t>(end);
    at(tile_ready, p.source).send_ready = end32;
    if (p.paired && p.partner) {
      at(tile_ready, *p.partner).send_ready = end32;
      at(tile_ready, *p.partner).receive_ready = end32;
    }
    const std::uint64_t bytes = std::uint64_t{4} * p.words;
    // Error value: validated payloads are far smaller; the round gives up rather than wrap.
    if (bytes > kU32Max) return false;
    for (const auto& [tile, address] : p.destinations) {
      at(tile_ready, tile).receive_ready = end32;
      // Validation keeps every block below 2^32, so no address past the top is ever
      // next; past it the tile expects none.
      const std::uint64_t next = std::uint64_t{address} + bytes;
      at(next_receive_address, tile) =
          next > kU32Max ? std::nullopt
                         : std::optional<std::uint32_t>(static_cast<std::uint32_t>(next));
    }
    return true;
  }

  const std::vector<PendingTransfer>& pending;
  const DependencyGraph& graph;
  std::vector<std::uint64_t> indegree;
  std::vector<std::uint64_t> remaining;
  std::vector<TileReady> tile_ready;
  std::vector<std::optional<std::uint32_t>> next_receive_address;
  std::vector<std::uint64_t> order;
  std::vector<RepairKey> round_fields;
};

// Runs the schedule on HEAP, whose entries are PACK of the keys; TRANSFER_OF reads an
// entry's transfer back. A taken entry whose key went stale goes back refreshed. False
// when the schedule gives up.
template <class Heap, class Pack, class TransferOf>
bool run_light_schedule(LightModel& model, Heap& heap, Pack pack, TransferOf transfer_of) {
  const std::uint64_t n = model.pending.size();
  for (std::uint64_t t = 0; t < n; ++t) {
    if (at(model.indegree, t) == 0) heap.push(pack(model.key_of(t)));
  }
  while (!heap.empty()) {
    const auto taken = heap.top();
    const RepairKey fresh = model.key_of(transfer_of(taken));
    const auto packed = pack(fresh);
    if (!(packed == taken)) {
      heap.replace_top(packed);
      continue;
    }
    heap.pop();
    const std::uint64_t t = fresh.transfer;
    const PendingTransfer& p = at(model.pending, t);
    if (!model.occupy_tiles(p, fresh)) return false;
    release_tile_loads(p, model.remaining);
    model.order.push_back(t);
    for (const std::uint64_t s : at(model.graph.successors, t)) {
      if (--at(model.indegree, s) == 0) heap.push(pack(model.key_of(s)));
    }
  }
  return true;
}

// Whether every key fits the packed bounds. Loads only fall, so their starting sums
// REMAINING bound them.
bool keys_packable(const std::vector<PendingTransfer>& pending,
                   const std::vector<std::uint64_t>& remaining, std::uint64_t positions) {
  bool packable = pending.size() <= kPackedIndexLimit && positions <= kPackedIndexLimit;
  for (const PendingTransfer& p : pending) {
    if (!packable) break;
    std::uint64_t load = 0;
    for_each_transfer_tile(p, [&](std::uint16_t tile) { load += at(remaining, tile); });
    packable = p.destinations.size() < kPackedReceivesLimit && load < kPackedLoadLimit;
  }
  return packable;
}

}  // namespace

std::optional<std::vector<std::uint64_t>> light_list_schedule(
    const std::vector<PendingTransfer>& pending, std::uint16_t tile_count,
    const DependencyGraph& graph, std::span<const std::uint64_t> best_order,
    const std::vector<bool>& neighborhood) {
  const std::uint64_t n = pending.size();
  LightModel model(pending, graph);
  model.indegree = graph.indegrees;
  std::vector<std::uint64_t> positions(n, 0);
  for (std::uint64_t i = 0; i < best_order.size(); ++i) at(positions, best_order[i]) = i;
  const std::uint64_t bucket_width = std::max<std::uint64_t>(1, floor_sqrt(n));
  model.remaining = transfer_tile_loads(pending, tile_count);
  model.tile_ready.resize(tile_count);
  model.next_receive_address.resize(tile_count);
  model.order.reserve(n);
  model.round_fields.resize(n);
  for (std::uint64_t t = 0; t < n; ++t)
    model.round_fields[t] = repair_round_fields(t, positions, bucket_width, neighborhood);

  // Keys whose fields fit the packed bounds go on a heap of packed keys, which compare
  // in a few word comparisons.
  bool completed = false;
  if (keys_packable(pending, model.remaining, best_order.size())) {
    ReadyHeap<PackedRepairKey, PackedRepairKeyFirst, 4> heap;
    completed = run_light_schedule(model, heap, pack_repair_key, packed_transfer);
  } else {
    ReadyHeap<RepairKey, RepairKeyFirst> heap;
    completed = run_light_schedule(
        model, heap, [](const RepairKey& key) { return key; },
        [](const RepairKey& key) { return key.transfer; });
  }
  if (!completed) return std::nullopt;
  // Transfers left over wait on a cycle, which memory dependencies never form: the
  // round gives up.
  if (model.order.size() < n) return std::nullopt;
  return std::move(model.order);
}

std::optional<std::vector<std::uint64_t>> critical_neighborhood_order(
    const std::vector<PendingTransfer>& pending, std::uint16_t tile_count,
    const DependencyGraph& graph, std::span<const std::uint64_t> best_order,
    std::span<const std::optional<TransferPlacement>> placements) {
  if (pending.size() < 2) return std::nullopt;
  const std::vector<bool> critical = critical_path(placements);
  const std::vector<bool> neighborhood =
      critical_neighborhood(critical, transfer_tile_lists(pending, tile_count, best_order));
  if (std::count(neighborhood.begin(), neighborhood.end(), true) < 2) return std::nullopt;
  return light_list_schedule(pending, tile_count, graph, best_order, neighborhood);
}

}  // namespace orv_codegen::exchange
