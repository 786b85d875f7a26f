/*
 * Places receive and send rows on one tile's timeline and checks how they merge with what is
 * already scheduled there. The row helpers build instruction words whose cycles are known, and the
 * tests append them at an offset, then compare the returned window with the schedule's events,
 * receive state and horizon. The state left by one append decides how the next stream joins it, so
 * the order of appends matters. Some tests seed the schedule's fields or pass hand-made timings to
 * scheduled_receive_window, which reaches errors that the row helpers do not produce.
 */
#include "orv_exchange/tile_schedule.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include "case_name.hpp"
#include "exchange_fixture.hpp"
#include "orv_exchange/row_timing.hpp"
#include "orv_exchange/words.hpp"

namespace orv_exchange {
namespace {

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// Point-to-point receive row for 10 items from tile 5: source at 113,
// teardown at 123, pointer at 171 to ADDRESS, horizon 186.
ExchangeRow point_receive_row(std::uint32_t address) {
  // An event word takes its delay field plus one cycle, so 112 puts the source at 113, 9 puts the
  // teardown 10 cycles later and 47 puts the pointer 48 cycles after that. delay_word takes the
  // cycle count itself: 171 + 15 = 186. The pointer field counts four-byte units, so an address
  // that is not a multiple of 4 would be rounded down.
  return {kRowEntry,
          xpic_event_word(112, 5),
          xpic_event_word(9, kTeardownTile),
          pic_event_word(47, address / 4),
          delay_word(15),
          kRowReturn};
}

// Paired receive row for 64 items: paired source at 1, format start at 54,
// pointer at 56 (address 0), paired teardown at 65, format end at 118, horizon 125.
ExchangeRow paired_receive_row() {
  // Bit 0x2000 marks an XPIC control as paired, and bit 0x40000 marks a PIC control as a format
  // change. The gaps fit 64 items: 1 + 64 = 65 for the teardown and 54 + 64 = 118 for the format
  // end. Changing the count means changing these delays too.
  return {kRowEntry,
          xpic_event_word(0, 0x2000 | 7),
          pic_event_word(52, 0x40001),
          pic_event_word(1, 0),
          xpic_event_word(8, 0x2000 | kTeardownTile),
          pic_event_word(52, 0x40000),
          delay_word(7),
          kRowReturn};
}

// [row entry, SEND of ITEMS, row return]: the payload starts at the offset.
ExchangeRow plain_sender_row(std::uint32_t items) {
  // With no delay before the SEND, the offset given to append_sender_at is the payload start
  // itself.
  return {kRowEntry, send_word(items, 0, 1), kRowReturn};
}

using fixture::Kind;

// The cycle is absolute in schedules and windows, but relative to the row's start in a
// ReceiveRowTiming.
ReceiveControlEvent event(std::uint32_t cycle, std::uint32_t word, Kind kind) {
  return {cycle, word, kind};
}

// Events are compared with their words, and a scheduled event keeps the delay field it had in its
// row. These delays must therefore match the ones in point_receive_row.
const std::uint32_t kSource5 = xpic_event_word(112, 5);
const std::uint32_t kTeardown = xpic_event_word(9, kTeardownTile);
const std::uint32_t kPointer0 = pic_event_word(47, 0);
// Address 44 is stored as 44 / 4 = 11.
const std::uint32_t kPointer44 = pic_event_word(47, 11);

// Starts each test with one stream of 10 items at offset 1000, so that the test body appends the
// second stream.
class ReceiveStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = tile.append_receiver_at(point_receive_row(0), 1000, 10);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a tile
    // without its first stream.
    ASSERT_TRUE(w.has_value()) << w.error().render();
    first = *w;
  }

  TileProgramSchedule tile;
  ScheduledReceiverWindow first;
};

