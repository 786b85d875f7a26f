#pragma once

// A RepairKey packed into three words that order as the keys do, the smaller first,
// for keys whose fields fit the bounds below.

#include <cstdint>

#include "orv_codegen/exchange/critical_neighborhood.hpp"

namespace orv_codegen::exchange {

struct PackedRepairKey {
  std::uint64_t high = 0;    // ready_cycle, bucket
  std::uint64_t middle = 0;  // contiguous receives, neighborhood flag, tile load, complemented
  std::uint64_t low = 0;     // position, transfer
  friend bool operator==(const PackedRepairKey&, const PackedRepairKey&) = default;
};

// Bounds under which packing keeps every field whole: bucket, position and transfer
// below 2^32, contiguous receives below 2^16, tile load below 2^47.
inline constexpr std::uint64_t kPackedIndexLimit = std::uint64_t{1} << 32;
inline constexpr std::uint64_t kPackedReceivesLimit = std::uint64_t{1} << 16;
inline constexpr std::uint64_t kPackedLoadLimit = std::uint64_t{1} << 47;

inline PackedRepairKey pack_repair_key(const RepairKey& key) {
  return PackedRepairKey{.high = std::uint64_t{key.ready_cycle} << 32 | key.bucket,
                         .middle = (kPackedReceivesLimit - 1 - key.contiguous_receives) << 48 |
                                   std::uint64_t{key.in_neighborhood ? 0u : 1u} << 47 |
                                   (kPackedLoadLimit - 1 - key.tile_load),
                         .low = key.position << 32 | key.transfer};
}

inline std::uint64_t packed_transfer(const PackedRepairKey& key) { return key.low & 0xffffffffu; }

// True when A is taken before B.
struct PackedRepairKeyFirst {
  bool operator()(const PackedRepairKey& a, const PackedRepairKey& b) const {
    if (a.high != b.high) return a.high < b.high;
    if (a.middle != b.middle) return a.middle < b.middle;
    return a.low < b.low;
  }
};

}  // namespace orv_codegen::exchange
