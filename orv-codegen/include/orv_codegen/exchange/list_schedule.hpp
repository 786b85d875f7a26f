#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "orv_codegen/exchange/errors.hpp"
#include "orv_codegen/exchange/materialized.hpp"
#include "orv_codegen/exchange/validation.hpp"
#include "orv_exchange/topology.hpp"
#include "orv_support/result.hpp"

namespace orv_codegen::exchange {

// The baseline "full-duplex": every transfer placed once, horizon set.
orv_support::Result<MaterializedSchedule, ExchangeLoweringError> full_duplex_schedule(
    const orv_exchange::Topology& topology, const std::vector<PendingTransfer>& pending,
    std::span<const std::uint32_t> preset_receive_addresses,
    std::span<const std::uint64_t> receive_counts, std::uint16_t tile_count);

}  // namespace orv_codegen::exchange
