/*
 * Checks the variant table and the two functions that turn a phase into a variant of it. Problems
 * are built in memory, usually passed through base_problem so that every width is Word32, and then
 * changed in place by apply_variant. The tests look at the sources, the Paired64 positions and the
 * returned position. No scheduler runs here, so transfers need not be ones it would accept.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "case_name.hpp"
#include "quarnel/variants.hpp"

namespace orv_codegen::quarnel {
namespace {

using exchange::ExchangeItemWidth;
using exchange::ExchangeScheduleProblem;
using exchange::ExchangeScheduleTransfer;

// Transfers beyond the given sources come from tile 5, which no swap names. The destination is
// 793, a tile that swaps do name, so a swap that wrongly touched destinations would show. Paired64
// gives base_problem something to change.
ExchangeScheduleProblem problem_with_sources(std::vector<std::uint16_t> sources,
                                             std::size_t transfer_count) {
  ExchangeScheduleProblem problem;
  problem.phase = 7;
  for (std::size_t i = 0; i < transfer_count; ++i) {
    ExchangeScheduleTransfer transfer;
    transfer.source = i < sources.size() ? sources[i] : 5;
    transfer.source_addresses = {0x100};
    transfer.destinations = {{793, 0x200}};
    transfer.words = 256;
    transfer.width = ExchangeItemWidth::Paired64;
    problem.transfers.push_back(transfer);
  }
  return problem;
}

const ScheduleVariant& variant(std::string_view name) {
  for (const auto& v : schedule_variants()) {
    if (v.name == name) return v;
  }
  // An unknown name fails the test but does not end it, so the first variant is returned to keep
  // the reference valid. The references point into the static table and outlive the tests.
  ADD_FAILURE() << "no variant " << name;
  return schedule_variants().front();
}

// The order matters to users of the tool, which prints its horizon lines in it.
TEST(ScheduleVariants, NamesInOrder) {
  std::vector<std::string_view> names;
  for (const auto& v : schedule_variants()) names.push_back(v.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"ordinary", "single", "dephased-1465",
                                                  "dephased-1281-1467"}));
}

TEST(BaseProblem, SetsEveryWidthToWord32AndKeepsTheRest) {
  auto phase = problem_with_sources({1, 2}, 2);
  auto base = base_problem(phase);
  ASSERT_EQ(base.transfers.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(base.transfers[i].width, ExchangeItemWidth::Word32);
    // Puts the old width back, so the comparison of whole problems below succeeds only if nothing
    // but the widths was changed.
    base.transfers[i].width = ExchangeItemWidth::Paired64;
  }
  EXPECT_EQ(base, phase);
}

// A variant and the first six sources expected after its swaps.
struct SwapCase {
  const char* name;
  std::string_view variant;
  std::vector<std::uint16_t> sources_after;
};

class SourceSwapTest : public ::testing::TestWithParam<SwapCase> {};

TEST_P(SourceSwapTest, SwapsOnlySources) {
  // Holds each tile that a swap names, plus 5, which has to stay as it is.
  const std::vector<std::uint16_t> sources{793, 1465, 1281, 1070, 1467, 5};
  // 3579 transfers are the fewest that contain position 3578, so no variant stops early and each
  // returns nothing.
  auto problem = problem_with_sources(sources, 3579);
  EXPECT_EQ(apply_variant(problem, variant(GetParam().variant)), std::nullopt);
  std::vector<std::uint16_t> after;
  for (const auto& transfer : problem.transfers) {
    if (after.size() < sources.size()) after.push_back(transfer.source);
    // Destination tiles are never swapped.
    EXPECT_EQ(transfer.destinations[0].tile, 793);
  }
  EXPECT_EQ(after, GetParam().sources_after);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, SourceSwapTest,
    ::testing::Values(
        SwapCase{"Ordinary", "ordinary", {793, 1465, 1281, 1070, 1467, 5}},
        SwapCase{"Dephased1465", "dephased-1465", {1465, 793, 1281, 1070, 1467, 5}},
        // 793 and 1281 trade places, then 1070 and 1467.
        SwapCase{"Dephased1281And1467", "dephased-1281-1467", {1281, 1465, 793, 1467, 1070, 5}}),
    quarnel_testing::CaseName());

// Indices of the Paired64 transfers in rising order.
std::vector<std::size_t> paired_positions(const ExchangeScheduleProblem& problem) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < problem.transfers.size(); ++i) {
    if (problem.transfers[i].width == ExchangeItemWidth::Paired64) positions.push_back(i);
  }
  return positions;
}

TEST(ApplyVariant, MarksThePairedPositions) {
  // Without base_problem each transfer would already be Paired64 and the marks could not be told
  // apart. Each variant below gets its own copy because apply_variant changes its argument.
  const auto base = base_problem(problem_with_sources({}, 3579));
  auto single = base;
  EXPECT_EQ(apply_variant(single, variant("single")), std::nullopt);
  EXPECT_EQ(paired_positions(single), (std::vector<std::size_t>{2589}));
  auto third = base;
  EXPECT_EQ(apply_variant(third, variant("dephased-1281-1467")), std::nullopt);
  EXPECT_EQ(paired_positions(third), (std::vector<std::size_t>{2589, 2593, 3578}));
}

struct OutsideCase {
  const char* name;
  std::size_t transfers;
  std::string_view variant;
  // The position that apply_variant has to return, or nothing when all marks fit.
  std::optional<std::uint64_t> outside;
};

class PairedOutsideTest : public ::testing::TestWithParam<OutsideCase> {};

TEST_P(PairedOutsideTest, ReportsTheFirstPositionOutside) {
  auto problem = base_problem(problem_with_sources({}, GetParam().transfers));
  EXPECT_EQ(apply_variant(problem, variant(GetParam().variant)), GetParam().outside);
}

// The counts sit on both sides of a limit: 2589 transfers end at index 2588, so position 2589 is
// outside, and one more transfer brings it in. With 100 transfers all three marks are outside and
// the first, 2589, is returned. "ordinary" has no marks, so even an empty problem passes.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, PairedOutsideTest,
    ::testing::Values(OutsideCase{"OrdinaryWithoutTransfers", 0, "ordinary", std::nullopt},
                      OutsideCase{"SingleWith2589", 2589, "single", 2589},
                      OutsideCase{"SingleWith2590", 2590, "single", std::nullopt},
                      OutsideCase{"Dephased1465With2593", 2593, "dephased-1465", 2593},
                      OutsideCase{"Dephased1465With2594", 2594, "dephased-1465", std::nullopt},
                      OutsideCase{"Dephased1281And1467With3578", 3578, "dephased-1281-1467", 3578},
                      OutsideCase{"Dephased1281And1467With100", 100, "dephased-1281-1467", 2589}),
    quarnel_testing::CaseName());

}  // namespace
}  // namespace orv_codegen::quarnel
