// Time per scheduled phase on generated K410 phases of 500 to 8000 transfers.
//
//   cmake --preset bench && cmake --build --preset bench && build/bench/tools/quarnel_bench

#include <benchmark/benchmark.h>

#include <string>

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

void phase_sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t transfers : {500, 1000, 2000, 4000, 8000}) b->Args({transfers, 0});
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

BENCHMARK_MAIN();
