/*
 * Checks the phase program builder against cycle numbers and program words worked out by hand. A
 * test commits transfers to set up tile state, asks for the earliest offset of another transfer,
 * and often commits that too and finishes the builder, which shows that the offset found can be
 * encoded. Rows are assembled word by word here and in the fixture, so that each event's cycle is
 * known. Finishing consumes the builder, so horizons and schedules are read before it. A last
 * randomized test runs assembled rows through the same sequence of search, timing, commit and
 * finish.
 */
#include "orv_exchange/phase_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "exchange_fixture.hpp"
#include "orv_exchange/row_timing.hpp"
#include "orv_exchange/topology.hpp"
#include "orv_exchange/words.hpp"

namespace orv_exchange {
namespace {

using Tiles = std::vector<std::uint16_t>;
using fixture::send_row;

// Events are listed in rising order of cycle, the first at 1 or later, because the delay between
// neighbours is an unsigned difference less one.
struct RowEvent {
  std::uint32_t cycle;  // relative to the row start
  std::uint32_t word;   // event word with delay field 0
};

// A receive row with one event word per event, each timed to take effect at
// its cycle, and a closing delay up to END.
ExchangeRow receive_row(std::vector<RowEvent> events, std::uint32_t end) {
  // Of the nine words, the entry, the closing delay and the return take three, which leaves room
  // for six events.
  ExchangeRow row{};
  std::size_t i = 0;
  std::uint32_t current = 0;
  row[i++] = kRowEntry;
  for (const RowEvent& event : events) {
    // An event word takes one cycle besides its delay. After an event at 3, one at 10 gets delay
    // 6.
    const std::uint32_t delay = event.cycle - current - 1;
    // The delay field starts at bit 19 in PIC event words and at bit 14 in the others.
    row[i++] = is_pic_event(event.word) ? event.word | (delay << 19) : event.word | (delay << 14);
    current = event.cycle;
  }
  // An event on the last cycle already closes the row, so no delay word follows it.
  if (end > current) row[i++] = delay_word(end - current);
  row[i++] = kRowReturn;
  return row;
}

constexpr std::uint32_t kSource = 0x64000005;
constexpr std::uint32_t kTeardown = 0x64000640;
constexpr std::uint32_t kFormatEnd = 0x60040000;
// The word holds the address in units of four bytes: 0x100 becomes 0x60000040. An address that is
// not a multiple of four would lose its remainder.
constexpr std::uint32_t pointer(std::uint32_t address) { return 0x60000000 | (address / 4); }

// Source at 1, teardown moved to 1 + count, pointer at 10, end at 15.
ExchangeRow short_row(std::uint32_t address) {
  // The tests pass a count of 2 with this row, so the teardown stays at 3. Placed at offset 100,
  // it frees the mux at 103 and receives from 110 to 112.
  return receive_row({{1, kSource}, {3, kTeardown}, {10, pointer(address)}}, 15);
}

// With no receive rows, the list of receivers must be empty too, or the row count check refuses
// the transfer.
AssembledExchange sends_only(ExchangeRow sender) { return {{}, sender}; }

struct BuilderState {
  std::vector<TileProgramSchedule> tiles;
  std::vector<ScheduledPhaseTransfer> transfers;
  friend bool operator==(const BuilderState&, const BuilderState&) = default;
};

// Copies the schedules and transfers out, so that a snapshot taken before a call can be compared
// with the builder after it.
BuilderState state_of(const PhaseProgramBuilder& builder) {
  BuilderState state;
  for (std::size_t t = 0; t < builder.tile_count(); ++t) {
    state.tiles.push_back(builder.tile_schedule(static_cast<std::uint16_t>(t)));
  }
  state.transfers = builder.scheduled_transfers();
  return state;
}

// The value of RESULT; an error stops the test binary after reporting it.
template <class T>
T ok(Result<T, ExchangeError> result) {
  if (!result.has_value()) std::cerr << "unexpected error: " << result.error().render() << "\n";
  // Also serves results without a value, as from the address patches, since a void function may
  // return a void expression.
  return std::move(result).value();
}

// ---- timing and commit ----------------------------------------------------

// The point-to-point transfer from logical 0 to 1 of the K410 table, 100 items.
AssembledExchange point_to_point_0_to_1() {
  // The receive row comes first, then the sender row. Delay words hold one cycle less than they
  // wait: 0x8b is 139, so the payload starts 140 cycles into the row. The receive row has its
  // source at 113, its pointer at 165, its teardown at 213 and its end at 270.
  return {{{0x41800003, 0x641c0000, 0x61980000, 0x640bc640, 0x40a00038, 0x43a00000, 0, 0, 0}},
          {0x41800003, 0x40a0008b, 0x7fe00001, 0x74600001, 0x43a00000, 0, 0, 0, 0}};
}

TEST(PhaseProgramBuilderTest, TimesCommitsAndEncodesOneTransfer) {
  PhaseProgramBuilder builder(3);
  const AssembledExchange exchange = point_to_point_0_to_1();
  const Tiles receivers = {1};
  // Receive start, end and horizon of the one receiver come first, then payload start, payload
  // end, sender horizon and overall horizon. At offset 1000 the payload runs from 1140 to 1240,
  // where the sender's row ends as well; the receiver takes items from 1165 to 1265 and ends last,
  // at 1270.
  const PhaseTransferTiming expected{{1165}, {1265}, {1270}, 1140, 1240, 1240, 1270};

  EXPECT_EQ(ok(builder.transfer_timing_at(0, receivers, exchange, 1000, 100)), expected);
  // Nothing is committed yet, so the requested start itself is free.
  EXPECT_EQ(ok(builder.earliest_transfer_offset(0, {}, receivers, exchange, 100, 1000)), 1000u);
  EXPECT_EQ(ok(builder.append_transfer_at(0, {}, receivers, exchange, 1000, 100)), expected);
  EXPECT_EQ(builder.event_cycles(), 1270u);
  EXPECT_EQ(builder.tile_schedule(0).horizon, 1240u);
  ASSERT_EQ(builder.scheduled_transfers().size(), 1u);
  EXPECT_EQ(
      builder.scheduled_transfers()[0],
      (ScheduledPhaseTransfer{{}, {1}, exchange.receive_rows, exchange.sender_row, 1000, 100, 0}));

  PhasePrograms programs = ok(std::move(builder).finish());
  EXPECT_EQ(programs.horizon, 1270u);
  EXPECT_EQ(programs.tile_horizons, (std::vector<std::uint32_t>{1240, 1270, 0}));
  ASSERT_EQ(programs.programs.size(), 3u);
  // The 1000 cycles before the row and the 140 inside it merge into one delay word: 0x473 is 1139,
  // one less than 1140. The row's entry word does not appear in the program.
  EXPECT_EQ(programs.programs[0],
            (std::vector<std::uint32_t>{0x40a00473, 0x7fe00001, 0x74600001, 0x43a00000}));
  // Source at 1113, pointer at 1165, teardown at 1213, end at 1270.
  EXPECT_EQ(programs.programs[1], (std::vector<std::uint32_t>{0x65160000, 0x61980000, 0x640bc640,
                                                              0x40a00038, 0x43a00000}));
  // A tile without any part in the phase has no program at all, rather than an empty one.
  EXPECT_EQ(programs.programs[2], std::nullopt);
}

TEST(PhaseProgramBuilderTest, NoReceivers) {
  PhaseProgramBuilder builder(2);
  const AssembledExchange exchange = sends_only(send_row(10, 100));
  // Offset 5 and a payload 10 cycles into the row give 15. The row ends with its payload, so both
  // horizons equal the payload's end at 115.
  EXPECT_EQ(ok(builder.transfer_timing_at(0, {}, exchange, 5, 100)),
            (PhaseTransferTiming{{}, {}, {}, 15, 115, 115, 115}));
  EXPECT_EQ(ok(builder.earliest_transfer_offset(0, {}, {}, exchange, 100, 7)), 7u);
}

TEST(PhaseProgramBuilderTest, EmptyBuilders) {
  EXPECT_EQ(PhaseProgramBuilder(0).event_cycles(), 0u);
  PhasePrograms none = ok(PhaseProgramBuilder(0).finish());
  EXPECT_TRUE(none.programs.empty());
  EXPECT_EQ(none.horizon, 0u);

  // Idle tiles still have their entries, with no program and horizon 0, so results can be indexed
  // by tile.
  PhasePrograms idle = ok(PhaseProgramBuilder(4).finish());
  EXPECT_EQ(idle.programs, (std::vector<std::optional<std::vector<std::uint32_t>>>(4)));
  EXPECT_EQ(idle.tile_horizons, (std::vector<std::uint32_t>(4, 0)));
  EXPECT_EQ(idle.horizon, 0u);
}

TEST(PhaseProgramBuilderTest, PartnerIsHeldUntilSenderRowEnds) {
  PhaseProgramBuilder builder(4);
  const AssembledExchange exchange = sends_only(send_row(0, 100));
  const Tiles partner = {2};
  ok(builder.append_transfer_at(0, partner, {}, exchange, 400, 100));
  // The row starts at 400 and lasts 100 cycles, so the partner is held to 500 although it neither
  // sends nor receives.
  EXPECT_EQ(builder.tile_schedule(2).horizon, 500u);
  EXPECT_TRUE(builder.tile_schedule(2).sends.empty());
  // Another sender paired with tile 2 starts no earlier than its horizon.
  EXPECT_EQ(ok(builder.earliest_transfer_offset(1, partner, {}, exchange, 100, 20)), 500u);
  EXPECT_EQ(ok(builder.earliest_transfer_offset(1, partner, {}, exchange, 100, 600)), 600u);

  // The partner-only tile gets a program of delays, checked like any other.
  PhasePrograms programs = ok(std::move(builder).finish());
  EXPECT_EQ(programs.tile_horizons, (std::vector<std::uint32_t>{500, 0, 500, 0}));
  // 0x1f3 is 499, a single wait of 500 cycles before the return.
  EXPECT_EQ(programs.programs[2], (std::vector<std::uint32_t>{0x40a001f3, 0x43a00000}));
  EXPECT_EQ(programs.programs[0],
            (std::vector<std::uint32_t>{0x40a0018f, 0x7fe00001, 0x74600001, 0x43a00000}));
}

// ---- the offset search ----------------------------------------------------

struct OffsetCase {
  // The search begins at START and is expected to return OFFSET.
  const char* name;
  std::uint32_t start;
  std::uint32_t offset;
};

class SenderEventTest : public ::testing::TestWithParam<OffsetCase> {};

// Tile 0 holds receive events at 1, 3 and 10; its own send of 10 items
// may not start on an event's cycle nor one cycle before it.
TEST_P(SenderEventTest, PayloadAvoidsReceiveEvents) {
  PhaseProgramBuilder builder(2);
  // With count 2 the teardown stays at 3, so tile 0 has its events exactly where the cases need
  // them.
  ok(builder.append_transfer_at(1, {}, Tiles{0}, {{short_row(0)}, send_row(0, 2)}, 0, 2));
  EXPECT_EQ(ok(builder.earliest_transfer_offset(0, {}, {}, sends_only(send_row(0, 10)), 10,
                                                GetParam().start)),
            GetParam().offset);
}

// From 2, the payload would have the event at 3 on its second cycle, then on its first, and is
// free at 4. From 0 it is pushed in the same way past the events at 1 and 3. From 8, its first two
// cycles are 8 and 9, just short of the event at 10; from 9 it has to go on to 11.
INSTANTIATE_TEST_SUITE_P(Starts, SenderEventTest,
                         ::testing::Values(OffsetCase{"From0", 0, 4}, OffsetCase{"From2", 2, 4},
                                           OffsetCase{"From4", 4, 4}, OffsetCase{"From8", 8, 8},
                                           OffsetCase{"From9", 9, 11},
                                           OffsetCase{"From10", 10, 11}),
                         quarnel_testing::CaseName());

class ReceiverSendTest : public ::testing::TestWithParam<OffsetCase> {};

// Tile 3 sends from 200 to 300; the window's events (offset + 1, + 3, + 10)
// may not fall on 200 or 201.
TEST_P(ReceiverSendTest, WindowAvoidsPayloadStart) {
  PhaseProgramBuilder builder(4);
  // Gives tile 3 a send but no receive state, so that only the clash with the payload start can
  // move the window.
  ok(builder.append_transfer_at(3, {}, {}, sends_only(send_row(0, 100)), 200, 100));
  const AssembledExchange exchange{{short_row(0)}, send_row(0, 2)};
  const std::uint32_t offset =
      ok(builder.earliest_transfer_offset(1, {}, Tiles{3}, exchange, 2, GetParam().start));
  EXPECT_EQ(offset, GetParam().offset);
  // Committing and finishing shows that the offset is not merely free of clashes but can be
  // encoded.
  ok(builder.append_transfer_at(1, {}, Tiles{3}, exchange, offset, 2));
  ok(std::move(builder).finish());
}

// From 190 the pointer falls on 200, from 191 on 201, and at 192 it is past. From 197 the teardown
// hits 200 and then 201, and after it the source does the same from 199 and 200, so 201 is the
// first free offset. At 189 and 196 all three events miss both cycles.
INSTANTIATE_TEST_SUITE_P(
    Starts, ReceiverSendTest,
    ::testing::Values(OffsetCase{"From189", 189, 189}, OffsetCase{"From190", 190, 192},
                      OffsetCase{"From191", 191, 192}, OffsetCase{"From196", 196, 196},
                      OffsetCase{"From197", 197, 201}, OffsetCase{"From199", 199, 201}),
    quarnel_testing::CaseName());

TEST(OffsetSearchTest, MovesPastOverlappingSendsToTheirEnd) {
  PhaseProgramBuilder builder(2);
  ok(builder.append_transfer_at(0, {}, {}, sends_only(send_row(0, 100)), 100, 100));
  ok(builder.append_transfer_at(0, {}, {}, sends_only(send_row(0, 50)), 200, 50));
  // Payload 10 cycles into the row: first past [100, 200), then past [200, 250).
  const AssembledExchange exchange = sends_only(send_row(10, 100));
  // From 50 the payload would cover 60 to 160, so the row moves to 200 - 10 = 190. It would then
  // cover 200 to 300 and meets the second send, which gives 250 - 10 = 240.
  EXPECT_EQ(ok(builder.earliest_transfer_offset(0, {}, {}, exchange, 100, 50)), 240u);
  // A payload that ends where a send starts does not overlap it.
  EXPECT_EQ(ok(builder.earliest_transfer_offset(0, {}, {}, sends_only(send_row(0, 100)), 100, 0)),
            0u);
}

struct ClashCase {
  const char* name;
  std::vector<RowEvent> earlier;  // the stream already on tile 2, at offset 100
  std::vector<RowEvent> later;    // the new stream
  std::uint32_t start;
  std::uint32_t offset;
};

class ReceiveClashTest : public ::testing::TestWithParam<ClashCase> {};

// The earlier stream (count 2) leaves the state {address 8, mux_end 103,
// receive_end 112}; the bounds put the later stream at 102 at the earliest.
TEST_P(ReceiveClashTest, FindsOffset) {
  // The state follows from offset 100: two items of four bytes from address 0 reach 8, the source
  // at 101 plus 2 gives 103, and the pointer at 110 plus 2 gives 112. For a later row with source
  // at 1 and pointer at 10, 103 - 1 and 112 - 10 both give 102.
  const ClashCase& c = GetParam();
  PhaseProgramBuilder builder(3);
  ok(builder.append_transfer_at(0, {}, Tiles{2}, {{receive_row(c.earlier, 15)}, send_row(0, 2)},
                                100, 2));
  const AssembledExchange later{{receive_row(c.later, 25)}, send_row(0, 2)};
  const std::uint32_t offset =
      ok(builder.earliest_transfer_offset(1, {}, Tiles{2}, later, 2, c.start));
  EXPECT_EQ(offset, c.offset);
  // The commit must accept what the search found, including a source that shares its cycle with
  // the old teardown.
  ok(builder.append_transfer_at(1, {}, Tiles{2}, later, offset, 2));
  // Read before finishing, which consumes the builder. Encoding must not lengthen the phase.
  const std::uint32_t horizon = builder.event_cycles();
  EXPECT_EQ(ok(std::move(builder).finish()).horizon, horizon);
}

const std::vector<RowEvent> kEarlier = {{1, kSource}, {3, kTeardown}, {10, pointer(0)}};

// The first two cases start at 0 and are brought to 102 by the bounds, after which only the format
// end costs a further cycle. The last two start at the expected offset and show that a shared
// cycle between the two families does not move the search.
INSTANTIATE_TEST_SUITE_P(Cases, ReceiveClashTest,
                         ::testing::Values(
                             // Source at 103 on the earlier teardown: the new stream takes the mux
                             // exactly when the old one releases it.
                             ClashCase{"SourceReplacesTeardown",
                                       kEarlier,
                                       {{1, kSource}, {3, kTeardown}, {10, pointer(0x100)}},
                                       0,
                                       102},
                             // The pointer at 112 would share its cycle with a format end.
                             ClashCase{
                                 "PointerOnFormatEnd",
                                 {{1, kSource}, {3, kTeardown}, {10, pointer(0)}, {12, kFormatEnd}},
                                 {{1, kSource}, {3, kTeardown}, {10, pointer(0x100)}},
                                 0,
                                 103},
                             // Source at 110 on the earlier pointer: different control families.
                             ClashCase{"SourceOnPointer",
                                       kEarlier,
                                       {{8, kSource}, {9, kTeardown}, {20, pointer(0x100)}},
                                       102,
                                       102},
                             // The teardown, moved from 113 to source + 2 = 110, lands on the
                             // earlier pointer: different control families.
                             ClashCase{"TeardownOnPointer",
                                       kEarlier,
                                       {{7, kSource}, {12, kTeardown}, {20, pointer(0x100)}},
                                       101,
                                       101}),
                         quarnel_testing::CaseName());

// Source and pointer (address 0x100) together one cycle into the row, carried by a SENDPICP;
// a teardown at 5 and the row's end at 10.
ExchangeRow pair_row() {
  // The teardown has delay 3 and so follows four cycles after the pair, at 5. That is also source
  // plus count for the four items the tests send with this row.
  return {kRowEntry,
          0xf0000000,
          (0x5u << 18) | (0x100 / 4),
          0x64000000 | (3u << 14) | 0x640,
          delay_word(5),
          kRowReturn,
          0,
          0,
          0};
}

TEST(OffsetSearchTest, AlignmentFailureMovesOneCycle) {
  // The mux bound is 2 - 1 = 1 and the pointer bound 4 - 1 = 3, so the search arrives at 3 with no
  // clash left. Alignment depends on the number of words before the instruction, which only the
  // trial encoding finds out; it fails there and the search goes on to 4.
  PhaseProgramBuilder builder(3);
  // Tile 2: source at 1, teardown at 2, pointer at 3 (three words); state
  // {address 4, mux_end 2, receive_end 4}.
  ok(builder.append_transfer_at(
      0, {}, Tiles{2},
      {{receive_row({{1, kSource}, {2, kTeardown}, {3, pointer(0)}}, 5)}, send_row(0, 1)}, 0, 1));
  const AssembledExchange exchange{{pair_row()}, send_row(0, 4)};
  // The bounds give 3, but a SENDPICP at cycle 3 would start at word index 3.
  EXPECT_EQ(ok(builder.earliest_transfer_offset(1, {}, Tiles{2}, exchange, 4, 0)), 4u);
  ok(builder.append_transfer_at(1, {}, Tiles{2}, exchange, 4, 4));
  // Encodes the phase for good, which would report the alignment error again if 4 were no better
  // than 3.
  ok(std::move(builder).finish());
}

TEST(OffsetSearchTest, OtherTrialErrorsEndTheSearch) {
  PhaseProgramBuilder builder(2);
  // Tile 0 receives a source and a pointer together at 101.
  ok(builder.append_transfer_at(1, {}, Tiles{0}, {{pair_row()}, send_row(0, 4)}, 100, 4));
  // Its send from address field 0x3ffff would carry the pair on a SENDPICP
  // whose source lies 10 items beyond the field's range.
  const ExchangeRow far_send = {
      kRowEntry, send_word(64, 0x3ffff, 1), extended_send_word(36, 1), kRowReturn, 0, 0, 0, 0, 0};
  // From 90 the payload lasts until 190 and thus covers the pair at 101, while its first two
  // cycles are clear of events. No placement rule moves it, so the error comes from the trial
  // encoding, and the search must return it instead of trying 91.
  auto offset = builder.earliest_transfer_offset(0, {}, {}, sends_only(far_send), 100, 90);
  ASSERT_FALSE(offset.has_value());
  EXPECT_EQ(offset.error(), ExchangeError::schedule("SENDPICP operand"));
}

TEST(OffsetSearchTest, PayloadBoundHoldsAtThePreviousAddress) {
  PhaseProgramBuilder builder(3);
  // State of tile 2: {address 8, mux_end 103, receive_end 112}.
  ok(builder.append_transfer_at(0, {}, Tiles{2}, {{short_row(0)}, send_row(0, 2)}, 100, 2));
  // The row continues at address 8, but its pointer, 9 cycles into the row,
  // may not come before 112: the mux bound alone would give 102.
  const AssembledExchange exchange{
      {receive_row({{1, kSource}, {3, kTeardown}, {9, pointer(8)}}, 15)}, send_row(0, 2)};
  // The pointer bound is 112 - 9 = 103. It applies although the pointer event itself is dropped
  // when the stream continues at the same address.
  EXPECT_EQ(ok(builder.earliest_transfer_offset(1, {}, Tiles{2}, exchange, 2, 0)), 103u);
  ok(builder.append_transfer_at(1, {}, Tiles{2}, exchange, 103, 2));
  // Continuing, the window's pointer event is left out.
  EXPECT_EQ(builder.tile_schedule(2).receive_events.size(), 5u);
  // Two more items of four bytes take the address from 8 to 16.
  EXPECT_EQ(builder.tile_schedule(2).receive_state->address, 16u);
  ok(std::move(builder).finish());
}

TEST(OffsetSearchTest, SendOffsetOverflow) {
  PhaseProgramBuilder builder(1);
  // 4294967290 plus the 10 items passes the largest 32-bit cycle, 4294967295, so the search must
  // fail at once and not wrap to an early offset.
  auto offset =
      builder.earliest_transfer_offset(0, {}, {}, sends_only(send_row(0, 10)), 10, 4294967290u);
  ASSERT_FALSE(offset.has_value());
  EXPECT_EQ(offset.error(), ExchangeError::schedule("send offset overflow"));
}

// ---- checks and all-or-nothing commits ------------------------------------

enum class Operation { Timing, Earliest, Append };

// The number of rows is given apart from the receivers, so that a case can make the two disagree.
// The error has no default and has to be named in each case.
struct CheckCase {
  const char* name;
  Operation operation;
  std::uint16_t sender = 0;
  Tiles partners = {};
  Tiles receivers = {};
  std::size_t rows = 0;  // receive rows of the exchange
  ExchangeError error;
};

class CheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckTest, RejectsAndLeavesBuilderUnchanged) {
  const CheckCase& c = GetParam();
  PhaseProgramBuilder builder(4);
  // Leaves a send on tile 3 and a receive state on tile 1, with its mux in use until 53. The later
  // comparison therefore has real content to protect.
  ok(builder.append_transfer_at(3, {}, Tiles{1}, {{short_row(0)}, send_row(0, 2)}, 50, 2));
  const BuilderState before = state_of(builder);
  const AssembledExchange exchange{std::vector<ExchangeRow>(c.rows, short_row(0x100)),
                                   send_row(0, 2)};
  // The operations return results of different types, so only the error is carried out of the
  // switch.
  std::optional<ExchangeError> error;
  switch (c.operation) {
    case Operation::Timing: {
      auto r = builder.transfer_timing_at(c.sender, c.receivers, exchange, 0, 2);
      if (!r.has_value()) error = r.error();
      break;
    }
    case Operation::Earliest: {
      auto r = builder.earliest_transfer_offset(c.sender, c.partners, c.receivers, exchange, 2, 0);
      if (!r.has_value()) error = r.error();
      break;
    }
    case Operation::Append: {
      auto r = builder.append_transfer_at(c.sender, c.partners, c.receivers, exchange, 0, 2);
      if (!r.has_value()) error = r.error();
      break;
    }
  }
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, c.error) << error->render();
  // The append cases depend on this most: tiles handled before the failing one must not keep their
  // changes.
  EXPECT_TRUE(state_of(builder) == before);
}