// Each cycle is the row's cycle plus 1000. The teardown is also source plus count, 1113 + 10 =
// 1123, and the payload ends at pointer plus count, 1171 + 10 = 1181.
TEST_F(ReceiveStreamTest, FirstStreamPlacesWindowAndState) {
  ScheduledReceiverWindow expected{
      {event(1113, kSource5, Kind::Source), event(1123, kTeardown, Kind::Teardown),
       event(1171, kPointer0, Kind::Pointer)},
      0,
      1113,
      1123,
      1171,
      1181,
      1186};
  EXPECT_EQ(first, expected);
  EXPECT_EQ(tile.receive_events, expected.events);
  // The next address is 0 + 10 items of 4 bytes = 40. The two cycles are where the source
  // selection and the payload end, which are the earliest points at which another stream can join.
  EXPECT_EQ(tile.receive_state, (ReceiveStreamState{40, 1123, 1181, false}));
  EXPECT_EQ(tile.horizon, 1186u);
}

// Offset 1010 puts the new source at 1123, exactly on the old teardown, and address 40 is where
// the first stream stopped. The old teardown gives way to the new source, and the pointer due at
// 1181 is left out because the address simply runs on.
TEST_F(ReceiveStreamTest, ContinuingStreamDropsPointerAndReplacesTeardown) {
  auto w = tile.append_receiver_at(point_receive_row(40), 1010, 10);
  ASSERT_TRUE(w.has_value()) << w.error().render();
  EXPECT_EQ(w->events, (std::vector{event(1123, kSource5, Kind::Source),
                                    event(1133, kTeardown, Kind::Teardown)}));
  EXPECT_EQ(w->mux_start, 1123u);
  // The window still reports the payload start, 1010 + 171, although no pointer event marks it.
  EXPECT_EQ(w->receive_start, 1181u);
  EXPECT_EQ(w->address, 40u);
  EXPECT_EQ(
      tile.receive_events,
      (std::vector{event(1113, kSource5, Kind::Source), event(1123, kSource5, Kind::Source),
                   event(1133, kTeardown, Kind::Teardown), event(1171, kPointer0, Kind::Pointer)}));
  EXPECT_EQ(tile.receive_state, (ReceiveStreamState{80, 1133, 1191, false}));
  EXPECT_EQ(tile.horizon, 1196u);

  // The schedule encodes to a program whose advances add up to its horizon.
  auto words = tile.finish();
  ASSERT_TRUE(words.has_value()) << words.error().render();
  // 64 bits, so that a wrong program cannot wrap round to the expected sum.
  std::uint64_t total = 0;
  for (std::uint32_t word : *words) total += cycle_advance(word);
  EXPECT_EQ(total, 1196u);
}

// The streams touch in time as before, but address 44 is not the expected 40, so the pointer at
// 1181 has to stay. The next address follows from the new pointer: 44 + 40 = 84.
TEST_F(ReceiveStreamTest, StreamAtOtherAddressKeepsItsPointer) {
  auto w = tile.append_receiver_at(point_receive_row(44), 1010, 10);
  ASSERT_TRUE(w.has_value()) << w.error().render();
  EXPECT_EQ(
      tile.receive_events,
      (std::vector{event(1113, kSource5, Kind::Source), event(1123, kSource5, Kind::Source),
                   event(1133, kTeardown, Kind::Teardown), event(1171, kPointer0, Kind::Pointer),
                   event(1181, kPointer44, Kind::Pointer)}));
  EXPECT_EQ(tile.receive_state, (ReceiveStreamState{84, 1133, 1191, false}));
}

// One cycle earlier than the touching case: the source falls on 1122, before the first stream's
// end at 1123.
TEST_F(ReceiveStreamTest, EarlierStreamOverlaps) {
  auto w = tile.append_receiver_at(point_receive_row(40), 1009, 10);
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(w.error().is_schedule("overlapping receive streams")) << w.error().render();
}

