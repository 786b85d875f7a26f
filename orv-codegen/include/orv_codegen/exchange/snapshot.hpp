/*
 * Plain value types for a decoded snapshot: a snapshot holds phases, a phase holds transfers, and
 * a transfer names one source tile and its destinations. The read_snapshot functions produce them,
 * and schedule_exchange_problem takes one phase at a time. Equality compares the vectors in order,
 * so the same phases listed differently are unequal.
 */
#pragma once

#include <cstdint>
#include <vector>

namespace orv_codegen::exchange {

enum class ExchangeItemWidth : std::uint8_t { Word32, Paired64 };

struct ExchangeScheduleDestination {
  std::uint16_t tile = 0;
  std::uint32_t address = 0;
  friend bool operator==(const ExchangeScheduleDestination&,
                         const ExchangeScheduleDestination&) = default;
};

struct ExchangeScheduleTransfer {
  std::uint16_t source = 0;
  std::vector<std::uint32_t> source_addresses;
  std::vector<ExchangeScheduleDestination> destinations;
  std::uint32_t words = 0;
  ExchangeItemWidth width = ExchangeItemWidth::Word32;
  friend bool operator==(const ExchangeScheduleTransfer&,
                         const ExchangeScheduleTransfer&) = default;
};

// One phase.
struct ExchangeScheduleProblem {
  std::uint32_t phase = 0;
  std::vector<ExchangeScheduleTransfer> transfers;
  friend bool operator==(const ExchangeScheduleProblem&, const ExchangeScheduleProblem&) = default;
};

struct ExchangeScheduleSnapshot {
  std::uint32_t schema_version = 0;
  // Stored once for all phases, which is why schedule_exchange_problem takes it as a separate
  // argument.
  std::uint16_t tile_count = 0;
  std::vector<ExchangeScheduleProblem> phases;
  friend bool operator==(const ExchangeScheduleSnapshot&,
                         const ExchangeScheduleSnapshot&) = default;
};

}  // namespace orv_codegen::exchange