const ExchangeError kRowCount = ExchangeError::schedule("receiver row count");
const ExchangeError kDuplicate = ExchangeError::duplicate_tile();

// The builder has tiles 0 to 3, so 4 is the first sender out of range. Duplicates are tested for
// timing and append but not for the search, which accepts them. In the last case, partner 2 and
// receiver 3 are fine and only receiver 1 fails, its source at 1 coming before the mux end at 53,
// so a commit made tile by tile would show up in the comparison.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckTest,
    ::testing::Values(CheckCase{.name = "TimingRowCount",
                                .operation = Operation::Timing,
                                .sender = 0,
                                .receivers = {1, 2},
                                .rows = 1,
                                .error = kRowCount},
                      CheckCase{.name = "EarliestRowCount",
                                .operation = Operation::Earliest,
                                .sender = 0,
                                .receivers = {},
                                .rows = 1,
                                .error = kRowCount},
                      CheckCase{.name = "AppendRowCount",
                                .operation = Operation::Append,
                                .sender = 0,
                                .receivers = {1},
                                .rows = 0,
                                .error = kRowCount},
                      CheckCase{.name = "TimingSender",
                                .operation = Operation::Timing,
                                .sender = 4,
                                .receivers = {1},
                                .rows = 1,
                                .error = ExchangeError::tile(4)},
                      CheckCase{.name = "EarliestSender",
                                .operation = Operation::Earliest,
                                .sender = 4,
                                .receivers = {1},
                                .rows = 1,
                                .error = ExchangeError::tile(4)},
                      CheckCase{.name = "AppendSender",
                                .operation = Operation::Append,
                                .sender = 9,
                                .receivers = {1},
                                .rows = 1,
                                .error = ExchangeError::tile(9)},
                      CheckCase{.name = "TimingReceiver",
                                .operation = Operation::Timing,
                                .sender = 0,
                                .receivers = {1, 7},
                                .rows = 2,
                                .error = ExchangeError::tile(7)},
                      CheckCase{.name = "EarliestReceiver",
                                .operation = Operation::Earliest,
                                .sender = 0,
                                .receivers = {7},
                                .rows = 1,
                                .error = ExchangeError::tile(7)},
                      CheckCase{.name = "AppendReceiver",
                                .operation = Operation::Append,
                                .sender = 0,
                                .receivers = {7},
                                .rows = 1,
                                .error = ExchangeError::tile(7)},
                      CheckCase{.name = "TimingSenderReceives",
                                .operation = Operation::Timing,
                                .sender = 0,
                                .receivers = {0},
                                .rows = 1,
                                .error = kDuplicate},
                      CheckCase{.name = "AppendSenderReceives",
                                .operation = Operation::Append,
                                .sender = 0,
                                .receivers = {2, 0},
                                .rows = 2,
                                .error = kDuplicate},
                      CheckCase{.name = "EarliestPartner",
                                .operation = Operation::Earliest,
                                .sender = 0,
                                .partners = {5},
                                .receivers = {1},
                                .rows = 1,
                                .error = ExchangeError::tile(5)},
                      CheckCase{.name = "AppendPartner",
                                .operation = Operation::Append,
                                .sender = 0,
                                .partners = {5},
                                .receivers = {2},
                                .rows = 1,
                                .error = ExchangeError::tile(5)},
                      CheckCase{.name = "PartnerIsSender",
                                .operation = Operation::Append,
                                .sender = 0,
                                .partners = {0},
                                .receivers = {2},
                                .rows = 1,
                                .error = kDuplicate},
                      CheckCase{.name = "PartnerReceives",
                                .operation = Operation::Append,
                                .sender = 0,
                                .partners = {1},
                                .receivers = {2, 1},
                                .rows = 2,
                                .error = kDuplicate},
                      CheckCase{.name = "PartnerTwice",
                                .operation = Operation::Append,
                                .sender = 0,
                                .partners = {1, 1},
                                .receivers = {2},
                                .rows = 1,
                                .error = kDuplicate},
                      CheckCase{.name = "ReceiverTwice",
                                .operation = Operation::Append,
                                .sender = 0,
                                .receivers = {2, 2},
                                .rows = 2,
                                .error = kDuplicate},
                      // The receive window on tile 1 (mux end 53) would start at 1.
                      CheckCase{.name = "LastReceiverFails",
                                .operation = Operation::Append,
                                .sender = 0,
                                .partners = {2},
                                .receivers = {3, 1},
                                .rows = 2,
                                .error = ExchangeError::schedule("overlapping receive streams")}),
    quarnel_testing::CaseName());

