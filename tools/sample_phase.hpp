#pragma once

#include <cstdint>
#include <string>

#include "orv_codegen/exchange/snapshot.hpp"

// Deterministic generator of realistic K410 exchange phases, for the shipped
// sample, the end-to-end tests and the benchmarks.
namespace quarnel_sample {

struct SampleOptions {
  std::uint64_t transfers = 4000;
  std::uint64_t seed = 410;
  std::uint32_t phase = 12;
};

// One snapshot of 1472 tiles holding one phase. The same options always give
// the same snapshot.
orv_codegen::exchange::ExchangeScheduleSnapshot make_sample_snapshot(const SampleOptions& options);

// The snapshot as JSON text, one transfer per line.
std::string snapshot_json(const orv_codegen::exchange::ExchangeScheduleSnapshot& snapshot);

}  // namespace quarnel_sample
