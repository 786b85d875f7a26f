/*
 * Places transfers one by one on a 16-tile schedule and checks the committed rows, activities,
 * ready cycles, memory windows and placements. The fixture turns raw transfers into validated
 * ones, derives the receive configuration from them, and hands both to append together with the
 * schedule and the last transfers per tile. Those members are shared state, so set_phase comes
 * before the first append, and a test that alters counts, windows or a pending transfer does so
 * between the two. Failing appends are judged by comparing a full snapshot from before and after.
 * The last tests replay a whole order and compare it with the schedule built by hand.
 */
#include "orv_codegen/exchange/materialized.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "orv_exchange/row_timing.hpp"
#include "test_support.hpp"

namespace orv_codegen::exchange {
namespace {

using orv_exchange::Topology;
using testing::paired_transfer;
using testing::word_transfer;

// The phases here use tiles up to 11, so 16 is enough, and tile 20 in the last test lies outside
// every list sized by this count.
constexpr std::uint16_t kTiles = 16;

// Everything that append may change.
struct State {
  // Compared as a whole by the defaulted equality, so a failed append that had touched one entry
  // of one tile would show.
  std::vector<TileReady> tile_ready;
  std::vector<TileMemorySchedule> tile_memory;
  std::vector<std::vector<ExchangeActivity>> activities;
  std::vector<std::vector<std::pair<low::LowShardId, std::uint32_t>>> tile_shards;
  std::vector<std::uint64_t> append_order;
  std::vector<std::optional<TransferPlacement>> placements;
  std::vector<orv_exchange::ScheduledPhaseTransfer> scheduled;
  // The builder gives its schedules tile by tile, so state() fills this list in a loop after the
  // other members.
  std::vector<orv_exchange::TileProgramSchedule> tiles;
  // Copied from the fixture, not from the schedule: append receives this list as an argument and
  // updates it.
  std::vector<TileLastTransfers> last;
  friend bool operator==(const State&, const State&) = default;
};

// A validated phase on the first 16 tiles and a schedule being built for it.
class Materialized : public ::testing::Test {
 protected:
  // Starts over each time: the pending list is cleared, the schedule is replaced by an empty one
  // and the last transfers are reset, which lets one test run several orders. An index into
  // TRANSFERS is also the transfer's index in pending and in placements.
  void set_phase(std::vector<ExchangeScheduleTransfer> transfers) {
    pending.clear();
    for (std::size_t i = 0; i < transfers.size(); ++i)
      pending.push_back(validate_transfer(1, i, transfers[i], kTiles).value());
    // Needs the complete pending list, because the receive count of a tile depends on every
    // transfer of the phase.
    auto config = receive_configuration(pending, kTiles).value();
    counts = config.receive_counts;
    presets = config.preset_receive_addresses;
    schedule.emplace(kTiles, pending.size());
    last.assign(kTiles, {});
  }

  // REQUESTED is a lower bound: the committed offset equals it on an empty schedule and is later
  // when a tile is busy or a memory window is in the way. The schedule exists only after
  // set_phase.
  orv_support::Result<std::uint32_t, ExchangeLoweringError> append(std::uint64_t t,
                                                                   std::uint32_t requested) {
    return schedule->append(topology, pending, presets, counts, t, requested, last);
  }

  // For appends that must succeed. A failure is recorded and gives 0, so the test goes on; the
  // error is rendered only in that case, since the macro evaluates the streamed text only when the
  // check fails.
  std::uint32_t placed(std::uint64_t t, std::uint32_t requested) {
    auto end = append(t, requested);
    EXPECT_TRUE(end.has_value()) << end.error().render();
    return end.has_value() ? *end : 0;
  }

  // Throws when transfer T has not been placed yet. The reference points into the schedule, so it
  // ends with the next set_phase.
  const TransferPlacement& placement(std::uint64_t t) { return schedule->placements.at(t).value(); }

