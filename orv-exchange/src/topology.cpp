// The logical-to-physical tile table and the latency model between two physical tiles.
#include "orv_exchange/topology.hpp"

#include <cstdlib>
#include <unordered_set>

#include "orv_exchange/assemblers.hpp"
#include "orv_exchange/words.hpp"

namespace orv_exchange {

namespace {

// Bit fields of a physical tile id, with their meaning on the K410 table.
// Row 0 to 22.
std::int32_t row_field(std::uint16_t id) { return (id >> 6) & 0x1f; }
// Column index / 2, 0 to 15.
std::int32_t column_group(std::uint16_t id) { return (id >> 2) & 0xf; }
// Top bit of the column group: 0 for columns 0 to 15, 1 for columns 16 to 31.
std::int32_t half(std::uint16_t id) { return (id >> 5) & 1; }
// Which tile of a pair (the logical number's bit 0).
std::int32_t pair_bit(std::uint16_t id) { return (id >> 1) & 1; }
std::int32_t column_parity(std::uint16_t id) { return id & 1; }
// Column group counted from the nearer edge of its half, 0 to 7.
std::int32_t folded_group(std::uint16_t id) {
  std::int32_t g = column_group(id);
  return g < 8 ? g : 15 - g;
}

// Lateral cycles into receiver R itself: 1 or 5 for the first tile of a pair, 2 or 4 for the
// second, so the two tiles of a pair are always one cycle apart.
std::int32_t base(std::uint16_t r) {
  bool same = half(r) == column_parity(r);
  if (pair_bit(r) == 0) return same ? 1 : 5;
  return same ? 2 : 4;
}

}  // namespace

Result<Topology, ExchangeError> Topology::create(std::vector<std::uint16_t> ids) {
  if (ids.empty()) return unexpected(ExchangeError::receiver_set());
  // Membership only; the set's iteration order is never observed.
  std::unordered_set<std::uint16_t> seen;
  seen.reserve(ids.size());
  for (std::uint16_t id : ids) {
    if (!seen.insert(id).second) return unexpected(ExchangeError::receiver_set());
  }
  return Topology(std::move(ids));
}

// 32 columns of 23 tile pairs; the rows run up one column and down the next. A row is 64 ids
// apart, a column group 4, the second tile of a pair 2 and an odd column 1.
std::uint16_t k410_tile_id(std::uint16_t logical) {
  std::uint32_t i = logical;
  std::uint32_t pair = i / 2;
  std::uint32_t column = pair / kK410Rows;
  std::uint32_t r = pair % kK410Rows;
  std::uint32_t row = (column % 2 == 0) ? r : kK410Rows - 1 - r;
  return static_cast<std::uint16_t>(row * 64 + (column / 2) * 4 + (i & 1) * kPairIdBit +
                                    (column & 1));
}

Topology Topology::k410() {
  std::vector<std::uint16_t> ids(kK410TileCount);
  for (std::uint16_t i = 0; i < kK410TileCount; ++i) ids[i] = k410_tile_id(i);
  return Topology(std::move(ids));
}

Result<std::uint16_t, ExchangeError> Topology::paired_logical(std::uint16_t logical) const {
  if (logical >= tile_ids_.size()) return unexpected(ExchangeError::tile(logical));
  std::uint16_t partner = pair_partner_id(tile_ids_[logical]);
  for (std::size_t i = 0; i < tile_ids_.size(); ++i) {
    if (tile_ids_[i] == partner) return static_cast<std::uint16_t>(i);
  }
  return unexpected(ExchangeError::tile(logical));
}

Result<PointToPointExchange, ExchangeError> Topology::point_to_point(std::uint16_t sender_logical,
                                                                     std::uint16_t receiver_logical,
                                                                     std::uint32_t count) const {
  return assemble_point_to_point(*this, sender_logical, receiver_logical, count);
}

Result<AssembledExchange, ExchangeError> Topology::multicast(
    std::uint16_t sender_logical, std::span<const std::uint16_t> receiver_logical,
    std::uint32_t count, std::uint32_t schedule_offset) const {
  return assemble_multicast(*this, sender_logical, receiver_logical, count, schedule_offset);
}

Result<AssembledExchange, ExchangeError> Topology::paired_multicast(
    std::uint16_t sender_logical, std::span<const std::uint16_t> receiver_logical,
    std::uint32_t count) const {
  return assemble_paired_multicast(*this, sender_logical, receiver_logical, count);
}

Result<ExchangeRow, ExchangeError> Topology::paired_receiver_row(
    std::uint16_t sender, std::uint16_t receiver, std::uint32_t count,
    std::int32_t paired_latency) const {
  return assemble_paired_receiver_row(*this, sender, receiver, count, paired_latency);
}

Result<std::vector<std::uint32_t>, ExchangeError> Topology::physical_ids(
    std::span<const std::uint16_t> logical) const {
  std::vector<std::uint32_t> ids;
  ids.reserve(logical.size());
  for (std::uint16_t tile : logical) {
    if (tile >= tile_ids_.size()) return unexpected(ExchangeError::tile(tile));
    ids.push_back(tile_ids_[tile]);
  }
  return ids;
}

std::uint16_t pair_partner_id(std::uint16_t id) {
  return static_cast<std::uint16_t>(id ^ kPairIdBit);
}

std::int32_t lateral_term(std::uint16_t s, std::uint16_t r) {
  return base(r) + 6 * (folded_group(r) - folded_group(s) - (column_parity(s) ^ half(s)));
}

// Signed terms of two cycles per row and four per folded group from sender to receiver (so
// the latency can be negative), the column term C for staying in or crossing between the
// halves, and the lateral distance |T|, less a fixed 31.
std::int32_t time_to_mux(std::uint16_t s, std::uint16_t r) {
  std::int32_t t = lateral_term(s, r);
  std::int32_t low_group = (s >> 2) & 7;
  std::int32_t c = half(s) == half(r) ? low_group + 1 : 16 - low_group;
  return 2 * (row_field(s) - row_field(r)) + 4 * (folded_group(s) - folded_group(r)) + 8 * half(s) -
         column_group(r) + c + std::abs(t) - 31;
}

std::uint8_t direction(std::uint16_t s, std::uint16_t r) {
  return lateral_term(s, r) <= 0 ? kSendDirectionNonPositive : kSendDirectionPositive;
}

}  // namespace orv_exchange
