#include "sample_phase.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "orv_exchange/topology.hpp"
#include "quarnel/variants.hpp"

namespace quarnel_sample {

namespace {

using orv_codegen::exchange::ExchangeItemWidth;
using orv_codegen::exchange::ExchangeScheduleDestination;
using orv_codegen::exchange::ExchangeScheduleProblem;
using orv_codegen::exchange::ExchangeScheduleSnapshot;
using orv_codegen::exchange::ExchangeScheduleTransfer;

constexpr std::uint16_t kTiles = orv_exchange::kK410TileCount;
constexpr std::uint32_t kTilesPerColumn = orv_exchange::kK410TilesPerColumn;
constexpr std::uint32_t kColumns = orv_exchange::kK410Columns;
constexpr std::uint32_t kRows = orv_exchange::kK410Rows;

// Tile memory: variables that are sent from below, receive buffers above.
constexpr std::uint32_t kSendBase = 0x100;
constexpr std::uint32_t kSendEnd = 0x4c000;
constexpr std::uint32_t kReceiveBase = 0x4c000;
constexpr std::uint32_t kMemoryEnd = 0x9c000;

// Tiles of the tool's swaps. The hubs send many large transfers, and the marked
// transfers go from the busier one, so the variants move the horizon; most
// transfers that would send from or to a light tile are drawn again.
constexpr std::array<std::uint16_t, 2> kHubs{793, 1070};
constexpr std::uint64_t kFirstHubShare = 55;  // percent of the hub transfers
constexpr std::uint64_t kHubPermille = 10;    // of all transfers
constexpr std::array<std::uint16_t, 3> kLightTiles{1465, 1281, 1467};
constexpr std::uint64_t kLightPercent = 10;  // chance that a transfer on a light tile is kept

// splitmix64: fixed output for a seed on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high].
  std::uint64_t range(std::uint64_t low, std::uint64_t high) {
    return low + next() % (high - low + 1);
  }
  bool percent(std::uint64_t chance) { return range(0, 99) < chance; }

 private:
  std::uint64_t state_;
};

// Rows and columns of the K410 grid, read from the physical tile ids.
class Grid {
 public:
  Grid() : ids_(orv_exchange::Topology::k410().tile_ids()), logical_(ids_.size()) {
    for (std::size_t tile = 0; tile < ids_.size(); ++tile) {
      logical_[ids_[tile]] = static_cast<std::uint16_t>(tile);
    }
  }

  std::uint32_t column_of(std::uint16_t tile) const {
    return ((ids_[tile] >> 2) & 0xfu) * 2 + (ids_[tile] & 1u);
  }
  std::uint32_t row_of(std::uint16_t tile) const { return ids_[tile] >> 6; }
  // The tile of a pair (PAIR_BIT 0 or 1) at COLUMN and ROW.
  std::uint16_t tile_at(std::uint32_t column, std::uint32_t row, std::uint32_t pair_bit) const {
    return logical_[row * 64 + (column / 2) * 4 + pair_bit * 2 + (column & 1)];
  }

 private:
  std::vector<std::uint16_t> ids_;
  std::vector<std::uint16_t> logical_;  // by physical id
};

// Positions that some variant of the tool marks as Paired64.
bool is_marked(std::uint64_t position) {
  for (const auto& variant : orv_codegen::quarnel::schedule_variants()) {
    for (std::uint64_t marked : variant.paired_transfers) {
      if (marked == position) return true;
    }
  }
  return false;
}

// A tile of one of the tool's source swaps, or its pair partner.
bool is_swap_tile(std::uint16_t tile) {
  for (const auto& variant : orv_codegen::quarnel::schedule_variants()) {
    for (auto [a, b] : variant.source_swaps) {
      if ((tile | 1u) == (a | 1u) || (tile | 1u) == (b | 1u)) return true;
    }
  }
  return false;
}

bool touches_light_tile(const ExchangeScheduleTransfer& transfer) {
  auto light = [](std::uint16_t tile) {
    return std::find(kLightTiles.begin(), kLightTiles.end(), tile) != kLightTiles.end();
  };
  if (light(transfer.source)) return true;
  for (const auto& destination : transfer.destinations) {
    if (light(destination.tile)) return true;
  }
  return false;
}

// No variant's swaps may turn the source into one of the destinations.
bool survives_swaps(const ExchangeScheduleTransfer& transfer) {
  for (const auto& variant : orv_codegen::quarnel::schedule_variants()) {
    ExchangeScheduleProblem alone;
    alone.transfers.push_back(transfer);
    orv_codegen::quarnel::apply_variant(alone, {variant.name, variant.source_swaps, {}});
    const std::uint16_t source = alone.transfers.front().source;
    for (const auto& destination : transfer.destinations) {
      if (destination.tile == source) return false;
    }
  }
  return true;
}

std::uint32_t align_up(std::uint32_t value, std::uint32_t unit) {
  return (value + unit - 1) / unit * unit;
}

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {
    // Every tile's variables and buffers start somewhere else.
    for (std::uint16_t tile = 0; tile < kTiles; ++tile) {
      send_cursor_.push_back(kSendBase +
                             (static_cast<std::uint32_t>(random_.range(0, 0x30000)) & ~7u));
      receive_cursor_.push_back(kReceiveBase +
                                (static_cast<std::uint32_t>(random_.range(0, 0x38000)) & ~7u));
    }
  }

