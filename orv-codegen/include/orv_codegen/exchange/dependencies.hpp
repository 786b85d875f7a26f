#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "orv_codegen/exchange/validation.hpp"

namespace orv_codegen::exchange {

// Ordered set of (before, after) transfer indices, before < after.
using DependencySet = std::set<std::pair<std::uint64_t, std::uint64_t>>;

// The pairs of transfers whose byte ranges on one tile overlap, at least one of them
// writing: the later one in the phase's order waits for the earlier.
DependencySet memory_dependencies(const std::vector<PendingTransfer>& pending,
                                  std::uint16_t tile_count);

// Successor lists (ascending) and indegrees of a dependency set over COUNT transfers.
struct DependencyGraph {
  std::vector<std::vector<std::uint64_t>> successors;
  std::vector<std::uint64_t> indegrees;
};

DependencyGraph dependency_graph(const DependencySet& pairs, std::uint64_t count);

}  // namespace orv_codegen::exchange