// append_receiver_at accepts a source that clashes with a send already scheduled, and the clash
// shows up only in finish(). A successful receiver append is therefore no proof that the schedule
// can be encoded.
TEST_F(ReceiveStreamTest, ReceiveOnSendStartIsLeftToTheEncoder) {
  ASSERT_TRUE(tile.append_sender_at(plain_sender_row(8), 1300).has_value());
  // The next stream's source lands on the cycle after the payload start.
  ASSERT_TRUE(tile.append_receiver_at(point_receive_row(40), 1188, 10).has_value());
  // The teardown is last because the pointer, due at 1188 + 171 = 1359, was dropped: address 40
  // continues the first stream even across a gap in time.
  EXPECT_EQ(tile.receive_events.back(), event(1311, kTeardown, Kind::Teardown));
  EXPECT_EQ(tile.receive_events[tile.receive_events.size() - 2],
            event(1301, kSource5, Kind::Source));
  auto words = tile.finish();
  ASSERT_FALSE(words.has_value());
  EXPECT_TRUE(words.error().is_schedule("unencodable initial send control"))
      << words.error().render();
}

// A paired stream's mux end is its format end, 1118, not its teardown at 1065, which stays among
// the events. The payload runs from the pointer at 1056 for 64 cycles, to 1120.
TEST(PairedReceiveTest, WindowKeepsPairedTeardownAndStateCountsEightByteItems) {
  TileProgramSchedule tile;
  auto w = tile.append_receiver_at(paired_receive_row(), 1000, 64);
  ASSERT_TRUE(w.has_value()) << w.error().render();
  EXPECT_EQ(w->mux_start, 1001u);
  EXPECT_EQ(w->mux_end, 1118u);
  EXPECT_EQ(w->receive_start, 1056u);
  EXPECT_EQ(w->receive_end, 1120u);
  EXPECT_EQ(w->horizon, 1125u);
  std::vector<std::uint32_t> cycles;
  for (const ReceiveControlEvent& e : w->events) cycles.push_back(e.cycle);
  EXPECT_EQ(cycles, (std::vector<std::uint32_t>{1001, 1054, 1056, 1065, 1118}));
  // Paired items count 8 bytes, so the next address is 64 * 8 = 512.
  EXPECT_EQ(tile.receive_state, (ReceiveStreamState{512, 1118, 1120, true}));
  EXPECT_EQ(tile.horizon, 1125u);
}

// The seeded state expects address 0, which is the row's own address. An ordinary stream would
// lose its pointer here, but the paired one keeps all five events.
TEST(PairedReceiveTest, PairedStreamKeepsItsPointerAtTheStreamsAddress) {
  TileProgramSchedule tile;
  tile.receive_state = ReceiveStreamState{0, 900, 900, false};
  auto w = tile.append_receiver_at(paired_receive_row(), 1000, 64);
  ASSERT_TRUE(w.has_value()) << w.error().render();
  EXPECT_EQ(w->events.size(), 5u);
}

// Only the mux end matches here, 1010 + 1 = 1011. For an ordinary stream the old teardown would be
// removed; for a paired one it stays and collides with the source.
TEST(PairedReceiveTest, PairedStreamDoesNotReplaceTheTeardownAtItsMuxStart) {
  TileProgramSchedule tile;
  tile.receive_events = {event(1011, kTeardown, Kind::Teardown)};
  tile.receive_state = ReceiveStreamState{0, 1011, 1011, false};
  // The paired source at 1011 meets the kept teardown: two XPIC controls.
  auto w = tile.append_receiver_at(paired_receive_row(), 1010, 64);
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(w.error().is_schedule("incompatible simultaneous receive controls"));
}

// Without a source event, the mux start falls back to the format start: 10 + 54 = 64. The mux end
// is the format end, 10 + 118 = 128.
TEST(ScheduledReceiveWindowTest, PairedRowWithoutSourceTakesFormatStart) {
  ReceiveRowTiming timing{
      {event(54, pic_event_word(0, 0x40001), Kind::PairedFormat),
       event(56, pic_event_word(0, 0), Kind::Pointer), event(118, 0x60040000, Kind::PairedFormat)},
      std::nullopt,
      std::nullopt,
      54,
      118,
      56,
      0,
      125,
      true};
  auto w = scheduled_receive_window(timing, 10, 64, std::nullopt);
  ASSERT_TRUE(w.has_value()) << w.error().render();
  EXPECT_EQ(w->mux_start, 64u);
  EXPECT_EQ(w->mux_end, 128u);
}

