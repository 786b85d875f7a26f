#pragma once

// The optimiser's forms that share a placement context: the public forms build a
// context of their own and call these.

#include <string_view>

#include "orv_codegen/exchange/errors.hpp"
#include "orv_codegen/exchange/materialized.hpp"
#include "orv_codegen/exchange/optimize.hpp"
#include "orv_support/result.hpp"
#include "placement_context.hpp"

namespace orv_codegen::exchange {

orv_support::Result<OptimizedSchedule, ExchangeLoweringError> improve_pending_schedule(
    PlacementContext& context, MaterializedSchedule baseline, std::string_view baseline_strategy);

orv_support::Result<OptimizedSchedule, ExchangeLoweringError> optimize_pending_schedule(
    PlacementContext& context);

}  // namespace orv_codegen::exchange
