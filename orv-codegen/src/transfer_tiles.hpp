#pragma once

// Walks over the tiles of one transfer: its source, its pair partner and its destinations.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "orv_codegen/exchange/materialized.hpp"
#include "orv_codegen/exchange/validation.hpp"
#include "orv_support/fatal.hpp"

namespace orv_codegen::exchange {

// Calls VISIT with every tile of P: source, pair partner (paired only), then destinations.
template <class Visit>
void for_each_transfer_tile(const PendingTransfer& p, Visit&& visit) {
  visit(p.source);
  if (p.paired && p.partner) visit(*p.partner);
  for (const auto& destination : p.destinations) visit(destination.first);
}

// Calls VISIT(tile, cycle) with every tile of P, in the order above, and the cycle from
// which the tile is free for P: the source's send side, both sides of the pair partner,
// each destination's receive side.
template <class Visit>
void for_each_tile_ready(const PendingTransfer& p, std::span<const TileReady> tile_ready,
                         Visit&& visit) {
  using orv_support::at;
  visit(p.source, at(tile_ready, p.source).send_ready);
  if (p.paired && p.partner) {
    const TileReady& partner = at(tile_ready, *p.partner);
    visit(*p.partner, std::max(partner.send_ready, partner.receive_ready));
  }
  for (const auto& destination : p.destinations) {
    visit(destination.first, at(tile_ready, destination.first).receive_ready);
  }
}

struct ReadyTile {
  std::uint16_t tile = 0;
  std::uint32_t cycle = 0;
};

// The latest of those cycles and its tile; ties go to the lowest tile.
inline ReadyTile latest_ready_tile(const PendingTransfer& p,
                                   std::span<const TileReady> tile_ready) {
  if (!(p.paired && p.partner) && p.destinations.size() == 1) {
    // The common case, worked out without the walk: the source, then its one destination.
    const std::uint16_t destination = p.destinations[0].first;
    const std::uint32_t send = orv_support::at(tile_ready, p.source).send_ready;
    const std::uint32_t receive = orv_support::at(tile_ready, destination).receive_ready;
    if (receive > send || (receive == send && destination < p.source))
      return {destination, receive};
    return {p.source, send};
  }
  ReadyTile latest{p.source, 0};
  for_each_tile_ready(p, tile_ready, [&](std::uint16_t tile, std::uint32_t cycle) {
    if (cycle > latest.cycle || (cycle == latest.cycle && tile < latest.tile))
      latest = {tile, cycle};
  });
  return latest;
}

// Per tile, the item counts of the transfers that use it, summed.
std::vector<std::uint64_t> transfer_tile_loads(const std::vector<PendingTransfer>& pending,
                                               std::uint16_t tile_count);

// Takes ITEMS off LOAD, stopping at 0. A load only falls by what was added to it, so the
// clamp never bites; it guards the orderings against a wrapped load.
inline void lower_load(std::uint64_t& load, std::uint64_t items) { load -= std::min(load, items); }

// Takes P's item count off the load of each of its tiles.
void release_tile_loads(const PendingTransfer& p, std::vector<std::uint64_t>& loads);

}  // namespace orv_codegen::exchange