// The teardown is placed at source plus count, so a count of 0 puts both XPIC controls on cycle
// 113.
TEST(ScheduledReceiveWindowTest, ZeroCountPutsTeardownOnSource) {
  auto timing = receive_row_timing(point_receive_row(0), 0);
  ASSERT_TRUE(timing.has_value());
  auto w = scheduled_receive_window(*timing, 0, 0, std::nullopt);
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(w.error().is_schedule("incompatible simultaneous receive controls"));
}

// A timing with one flaw or an offset near the last cycle, and the exact error text it must give.
struct WindowErrorCase {
  const char* name;
  ReceiveRowTiming timing;
  std::uint32_t offset;
  std::uint32_t count;
  const char* text;
  friend void PrintTo(const WindowErrorCase& c, std::ostream* os) { *os << c.name; }
};

// A valid baseline with small cycles. It is built by hand because a parsed row could not lack the
// fields that the cases below clear.
ReceiveRowTiming ordinary_timing() {
  return {{event(10, 0x64000005, Kind::Source), event(20, 0x64000640, Kind::Teardown),
           event(30, 0x60000000, Kind::Pointer)},
          20,
          10,
          std::nullopt,
          std::nullopt,
          30,
          0,
          50,
          false};
}

// Applies one change to a fresh baseline, so the cases do not affect each other.
template <class F>
ReceiveRowTiming ordinary_with(F change) {
  ReceiveRowTiming t = ordinary_timing();
  change(t);
  return t;
}

// The offsets are chosen so that one particular sum passes kMax while the earlier ones fit. With
// kMax - 40, the last event at 30 fits but the horizon at 50 does not. With kMax - 60, the horizon
// fits, but source 10 + count 60 does not. In the last case the source plus 40 fits, while pointer
// 30 + 40 does not.
std::vector<WindowErrorCase> window_error_cases() {
  return {
      {"EventBeyondLastCycle", ordinary_timing(), kMax - 15, 10, "receive offset overflow"},
      {"HorizonBeyondLastCycle", ordinary_timing(), kMax - 40, 1, "receive offset overflow"},
      {"PairedWithoutFormatStart", ordinary_with([](auto& t) { t.paired = true; }), 0, 10,
       "paired receive format start"},
      {"PairedWithoutFormatEnd", ordinary_with([](auto& t) {
         t.paired = true;
         t.format_start = 5;
       }),
       0, 10, "paired receive format end"},
      {"OrdinaryWithoutSource", ordinary_with([](auto& t) { t.source.reset(); }), 0, 10,
       "receive source timing"},
      {"SourcePlusCountBeyondLastCycle", ordinary_timing(), kMax - 60, 60,
       "receive source timing overflow"},
      {"WithoutPointer", ordinary_with([](auto& t) { t.pointer.reset(); }), 0, 10,
       "receive pointer event"},
      {"PointerPlusCountBeyondLastCycle", ordinary_with([](auto& t) { t.source = 0; }), kMax - 60,
       40, "receive payload timing overflow"},
  };
}

class WindowErrorTest : public ::testing::TestWithParam<WindowErrorCase> {};

TEST_P(WindowErrorTest, FailsWithText) {
  auto w = scheduled_receive_window(GetParam().timing, GetParam().offset, GetParam().count,
                                    std::nullopt);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error(), ExchangeError::schedule(GetParam().text)) << w.error().render();
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowErrorTest, ::testing::ValuesIn(window_error_cases()),
                         quarnel_testing::CaseName());

// The payload is 0x3fffffff * 4 = 0xfffffffc bytes, which still fits in 32 bits; adding the start
// address 0xffffc does not. The cycle sums stay in range, so the address check is the one reached.
TEST(AppendReceiverTest, NextAddressBeyondLastByteFails) {
  TileProgramSchedule tile;
  auto w = tile.append_receiver_at(point_receive_row(0xffffc), 0, 0x3fffffff);
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(w.error().is_schedule("receive address overflow")) << w.error().render();
}

