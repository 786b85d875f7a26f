/*
 * Pins down what validate_transfer accepts and rejects, how a transfer's source blocks turn into
 * memory elements, and how receive_configuration counts receives per tile. Two parameterized
 * tables drive the first part: RejectCase rows compare the rendered error, so they also fix the
 * wording and which check wins when several fail, while AcceptCase rows sit at the edges of the
 * allowed ranges. The remaining tests build records by hand or inspect the fields of one accepted
 * transfer.
 */
#include "orv_codegen/exchange/validation.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "case_name.hpp"

namespace orv_codegen::exchange {
namespace {

// These values reappear as literals in the expected texts, as "phase 3 transfer 2" and "0..10", so
// changing one means changing those strings too.
constexpr std::uint32_t kPhase = 3;
constexpr std::uint64_t kPosition = 2;
constexpr std::uint16_t kTiles = 10;

// Takes the whole list of source addresses, so that a case can pass none or several.
ExchangeScheduleTransfer word_transfer(std::uint16_t source, std::vector<std::uint32_t> sources,
                                       std::vector<ExchangeScheduleDestination> destinations,
                                       std::uint32_t words) {
  return {source, std::move(sources), std::move(destinations), words, ExchangeItemWidth::Word32};
}

ExchangeScheduleTransfer paired_transfer(std::uint16_t source, std::vector<std::uint32_t> sources,
                                         std::vector<ExchangeScheduleDestination> destinations,
                                         std::uint32_t words) {
  return {source, std::move(sources), std::move(destinations), words, ExchangeItemWidth::Paired64};
}

// Adds the prefix that names kPhase and kPosition, so a case spells out only the detail. It fits
// only cases that keep the default position.
std::string snapshot(const std::string& detail) {
  return ExchangeLoweringError::invalid_snapshot("phase 3 transfer 2 " + detail).render();
}

// The two defaulted fields come last so that most rows can leave them out. A row that changes
// tile_count must still give position, because the fields are filled in order.
struct RejectCase {
  std::string name;
  ExchangeScheduleTransfer transfer;
  std::string error;  // rendered
  std::uint64_t position = kPosition;
  std::uint16_t tile_count = kTiles;
};

// GoogleTest finds this overload through the namespace of RejectCase and prints the case name
// instead of the raw bytes of the struct.
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class RejectTest : public ::testing::TestWithParam<RejectCase> {};

// Many rows break more than one rule on purpose, so moving a check inside validate_transfer can
// fail a row even though the transfer is still rejected.
TEST_P(RejectTest, FirstFailingCheckDecides) {
  const RejectCase& c = GetParam();
  auto result = validate_transfer(kPhase, c.position, c.transfer, c.tile_count);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().render(), c.error);
}

const std::string kOverflow = ExchangeLoweringError::overflow().render();

// Twenty destinations 1..20 on a 32-tile phase, the last repeating tile 4.
std::vector<ExchangeScheduleDestination> many_destinations() {
  std::vector<ExchangeScheduleDestination> destinations;
  // The loop adds tiles 1 to 19 and the repeat of tile 4 makes twenty entries. Every tile is below
  // 32 and every address is aligned, so the repeat is the only thing to reject.
  for (std::uint16_t tile = 1; tile < 20; ++tile) destinations.push_back({tile, 0x100});
  destinations.push_back({4, 0x100});
  return destinations;
}

// Rows with "Before" or "First" in their names fix the order of checks. In
// AlignmentBeforeOverflow, 0xfffffffe is unaligned and four words from there would also pass the
// top, yet alignment is reported. EarlierDestinationFirst shows that destinations are checked one
// at a time: the first one's bad address wins over the second one's repeated tile. 1024 words are
// 4096 bytes, so a block at 0xfffff000 ends at exactly 2^32, which already counts as overflow.
// 0x1ac is a multiple of 4 but not of 8, so only a paired transfer rejects it.
INSTANTIATE_TEST_SUITE_P(
    Checks, RejectTest,
    ::testing::Values(
        RejectCase{"SourceOutside", word_transfer(10, {0}, {{1, 0}}, 4),
                   snapshot("has source tile 10 outside 0..10")},
        RejectCase{"SourceBeforeWords", word_transfer(11, {0}, {{1, 0}}, 0),
                   snapshot("has source tile 11 outside 0..10")},
        RejectCase{"ZeroWords", word_transfer(0, {0}, {{1, 0}}, 0),
                   snapshot("has invalid word count 0")},
        RejectCase{"TooManyWords", word_transfer(0, {0}, {{1, 0}}, 4149),
                   snapshot("has invalid word count 4149")},
        RejectCase{"PairedTooShort", paired_transfer(0, {0}, {{2, 0}}, 126),
                   snapshot("has invalid 126-word paired payload")},
        RejectCase{"PairedOdd", paired_transfer(0, {0}, {{2, 0}}, 129),
                   snapshot("has invalid 129-word paired payload")},
        RejectCase{"NoSourceAddresses", word_transfer(0, {}, {}, 4),
                   snapshot("has no source addresses")},
        RejectCase{"PairedSourceNotEightAligned", paired_transfer(0, {0x1ac}, {{2, 0}}, 128),
                   snapshot("has unaligned source address 0x1ac")},
        RejectCase{"AlignmentBeforeOverflow", word_transfer(0, {0x40, 0xfffffffe}, {{1, 0}}, 4),
                   snapshot("has unaligned source address 0xfffffffe")},
        RejectCase{"SourceEndsAtTop", word_transfer(0, {0xfffff000}, {{1, 0}}, 1024), kOverflow},
        RejectCase{"SourceBeforeDestination", word_transfer(0, {0x2}, {{0, 0x1}}, 4),
                   snapshot("has unaligned source address 0x2")},
        RejectCase{"NoDestinations", word_transfer(0, {0}, {}, 4), snapshot("has no destinations")},
        RejectCase{"DestinationOutside", word_transfer(0, {0}, {{1, 0}, {10, 0}}, 4),
                   snapshot("has invalid destination tile 10")},
        RejectCase{"DestinationIsSource", word_transfer(7, {0}, {{3, 0}, {7, 0}}, 4),
                   snapshot("has invalid destination tile 7")},
        RejectCase{"DestinationRepeated", word_transfer(7, {0}, {{3, 0}, {5, 0}, {3, 8}}, 4),
                   snapshot("has invalid destination tile 3")},
        RejectCase{"DestinationRepeatedInLongList", word_transfer(0, {0}, many_destinations(), 4),
                   snapshot("has invalid destination tile 4"), kPosition, 32},
        RejectCase{"EarlierDestinationFirst", word_transfer(0, {0}, {{1, 0x6}, {1, 0x6}}, 4),
                   snapshot("has unaligned destination address 0x6")},
        RejectCase{"PairedDestinationNotEightAligned", paired_transfer(0, {0}, {{2, 0x80004}}, 128),
                   snapshot("has unaligned destination address 0x80004")},
        RejectCase{"DestinationEndsAtTop", word_transfer(0, {0}, {{1, 0xfffff000}}, 1024),
                   kOverflow},
        RejectCase{"PositionBeyondU32", word_transfer(0, {0}, {{1, 0}}, 4), kOverflow, 4294967296},
        // With five tiles, the partner of tile 4 would be tile 5.
        RejectCase{"PairedPartnerOutside", paired_transfer(4, {0}, {{1, 0}}, 128),
                   snapshot("has paired source tile 4 without a partner below 5"), kPosition, 5}),
    quarnel_testing::CaseName());

// Uses a paired transfer with two destinations, so that the partner, the item count and the order
// of destinations all show in the record.
TEST(ValidateTransfer, BuildsTheRecord) {
  auto result = validate_transfer(
      kPhase, kPosition, paired_transfer(4, {0x80000}, {{1, 0x10}, {9, 0x18}}, 128), kTiles);
  ASSERT_TRUE(result.has_value()) << result.error().render();
  const PendingTransfer& p = *result;
  EXPECT_EQ(p.destinations,
            (std::vector<std::pair<std::uint16_t, std::uint32_t>>{{1, 0x10}, {9, 0x18}}));
  EXPECT_EQ(p.source_addresses, std::vector<std::uint32_t>{0x80000});
  EXPECT_EQ(p.source_elements, (std::vector<ExchangeMemoryElement>{{1, 0}}));
  EXPECT_EQ(p.partner, std::optional<std::uint16_t>(5));
  // The first part is kPosition, carried over from the call.
  EXPECT_EQ(p.shard, (std::pair<low::LowShardId, std::uint32_t>{2, 0}));
  EXPECT_EQ(p.words, 128u);
  // A paired item is two words wide, so 128 words make 64 items.
  EXPECT_EQ(p.items(), 64u);
  EXPECT_EQ(p.source, 4);
  EXPECT_TRUE(p.paired);
}

// items is the expected count after pairing: equal to the word count for single words, half of it
// for paired ones.
struct AcceptCase {
  std::string name;
  ExchangeScheduleTransfer transfer;
  std::uint32_t items;
};

void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }

class AcceptTest : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptTest, AcceptsTheLimits) {
  auto result = validate_transfer(kPhase, kPosition, GetParam().transfer, kTiles);
  ASSERT_TRUE(result.has_value()) << result.error().render();
  EXPECT_EQ(result->items(), GetParam().items);
  // A partner must be present exactly when the transfer is paired, so unpaired rows check that it
  // stays empty.
  EXPECT_EQ(result->partner.has_value(), result->paired);
}

// Each limit has a rejected neighbour in the other table: 4148 words pass and 4149 fail. 1023
// words from 0xfffff000 end at 0xfffffffc, just below the top, while 1024 overflow.
INSTANTIATE_TEST_SUITE_P(
    Limits, AcceptTest,
    ::testing::Values(AcceptCase{"MaxWords", word_transfer(0, {0}, {{1, 0}}, 4148), 4148},
                      AcceptCase{"OneWord", word_transfer(0, {0}, {{1, 0}}, 1), 1},
                      AcceptCase{"SmallestPaired", paired_transfer(0, {0}, {{2, 0}}, 128), 64},
                      AcceptCase{"SourceEndsBelowTop",
                                 word_transfer(0, {0xfffff000}, {{1, 0xfffff000}}, 1023), 1023},
                      // An even tile count gives the last tile its partner.
                      AcceptCase{"PairedFromLastTile", paired_transfer(9, {0}, {{2, 0}}, 130), 65}),
    quarnel_testing::CaseName());