TEST(OffsetSearchTest, RepeatedReceiverIsTrialledTwice) {
  PhaseProgramBuilder builder(3);
  const AssembledExchange exchange{{short_row(0), short_row(0)}, send_row(0, 2)};
  // Each row is tried on the idle tile by itself, so two identical windows do not collide.
  // Appending the same list is refused as a duplicate.
  EXPECT_EQ(ok(builder.earliest_transfer_offset(0, {}, Tiles{2, 2}, exchange, 2, 30)), 30u);
  // The sender among its receivers is searched like any receiver.
  EXPECT_EQ(ok(builder.earliest_transfer_offset(0, {}, Tiles{0}, {{short_row(0)}, send_row(0, 2)},
                                                2, 30)),
            30u);
}

// ---- randomized: appended at their earliest offsets, the phase encodes ----

TEST(PhaseProgramBuilderPropertyTest, EarliestOffsetsEncodeToEventCycles) {
  // Uses the real tile ids, so the rows carry the delays the topology works out and not the tidy
  // ones of the handmade rows.
  Tiles ids;
  for (std::uint16_t i = 0; i < 12; ++i) ids.push_back(k410_tile_id(i));
  const Topology topology = ok(Topology::create(ids));
  for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // The bound must be at least 1, since one is subtracted from it to get the largest value
    // drawn.
    auto pick = [&](std::uint32_t below) {
      return std::uniform_int_distribution<std::uint32_t>(0, below - 1)(random);
    };
    PhaseProgramBuilder builder(12);
    std::vector<std::uint32_t> next_address(12, 0);
    for (int n = 0; n < 40; ++n) {
      const auto sender = static_cast<std::uint16_t>(pick(12));
      Tiles partners;
      Tiles receivers;
      AssembledExchange exchange;
      std::uint32_t count = 0;
      const std::uint32_t route = pick(3);
      if (route == 0) {
        count = 1 + pick(120);
        auto receiver = static_cast<std::uint16_t>(pick(12));
        if (receiver == sender) receiver = static_cast<std::uint16_t>((receiver + 1) % 12);
        receivers = {receiver};
        PointToPointExchange p2p = ok(topology.point_to_point(sender, receiver, count));
        exchange.sender_row = p2p.sender_row;
        // The receive row is completed with the sender's tile id from the table, not with its
        // logical number.
        exchange.receive_rows = {ok(finalize_point_receiver(p2p.receiver_row, ids[sender]))};
      } else if (route == 1) {
        count = 1 + pick(200);
        for (std::uint16_t t = 0; t < 12; ++t) {
          if (t != sender && pick(4) == 0) receivers.push_back(t);
        }
        if (receivers.empty()) receivers.push_back(static_cast<std::uint16_t>((sender + 1) % 12));
        exchange = ok(topology.multicast(sender, receivers, count, 0));
      } else {
        count = 64 + pick(100);
        const auto partner = static_cast<std::uint16_t>(sender ^ 1);
        auto pair = static_cast<std::uint16_t>(2 * pick(6));
        // A pair equal to the sender's own moves on to the next, wrapping after tile 11. Unlike a
        // repeated or self-sending list, each transfer drawn here is valid, so any error is a
        // failure.
        if (pair / 2 == sender / 2) pair = static_cast<std::uint16_t>((pair + 2) % 12);
        partners = {partner};
        receivers = {pair, static_cast<std::uint16_t>(pair + 1)};
        exchange = ok(topology.paired_multicast(sender, receivers, count));
      }
      const std::uint32_t item_bytes = route == 2 ? 8 : 4;
      ok(patch_sender_address(exchange.sender_row, 0));
      for (std::size_t i = 0; i < receivers.size() && route != 0; ++i) {
        // Mostly contiguous buffers, so streams often continue each other.
        std::uint32_t& address = next_address[receivers[i]];
        if (pick(3) == 0) address += 0x40;
        ok(patch_receiver_address(exchange.receive_rows[i], address));
        address += count * item_bytes;
      }
      // A start below 400 often lies before work already committed, so the search has to find gaps
      // between earlier transfers as well as append at the end.
      const std::uint32_t start = pick(3) == 0 ? builder.event_cycles() : pick(400);
      const std::uint32_t offset =
          ok(builder.earliest_transfer_offset(sender, partners, receivers, exchange, count, start));
      ASSERT_GE(offset, start);
      // Timed before the commit, because the append replaces the receive state from which the
      // windows are worked out. The append must then report the same timing.
      const PhaseTransferTiming timing =
          ok(builder.transfer_timing_at(sender, receivers, exchange, offset, count));
      ASSERT_EQ(
          ok(builder.append_transfer_at(sender, partners, receivers, exchange, offset, count)),
          timing);
    }
    const std::uint32_t horizon = builder.event_cycles();
    // Gathered now, because finishing consumes the builder and its schedules with it.
    const std::vector<std::uint32_t> expected_horizons = [&] {
      std::vector<std::uint32_t> h;
      for (std::uint16_t t = 0; t < 12; ++t) h.push_back(builder.tile_schedule(t).horizon);
      return h;
    }();
    // Not passed through ok: an encoding error here should fail the test with its seed shown
    // instead of stopping the whole binary.
    auto programs = std::move(builder).finish();
    ASSERT_TRUE(programs.has_value()) << programs.error().render();
    EXPECT_EQ(programs->horizon, horizon);
    EXPECT_EQ(programs->tile_horizons, expected_horizons);
    for (std::size_t t = 0; t < 12; ++t) {
      // A program exists exactly where the tile was occupied. This includes tiles that were only
      // partners, whose horizon was raised without any event.
      EXPECT_EQ(programs->programs[t].has_value(), expected_horizons[t] > 0);
    }
  }
}

}  // namespace
}  // namespace orv_exchange