// The seeded event equals the new source in cycle, word and kind, and is still refused: duplicates
// are not folded together. The receive state is left at its default, so the overlap check does not
// fire first.
TEST(AppendReceiverTest, MergedEventsOnOneCycleMustBeOneXpicAndOnePic) {
  TileProgramSchedule tile;
  tile.receive_events = {event(1113, kSource5, Kind::Source)};
  auto w = tile.append_receiver_at(point_receive_row(0), 1000, 10);
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(w.error().is_schedule("incompatible simultaneous receive controls"));
}

TEST(AppendReceiverTest, RowTimingErrorPassesThrough) {
  TileProgramSchedule tile;
  auto w = tile.append_receiver_at(ExchangeRow{}, 0, 10);
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(w.error().is_schedule("receive row entry"));
}

// The payload start is compared with a receive control fixed at cycle 20.
struct SendCase {
  const char* name;
  std::uint32_t payload_start;
  bool accepted;
};

class SendAgainstReceiveEventTest : public ::testing::TestWithParam<SendCase> {};

// A receive control at cycle 20 blocks sends starting at 19 or 20.
TEST_P(SendAgainstReceiveEventTest, ChecksInitialControlCycles) {
  TileProgramSchedule tile;
  tile.receive_events = {event(20, kSource5, Kind::Source)};
  // A copy taken before the call, to show that a refused send changes nothing in the schedule.
  TileProgramSchedule before = tile;
  auto r = tile.append_sender_at(plain_sender_row(4), GetParam().payload_start);
  EXPECT_EQ(r.has_value(), GetParam().accepted);
  if (!GetParam().accepted) {
    EXPECT_TRUE(r.error().is_schedule("unencodable initial send control"));
    EXPECT_EQ(tile, before);
  }
}

// The send at 18 lasts 4 cycles and so covers cycle 20, yet it passes: a control may fall inside a
// payload, but not on its first two cycles.
INSTANTIATE_TEST_SUITE_P(Starts, SendAgainstReceiveEventTest,
                         ::testing::Values(SendCase{"TwoCyclesBefore", 18, true},
                                           SendCase{"OneCycleBefore", 19, false},
                                           SendCase{"OnTheControl", 20, false},
                                           SendCase{"OneCycleAfter", 21, true}),
                         quarnel_testing::CaseName());

// Payload ranges are half-open, so a send may start at 50, where the last one ends. The one at 49
// shares cycle 49 with the first payload and is refused.
TEST(AppendSenderTest, TouchingSendsPassAndOverlappingSendLeavesScheduleUnchanged) {
  TileProgramSchedule tile;
  ExchangeRow row{kRowEntry, delay_word(10), send_word(40, 0, 1), kRowReturn};
  ASSERT_TRUE(tile.append_sender_at(row, 0).has_value());  // payload 10 to 50
  EXPECT_EQ(tile.sends.back().payload_start, 10u);
  EXPECT_EQ(tile.sends.back().payload_end, 50u);
  EXPECT_EQ(tile.horizon, 50u);
  ASSERT_TRUE(tile.append_sender_at(plain_sender_row(10), 50).has_value());
  EXPECT_EQ(tile.horizon, 60u);

  TileProgramSchedule before = tile;
  auto r = tile.append_sender_at(plain_sender_row(1), 49);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_schedule("overlapping outgoing messages"));
  EXPECT_EQ(tile, before);
}

// The send ends at cycle 4, far before the seeded horizon, which must stay the maximum of both.
TEST(AppendSenderTest, HorizonNeverDecreases) {
  TileProgramSchedule tile;
  tile.horizon = 1000;
  ASSERT_TRUE(tile.append_sender_at(plain_sender_row(4), 0).has_value());
  EXPECT_EQ(tile.horizon, 1000u);
}

// A row without a SEND has no payload to place.
TEST(AppendSenderTest, RowTimingErrorPassesThrough) {
  TileProgramSchedule tile;
  auto r = tile.append_sender_at(ExchangeRow{kRowEntry, kRowReturn}, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_schedule("sender payload"));
}

}  // namespace
}  // namespace orv_exchange