  // Takes copies, so a snapshot stays as it was while later appends change the schedule. The
  // initialisers follow the member order of State, with the empty braces standing for tiles.
  State state() const {
    State s{schedule->tile_ready,
            schedule->tile_memory,
            schedule->activities,
            schedule->tile_shards,
            schedule->append_order,
            schedule->placements,
            schedule->builder.scheduled_transfers(),
            {},
            last};
    for (std::uint16_t tile = 0; tile < kTiles; ++tile)
      s.tiles.push_back(schedule->builder.tile_schedule(tile));
    return s;
  }

  Topology topology = testing::k410_prefix(kTiles);
  std::vector<PendingTransfer> pending;
  std::vector<std::uint64_t> counts;
  std::vector<std::uint32_t> presets;
  std::optional<MaterializedSchedule> schedule;
  std::vector<TileLastTransfers> last;
};

// Placements get one empty slot per transfer at construction, while the append order starts with
// no entries and grows.
TEST_F(Materialized, NewScheduleIsEmpty) {
  MaterializedSchedule empty(kTiles, 3);
  EXPECT_EQ(empty.tile_ready.size(), kTiles);
  EXPECT_EQ(empty.tile_memory.size(), kTiles);
  EXPECT_EQ(empty.activities.size(), kTiles);
  EXPECT_EQ(empty.tile_shards.size(), kTiles);
  EXPECT_EQ(empty.placements, std::vector<std::optional<TransferPlacement>>(3));
  EXPECT_TRUE(empty.append_order.empty());
  EXPECT_EQ(empty.horizon, 0u);
  EXPECT_EQ(empty.builder.tile_count(), kTiles);
}

struct BindingCase {
  const char* name;
  std::uint32_t requested;
  std::uint16_t binding_tile;
  std::uint32_t payload_start;
  std::uint32_t end;
};

void PrintTo(const BindingCase& c, std::ostream* os) { *os << "requested " << c.requested; }

class Binding : public Materialized, public ::testing::WithParamInterface<BindingCase> {};

// On an empty schedule every ready cycle is 0: the lowest tile binds unless
// the requested cycle is later, and the transfer is offered at that cycle.
// Point to point from tile 7 to tile 3 (mux latency -24), the payload starts
// 112 + 24 cycles after the offset.
TEST_P(Binding, FirstTransferOfAnEmptySchedule) {
  set_phase({word_transfer(7, 0x100, {{3, 0x200}}, 8)});
  const std::uint32_t end = placed(0, GetParam().requested);
  const TransferPlacement& p = placement(0);
  EXPECT_EQ(p.binding_tile, GetParam().binding_tile);
  EXPECT_EQ(p.critical_predecessor, std::nullopt);
  EXPECT_EQ(p.start, GetParam().payload_start);
  EXPECT_EQ(p.end, GetParam().end);
  EXPECT_EQ(end, GetParam().end);
  // Stops the test here on a wrong size, as the next check indexes the first element.
  ASSERT_EQ(schedule->builder.scheduled_transfers().size(), 1u);
  EXPECT_EQ(schedule->builder.scheduled_transfers()[0].offset, GetParam().requested);
  EXPECT_EQ(schedule->append_order, std::vector<std::uint64_t>{0});
}

// Asking for cycle 5 shifts the payload by the same 5 cycles, 136 to 141 and 175 to 180, but
// changes the binding tile: with 0 the tie goes to tile 3, the lower number, and with 5 the source
// tile 7 is named.
INSTANTIATE_TEST_SUITE_P(Requested, Binding,
                         ::testing::Values(BindingCase{"Cycle0", 0, 3, 136, 175},
                                           BindingCase{"Cycle5", 5, 7, 141, 180}),
                         quarnel_testing::CaseName());

// The two transfers share only their source, with receivers 3 and 4 and both requested at 0, so
// the sender alone can hold the second one back.
TEST_F(Materialized, SecondTransferFromOneSourceWaitsForTheFirstPayload) {
  set_phase({word_transfer(7, 0x100, {{3, 0x200}}, 8), word_transfer(7, 0x4000, {{4, 0x200}}, 8)});
  placed(0, 0);
  placed(1, 0);
  // Taken after both appends, because the second one adds an entry to this vector and may move its
  // elements.
  const ExchangeActivity& first = schedule->activities[7].at(0);
  EXPECT_GE(placement(1).start, first.end);
  EXPECT_EQ(placement(1).binding_tile, 7);
  EXPECT_EQ(placement(1).critical_predecessor, std::optional<std::uint64_t>(0));
  EXPECT_EQ(schedule->tile_shards[7],
            (std::vector<std::pair<low::LowShardId, std::uint32_t>>{{0, 0}, {1, 0}}));
  EXPECT_EQ(schedule->tile_ready[7].send_ready, schedule->activities[7].at(1).end);
  // The first member is the last send and the second the last receive. Tile 7 has sent twice, so
  // transfer 1 has replaced transfer 0, while tile 4 has only received.
  EXPECT_EQ(last[7], (TileLastTransfers{1, std::nullopt}));
  EXPECT_EQ(last[4], (TileLastTransfers{std::nullopt, 1}));
}

// The transfer always writes 0x240 on tile 3. Only a count of 1 together with that preset selects
// point to point; each of the other two cases breaks one of the conditions.
struct RouteCase {
  std::string name;
  std::uint64_t receive_count;
  std::uint32_t preset;
  bool point_to_point;
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class Route : public Materialized, public ::testing::WithParamInterface<RouteCase> {};

// The single receive of a tile at its preset address goes point to point, with
// the sender's id in the receive row and no receiver patch; the rest multicast.
TEST_P(Route, FollowsTheReceiveConfiguration) {
  set_phase({word_transfer(7, 0x100, {{3, 0x240}}, 8)});
  // Overrides the derived configuration, so one and the same transfer can be sent down either
  // route.
  counts[3] = GetParam().receive_count;
  presets[3] = GetParam().preset;
  placed(0, 0);

  orv_exchange::AssembledExchange expected;
  if (GetParam().point_to_point) {
    auto rows = topology.point_to_point(7, 3, 8).value();
    expected.sender_row = rows.sender_row;
    expected.receive_rows = {
        orv_exchange::finalize_point_receiver(rows.receiver_row, topology.tile_ids()[7]).value()};
  } else {
    // A multicast with a single receiver; its receive row carries the address itself, so it is
    // patched to the destination 0x240.
    const std::vector<std::uint16_t> receivers = {3};
    expected = topology.multicast(7, receivers, 8, 0).value();
    orv_exchange::patch_receiver_address(expected.receive_rows[0], 0x240).value();
  }
  // The source address is patched on both routes, hence after the branch.
  orv_exchange::patch_sender_address(expected.sender_row, 0x100).value();

  const auto& committed = schedule->builder.scheduled_transfers().at(0);
  EXPECT_EQ(committed.sender_row, expected.sender_row);
  EXPECT_EQ(committed.receive_rows, expected.receive_rows);
  EXPECT_TRUE(committed.partner_tiles.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Route,
                         ::testing::Values(RouteCase{"SingleReceiveAtPreset", 1, 0x240, true},
                                           RouteCase{"TileReceivesTwice", 2, 0, false},
                                           RouteCase{"PresetElsewhere", 1, 0x100, false}),
                         quarnel_testing::CaseName());

// Holds one requested cycle fewer than there are transfers, as the last transfer is always
// requested at 0.
struct ConflictCase {
  std::string name;
  std::vector<ExchangeScheduleTransfer> transfers;
  std::vector<std::uint32_t> requested;  // of the earlier transfers
  std::uint32_t offset;                  // of the last transfer, as committed
  std::uint32_t start;                   // of its activity on tile 7
  // Windows recorded on tile 7 before the last transfer, beside those of the earlier ones.
  std::vector<MemoryWindow> reads_on_7 = {};
  std::vector<MemoryWindow> writes_on_7 = {};
};

void PrintTo(const ConflictCase& c, std::ostream* os) { *os << c.name; }

class Conflict : public Materialized, public ::testing::WithParamInterface<ConflictCase> {};

// Tile 7 is read or written by every transfer; the last one, requested at 0,
// is moved past the earlier windows on tile 7 that share its granules.
TEST_P(Conflict, DelaysPastEarlierWindowsOnTheSameGranules) {
  set_phase(GetParam().transfers);
  const std::uint64_t t = pending.size() - 1;
  for (std::uint64_t i = 0; i < t; ++i) placed(i, GetParam().requested.at(i));
  // Added after the earlier transfers and before the last append, so the last transfer meets these
  // windows along with the real ones. With a single transfer in the phase they are the only
  // earlier windows.
  auto& memory = schedule->tile_memory[7];
  memory.reads.insert(memory.reads.end(), GetParam().reads_on_7.begin(),
                      GetParam().reads_on_7.end());
  memory.writes.insert(memory.writes.end(), GetParam().writes_on_7.begin(),
                       GetParam().writes_on_7.end());
  placed(t, 0);
  EXPECT_EQ(schedule->builder.scheduled_transfers().at(t).offset, GetParam().offset);
  // The last transfer has just been appended and uses tile 7, so its activity is the newest entry
  // there.
  const ExchangeActivity& activity = schedule->activities[7].back();
  EXPECT_EQ(activity.transfer, t);
  EXPECT_EQ(activity.start, GetParam().start);
}

// Start minus offset is the undelayed cycle on tile 7: 138 when it sends (184 - 46, 219 - 81) and
// 171 when it receives (202 - 31). Windows are half open, so a read may start at 184, the very
// cycle at which the write ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, Conflict,
    ::testing::Values(
        // Reading [138, 202) against the write [171, 184): 184 - 138 later.
        ConflictCase{
            "ReadAfterWrite",
            {word_transfer(2, 0x100, {{7, 0x100}}, 8), word_transfer(7, 0x200, {{5, 0x100}}, 64)},
            {0},
            46,
            184},
        ConflictCase{
            "ReadOfAnotherGranule",
            {word_transfer(2, 0x100, {{7, 0x100}}, 8), word_transfer(7, 0x8000, {{5, 0x100}}, 64)},
            {0},
            0,
            138},
        // Writing from 171 against the read [138, 202): 202 - 171 later.
        ConflictCase{
            "WriteAfterRead",
            {word_transfer(7, 0x100, {{5, 0x100}}, 64), word_transfer(2, 0x100, {{7, 0x200}}, 8)},
            {0},
            31,
            202},
        ConflictCase{
            "WriteOfAnotherGranule",
            {word_transfer(7, 0x100, {{5, 0x100}}, 64), word_transfer(2, 0x100, {{7, 0x8000}}, 8)},
            {0},
            0,
            171},
        // Another read, or another write, of the same granule at the same cycles is no conflict.
        // The builder never lets two sends or two receives of one tile overlap, so the earlier
        // window [0, 1000) on granule (0, 0) is recorded directly.
        ConflictCase{"ReadBesideARead",
                     {word_transfer(7, 0x200, {{5, 0x100}}, 64)},
                     {},
                     0,
                     138,
                     {{{{0, 0}}, 0, 1000}}},
        ConflictCase{"WriteBesideAWrite",
                     {word_transfer(2, 0x100, {{7, 0x200}}, 8)},
                     {},
                     0,
                     171,
                     {},
                     {{{{0, 0}}, 0, 1000}}},
        // The first write requested at 80: writes [139, 152) and [206, 219).
        // The read [138, 202) moves by 14 to [152, 216), which then meets the
        // second write and moves by 67.
        ConflictCase{
            "ExaminedAgainAfterADelay",
            {word_transfer(2, 0x100, {{7, 0x100}}, 8), word_transfer(3, 0x100, {{7, 0x180}}, 8),
             word_transfer(7, 0x200, {{5, 0x100}}, 64)},
            {80, 0},
            81,
            219}),
    quarnel_testing::CaseName());

// Tile 4 sends paired and tile 5 is its partner. Transfer 1 is a plain send from tile 5, there to
// show that the partner is really blocked.
TEST_F(Materialized, PairedPartnerIsHeldUntilTheSenderRowEnds) {
  set_phase({paired_transfer(4, 0x1000, {{8, 0x2000}, {9, 0x2000}}, 128),
             word_transfer(5, 0x100, {{3, 0}}, 8)});
  const std::uint32_t end = placed(0, 0);
  const ExchangeActivity send = schedule->activities[4].at(0);
  EXPECT_EQ(send.kind, ExchangeActivityKind::Send);
  EXPECT_EQ(send.words, 128u);
  EXPECT_EQ(schedule->builder.scheduled_transfers().at(0).partner_tiles,
            std::vector<std::uint16_t>{5});
  // A paired item carries two words, so 128 words are 64 items.
  EXPECT_EQ(schedule->builder.scheduled_transfers().at(0).item_count, 64u);

  const std::uint32_t row_end = send.row_end;
  // The partner's activity begins with the payload but lasts to the end of the sender row, and it
  // repeats the sender's address and word count under its own kind.
  EXPECT_EQ(schedule->activities[5],
            (std::vector<ExchangeActivity>{{0, send.start, row_end, row_end, 0x1000, 128,
                                            ExchangeActivityKind::PairedPartner}}));
  // The partner can neither send nor receive before the row ends, so both ready cycles move and
  // transfer 0 counts as its last transfer in both directions.
  EXPECT_EQ(schedule->tile_ready[5], (TileReady{row_end, row_end}));
  EXPECT_EQ(last[5], (TileLastTransfers{0, 0}));
  // Being held is not a memory access: no window is recorded on the partner, so it delays nothing
  // through the granule check.
  EXPECT_EQ(schedule->tile_memory[5], TileMemorySchedule{});
  EXPECT_EQ(schedule->tile_ready[4].send_ready, send.end);
  for (std::uint16_t tile : {8, 9}) {
    const ExchangeActivity& receive = schedule->activities[tile].at(0);
    EXPECT_EQ(receive.kind, ExchangeActivityKind::Receive);
    EXPECT_EQ(receive.words, 128u);
    EXPECT_EQ(schedule->tile_ready[tile].receive_ready, receive.end);
    // The cycle returned by append covers the receivers too, so a transfer requested at it comes
    // after every receive.
    EXPECT_LE(receive.end, end);
  }

  // The partner's own send waits for the paired row and names it.
  placed(1, 0);
  EXPECT_EQ(placement(1).binding_tile, 5);
  EXPECT_EQ(placement(1).critical_predecessor, std::optional<std::uint64_t>(0));
  EXPECT_GE(placement(1).start, row_end);
}

// Here the sender is tile 5 and the partner tile 4, the reverse of the test above. The second
// transfer uses fresh receivers 10 and 11, which leaves the pair as the only busy tiles.
TEST_F(Materialized, PartnerBindsOnATieWithALowerNumber) {
  set_phase({paired_transfer(5, 0x1000, {{8, 0x2000}, {9, 0x2000}}, 128),
             paired_transfer(5, 0x1000, {{10, 0x2000}, {11, 0x2000}}, 128)});
  placed(0, 0);
  // The tie is a precondition: with unequal cycles the later tile would bind and the check below
  // would say nothing about ties.
  ASSERT_EQ(schedule->tile_ready[4].send_ready, schedule->tile_ready[5].send_ready);
  placed(1, 0);
  EXPECT_EQ(placement(1).binding_tile, 4);
  EXPECT_EQ(placement(1).critical_predecessor, std::optional<std::uint64_t>(0));
}

struct PayloadCase {
  std::string name;
  void (*spoil)(PendingTransfer&);
};

void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.name; }

class Payload : public Materialized, public ::testing::WithParamInterface<PayloadCase> {};

// Rejected before the assemblers see the count (which would give Count).
TEST_P(Payload, RejectedBeforeAnyExchangeCall) {
  // The phase has to be valid while the configuration is derived, so the payload is spoiled only
  // afterwards, directly in pending, where append reads it.
  set_phase({word_transfer(7, 0x100, {{3, 0x200}}, 8),
             paired_transfer(4, 0x1000, {{8, 0}, {9, 0}}, 128)});
  // Gives the snapshot real contents, so that lost or altered entries would be noticed as well as
  // added ones.
  placed(0, 0);
  PendingTransfer& p = pending[1];
  GetParam().spoil(p);
  const State before = state();
  auto result = append(1, 0);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ExchangeLoweringError::unaligned_payload());
  EXPECT_EQ(state(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Payload,
    ::testing::Values(PayloadCase{"ZeroWords", [](PendingTransfer& p) { p.words = 0; }},
                      PayloadCase{"NoSourceElements",
                                  [](PendingTransfer& p) { p.source_elements.clear(); }},
                      PayloadCase{"OddPairedWords", [](PendingTransfer& p) { p.words = 129; }}),
    quarnel_testing::CaseName());

TEST_F(Materialized, FailedExchangeCallChangesNothing) {
  set_phase({word_transfer(7, 0x100, {{3, 0x200}}, 8),
             word_transfer(3, 0x100, {{7, 0x4000}, {9, 0x4000}}, 8)});
  placed(0, 0);
  const State before = state();
  // The request is 15 below the largest 32-bit value, so the cycles counted on from it do not fit.
  // The transfer touches tiles 3 and 7, already in use, and the unused tile 9, so a partial change
  // on either kind would show.
  auto result = append(1, 0xfffffff0);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().render(), "Exchange(Schedule(\"send offset overflow\"))");
  EXPECT_EQ(state(), before);
}

TEST_F(Materialized, ReplayRequestsEachTransferAtItsPredecessorsEnd) {
  // Transfer 1 reads what transfer 0 writes on tile 3.
  const std::vector<ExchangeScheduleTransfer> transfers = {
      word_transfer(2, 0x100, {{3, 0x100}}, 8), word_transfer(3, 0x100, {{5, 0x100}}, 8),
      word_transfer(9, 0x100, {{10, 0x100}}, 8)};
  for (const std::vector<std::uint64_t>& order :
       {std::vector<std::uint64_t>{0, 1, 2}, std::vector<std::uint64_t>{1, 2, 0}}) {
    set_phase(transfers);
    std::vector<std::uint32_t> ends(3, 0);
    // Transfer 1 is requested at the end of transfer 0. In the second order transfer 0 is not
    // placed yet, its end is still 0, and the replay has to treat such a predecessor as no
    // constraint.
    for (std::uint64_t t : order) ends[t] = placed(t, t == 1 ? ends[0] : 0);

    auto replay = materialize_schedule_order(topology, pending, presets, counts, kTiles, order);
    ASSERT_TRUE(replay.has_value()) << replay.error().render();
    EXPECT_EQ(replay->append_order, order);
    EXPECT_EQ(replay->placements, schedule->placements);
    EXPECT_EQ(replay->activities, schedule->activities);
    EXPECT_EQ(replay->builder.scheduled_transfers(), schedule->builder.scheduled_transfers());
    // The replay stores as its horizon the event cycles of the builder, here taken from the
    // schedule built by hand. The next check rules out agreement on zero.
    EXPECT_EQ(replay->horizon, schedule->builder.event_cycles());
    EXPECT_GT(replay->horizon, 0u);
  }
}

// Both transfers are valid and independent, but the order names one of two. The replay reports an
// error instead of returning a schedule with an unplaced transfer.
TEST_F(Materialized, ReplayOfAShortOrderOverflows) {
  set_phase({word_transfer(2, 0x100, {{3, 0x100}}, 8), word_transfer(4, 0x100, {{5, 0x100}}, 8)});
  const std::vector<std::uint64_t> order = {0};
  auto replay = materialize_schedule_order(topology, pending, presets, counts, kTiles, order);
  ASSERT_FALSE(replay.has_value());
  EXPECT_EQ(replay.error(), ExchangeLoweringError::overflow());
}

// Validation has already run in set_phase, so the bad tile is written into pending afterwards.
// Append then ends the process instead of returning an error; the statement runs in a child
// process, which leaves the fixture untouched.
TEST_F(Materialized, DestinationOutsideTheTileListsStops) {
  set_phase({word_transfer(2, 0x100, {{3, 0x100}}, 8)});
  pending[0].destinations[0].first = 20;
  EXPECT_EXIT((void)append(0, 0), ::testing::ExitedWithCode(101),
              "index out of bounds: the len is 16 but the index is 20");
}

}  // namespace
}  // namespace orv_codegen::exchange
