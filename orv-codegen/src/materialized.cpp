// The materialized schedule: placing one transfer (binding tile, route and rows, the
// memory-conflict delay, the commit to the phase builder) and replaying a whole order.
#include "orv_codegen/exchange/materialized.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "materialized_context.hpp"
#include "orv_codegen/exchange/dependencies.hpp"
#include "orv_exchange/row_timing.hpp"
#include "placement_context.hpp"
#include "transfer_tiles.hpp"

namespace orv_codegen::exchange {
namespace {

using orv_support::at;
using orv_support::unexpected;

constexpr std::uint32_t kMaxCycle = std::numeric_limits<std::uint32_t>::max();

// True when the two sorted, duplicate-free lists have an element in common.
bool shares_element(const std::vector<ExchangeMemoryElement>& a,
                    const std::vector<ExchangeMemoryElement>& b) {
  const auto& probes = a.size() <= b.size() ? a : b;
  const auto& sorted = a.size() <= b.size() ? b : a;
  if (sorted.size() == 1) return !probes.empty() && probes.front() == sorted.front();
  for (const auto& element : probes)
    if (std::binary_search(sorted.begin(), sorted.end(), element)) return true;
  return false;
}

// Granules written on each destination, computed on first use and kept in CACHE.
class DestinationElements {
 public:
  DestinationElements(const PendingTransfer& p,
                      std::vector<std::optional<std::vector<ExchangeMemoryElement>>>& cache)
      : p_(p), cache_(cache) {
    if (cache_.empty()) cache_.resize(p.destinations.size());
  }

  const std::vector<ExchangeMemoryElement>& operator[](std::size_t i) {
    auto& slot = cache_[i];
    if (!slot) slot = memory_elements(p_.destinations[i].second, p_.words);
    return *slot;
  }

