#pragma once

// The baseline list schedule's form that shares a placement context: the public form
// builds a context of its own and calls this.

#include "orv_codegen/exchange/errors.hpp"
#include "orv_codegen/exchange/materialized.hpp"
#include "orv_support/result.hpp"
#include "placement_context.hpp"

namespace orv_codegen::exchange {

orv_support::Result<MaterializedSchedule, ExchangeLoweringError> full_duplex_schedule(
    PlacementContext& context);

}  // namespace orv_codegen::exchange
