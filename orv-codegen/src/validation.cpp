// Validation of one phase's transfers and the per-tile receive configuration.
#include "orv_codegen/exchange/validation.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include "orv_exchange/topology.hpp"
#include "orv_support/fatal.hpp"

namespace orv_codegen::exchange {
namespace {

// Checks the transfers of a phase one at a time, turns each into a PendingTransfer, and then
// derives the receive settings of all tiles from the finished list. validate_transfer returns the
// first failure it meets and builds its result only after the last test, so later stages can rely
// on the ranges and alignments. receive_configuration takes that list with the same tile count.
constexpr std::uint32_t kMaxWords = 4148;
constexpr std::uint32_t kMinPairedWords = 128;
// Held in 64 bits, as 2^32 does not fit in 32.
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

// "0x" and lower-case hex digits without leading zeros.
std::string hex(std::uint32_t value) {
  // Eight digits hold any 32-bit value. to_chars writes no terminator, so the string ends at
  // result.ptr.
  char digits[8];
  auto result = std::to_chars(digits, digits + sizeof digits, value, 16);
  return "0x" + std::string(digits, result.ptr);
}

// "phase {p} transfer {i} " followed by DETAIL.
ExchangeLoweringError invalid(std::uint32_t phase, std::uint64_t position,
                              const std::string& detail) {
  return ExchangeLoweringError::invalid_snapshot("phase " + std::to_string(phase) + " transfer " +
                                                 std::to_string(position) + " " + detail);
}

// True when TILE occurs among the first COUNT destinations.
bool repeats_earlier(const std::vector<ExchangeScheduleDestination>& destinations,
                     std::size_t count, std::vector<bool>& seen, std::uint16_t tile) {
  // A map in use already holds the earlier tiles, because the caller marks each one after its
  // test. TILE has to be below the tile count, as this index is unchecked.
  if (!seen.empty()) return seen[tile];
  for (std::size_t j = 0; j < count; ++j)
    if (destinations[j].tile == tile) return true;
  return false;
}

}  // namespace

// Rebuilds the list of memory elements that the source blocks touch, each listed once. It depends
// on source_addresses and words, so it has to run again when either changes.
void PendingTransfer::refresh_source_elements() {
  std::vector<ExchangeMemoryElement> elements;
  for (std::uint32_t address : source_addresses) {
    auto block = memory_elements(address, words);
    elements.insert(elements.end(), block.begin(), block.end());
  }
  // unique drops only neighbouring equals, so the sort has to come first.
  std::sort(elements.begin(), elements.end());
  elements.erase(std::unique(elements.begin(), elements.end()), elements.end());
  source_elements = std::move(elements);
}

orv_support::Result<PendingTransfer, ExchangeLoweringError> validate_transfer(
    std::uint32_t phase, std::uint64_t position, const ExchangeScheduleTransfer& transfer,
    std::uint16_t tile_count) {
  using orv_support::unexpected;
  const bool paired = transfer.width == ExchangeItemWidth::Paired64;
  const std::uint32_t alignment = paired ? 8 : 4;
  // Widened before the multiplication, because the word count has not been range-tested yet and
  // could wrap in 32 bits.
  const std::uint64_t byte_length = std::uint64_t{4} * transfer.words;

  if (transfer.source >= tile_count) {
    return unexpected(invalid(phase, position,
                              "has source tile " + std::to_string(transfer.source) +
                                  " outside 0.." + std::to_string(tile_count)));
  }
  if (transfer.words < 1 || transfer.words > kMaxWords) {
    return unexpected(
        invalid(phase, position, "has invalid word count " + std::to_string(transfer.words)));
  }
  // 128 and 130 words pass; 126 is too short and 129 is odd.
  if (paired && (transfer.words < kMinPairedWords || transfer.words % 2 != 0)) {
    return unexpected(invalid(
        phase, position, "has invalid " + std::to_string(transfer.words) + "-word paired payload"));
  }
  if (transfer.source_addresses.empty()) {
    return unexpected(invalid(phase, position, "has no source addresses"));
  }
  for (std::uint32_t address : transfer.source_addresses) {
    if (address % alignment != 0) {
      return unexpected(invalid(phase, position, "has unaligned source address " + hex(address)));
    }
    // The sum is taken in 64 bits and cannot wrap. A block may not even end exactly at 2^32, so
    // its end address still fits in 32 bits: one word at 0xfffffff8 passes, one at 0xfffffffc does
    // not.
    if (address + byte_length >= kAddressSpace)
      return unexpected(ExchangeLoweringError::overflow());
  }
  if (transfer.destinations.empty()) {
    return unexpected(invalid(phase, position, "has no destinations"));
  }
  // Repeated tiles: a linear scan for short lists, a tile map for long ones.
  std::vector<bool> seen;
  // An empty map also tells repeats_earlier to scan the list. With 16 destinations that costs at
  // most 120 comparisons.
  if (transfer.destinations.size() > 16) seen.assign(tile_count, false);
  for (std::size_t j = 0; j < transfer.destinations.size(); ++j) {
    const auto& destination = transfer.destinations[j];
    // The range test has to come first, since it guards the index into the map.
    if (destination.tile >= tile_count || destination.tile == transfer.source ||
        repeats_earlier(transfer.destinations, j, seen, destination.tile)) {
      return unexpected(invalid(
          phase, position, "has invalid destination tile " + std::to_string(destination.tile)));
    }
    // Marked only after the test, or the tile would count as its own repeat.
    if (!seen.empty()) seen[destination.tile] = true;
    if (destination.address % alignment != 0) {
      return unexpected(invalid(phase, position,
                                "has unaligned destination address " + hex(destination.address)));
    }
    if (destination.address + byte_length >= kAddressSpace) {
      return unexpected(ExchangeLoweringError::overflow());
    }
  }
  // The position is cast to the shard id below, so a larger one is refused and not cut short.
  if (position > std::numeric_limits<std::uint32_t>::max()) {
    return unexpected(ExchangeLoweringError::overflow());
  }
  // Stays empty for an unpaired transfer.
  std::optional<std::uint16_t> partner;
  if (paired) {
    ORV_TRY_ASSIGN(partner, orv_exchange::Topology::k410().paired_logical(transfer.source));
    // The later stages index per-tile lists by the partner.
    if (*partner >= tile_count) {
      return unexpected(invalid(phase, position,
                                "has paired source tile " + std::to_string(transfer.source) +
                                    " without a partner below " + std::to_string(tile_count)));
    }
  }

  PendingTransfer pending;
  pending.destinations.reserve(transfer.destinations.size());
  for (const auto& destination : transfer.destinations)
    pending.destinations.emplace_back(destination.tile, destination.address);
  pending.source_addresses = transfer.source_addresses;
  pending.partner = partner;
  pending.shard = {static_cast<low::LowShardId>(position), 0};
  pending.words = transfer.words;
  pending.source = transfer.source;
  pending.paired = paired;
  // Comes last because it reads the words and source addresses set above.
  pending.refresh_source_elements();
  return pending;
}

// Works in two passes, since a tile's count is final only after all transfers have been seen. The
// presets then go to tiles with a single incoming transfer that has no other destination; the rest
// keep 0.
orv_support::Result<ReceiveConfiguration, ExchangeLoweringError> receive_configuration(
    const std::vector<PendingTransfer>& pending, std::uint16_t tile_count) {
  ReceiveConfiguration configuration;
  configuration.receive_counts.assign(tile_count, 0);
  configuration.preset_receive_addresses.assign(tile_count, 0);
  for (const auto& transfer : pending) {
    for (const auto& [tile, address] : transfer.destinations) {
      // Error value: validate_transfer refuses such tiles; a hand-built list is reported.
      if (tile >= tile_count) {
        return orv_support::unexpected(ExchangeLoweringError::invalid_destination());
      }
      ++configuration.receive_counts[tile];
    }
  }
  for (const auto& transfer : pending) {
    if (transfer.destinations.size() != 1) continue;
    const auto& [tile, address] = transfer.destinations.front();
    // With transfers to {1}, {2} and {2, 3}, only tile 1 gets a preset: tile 2 receives twice, and
    // tile 3 shares its transfer.
    if (configuration.receive_counts[tile] == 1)
      configuration.preset_receive_addresses[tile] = address;
  }
  return configuration;
}

}  // namespace orv_codegen::exchange
