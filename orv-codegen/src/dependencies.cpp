// Memory dependencies of a phase: a sweep over each tile's byte segments, and the
// graph of successor lists and indegrees that the strategies walk.
#include "orv_codegen/exchange/dependencies.hpp"

#include <algorithm>
#include <optional>

#include "orv_support/fatal.hpp"

namespace orv_codegen::exchange {
namespace {

// One access of one transfer to one tile's memory: bytes [start, end).
struct TransferAccess {
  std::uint64_t transfer = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool write = false;
};

// The state of one segment of one tile during the sweep.
struct AccessFrontier {
  std::optional<std::uint64_t> last_writer;
  std::vector<std::uint64_t> readers;
};

// Position of VALUE in the sorted BOUNDARIES, or the size when it is absent.
std::size_t boundary_index(const std::vector<std::uint64_t>& boundaries, std::uint64_t value) {
  auto found = std::lower_bound(boundaries.begin(), boundaries.end(), value);
  if (found == boundaries.end() || *found != value) return boundaries.size();
  return static_cast<std::size_t>(found - boundaries.begin());
}

// Sweeps one tile's accesses, in access order, over its byte segments.
void sweep_tile(const std::vector<TransferAccess>& accesses, DependencySet& pairs,
                std::vector<std::uint64_t>& boundaries, std::vector<AccessFrontier>& frontiers) {
  boundaries.clear();
  for (const auto& access : accesses) {
    boundaries.push_back(access.start);
    boundaries.push_back(access.end);
  }
  std::sort(boundaries.begin(), boundaries.end());
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
  frontiers.assign(boundaries.size() - 1, AccessFrontier{});

  for (const auto& access : accesses) {
    // Fatal checks: the boundaries are built from these very accesses.
    const std::size_t first = boundary_index(boundaries, access.start);
    orv_support::check(first < boundaries.size(), "access start is a boundary");
    const std::size_t last = boundary_index(boundaries, access.end);
    orv_support::check(last < boundaries.size(), "access end is a boundary");
    const std::uint64_t k = access.transfer;
    for (std::size_t segment = first; segment < last; ++segment) {
      AccessFrontier& frontier = frontiers[segment];
      if (frontier.last_writer && *frontier.last_writer != k)
        pairs.emplace(*frontier.last_writer, k);
      if (access.write) {
        for (std::uint64_t reader : frontier.readers)
          if (reader != k) pairs.emplace(reader, k);
        frontier.readers.clear();
        frontier.last_writer = k;
      } else if (frontier.readers.empty() || frontier.readers.back() != k) {
        frontier.readers.push_back(k);
      }
    }
  }
}

}  // namespace

DependencySet memory_dependencies(const std::vector<PendingTransfer>& pending,
                                  std::uint16_t tile_count) {
  std::vector<std::vector<TransferAccess>> accesses(tile_count);
  for (std::uint64_t k = 0; k < pending.size(); ++k) {
    const PendingTransfer& transfer = pending[k];
    const std::uint64_t length = std::uint64_t{4} * transfer.words;
    auto& reads = orv_support::at(accesses, transfer.source);
    for (std::uint32_t address : transfer.source_addresses)
      reads.push_back({k, address, address + length, false});
    for (const auto& [tile, address] : transfer.destinations)
      orv_support::at(accesses, tile).push_back({k, address, address + length, true});
  }

  DependencySet pairs;
  std::vector<std::uint64_t> boundaries;
  std::vector<AccessFrontier> frontiers;
  for (const auto& tile_accesses : accesses) {
    if (tile_accesses.empty()) continue;
    sweep_tile(tile_accesses, pairs, boundaries, frontiers);
  }
  return pairs;
}

DependencyGraph dependency_graph(const DependencySet& pairs, std::uint64_t count) {
  DependencyGraph graph;
  graph.successors.resize(count);
  graph.indegrees.assign(count, 0);
  for (const auto& [before, after] : pairs) {
    orv_support::at(graph.successors, before).push_back(after);
    ++orv_support::at(graph.indegrees, after);
  }
  return graph;
}

}  // namespace orv_codegen::exchange
