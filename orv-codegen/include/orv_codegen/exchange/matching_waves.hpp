#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "orv_codegen/exchange/dependencies.hpp"
#include "orv_codegen/exchange/validation.hpp"

namespace orv_codegen::exchange {

// Layer of a sender tile that the layering did not reach.
inline constexpr std::uint64_t kUnreachableLayer = std::numeric_limits<std::uint64_t>::max();

// Per-wave matching state, indexed by logical tile.
struct ReadyMatching {
  std::vector<std::optional<std::uint64_t>> sender_match;    // transfer index
  std::vector<std::optional<std::uint64_t>> receiver_match;  // sender tile
  std::vector<std::uint64_t> layer;
};

// Whether a phase has the shape "matching-waves" runs on.
bool matching_waves_eligible(const std::vector<PendingTransfer>& pending, std::uint16_t tile_count);

// One augmenting-path search from SENDER along the layers.
bool augment_ready_matching(std::uint64_t sender, const std::vector<PendingTransfer>& pending,
                            const std::vector<std::vector<std::uint64_t>>& buckets,
                            std::vector<std::optional<std::uint64_t>>& sender_match,
                            std::vector<std::optional<std::uint64_t>>& receiver_match,
                            std::vector<std::uint64_t>& layer);

// Maximum matching of SENDERS (in their wave order) to the destination tiles of their buckets,
// in layered phases. MATCHING starts empty.
void match_ready_senders(std::span<const std::uint16_t> senders,
                         const std::vector<PendingTransfer>& pending,
                         const std::vector<std::vector<std::uint64_t>>& buckets,
                         ReadyMatching& matching);

// The transfer order of "matching-waves", or none when the strategy gives up.
std::optional<std::vector<std::uint64_t>> matching_waves_order(
    const std::vector<PendingTransfer>& pending, std::uint16_t tile_count,
    const DependencyGraph& graph, std::span<const std::uint64_t> baseline_order);

}  // namespace orv_codegen::exchange
