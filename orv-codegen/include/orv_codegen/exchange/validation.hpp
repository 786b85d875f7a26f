/*
 * Turns the transfers of a phase into the checked records that the schedulers work on, and derives
 * the receive settings from the whole list. validate_transfer handles one transfer and can fail;
 * receive_configuration needs the finished list. Later steps refer to a transfer by its index, so
 * the list must keep its order.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "orv_codegen/exchange/errors.hpp"
#include "orv_codegen/exchange/memory.hpp"
#include "orv_codegen/exchange/snapshot.hpp"
#include "orv_codegen/low.hpp"
#include "orv_support/result.hpp"

namespace orv_codegen::exchange {

// One validated transfer; its position in the list is its transfer index.
struct PendingTransfer {
  std::vector<std::pair<std::uint16_t, std::uint32_t>> destinations;  // (tile, address)
  std::vector<std::uint32_t> source_addresses;
  std::vector<ExchangeMemoryElement> source_elements;
  // The light model occupies the partner's tile only when paired is also set, so both must agree.
  std::optional<std::uint16_t> partner;
  std::pair<low::LowShardId, std::uint32_t> shard{0, 0};
  std::uint32_t words = 0;
  std::uint16_t source = 0;
  bool paired = false;

  // words, halved for a paired transfer.
  std::uint32_t items() const { return paired ? words >> 1 : words; }
  void refresh_source_elements();

  friend bool operator==(const PendingTransfer&, const PendingTransfer&) = default;
};

struct ReceiveConfiguration {
  std::vector<std::uint64_t> receive_counts;
  std::vector<std::uint32_t> preset_receive_addresses;
};

orv_support::Result<PendingTransfer, ExchangeLoweringError> validate_transfer(
    std::uint32_t phase, std::uint64_t position, const ExchangeScheduleTransfer& transfer,
    std::uint16_t tile_count);

orv_support::Result<ReceiveConfiguration, ExchangeLoweringError> receive_configuration(
    const std::vector<PendingTransfer>& pending, std::uint16_t tile_count);

}  // namespace orv_codegen::exchange
