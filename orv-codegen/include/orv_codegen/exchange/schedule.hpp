/*
 * Declares the call that schedules one phase of a snapshot and returns either the full run or an
 * ExchangeLoweringError. The run keeps the per-tile results next to the figures that describe the
 * search, so a caller can compare the final horizon with the baseline and with the load lower
 * bound.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "orv_codegen/exchange/errors.hpp"
#include "orv_codegen/exchange/materialized.hpp"
#include "orv_codegen/exchange/snapshot.hpp"
#include "orv_codegen/placed_row.hpp"
#include "orv_support/result.hpp"

namespace orv_codegen::exchange {

// The result of one scheduling call.
struct ExchangeScheduleRun {
  std::vector<bool> has_program;
  std::vector<std::vector<std::uint32_t>> tile_programs;
  std::vector<std::uint32_t> preset_receive_addresses;
  std::vector<std::uint32_t> tile_horizons;
  std::vector<std::vector<ExchangeActivity>> activities;
  std::vector<std::vector<PlacedExchangeRow>> placed_rows;
  std::uint32_t phase = 0;
  std::uint32_t horizon = 0;
  std::uint64_t improvement_rounds = 0;
  std::uint32_t baseline_horizon = 0;
  std::uint32_t load_lower_bound = 0;
};

orv_support::Result<ExchangeScheduleRun, ExchangeLoweringError> schedule_exchange_problem(
    std::uint16_t tile_count, const ExchangeScheduleProblem& problem);

}  // namespace orv_codegen::exchange