  ExchangeScheduleTransfer transfer(std::uint64_t position) {
    bool marked = is_marked(position);
    for (;;) {
      std::optional<ExchangeScheduleTransfer> made =
          marked ? pair_multicast(busiest_hub(), marked_words(), true) : any();
      if (made && touches_light_tile(*made) && !random_.percent(kLightPercent)) continue;
      if (made && survives_swaps(*made) && commit_receives(*made)) {
        for (std::size_t h = 0; h < kHubs.size(); ++h) {
          if (made->source == kHubs[h]) hub_load_[h] += made->words;
        }
        return *made;
      }
    }
  }

 private:
  struct Buffer {
    std::uint16_t tile;
    std::uint32_t address;
    std::uint32_t words;
  };

  std::optional<ExchangeScheduleTransfer> any() {
    if (random_.range(0, 999) < kHubPermille) return hub_transfer();
    std::uint64_t roll = random_.range(0, 99);
    if (roll < 12 && !received_.empty()) return forward();
    // One draw after the other: the order of function arguments is not fixed.
    std::uint16_t source = any_tile();
    if (roll < 93) {
      std::uint32_t size = words();
      if (roll < 16) return point_to_point(source, size, random_.range(2, 3));
      if (roll < 78) return point_to_point(source, size, 1);
      if (roll < 86) return row_multicast(source, size);
      return column_multicast(source, size);
    }
    return pair_multicast(source, static_cast<std::uint32_t>(random_.range(128, 1024)) * 2, false);
  }

  // A large send of a hub tile, to one tile or to a row, column or tile pairs.
  std::optional<ExchangeScheduleTransfer> hub_transfer() {
    std::uint16_t hub = random_.range(0, 99) < kFirstHubShare ? kHubs[0] : kHubs[1];
    std::uint64_t roll = random_.range(0, 99);
    if (roll < 70) return point_to_point(hub, hub_words(false), 1);
    if (roll < 80) return row_multicast(hub, hub_words(false));
    if (roll < 90) return column_multicast(hub, hub_words(false));
    return pair_multicast(hub, hub_words(true), false);
  }

  // 512 to 2600 words, even (whole 64-bit items) when PAIRED.
  std::uint32_t hub_words(bool paired) {
    auto value = static_cast<std::uint32_t>(random_.range(512, 2600));
    return paired ? value & ~1u : value;
  }

  // A marked transfer: 2048 to 4148 words, even.
  std::uint32_t marked_words() { return static_cast<std::uint32_t>(random_.range(1024, 2074)) * 2; }

  // The hub that has sent the most words so far.
  std::uint16_t busiest_hub() const { return hub_load_[1] > hub_load_[0] ? kHubs[1] : kHubs[0]; }

  // Skewed over 1 to 4148: mostly 16 to 512, a tail of large ones.
  std::uint32_t words() {
    std::uint64_t roll = random_.range(0, 99);
    std::uint64_t value;
    if (roll < 8) {
      value = random_.range(1, 15);
    } else if (roll < 78) {
      std::uint64_t octave = random_.range(4, 8);
      value = random_.range(1ull << octave, (2ull << octave) - 1);
      if (value > 512) value = 512;
    } else if (roll < 95) {
      value = random_.range(513, 2048);
    } else {
      value = random_.range(2049, 4148);
    }
    // Most buffers hold whole 64-bit items.
    if (value > 1 && value % 2 == 1 && random_.percent(85)) --value;
    return static_cast<std::uint32_t>(value);
  }

  std::uint16_t any_tile() { return static_cast<std::uint16_t>(random_.range(0, kTiles - 1)); }

