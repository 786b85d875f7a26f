#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "orv_codegen/exchange/validation.hpp"

namespace orv_codegen::exchange {

struct TransferAccess {
  std::uint64_t transfer = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool write = false;
};

struct AccessFrontier {
  std::optional<std::uint64_t> last_writer;
  std::vector<std::uint64_t> readers;
};

// Ordered set of (before, after) transfer indices, before < after.
using DependencySet = std::set<std::pair<std::uint64_t, std::uint64_t>>;

DependencySet memory_dependencies(const std::vector<PendingTransfer>& pending,
                                  std::uint16_t tile_count);

}  // namespace orv_codegen::exchange
