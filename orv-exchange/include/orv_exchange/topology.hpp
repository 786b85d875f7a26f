#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "orv_exchange/error.hpp"
#include "orv_exchange/rows.hpp"
#include "orv_exchange/support.hpp"

namespace orv_exchange {

// Tiles of the K410 table: 32 columns of 23 pairs. Physical ids are 0 to 1471 as well.
inline constexpr std::uint16_t kK410TileCount = 1472;
inline constexpr std::uint16_t kK410Columns = 32;
// Rows of a column, one tile pair each.
inline constexpr std::uint16_t kK410Rows = 23;
inline constexpr std::uint16_t kK410TilesPerColumn = 2 * kK410Rows;
static_assert(kK410Columns * kK410TilesPerColumn == kK410TileCount);

// Bit of a physical id that tells the two tiles of a pair apart.
inline constexpr std::uint16_t kPairIdBit = 2;

// Logical tile numbers to physical tile ids; never changes once built.
class Topology {
 public:
  // ReceiverSet when IDS is empty or holds an id twice.
  static Result<Topology, ExchangeError> create(std::vector<std::uint16_t> ids);
  // The 1472-tile K410 topology.
  static Topology k410();

  const std::vector<std::uint16_t>& tile_ids() const { return tile_ids_; }
  std::size_t tile_count() const { return tile_ids_.size(); }

  // Logical tile of the pair partner of LOGICAL, or Tile(logical).
  Result<std::uint16_t, ExchangeError> paired_logical(std::uint16_t logical) const;

  // Physical ids, widened to u32, of a list of logical tiles; Tile of the
  // first one out of range.
  Result<std::vector<std::uint32_t>, ExchangeError> physical_ids(
      std::span<const std::uint16_t> logical) const;

  // Row assemblers (assemblers.hpp).
  Result<PointToPointExchange, ExchangeError> point_to_point(std::uint16_t sender_logical,
                                                             std::uint16_t receiver_logical,
                                                             std::uint32_t count) const;
  Result<AssembledExchange, ExchangeError> multicast(
      std::uint16_t sender_logical, std::span<const std::uint16_t> receiver_logical,
      std::uint32_t count, std::uint32_t schedule_offset) const;
  Result<AssembledExchange, ExchangeError> paired_multicast(
      std::uint16_t sender_logical, std::span<const std::uint16_t> receiver_logical,
      std::uint32_t count) const;
  Result<ExchangeRow, ExchangeError> paired_receiver_row(std::uint16_t sender,
                                                         std::uint16_t receiver,
                                                         std::uint32_t count,
                                                         std::int32_t paired_latency) const;

 private:
  explicit Topology(std::vector<std::uint16_t> ids) : tile_ids_(std::move(ids)) {}
  std::vector<std::uint16_t> tile_ids_;
};

// Physical id of logical tile I (0 to 1471) of the K410 table.
std::uint16_t k410_tile_id(std::uint16_t logical);

// Physical id of the other tile of ID's pair.
std::uint16_t pair_partner_id(std::uint16_t id);

// Latency from the sending tile to the receiving tile's input mux.
std::int32_t time_to_mux(std::uint16_t sender_id, std::uint16_t receiver_id);
// The lateral term T of time_to_mux.
std::int32_t lateral_term(std::uint16_t sender_id, std::uint16_t receiver_id);
// Send direction, kSendDirectionPositive or kSendDirectionNonPositive.
std::uint8_t direction(std::uint16_t sender_id, std::uint16_t receiver_id);

}  // namespace orv_exchange
