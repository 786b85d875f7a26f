// Time per scheduled phase on generated K410 phases of 500 to 16000 transfers.
//
//   cmake --preset bench && cmake --build --preset bench && build/bench/tools/quarnel_bench

#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "orv_codegen/exchange/schedule.hpp"
#include "orv_codegen/exchange/snapshot_json.hpp"
#include "quarnel/variants.hpp"
#include "sample_phase.hpp"

namespace {

using orv_codegen::exchange::ExchangeScheduleProblem;
using orv_codegen::exchange::ExchangeScheduleSnapshot;

ExchangeScheduleSnapshot sample(benchmark::State& state) {
  quarnel_sample::SampleOptions options;
  options.transfers = static_cast<std::uint64_t>(state.range(0));
  return quarnel_sample::make_sample_snapshot(options);
}

// Decoding of the snapshot file's bytes.
void BM_ReadSnapshot(benchmark::State& state) {
  const std::string json = quarnel_sample::snapshot_json(sample(state));
  for (auto _ : state) {
    auto snapshot = orv_codegen::exchange::read_snapshot_bytes(json);
    if (!snapshot) state.SkipWithError(snapshot.error().render().c_str());
    benchmark::DoNotOptimize(snapshot);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
  state.SetComplexityN(state.range(0));
}

// One scheduling call of the variant at index state.range(1).
void BM_SchedulePhase(benchmark::State& state) {
  const ExchangeScheduleSnapshot snapshot = sample(state);
  const auto& variant =
      orv_codegen::quarnel::schedule_variants()[static_cast<std::size_t>(state.range(1))];
  ExchangeScheduleProblem problem = orv_codegen::quarnel::base_problem(snapshot.phases[0]);
  if (orv_codegen::quarnel::apply_variant(problem, variant)) {
    state.SkipWithError("phase too short for this variant");
    return;
  }
  state.SetLabel(std::string(variant.name));
  std::uint32_t horizon = 0;
  for (auto _ : state) {
    auto run = orv_codegen::exchange::schedule_exchange_problem(snapshot.tile_count, problem);
    if (!run) {
      state.SkipWithError(run.error().render().c_str());
      break;
    }
    horizon = run->horizon;
    benchmark::DoNotOptimize(horizon);
  }
  state.counters["horizon"] = horizon;
  state.SetComplexityN(state.range(0));
}

// N transfers of 128 words, all to tile 0 (GATHER) or all from it, over 1472 tiles; the
// addresses on tile 0 wrap at 1 MiB, so later transfers depend on earlier ones there.
ExchangeScheduleProblem one_tile_phase(bool gather, std::uint32_t n) {
  ExchangeScheduleProblem problem;
  for (std::uint32_t k = 0; k < n; ++k) {
    const auto other = static_cast<std::uint16_t>(1 + k % 1471);
    const std::uint32_t slot_address = (k / 1471) * 512;
    const std::uint32_t hub_address = (k * 512) % 0x100000;
    orv_codegen::exchange::ExchangeScheduleTransfer t;
    t.source = gather ? other : 0;
    t.source_addresses = {gather ? slot_address : hub_address};
    t.destinations = {{gather ? std::uint16_t{0} : other, gather ? hub_address : slot_address}};
    t.words = 128;
    problem.transfers.push_back(std::move(t));
  }
  return problem;
}

// One scheduling call of the phase where one tile takes part in every transfer:
// state.range(0) transfers, gathered (state.range(1) = 0) or scattered (1).
void BM_ScheduleOneTilePhase(benchmark::State& state) {
  const bool gather = state.range(1) == 0;
  const ExchangeScheduleProblem problem =
      one_tile_phase(gather, static_cast<std::uint32_t>(state.range(0)));
  state.SetLabel(gather ? "gather" : "scatter");
  for (auto _ : state) {
    auto run = orv_codegen::exchange::schedule_exchange_problem(1472, problem);
    if (!run) {
      state.SkipWithError(run.error().render().c_str());
      break;
    }
    benchmark::DoNotOptimize(run->horizon);
  }
}

void phase_sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t transfers : {500, 1000, 2000, 4000, 8000, 16000}) b->Args({transfers, 0});
}

}  // namespace

BENCHMARK(BM_ReadSnapshot)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_SchedulePhase)
    ->Apply(phase_sizes)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oAuto);
// The paired variants, on the phases long enough for them.
BENCHMARK(BM_SchedulePhase)->ArgsProduct({{4000, 8000}, {1, 2, 3}})->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ScheduleOneTilePhase)
    ->ArgsProduct({{2000, 8000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
