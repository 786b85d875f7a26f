#pragma once

// The materialized schedule's forms that share a placement context: the public forms
// build a context of their own and call these.

#include <cstdint>
#include <span>
#include <vector>

#include "orv_codegen/exchange/errors.hpp"
#include "orv_codegen/exchange/materialized.hpp"
#include "orv_support/result.hpp"
#include "placement_context.hpp"

namespace orv_codegen::exchange {

// An empty schedule of the context's phase whose per-tile lists have room for every
// transfer, so that placements do not grow them.
MaterializedSchedule empty_schedule(PlacementContext& context);

orv_support::Result<std::uint32_t, ExchangeLoweringError> append_transfer(
    MaterializedSchedule& schedule, PlacementContext& context, std::uint64_t transfer,
    std::uint32_t requested, std::vector<TileLastTransfers>& last);

orv_support::Result<MaterializedSchedule, ExchangeLoweringError> materialize_schedule_order(
    PlacementContext& context, std::span<const std::uint64_t> order);

}  // namespace orv_codegen::exchange