// The blocks at 0x4000 and 0x4040 share element {0, 1} and merge into one entry. Sixteen words are
// 64 bytes, so the block at 0x7fff0 runs to 0x80030 and touches both {0, 31} and {1, 0}, the
// latter shared with the block at 0x80000. The old entry {0, 30} must vanish, which shows that the
// list is rebuilt and not extended.
TEST(RefreshSourceElements, SortsAndMergesTheBlocks) {
  PendingTransfer p;
  p.words = 16;
  p.source_addresses = {0x80000, 0x4000, 0x4040, 0x7fff0};
  p.source_elements = {{0, 30}};
  p.refresh_source_elements();
  EXPECT_EQ(p.source_elements, (std::vector<ExchangeMemoryElement>{{0, 1}, {0, 31}, {1, 0}}));
}

// Fills in destinations alone; the other fields keep their defaults.
PendingTransfer to(std::vector<std::pair<std::uint16_t, std::uint32_t>> destinations) {
  PendingTransfer p;
  p.destinations = std::move(destinations);
  return p;
}

TEST(ReceiveConfiguration, PresetsOnlyTheSingleReceive) {
  // Tile 1: one single-destination transfer at 0x40; tile 2: two transfers;
  // tiles 3 and 4: one two-destination transfer; tile 5: single transfer at 0.
  std::vector<PendingTransfer> pending = {to({{2, 0x10}}), to({{1, 0x40}}),
                                          to({{3, 0x8}, {4, 0x8}}), to({{2, 0x20}}), to({{5, 0}})};
  // Both results are indexed by tile. Tile 2 receives twice and gets no preset; tiles 3 and 4
  // receive once each, but from a transfer with two destinations, so they get none either. A
  // preset of 0 can also be a real address, as for tile 5.
  auto result = receive_configuration(pending, 6);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->receive_counts, (std::vector<std::uint64_t>{0, 1, 2, 1, 1, 1}));
  EXPECT_EQ(result->preset_receive_addresses, (std::vector<std::uint32_t>{0, 0x40, 0, 0, 0, 0}));
}

// With six tiles the last valid number is 5, so tile 6 is the first one outside. The valid
// transfer ahead of it does not rescue the call.
TEST(ReceiveConfiguration, RejectsATileOutsideThePhase) {
  auto result = receive_configuration({to({{1, 0}}), to({{6, 0}})}, 6);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ExchangeLoweringError::invalid_destination());
}

}  // namespace
}  // namespace orv_codegen::exchange
