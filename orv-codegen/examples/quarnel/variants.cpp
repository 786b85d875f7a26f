/*
 * Holds the fixed table of variants and applies one to a problem. A caller takes a fresh
 * base_problem copy for each variant, since apply_variant edits in place and its swaps and marks
 * would otherwise pile up.
 */
#include "quarnel/variants.hpp"

namespace orv_codegen::quarnel {

namespace {

using Swap = std::pair<std::uint16_t, std::uint16_t>;

constexpr std::array<Swap, 1> kDephased1465Swaps{{{793, 1465}}};
constexpr std::array<Swap, 2> kDephased1281Swaps{{{793, 1281}, {1070, 1467}}};

constexpr std::array<std::uint64_t, 1> kSinglePaired{2589};
constexpr std::array<std::uint64_t, 2> kTwoPaired{2589, 2593};
constexpr std::array<std::uint64_t, 3> kThreePaired{2589, 2593, 3578};

// The spans refer to the arrays above, which have static storage, so variants can be handed out
// freely.
constexpr std::array<ScheduleVariant, 4> kVariants{{
    {"ordinary", {}, {}},
    {"single", {}, kSinglePaired},
    {"dephased-1465", kDephased1465Swaps, kTwoPaired},
    {"dephased-1281-1467", kDephased1281Swaps, kThreePaired},
}};

}  // namespace

std::span<const ScheduleVariant> schedule_variants() { return kVariants; }

exchange::ExchangeScheduleProblem base_problem(const exchange::ExchangeScheduleProblem& phase) {
  exchange::ExchangeScheduleProblem base = phase;
  for (auto& transfer : base.transfers) transfer.width = exchange::ExchangeItemWidth::Word32;
  return base;
}

std::optional<std::uint64_t> apply_variant(exchange::ExchangeScheduleProblem& problem,
                                           const ScheduleVariant& variant) {
  for (auto [a, b] : variant.source_swaps) {
    for (auto& transfer : problem.transfers) {
      // The else keeps a source just changed from a to b from being changed straight back.
      if (transfer.source == a) {
        transfer.source = b;
      } else if (transfer.source == b) {
        transfer.source = a;
      }
    }
  }
  for (std::uint64_t position : variant.paired_transfers) {
    // Tested before indexing. Earlier changes stay: with 2593 transfers "dephased-1465" has
    // swapped sources and marked 2589 when it returns 2593.
    if (position >= problem.transfers.size()) return position;
    problem.transfers[position].width = exchange::ExchangeItemWidth::Paired64;
  }
  return std::nullopt;
}

}  // namespace orv_codegen::quarnel
