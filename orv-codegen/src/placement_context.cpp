// The work a scheduling call does once for its phase.
#include "placement_context.hpp"

#include <utility>

#include "orv_support/fatal.hpp"

namespace orv_codegen::exchange {

const DependencyGraph& PlacementContext::graph() {
  // The graph is built once and kept, so the pending transfers must not change after the first
  // call, or later callers would get stale dependencies.
  if (!graph_) graph_ = dependency_graph(memory_dependencies(pending, tile_count), pending.size());
  return *graph_;
}

const std::vector<std::vector<std::uint64_t>>& PlacementContext::predecessors() {
  if (!predecessors_) {
    // The successor lists run in ascending (before, after) order, so each predecessor
    // list comes out ascending too.
    const DependencyGraph& dependencies = graph();
    // Inverts the successor lists: edges 0 to 2 and 1 to 2 give transfer 2 the list {0, 1}, while
    // transfers without predecessors keep an empty list.
    std::vector<std::vector<std::uint64_t>> lists(pending.size());
    for (std::uint64_t before = 0; before < dependencies.successors.size(); ++before) {
      for (const std::uint64_t after : dependencies.successors[before])
        orv_support::at(lists, after).push_back(before);
    }
    predecessors_ = std::move(lists);
  }
  return *predecessors_;
}

const std::vector<PlacementContext::TileEntries>& PlacementContext::tile_entries() {
  // An empty vector marks the counts as not yet computed.
  if (tile_entries_.empty()) {
    tile_entries_.resize(tile_count);
    for (const PendingTransfer& p : pending) {
      TileEntries& source = orv_support::at(tile_entries_, p.source);
      ++source.sends;
      ++source.activities;
      // The partner gains an activity but no send or receive here; a destination gains both a
      // receive and an activity.
      if (p.paired && p.partner) ++orv_support::at(tile_entries_, *p.partner).activities;
      for (const auto& destination : p.destinations) {
        TileEntries& entries = orv_support::at(tile_entries_, destination.first);
        ++entries.receives;
        ++entries.activities;
      }
    }
  }
  return tile_entries_;
}

std::optional<TransferRows>& PlacementContext::rows_slot(std::uint64_t transfer) {
  // All slots are created together, so a reference handed out earlier stays valid when other
  // transfers' slots are requested.
  if (rows_.empty()) rows_.resize(pending.size());
  return rows_[transfer];
}

}  // namespace orv_codegen::exchange
