// The per-tile loads that the list schedules keep.
#include "transfer_tiles.hpp"

namespace orv_codegen::exchange {

using orv_support::at;

// Keeps the per-tile load table: each transfer adds its full item count to every tile it uses, so
// 10 items from tile 0 to tiles 1 and 2 add 10 to all three, and a release subtracts the same
// amounts.
std::vector<std::uint64_t> transfer_tile_loads(const std::vector<PendingTransfer>& pending,
                                               std::uint16_t tile_count) {
  std::vector<std::uint64_t> loads(tile_count, 0);
  for (const PendingTransfer& p : pending) {
    const std::uint32_t items = p.items();
    for_each_transfer_tile(p, [&](std::uint16_t tile) { at(loads, tile) += items; });
  }
  return loads;
}

// Call once per transfer; a second call would eat into the share of others.
void release_tile_loads(const PendingTransfer& p, std::vector<std::uint64_t>& loads) {
  const std::uint32_t items = p.items();
  for_each_transfer_tile(p, [&](std::uint16_t tile) { lower_load(at(loads, tile), items); });
}

}  // namespace orv_codegen::exchange