  // Most partners are close by in the same column.
  std::uint16_t partner_of(std::uint16_t source) {
    if (random_.percent(60)) {
      std::int64_t delta = static_cast<std::int64_t>(random_.range(0, 23)) - 12;
      if (delta >= 0) ++delta;
      std::int64_t tile = std::clamp<std::int64_t>(source + delta, 0, kTiles - 1);
      if (tile != source) return static_cast<std::uint16_t>(tile);
    }
    for (;;) {
      std::uint16_t tile = any_tile();
      if (tile != source) return tile;
    }
  }

  std::uint32_t send_address(std::uint16_t tile, std::uint32_t words, bool aligned8) {
    std::uint32_t bytes = words * 4;
    std::uint32_t address = align_up(send_cursor_[tile], aligned8 || random_.percent(95) ? 8 : 4);
    if (address + bytes > kSendEnd) address = kSendBase;  // reuse from the start
    send_cursor_[tile] = address + bytes;
    return address;
  }

  ExchangeScheduleTransfer with_source(std::uint16_t source, std::uint32_t words,
                                       std::uint64_t blocks, bool aligned8) {
    ExchangeScheduleTransfer transfer;
    transfer.source = source;
    transfer.words = words;
    for (std::uint64_t i = 0; i < blocks; ++i) {
      transfer.source_addresses.push_back(send_address(source, words, aligned8));
    }
    return transfer;
  }

  std::optional<ExchangeScheduleTransfer> point_to_point(std::uint16_t source, std::uint32_t words,
                                                         std::uint64_t blocks) {
    auto transfer = with_source(source, words, blocks, false);
    transfer.destinations.push_back({partner_of(source), 0});
    return transfer;
  }

  // Reads, on its source tile, a buffer that an earlier transfer wrote there.
  std::optional<ExchangeScheduleTransfer> forward() {
    std::uint64_t first = received_.size() > 400 ? received_.size() - 400 : 0;
    const Buffer buffer = received_[random_.range(first, received_.size() - 1)];
    ExchangeScheduleTransfer transfer;
    transfer.source = buffer.tile;
    transfer.words = buffer.words;
    std::uint32_t offset = 0;
    if (buffer.words >= 32 && random_.percent(30)) {
      // Part of the buffer, in whole 64-bit items.
      offset = static_cast<std::uint32_t>(random_.range(0, buffer.words / 4)) & ~1u;
      transfer.words = static_cast<std::uint32_t>(random_.range(1, buffer.words - offset));
    }
    transfer.source_addresses.push_back(buffer.address + offset * 4);
    transfer.destinations.push_back({partner_of(buffer.tile), 0});
    return transfer;
  }

  std::optional<ExchangeScheduleTransfer> row_multicast(std::uint16_t source, std::uint32_t words) {
    std::uint32_t count = static_cast<std::uint32_t>(random_.range(2, 16));
    std::uint32_t row = random_.percent(50) ? grid_.row_of(source) : random_.range(0, kRows - 1);
    std::uint32_t first = static_cast<std::uint32_t>(random_.range(0, kColumns - count));
    std::uint32_t bit = static_cast<std::uint32_t>(random_.range(0, 1));
    auto transfer = with_source(source, words, 1, false);
    for (std::uint32_t column = first; column < first + count; ++column) {
      std::uint16_t tile = grid_.tile_at(column, row, bit);
      if (tile != source) transfer.destinations.push_back({tile, 0});
    }
    if (transfer.destinations.size() < 2) return std::nullopt;
    return transfer;
  }

  std::optional<ExchangeScheduleTransfer> column_multicast(std::uint16_t source,
                                                           std::uint32_t words) {
    std::uint32_t count = static_cast<std::uint32_t>(random_.range(2, 16));
    std::uint32_t column =
        random_.percent(50) ? grid_.column_of(source) : random_.range(0, kColumns - 1);
    std::uint32_t first = column * kTilesPerColumn +
                          static_cast<std::uint32_t>(random_.range(0, kTilesPerColumn - count));
    auto transfer = with_source(source, words, 1, false);
    for (std::uint32_t tile = first; tile < first + count; ++tile) {
      if (tile != source) transfer.destinations.push_back({static_cast<std::uint16_t>(tile), 0});
    }
    if (transfer.destinations.size() < 2) return std::nullopt;
    return transfer;
  }

