#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "orv_codegen/exchange/snapshot.hpp"

// The fixed variants that the quarnel tool schedules.
namespace orv_codegen::quarnel {

struct ScheduleVariant {
  std::string_view name;
  std::span<const std::pair<std::uint16_t, std::uint16_t>> source_swaps;
  std::span<const std::uint64_t> paired_transfers;
};

// "ordinary", "single", "dephased-1465", "dephased-1281-1467", in this order.
std::span<const ScheduleVariant> schedule_variants();

// A deep copy of PHASE with every width set to Word32.
exchange::ExchangeScheduleProblem base_problem(const exchange::ExchangeScheduleProblem& phase);

// Applies the source swaps of VARIANT in order, then marks its paired
// positions as Paired64. Returns the first paired position that is not below
// the number of transfers; the marking stops there.
std::optional<std::uint64_t> apply_variant(exchange::ExchangeScheduleProblem& problem,
                                           const ScheduleVariant& variant);

}  // namespace orv_codegen::quarnel
