// The scheduler's entry: one phase validated, scheduled, improved, encoded and
// checked, and the run handed back.
#include "orv_codegen/exchange/schedule.hpp"

#include <string>
#include <utility>

#include "optimize_context.hpp"
#include "orv_codegen/exchange/optimize.hpp"
#include "orv_codegen/exchange/validation.hpp"
#include "orv_exchange/phase_builder.hpp"
#include "orv_exchange/topology.hpp"
#include "orv_exchange/words.hpp"
#include "placement_context.hpp"

namespace orv_codegen::exchange {

namespace {

ExchangeLoweringError tile_count_outside(std::uint16_t tile_count) {
  return ExchangeLoweringError::invalid_snapshot("tile count " + std::to_string(tile_count) +
                                                 " is outside the K410 topology");
}

}  // namespace

orv_support::Result<ExchangeScheduleRun, ExchangeLoweringError> schedule_exchange_problem(
    std::uint16_t tile_count, const ExchangeScheduleProblem& problem) {
  if (tile_count == 0) return orv_support::unexpected(tile_count_outside(tile_count));

  // Logical tile n of the phase is logical tile n of the K410 topology.
  std::vector<std::uint16_t> ids;
  {
    const orv_exchange::Topology k410 = orv_exchange::Topology::k410();
    if (tile_count > k410.tile_count()) {
      return orv_support::unexpected(tile_count_outside(tile_count));
    }
    ids.assign(k410.tile_ids().begin(), k410.tile_ids().begin() + tile_count);
  }
  ORV_TRY_ASSIGN(const orv_exchange::Topology topology,
                 orv_exchange::Topology::create(std::move(ids)));

  std::vector<PendingTransfer> pending;
  pending.reserve(problem.transfers.size());
  for (std::size_t i = 0; i < problem.transfers.size(); ++i) {
    ORV_TRY_ASSIGN(PendingTransfer transfer,
                   validate_transfer(problem.phase, i, problem.transfers[i], tile_count));
    pending.push_back(std::move(transfer));
  }

  ORV_TRY_ASSIGN(ReceiveConfiguration receive, receive_configuration(pending, tile_count));
  // Shared by the baseline, the strategies and every replay of this call.
  PlacementContext context(topology, pending, receive.preset_receive_addresses,
                           receive.receive_counts, tile_count);
  ORV_TRY_ASSIGN(OptimizedSchedule best, optimize_pending_schedule(context));
  ORV_TRY_ASSIGN(orv_exchange::PhasePrograms programs, std::move(best.schedule.builder).finish());

  // Error value: the builder's encoded rows and the schedule count the same cycles,
  // so this cannot happen; were it to, the run reports it instead of a wrong horizon.
  if (programs.horizon != best.schedule.horizon) {
    return orv_support::unexpected(ExchangeLoweringError::invariant(
        "phase " + std::to_string(problem.phase) + " row horizon " +
        std::to_string(programs.horizon) + " differs from scheduled horizon " +
        std::to_string(best.schedule.horizon)));
  }

  ExchangeScheduleRun run;
  run.has_program.resize(tile_count, false);
  run.tile_programs.resize(tile_count);
  for (std::size_t tile = 0; tile < tile_count; ++tile) {
    auto& program = orv_support::at(programs.programs, tile);
    if (program.has_value()) {
      run.has_program[tile] = true;
      run.tile_programs[tile] = std::move(*program);
    } else {
      run.tile_programs[tile] = {orv_exchange::kRowReturn};
    }
  }
  run.preset_receive_addresses = std::move(receive.preset_receive_addresses);
  run.tile_horizons = std::move(programs.tile_horizons);
  run.activities = std::move(best.schedule.activities);
  run.activities.resize(tile_count);
  run.placed_rows.resize(tile_count);
  run.phase = problem.phase;
  run.horizon = best.schedule.horizon;
  run.improvement_rounds = best.improvement_rounds;
  run.baseline_horizon = best.baseline_horizon;
  run.load_lower_bound = best.load_lower_bound;
  return run;
}

}  // namespace orv_codegen::exchange