 private:
  const PendingTransfer& p_;
  std::vector<std::optional<std::vector<ExchangeMemoryElement>>>& cache_;
};

// Largest delay that moves the transfer past the earlier memory windows that
// its timing overlaps: its source read against writes on the source tile, its
// destination writes against reads on each destination tile. 0 without conflict.
std::uint32_t conflict_delay(const std::vector<TileMemorySchedule>& tile_memory,
                             const PendingTransfer& p,
                             const orv_exchange::PhaseTransferTiming& timing,
                             DestinationElements& destination_elements) {
  std::uint32_t delay = 0;
  for (const MemoryWindow& w : at(tile_memory, p.source).writes) {
    if (timing.payload_start < w.end && w.start < timing.sender_horizon &&
        shares_element(w.elements, p.source_elements)) {
      delay = std::max(delay, w.end - timing.payload_start);
    }
  }
  const std::size_t receivers = std::min(
      {timing.receive_starts.size(), timing.receive_horizons.size(), p.destinations.size()});
  for (std::size_t i = 0; i < receivers; ++i) {
    const std::uint32_t start = timing.receive_starts[i];
    const std::uint32_t end = timing.receive_horizons[i];
    for (const MemoryWindow& w : at(tile_memory, p.destinations[i].first).reads) {
      if (start < w.end && w.start < end && shares_element(w.elements, destination_elements[i])) {
        delay = std::max(delay, w.end - start);
      }
    }
  }
  return delay;
}

}  // namespace

MaterializedSchedule::MaterializedSchedule(std::uint16_t tile_count, std::uint64_t transfer_count)
    : builder(tile_count),
      tile_ready(tile_count),
      tile_memory(tile_count),
      activities(tile_count),
      tile_shards(tile_count),
      placements(transfer_count) {
  append_order.reserve(transfer_count);
}

namespace {

// Where the placement starts looking and what it waits for.
struct Binding {
  std::uint32_t start = 0;
  std::uint16_t tile = 0;
  std::optional<std::uint64_t> critical_predecessor;
};

// The requested cycle, or the latest ready cycle among P's tiles when that is not
// earlier; the binding tile's last transfer on the side it waits for is the critical
// predecessor.
Binding bind_transfer(const PendingTransfer& p, std::uint32_t requested,
                      const std::vector<TileReady>& tile_ready,
                      const std::vector<TileLastTransfers>& last) {
  const std::uint16_t s = p.source;
  const bool has_q = p.paired && p.partner.has_value();
  const std::uint16_t q = has_q ? *p.partner : 0;
  const ReadyTile candidate = latest_ready_tile(p, tile_ready);

  Binding binding{requested, s, std::nullopt};
  if (requested <= candidate.cycle) binding = {candidate.cycle, candidate.tile, std::nullopt};

  if (binding.tile == s) {
    binding.critical_predecessor = at(last, s).last_sent;
  } else if (has_q && binding.tile == q) {
    const TileReady& ready = at(tile_ready, q);
    binding.critical_predecessor =
        ready.send_ready < ready.receive_ready ? at(last, q).last_received : at(last, q).last_sent;
  } else {
    binding.critical_predecessor = at(last, binding.tile).last_received;
  }
  return binding;
}

// Paired transfers multicast from the pair; a tile's single receive at its preset
// address goes point to point, with the sender's id in the receive row; the rest multicast.
orv_support::Result<TransferRows, ExchangeLoweringError> assemble_route(
    const orv_exchange::Topology& topology, const PendingTransfer& p,
    std::vector<std::uint16_t> receivers, std::uint32_t items,
    std::span<const std::uint32_t> preset_receive_addresses,
    std::span<const std::uint64_t> receive_counts) {
  const std::uint16_t s = p.source;
  TransferRows route;
  route.receivers = std::move(receivers);
  if (p.paired) {
    ORV_TRY_ASSIGN(const std::uint16_t partner, topology.paired_logical(s));
    ORV_TRY_ASSIGN(route.exchange, topology.paired_multicast(s, route.receivers, items));
    route.partner_tiles.push_back(partner);
  } else if (p.destinations.size() == 1 && at(receive_counts, p.destinations.front().first) == 1 &&
             at(preset_receive_addresses, p.destinations.front().first) ==
                 p.destinations.front().second) {
    route.point_to_point = true;
    ORV_TRY_ASSIGN(auto rows, topology.point_to_point(s, p.destinations.front().first, p.words));
    // Error value: the topology's assemblers have accepted S, so this cannot happen; it is
    // reported rather than indexed past the id list.
    if (s >= topology.tile_ids().size()) {
      return unexpected(ExchangeLoweringError(orv_exchange::ExchangeError::tile(s)));
    }
    ORV_TRY_ASSIGN(auto receive_row, orv_exchange::finalize_point_receiver(rows.receiver_row,
                                                                           topology.tile_ids()[s]));
    route.exchange.receive_rows.push_back(receive_row);
    route.exchange.sender_row = rows.sender_row;
  } else {
    ORV_TRY_ASSIGN(route.exchange, topology.multicast(s, route.receivers, items, 0));
  }
  return route;
}

// The sender row reads from FIRST_SOURCE; each multicast receive row writes at its
// destination's address (a point-to-point row keeps the preset one).
orv_support::Result<void, ExchangeLoweringError> patch_route(TransferRows& route,
                                                             const PendingTransfer& p,
                                                             std::uint32_t first_source) {
  ORV_TRY(orv_exchange::patch_sender_address(route.exchange.sender_row, first_source));
  if (route.point_to_point) return {};
  const std::size_t rows = std::min(route.exchange.receive_rows.size(), p.destinations.size());
  for (std::size_t i = 0; i < rows; ++i) {
    ORV_TRY(orv_exchange::patch_receiver_address(route.exchange.receive_rows[i],
                                                 p.destinations[i].second));
  }
  return {};
}

// Moves the transfer later, from START, until the builder accepts it at the start asked
// for and no earlier memory window on its tiles conflicts; returns the offset to commit.
orv_support::Result<std::uint32_t, ExchangeLoweringError> conflict_free_offset(
    const MaterializedSchedule& schedule, const PendingTransfer& p, const TransferRows& route,
    std::uint32_t items, std::uint32_t start, DestinationElements& destination_elements) {
  const std::uint16_t s = p.source;
  std::uint32_t offset = start;
  for (;;) {
    ORV_TRY_ASSIGN(offset, schedule.builder.earliest_transfer_offset(
                               s, route.partner_tiles, route.receivers, route.exchange,
                               *route.row_timings, items, start));
    ORV_TRY_ASSIGN(const auto timing,
                   schedule.builder.transfer_timing_at(s, route.receivers, route.exchange,
                                                       *route.row_timings, offset, items));
    const std::uint32_t delay =
        conflict_delay(schedule.tile_memory, p, timing, destination_elements);
    const std::uint64_t next = std::uint64_t{offset} + delay;
    // Error value: a start past 32 bits has no encoding.
    if (next > kMaxCycle) return unexpected(ExchangeLoweringError::overflow());
    if (next == start) return offset;
    start = static_cast<std::uint32_t>(next);
  }
}

// The memory windows and the shard of a committed transfer.
void record_memory(MaterializedSchedule& schedule, const PendingTransfer& p,
                   const orv_exchange::PhaseTransferTiming& timing,
                   DestinationElements& destination_elements) {
  at(schedule.tile_memory, p.source)
      .reads.push_back({p.source_elements, timing.payload_start, timing.sender_horizon});
  const std::size_t windows = std::min(
      {timing.receive_starts.size(), p.destinations.size(), timing.receive_horizons.size()});
  for (std::size_t i = 0; i < windows; ++i) {
    at(schedule.tile_memory, p.destinations[i].first)
        .writes.push_back(
            {destination_elements[i], timing.receive_starts[i], timing.receive_horizons[i]});
  }
  at(schedule.tile_shards, p.source).push_back(p.shard);
}

// The activities of a committed transfer on its source, partner and destination tiles.
void record_activities(MaterializedSchedule& schedule, const PendingTransfer& p, std::uint32_t t,
                       std::uint32_t first_source,
                       const orv_exchange::PhaseTransferTiming& timing) {
  at(schedule.activities, p.source)
      .push_back({t, timing.payload_start, timing.payload_end, timing.sender_horizon, first_source,
                  p.words, ExchangeActivityKind::Send});
  if (p.paired && p.partner) {
    at(schedule.activities, *p.partner)
        .push_back({t, timing.payload_start, timing.sender_horizon, timing.sender_horizon,
                    first_source, p.words, ExchangeActivityKind::PairedPartner});
  }
  const std::size_t receives =
      std::min({timing.receive_starts.size(), p.destinations.size(), timing.receive_horizons.size(),
                timing.receive_ends.size()});
  for (std::size_t i = 0; i < receives; ++i) {
    at(schedule.activities, p.destinations[i].first)
        .push_back({t, timing.receive_starts[i], timing.receive_ends[i], timing.receive_horizons[i],
                    p.destinations[i].second, p.words, ExchangeActivityKind::Receive});
  }
}

// The ready cycles and last transfers of the tiles of committed transfer TRANSFER.
void record_readiness(MaterializedSchedule& schedule, const PendingTransfer& p,
                      std::uint64_t transfer, const orv_exchange::PhaseTransferTiming& timing,
                      std::vector<TileLastTransfers>& last) {
  const std::uint16_t s = p.source;
  at(schedule.tile_ready, s).send_ready = timing.payload_end;
  if (p.paired && p.partner) {
    at(schedule.tile_ready, *p.partner) = {timing.sender_horizon, timing.sender_horizon};
    at(last, *p.partner) = {transfer, transfer};
  }
  const std::size_t ready = std::min(timing.receive_ends.size(), p.destinations.size());
  for (std::size_t i = 0; i < ready; ++i)
    at(schedule.tile_ready, p.destinations[i].first).receive_ready = timing.receive_ends[i];
  at(last, s).last_sent = transfer;
  for (const auto& destination : p.destinations)
    at(last, destination.first).last_received = transfer;
}

// Places transfer TRANSFER. With a CONTEXT, the transfer's rows are kept there between
// the placements of one scheduling call; without one they are built for this placement.
orv_support::Result<std::uint32_t, ExchangeLoweringError> place_transfer(
    MaterializedSchedule& schedule, const orv_exchange::Topology& topology,
    const std::vector<PendingTransfer>& pending,
    std::span<const std::uint32_t> preset_receive_addresses,
    std::span<const std::uint64_t> receive_counts, PlacementContext* context,
    std::uint64_t transfer, std::uint32_t requested, std::vector<TileLastTransfers>& last) {
  // Nothing below changes the schedule or LAST before the builder has
  // accepted the transfer, so every error leaves both as they were.
  const PendingTransfer& p = at(pending, transfer);
  const Binding binding = bind_transfer(p, requested, schedule.tile_ready, last);

  // Fatal check: validation refuses a transfer without source addresses. The payload
  // checks below are error values: validation rules them out too, but append takes any
  // transfer and must not hand the assemblers a count they would misread.
  const std::uint32_t first_source = at(p.source_addresses, 0);
  if (p.words == 0 || p.source_elements.empty()) {
    return unexpected(ExchangeLoweringError::unaligned_payload());
  }
  if (p.paired && p.words % 2 != 0) return unexpected(ExchangeLoweringError::unaligned_payload());
  const std::uint32_t items = p.items();

  // The rows depend only on the transfer and the phase, so a transfer placed before in
  // this scheduling call reuses them; a failed assembly ends the call, so only rows
  // that were built in full are kept.
  std::optional<TransferRows> local;
  std::optional<TransferRows>& slot = context ? context->rows_slot(transfer) : local;
  if (!slot) {
    std::vector<std::uint16_t> receivers;
    receivers.reserve(p.destinations.size());
    for (const auto& destination : p.destinations) receivers.push_back(destination.first);
    ORV_TRY_ASSIGN(TransferRows built, assemble_route(topology, p, std::move(receivers), items,
                                                      preset_receive_addresses, receive_counts));
    ORV_TRY(patch_route(built, p, first_source));
    built.row_timings = orv_exchange::exchange_row_timings(built.exchange);
    slot = std::move(built);
  }
  TransferRows& route = *slot;

  DestinationElements destination_elements(p, route.destination_elements);
  ORV_TRY_ASSIGN(
      const std::uint32_t offset,
      conflict_free_offset(schedule, p, route, items, binding.start, destination_elements));

  // Error value, checked before the commit so that the schedule stays unchanged:
  // activities store the transfer index in 32 bits.
  if (transfer > kMaxCycle) return unexpected(ExchangeLoweringError::overflow());
  std::optional<TransferPlacement>& placement = at(schedule.placements, transfer);

  ORV_TRY_ASSIGN(const auto timing, schedule.builder.append_transfer_at(
                                        p.source, route.partner_tiles, route.receivers,
                                        route.exchange, *route.row_timings, offset, items));
  std::uint32_t end = timing.payload_end;
  for (std::uint32_t receive_end : timing.receive_ends) end = std::max(end, receive_end);

  record_memory(schedule, p, timing, destination_elements);
  record_activities(schedule, p, static_cast<std::uint32_t>(transfer), first_source, timing);
  record_readiness(schedule, p, transfer, timing, last);
  schedule.append_order.push_back(transfer);
  placement =
      TransferPlacement{binding.critical_predecessor, timing.payload_start, end, binding.tile};
  return end;
}

}  // namespace

orv_support::Result<std::uint32_t, ExchangeLoweringError> MaterializedSchedule::append(
    const orv_exchange::Topology& topology, const std::vector<PendingTransfer>& pending,
    std::span<const std::uint32_t> preset_receive_addresses,
    std::span<const std::uint64_t> receive_counts, std::uint64_t transfer, std::uint32_t requested,
    std::vector<TileLastTransfers>& last) {
  return place_transfer(*this, topology, pending, preset_receive_addresses, receive_counts, nullptr,
                        transfer, requested, last);
}

MaterializedSchedule empty_schedule(PlacementContext& context) {
  const std::vector<PlacementContext::TileEntries>& tile_entries = context.tile_entries();
  MaterializedSchedule schedule(context.tile_count, context.pending.size());
  for (std::size_t tile = 0; tile < tile_entries.size(); ++tile) {
    const PlacementContext::TileEntries& entries = tile_entries[tile];
    schedule.tile_memory[tile].reads.reserve(entries.sends);
    schedule.tile_memory[tile].writes.reserve(entries.receives);
    schedule.tile_shards[tile].reserve(entries.sends);
    schedule.activities[tile].reserve(entries.activities);
  }
  return schedule;
}

orv_support::Result<std::uint32_t, ExchangeLoweringError> append_transfer(
    MaterializedSchedule& schedule, PlacementContext& context, std::uint64_t transfer,
    std::uint32_t requested, std::vector<TileLastTransfers>& last) {
  return place_transfer(schedule, context.topology, context.pending,
                        context.preset_receive_addresses, context.receive_counts, &context,
                        transfer, requested, last);
}

orv_support::Result<MaterializedSchedule, ExchangeLoweringError> materialize_schedule_order(
    PlacementContext& context, std::span<const std::uint64_t> order) {
  const std::vector<PendingTransfer>& pending = context.pending;
  // Error value: the strategies hand over permutations, so this cannot happen.
  if (order.size() != pending.size()) return unexpected(ExchangeLoweringError::overflow());
  MaterializedSchedule schedule = empty_schedule(context);
  std::vector<TileLastTransfers> last(context.tile_count);
  const std::vector<std::vector<std::uint64_t>>& predecessors = context.predecessors();

  std::vector<std::uint32_t> ends(pending.size(), 0);
  for (std::uint64_t t : order) {
    std::uint32_t requested = 0;
    for (std::uint64_t before : at(predecessors, t)) requested = std::max(requested, ends[before]);
    ORV_TRY_ASSIGN(const std::uint32_t end, append_transfer(schedule, context, t, requested, last));
    ends[t] = end;
  }
  schedule.horizon = schedule.builder.event_cycles();
  return schedule;
}

orv_support::Result<MaterializedSchedule, ExchangeLoweringError> materialize_schedule_order(
    const orv_exchange::Topology& topology, const std::vector<PendingTransfer>& pending,
    std::span<const std::uint32_t> preset_receive_addresses,
    std::span<const std::uint64_t> receive_counts, std::uint16_t tile_count,
    std::span<const std::uint64_t> order) {
  PlacementContext context(topology, pending, preset_receive_addresses, receive_counts, tile_count);
  return materialize_schedule_order(context, order);
}

}  // namespace orv_codegen::exchange
