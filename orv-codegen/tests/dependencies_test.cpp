/*
 * Checks which transfers must keep their order because they touch the same bytes of a tile and at
 * least one of them writes. The write and read helpers put the other end of a transfer into a
 * separate block on tile 15 or 14, so the dependencies of a case come from the tile it names. Each
 * expected pair holds list positions, the earlier transfer first.
 */
#include "orv_codegen/exchange/dependencies.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "case_name.hpp"

namespace orv_codegen::exchange {
namespace {

constexpr std::uint16_t kTiles = 16;

// words applies to each source address separately: addresses 0 and 8 with 4 words read bytes [0,
// 16) and [8, 24).
PendingTransfer transfer(std::uint16_t source, std::vector<std::uint32_t> sources,
                         std::vector<std::pair<std::uint16_t, std::uint32_t>> destinations,
                         std::uint32_t words) {
  PendingTransfer p;
  p.source = source;
  p.source_addresses = std::move(sources);
  p.destinations = std::move(destinations);
  p.words = words;
  return p;
}

// Writes WORDS words at ADDRESS of TILE, reading a private block of tile 15.
PendingTransfer write(std::uint16_t tile, std::uint32_t address, std::uint32_t words,
                      std::uint32_t scratch) {
  return transfer(15, {scratch}, {{tile, address}}, words);
}

// Reads WORDS words at ADDRESS of TILE into a private block of tile 14.
PendingTransfer read(std::uint16_t tile, std::uint32_t address, std::uint32_t words,
                     std::uint32_t scratch) {
  return transfer(tile, {address}, {{14, scratch}}, words);
}

struct DependencyCase {
  std::string name;
  std::vector<PendingTransfer> pending;
  DependencySet expected;
};

void PrintTo(const DependencyCase& c, std::ostream* os) { *os << c.name; }

class DependencyTest : public ::testing::TestWithParam<DependencyCase> {};

TEST_P(DependencyTest, FindsTheOrderingPairs) {
  EXPECT_EQ(memory_dependencies(GetParam().pending, kTiles), GetParam().expected);
}

// A write that covers the bytes cuts off what came before: in WriterReadersWriterReader, 4 depends
// on 3 but not on 0. The pair (0, 3) is still listed although the readers between them imply it.
// In WriteAfterWrite only bytes [28, 32) are shared.
INSTANTIATE_TEST_SUITE_P(
    Cases, DependencyTest,
    ::testing::Values(
        // Bytes [0, 16), [8, 24), [16, 32) of tile 5: the writes do not overlap.
        DependencyCase{"PartialOverlaps",
                       {write(5, 0, 4, 0x000), read(5, 8, 4, 0x100), write(5, 16, 4, 0x200)},
                       {{0, 1}, {1, 2}}},
        DependencyCase{
            "WriterReadersWriterReader",
            {write(9, 0x40, 16, 0x000), read(9, 0x40, 16, 0x100), read(9, 0x40, 16, 0x200),
             write(9, 0x40, 16, 0x300), read(9, 0x40, 16, 0x400)},
            {{0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 4}}},
        DependencyCase{
            "WriteAfterWrite", {write(3, 0, 8, 0x000), write(3, 28, 8, 0x100)}, {{0, 1}}},
        // Transfer 0 reads [0, 16) and [8, 24) of tile 4, then 1 overwrites them.
        DependencyCase{"OverlappingSourceBlocks",
                       {transfer(4, {0, 8}, {{2, 0}}, 4), write(4, 12, 1, 0x100)},
                       {{0, 1}}},
        DependencyCase{"ReadsOnly", {read(6, 0, 8, 0x000), read(6, 0, 8, 0x100)}, {}},
        DependencyCase{"SameGranuleDifferentBytes",
                       {write(6, 0, 4, 0x000), read(6, 16, 4, 0x100), write(6, 32, 4, 0x200)},
                       {}},
        DependencyCase{"NoTransfers", {}, {}}),
    quarnel_testing::CaseName());

TEST(MemoryDependenciesDeathTest, TileOutsideTheListStops) {
  std::vector<PendingTransfer> pending = {transfer(1, {0}, {{6, 0}}, 4)};
  // The call runs in a child process, which must exit with status 101 and print this text. Source
  // tile 1 is in range, so destination tile 6 is what stops it.
  EXPECT_EXIT(memory_dependencies(pending, 4), ::testing::ExitedWithCode(101),
              "index out of bounds: the len is 4 but the index is 6");
}

}  // namespace
}  // namespace orv_codegen::exchange
