#include "orv_codegen/exchange/matching_waves.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "case_name.hpp"
#include "test_support.hpp"

namespace orv_codegen::exchange {
namespace {

using testing::identity_order;
using testing::transfer;

// Transfers with one destination each, given as (source, destination) pairs.
std::vector<PendingTransfer> single_destination(
    const std::vector<std::pair<std::uint16_t, std::uint16_t>>& tiles) {
  std::vector<PendingTransfer> pending;
  for (const auto& [source, destination] : tiles)
    pending.push_back(transfer(source, {{destination, 0}}));
  return pending;
}

DependencyGraph no_dependencies(std::uint64_t n) { return dependency_graph({}, n); }

struct EligibilityCase {
  const char* name;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> tiles;
  bool eligible;
  friend void PrintTo(const EligibilityCase& c, std::ostream* os) { *os << c.name; }
};

class MatchingWavesEligibility : public ::testing::TestWithParam<EligibilityCase> {};

TEST_P(MatchingWavesEligibility, DecidesByLargestTileCount) {
  EXPECT_EQ(matching_waves_eligible(single_destination(GetParam().tiles), 32), GetParam().eligible);
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> one_sender_ten_receivers() {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> tiles;
  for (std::uint16_t d = 1; d <= 10; ++d) tiles.emplace_back(0, d);
  return tiles;
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> nine_of_twelve_from_tile_zero() {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> tiles;
  for (std::uint16_t d = 10; d < 19; ++d) tiles.emplace_back(0, d);
  for (std::uint16_t s = 1; s <= 3; ++s) tiles.emplace_back(s, 18 + s);
  return tiles;
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> nine_of_eleven_into_tile_twenty() {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> tiles;
  for (std::uint16_t s = 0; s < 9; ++s) tiles.emplace_back(s, 20);
  tiles.emplace_back(9, 21);
  tiles.emplace_back(10, 22);
  return tiles;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, MatchingWavesEligibility,
    ::testing::Values(
        // S = 1, R = 10, k = 1, c = 10 <= 20.
        EligibilityCase{"OneSenderTenReceivers", one_sender_ten_receivers(), true},
        // S = 2, R = 4, k = 2, c = 3 <= 4.
        EligibilityCase{"ThreeOfFour", {{0, 4}, {0, 5}, {0, 6}, {1, 7}}, true},
        // S = 4, R = 12, k = 4, c = 9 > 6.
        EligibilityCase{"NineOfTwelve", nine_of_twelve_from_tile_zero(), false},
        // Receives count as well: S = 11, R = 3, k = 3, ceil(11 / 3) = 4, c = 9 > 8.
        EligibilityCase{"NineOfElevenIntoOneTile", nine_of_eleven_into_tile_twenty(), false}),
    quarnel_testing::CaseName());

TEST(MatchingWavesEligibility, SkipsAPhaseWithAMulticast) {
  std::vector<PendingTransfer> pending = single_destination({{0, 1}, {2, 3}});
  pending[1].destinations.push_back({4, 0});
  EXPECT_FALSE(matching_waves_eligible(pending, 8));
}

TEST(ReadyMatching, SecondPhaseMovesTheFirstSenderToItsOtherReceiver) {
  // A = 0 sends t0 -> C = 2 (first in its bucket) and t1 -> D = 3; B = 1 sends t2 -> C.
  const std::vector<PendingTransfer> pending = single_destination({{0, 2}, {0, 3}, {1, 2}});
  const std::vector<std::vector<std::uint64_t>> buckets = {{0, 1}, {2}, {}, {}};
  ReadyMatching matching{std::vector<std::optional<std::uint64_t>>(4),
                         std::vector<std::optional<std::uint64_t>>(4),
                         std::vector<std::uint64_t>(4, kUnreachableLayer)};
  const std::vector<std::uint16_t> senders = {0, 1};
  match_ready_senders(senders, pending, buckets, matching);
  EXPECT_EQ(matching.sender_match[0], std::optional<std::uint64_t>(1));
  EXPECT_EQ(matching.sender_match[1], std::optional<std::uint64_t>(2));
  EXPECT_EQ(matching.receiver_match[2], std::optional<std::uint64_t>(1));
  EXPECT_EQ(matching.receiver_match[3], std::optional<std::uint64_t>(0));
}

TEST(ReadyMatching, AugmentFollowsOnlyTheNextLayer) {
  const std::vector<PendingTransfer> pending = single_destination({{0, 2}, {1, 2}});
  const std::vector<std::vector<std::uint64_t>> buckets = {{0}, {1}, {}};
  std::vector<std::optional<std::uint64_t>> sender_match = {0, std::nullopt, std::nullopt};
  std::vector<std::optional<std::uint64_t>> receiver_match = {std::nullopt, std::nullopt, 0};

  // Tile 0 holds tile 2 at layer 0 as well: no path, and the failed tile becomes unreachable.
  std::vector<std::uint64_t> layer = {0, 0, kUnreachableLayer};
  EXPECT_FALSE(augment_ready_matching(1, pending, buckets, sender_match, receiver_match, layer));
  EXPECT_EQ(layer[1], kUnreachableLayer);
  EXPECT_EQ(receiver_match[2], std::optional<std::uint64_t>(0));

  // At layer 1 tile 0 is asked to move, but its bucket has no other receiver.
  layer = {1, 0, kUnreachableLayer};
  EXPECT_FALSE(augment_ready_matching(1, pending, buckets, sender_match, receiver_match, layer));
  EXPECT_EQ(layer[0], kUnreachableLayer);
  EXPECT_EQ(sender_match[0], std::optional<std::uint64_t>(0));
}

TEST(MatchingWavesOrder, WaveTakesBothMatchedTransfersByPosition) {
  const std::vector<PendingTransfer> pending = single_destination({{0, 2}, {0, 3}, {1, 2}});
  EXPECT_EQ(matching_waves_order(pending, 4, no_dependencies(3), identity_order(3)),
            (std::vector<std::uint64_t>{1, 2, 0}));
}

TEST(MatchingWavesOrder, OneSenderMatchesOneTransferPerWaveInBucketOrder) {
  const std::vector<PendingTransfer> pending = single_destination(one_sender_ten_receivers());
  const std::vector<std::uint64_t> baseline = {3, 9, 0, 7, 1, 8, 2, 6, 4, 5};
  EXPECT_EQ(matching_waves_order(pending, 16, no_dependencies(10), baseline), baseline);
}

TEST(MatchingWavesOrder, ReceiverTakenByAnEarlierSenderWaitsAWave) {
  // t0 and t1 both send to tile 2; the one first in the baseline wins the first wave, which
  // also takes t2, and the other follows in the second.
  const std::vector<PendingTransfer> pending = single_destination({{0, 2}, {1, 2}, {3, 4}});
  EXPECT_EQ(
      matching_waves_order(pending, 5, no_dependencies(3), std::vector<std::uint64_t>{1, 0, 2}),
      (std::vector<std::uint64_t>{1, 2, 0}));
  EXPECT_EQ(
      matching_waves_order(pending, 5, no_dependencies(3), std::vector<std::uint64_t>{0, 1, 2}),
      (std::vector<std::uint64_t>{0, 2, 1}));
}

TEST(MatchingWavesOrder, SuccessorsAreReadyFromTheNextWave) {
  // t2 depends on t0; it has free tiles in wave 1 but is only ready in wave 2.
  const std::vector<PendingTransfer> pending = single_destination({{0, 1}, {2, 3}, {4, 5}});
  const DependencyGraph graph = dependency_graph({{0, 2}}, 3);
  EXPECT_EQ(matching_waves_order(pending, 6, graph, std::vector<std::uint64_t>{2, 1, 0}),
            (std::vector<std::uint64_t>{1, 0, 2}));
}

TEST(MatchingWavesOrder, GivesUpWithoutADefinedItemCountOrWithoutAReadyTransfer) {
  std::vector<PendingTransfer> pending = single_destination({{0, 1}, {2, 3}});
  pending[1].words = 0;
  EXPECT_EQ(matching_waves_order(pending, 4, no_dependencies(2), identity_order(2)), std::nullopt);

  pending[1].words = 129;
  pending[1].paired = true;
  EXPECT_EQ(matching_waves_order(pending, 4, no_dependencies(2), identity_order(2)), std::nullopt);

  // A cycle, which memory dependencies never form, leaves a wave with nothing to match.
  pending = single_destination({{0, 1}, {2, 3}});
  DependencyGraph cyclic = dependency_graph({{0, 1}}, 2);
  cyclic.indegrees[0] = 1;
  EXPECT_EQ(matching_waves_order(pending, 4, cyclic, identity_order(2)), std::nullopt);
}

}  // namespace
}  // namespace orv_codegen::exchange