  // Whole tile pairs that hold neither the source nor its partner; with an even
  // word count of at least 256 and 8-aligned addresses, it can go as Paired64.
  // A MARKED one also keeps clear of the pairs of the swapped tiles, which may
  // become its source.
  std::optional<ExchangeScheduleTransfer> pair_multicast(std::uint16_t source, std::uint32_t words,
                                                         bool marked) {
    std::uint32_t pairs = static_cast<std::uint32_t>(random_.range(1, marked ? 3 : 8));
    std::uint32_t column = static_cast<std::uint32_t>(random_.range(0, kColumns - 1));
    std::uint32_t first = column * (kTilesPerColumn / 2) +
                          static_cast<std::uint32_t>(random_.range(0, kRows - pairs));
    auto transfer = with_source(source, words, 1, true);
    for (std::uint32_t pair = first; pair < first + pairs; ++pair) {
      if (pair == source / 2u) return std::nullopt;
      for (std::uint32_t tile = pair * 2; tile < pair * 2 + 2; ++tile) {
        if (marked && is_swap_tile(static_cast<std::uint16_t>(tile))) return std::nullopt;
        transfer.destinations.push_back({static_cast<std::uint16_t>(tile), 0});
      }
    }
    transfer.width = ExchangeItemWidth::Paired64;
    return transfer;
  }

  // Lays the receive buffers out contiguously on every destination tile; false
  // when one of them is full.
  bool commit_receives(ExchangeScheduleTransfer& transfer) {
    bool aligned8 = transfer.width == ExchangeItemWidth::Paired64;
    std::uint32_t bytes = transfer.words * 4;
    std::vector<std::uint32_t> addresses;
    for (const auto& destination : transfer.destinations) {
      std::uint32_t address =
          align_up(receive_cursor_[destination.tile], aligned8 || random_.percent(95) ? 8 : 4);
      if (address + bytes > kMemoryEnd) return false;
      addresses.push_back(address);
    }
    for (std::size_t i = 0; i < transfer.destinations.size(); ++i) {
      auto& destination = transfer.destinations[i];
      destination.address = addresses[i];
      receive_cursor_[destination.tile] = addresses[i] + bytes;
      received_.push_back({destination.tile, addresses[i], transfer.words});
    }
    return true;
  }

  Random random_;
  Grid grid_;
  std::array<std::uint64_t, 2> hub_load_{};
  std::vector<std::uint32_t> send_cursor_;
  std::vector<std::uint32_t> receive_cursor_;
  std::vector<Buffer> received_;
};

}  // namespace

ExchangeScheduleSnapshot make_sample_snapshot(const SampleOptions& options) {
  Generator generator(options.seed);
  ExchangeScheduleProblem phase;
  phase.phase = options.phase;
  phase.transfers.reserve(options.transfers);
  for (std::uint64_t i = 0; i < options.transfers; ++i) {
    phase.transfers.push_back(generator.transfer(i));
  }
  ExchangeScheduleSnapshot snapshot;
  snapshot.schema_version = 1;
  snapshot.tile_count = kTiles;
  snapshot.phases.push_back(std::move(phase));
  return snapshot;
}

std::string snapshot_json(const ExchangeScheduleSnapshot& snapshot) {
  std::string out;
  out += "{\n  \"schema_version\": " + std::to_string(snapshot.schema_version) + ",\n";
  out += "  \"tile_count\": " + std::to_string(snapshot.tile_count) + ",\n";
  out += "  \"phases\": [";
  for (std::size_t p = 0; p < snapshot.phases.size(); ++p) {
    const auto& phase = snapshot.phases[p];
    out += p == 0 ? "\n" : ",\n";
    out += "    {\n      \"phase\": " + std::to_string(phase.phase) + ",\n";
    out += "      \"transfers\": [";
    for (std::size_t t = 0; t < phase.transfers.size(); ++t) {
      const auto& transfer = phase.transfers[t];
      out += t == 0 ? "\n" : ",\n";
      out +=
          "        {\"source\": " + std::to_string(transfer.source) + ", \"source_addresses\": [";
      for (std::size_t a = 0; a < transfer.source_addresses.size(); ++a) {
        if (a != 0) out += ", ";
        out += std::to_string(transfer.source_addresses[a]);
      }
      out += "], \"destinations\": [";
      for (std::size_t d = 0; d < transfer.destinations.size(); ++d) {
        if (d != 0) out += ", ";
        out += "{\"tile\": " + std::to_string(transfer.destinations[d].tile) +
               ", \"address\": " + std::to_string(transfer.destinations[d].address) + "}";
      }
      out += "], \"words\": " + std::to_string(transfer.words) + ", \"width\": ";
      out += transfer.width == ExchangeItemWidth::Paired64 ? "\"Paired64\"}" : "\"Word32\"}";
    }
    out += phase.transfers.empty() ? "]\n    }" : "\n      ]\n    }";
  }
  out += snapshot.phases.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

}  // namespace quarnel_sample
