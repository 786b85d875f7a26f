// Arbitrary snapshot bytes through decoding and the scheduling of phase 0. A
// run must be consistent with itself and come out the same twice; an error must
// render.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orv_codegen/exchange/schedule.hpp"
#include "orv_codegen/exchange/snapshot_json.hpp"
#include "orv_exchange/words.hpp"

namespace {

// Larger inputs only slow the search down: scheduling cost grows with them.
constexpr std::size_t kMaxInput = 4096;

// A trap ends the process, which the fuzzer records as a crash. Unlike assert, it stays active
// when NDEBUG is defined.
void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  // The view carries its length, as fuzzer input has no terminating zero.
  const auto snapshot = orv_codegen::exchange::read_snapshot_bytes(
      std::string_view(reinterpret_cast<const char*>(data), size));
  // Input that does not decode, or has no phase to schedule, is an ordinary outcome.
  if (!snapshot.has_value() || snapshot->phases.empty()) return 0;

  const auto& problem = snapshot->phases[0];
  const auto run = orv_codegen::exchange::schedule_exchange_problem(snapshot->tile_count, problem);
  if (!run.has_value()) {
    require(!run.error().render().empty());
    return 0;
  }

  const std::size_t tiles = snapshot->tile_count;
  // These sizes must hold before the loop below indexes the lists by tile.
  require(run->has_program.size() == tiles && run->tile_programs.size() == tiles);
  require(run->tile_horizons.size() == tiles && run->preset_receive_addresses.size() == tiles);
  require(run->activities.size() == tiles && run->placed_rows.size() == tiles);
  require(run->phase == problem.phase);
  std::uint32_t largest = 0;
  for (std::size_t tile = 0; tile < tiles; ++tile) {
    const auto& program = run->tile_programs[tile];
    require(!program.empty() && program.back() == orv_exchange::kRowReturn);
    // A tile has a program exactly when its horizon is above zero; otherwise its list holds just
    // the closing return row.
    require(run->has_program[tile] == (run->tile_horizons[tile] > 0));
    if (!run->has_program[tile]) require(program.size() == 1);
    require(run->placed_rows[tile].empty());
    largest = std::max(largest, run->tile_horizons[tile]);
  }
  // The overall horizon is that of the slowest tile, or 0 when no tile has work.
  require(run->horizon == largest);
  require(run->horizon <= run->baseline_horizon);

  // A second run on the same input exposes results that depend on leftover state or on memory
  // addresses.
  const auto again =
      orv_codegen::exchange::schedule_exchange_problem(snapshot->tile_count, problem);
  require(again.has_value() && again->horizon == run->horizon &&
          again->tile_programs == run->tile_programs);
  return 0;
}
