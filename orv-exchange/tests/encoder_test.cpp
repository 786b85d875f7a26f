/*
 * Checks how tile schedules become exchange words, from both directions. Tables of small schedules
 * go through finish(), and the result is compared with exact words or with an exact error. The
 * append_receive_events tests call the receive part directly, with a start cycle, a target and an
 * alignment flag of their own choosing. Last, walk() reads encoded programs back by adding up the
 * cycles of their words, and the control cycles and payload intervals it finds must be those of
 * the schedule. The exact cases are walked as well, together with longer schedules that have no
 * expected words.
 */
#include "orv_exchange/encoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "exchange_fixture.hpp"
#include "orv_exchange/tile_schedule.hpp"
#include "orv_exchange/words.hpp"

namespace orv_exchange {
namespace {

using Words = std::vector<std::uint32_t>;

constexpr std::uint32_t kSource = 0x64000123;    // XPIC source from tile 0x123
constexpr std::uint32_t kTeardown = 0x64000640;  // XPIC teardown
constexpr std::uint32_t kPointer = 0x60000010;   // PIC pointer to byte address 0x40

using fixture::Kind;

ReceiveControlEvent xpic(std::uint32_t cycle, std::uint32_t word) {
  // The low 14 bits hold both the pair bit and the value. In kTeardown they are 0x640 = 1600 with
  // bit 13 clear, which gives Teardown.
  std::uint32_t value = word & 0x3fffu;
  bool paired = ((value >> 13) & 1u) != 0;
  bool teardown = (value & 0x1fffu) == 1600;
  Kind kind = paired ? (teardown ? Kind::PairedTeardown : Kind::PairedSource)
                     : (teardown ? Kind::Teardown : Kind::Source);
  return {cycle, word, kind};
}

// Bit 18 alone decides: 0x60040001 is a PairedFormat, kPointer is not.
ReceiveControlEvent pic(std::uint32_t cycle, std::uint32_t word) {
  return {cycle, word, ((word >> 18) & 1u) != 0 ? Kind::PairedFormat : Kind::Pointer};
}

// [row entry, delay of 10, SEND, extended-size SENDs, row return].
ExchangeRow sender_row(std::uint32_t items, std::uint32_t address_field = 0,
                       std::uint32_t control = 1) {
  ExchangeRow row{};
  std::size_t i = 0;
  row[i++] = kRowEntry;
  row[i++] = delay_word(10);
  // The first SEND takes at most 64 items and each extended one at most 4096, so 4148 items become
  // 64 and 4084. The delay of 10 is the same for any payload start; a send from cycle 0 encodes
  // without a delay word, so the program's waits come from the payload start and not from the row.
  std::uint32_t first = std::min(items, 64u);
  row[i++] = send_word(first, address_field, control);
  for (std::uint32_t rest = items - first; rest > 0;) {
    std::uint32_t size = std::min(rest, 4096u);
    row[i++] = extended_send_word(size, control);
    rest -= size;
  }
  row[i] = kRowReturn;
  return row;
}

// One item per cycle: 100 items from cycle 10 fill the cycles 10 to 109, and payload_end is 110.
ScheduledSend send_at(std::uint32_t start, std::uint32_t items, std::uint32_t address_field = 0) {
  return {sender_row(items, address_field), start, start + items};
}

// Keeps sends and events in the order given, so that a case can hand over sends out of payload
// order or controls that clash.
TileProgramSchedule schedule(std::vector<ScheduledSend> sends,
                             std::vector<ReceiveControlEvent> events, std::uint32_t horizon) {
  TileProgramSchedule s;
  s.sends = std::move(sends);
  s.receive_events = std::move(events);
  s.horizon = horizon;
  return s;
}

// Words are compared as text so that a mismatch prints in hex, which is how the tables write them.
std::string hex(const Words& words) {
  std::string out;
  char buf[16];
  for (std::uint32_t w : words) {
    std::snprintf(buf, sizeof buf, "%08x ", w);
    out += buf;
  }
  return out;
}

// PrintTo makes the test framework print the case by its name. Cases meant only for the walk leave
// the words empty.
struct EncodeCase {
  const char* name;
  TileProgramSchedule schedule;
  Words words;
  friend void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }
};

// Worked programs, word for word.
std::vector<EncodeCase> encode_cases() {
  // A delay word holds its cycles less one: 0x40a7ffff waits 524288 cycles, and a horizon of
  // 1000000 adds 0x7423f + 1 = 475712. A control inside a send acts one cycle after its word
  // starts. For a control on cycle 50, a send from cycle 10 therefore carries 39 items first, and
  // the word with the control carries the other 61. A SENDPICP must start at an even word index:
  // in the send from cycle 0, the 49 items ahead of the pair would fill one word, so they are
  // split into 1 and 48.
  return {
      {"Empty", schedule({}, {}, 0), {0x43a00000}},
      {"HorizonOnly", schedule({}, {}, 1000000), {0x40a7ffff, 0x40a7423f, 0x43a00000}},
      {"WaitOfOneFullDelayWord", schedule({}, {}, 524288), {0x40a7ffff, 0x43a00000}},
      {"WaitOneBeyondFullDelayWord",
       schedule({}, {}, 524289),
       {0x40a7ffff, 0x40a00000, 0x43a00000}},
      {"SendWithoutControls",
       schedule({send_at(10, 100)}, {}, 110),
       {0x40a00009, 0x7fe00001, 0x74600001, 0x43a00000}},
      {"SendOf200",
       schedule({send_at(10, 200)}, {}, 210),
       {0x40a00009, 0x7fe00001, 0x70e08001, 0x43a00000}},
      {"SendOf4148",
       schedule({send_at(10, 4148)}, {}, 4158),
       {0x40a00009, 0x7fe00001, 0x766fc001, 0x43a00000}},
      {"SendWithOneXpicControl",
       schedule({send_at(10, 100)}, {xpic(50, kSource)}, 110),
       {0x40a00009, 0x7cc00001, 0x77900123, 0x43a00000}},
      {"SendWithOnePicControl",
       schedule({send_at(10, 100)}, {pic(50, kPointer)}, 110),
       {0x40a00009, 0x7cc00001, 0x77980010, 0x43a00000}},
      {"SendWithPair",
       schedule({send_at(10, 100)}, {pic(50, kPointer), xpic(50, kSource)}, 110),
       {0x40a00009, 0x7cc00001, 0xf7800139, 0x048c0010, 0x43a00000}},
      {"SendFromZeroWithPairSplitsGap",
       schedule({send_at(0, 100)}, {pic(50, kPointer), xpic(50, kSource)}, 100),
       {0x78000001, 0x75e00001, 0xf6400189, 0x048c0010, 0x43a00000}},
      {"ControlThenPairLeavesItemForAlignment",
       schedule({send_at(10, 100)}, {xpic(30, kSource), xpic(40, kTeardown), pic(40, kPointer)},
                110),
       {0x40a00009, 0x7a400001, 0x71100123, 0x70000001, 0xf7e000e9, 0x19000010, 0x70c00001,
        0x43a00000}},
      {"ReceiveOnly",
       schedule({}, {xpic(5, kSource), xpic(7, kTeardown), pic(7, kPointer)}, 20),
       {0x64010123, 0x40a00000, 0xf1a00000, 0x19000010, 0x43a00000}},
      {"PicEventBeyondItsDelayField",
       schedule({}, {pic(1000, kPointer)}, 1000),
       {0x40a00367, 0x63f80010, 0x43a00000}},
      {"XpicEventBeyondItsDelayField",
       schedule({}, {xpic(10000, kSource)}, 10000),
       {0x40a0170f, 0x67ffc123, 0x43a00000}},
      // Two cycles of aligned wait at an even word index: two delay words of one cycle.
      {"AlignedWaitOfTwo",
       schedule({}, {xpic(3, kTeardown), pic(3, kPointer)}, 10),
       {0x40a00000, 0x40a00000, 0xf0e00000, 0x19000010, 0x43a00000}},
      // A paired-format PIC value carries its bit 18 in bit 27 of the SENDPICP.
      {"PairedFormatPair",
       schedule({}, {xpic(3, 0x64002123), pic(3, 0x60040001)}, 5),
       {0x40a00000, 0x40a00000, 0xf8400000, 0x848c0001, 0x43a00000}},
      // Sends appended out of payload order are encoded in payload order.
      {"SendsInPayloadOrder",
       schedule({send_at(200, 10), send_at(10, 100)}, {xpic(150, kSource)}, 220),
       {0x40a00009, 0x7fe00001, 0x74600001, 0x6409c123, 0x40a00031, 0x79200001, 0x40a00009,
        0x43a00000}},
  };
}

class EncodeExampleTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeExampleTest, ProducesWords) {
  auto words = GetParam().schedule.finish();
  // Fatal, because the next line reads the words, which a failed encoding does not have.
  ASSERT_TRUE(words.has_value()) << words.error().render();
  EXPECT_EQ(hex(*words), hex(GetParam().words));
}

INSTANTIATE_TEST_SUITE_P(Programs, EncodeExampleTest, ::testing::ValuesIn(encode_cases()),
                         quarnel_testing::CaseName());

struct ErrorCase {
  const char* name;
  TileProgramSchedule schedule;
  const char* text;
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

// Swaps the row but keeps the payload interval, so that the two can contradict each other.
ScheduledSend with_row(ScheduledSend send, ExchangeRow row) {
  send.row = row;
  return send;
}

std::vector<ErrorCase> error_cases() {
  ExchangeRow no_send{kRowEntry, delay_word(10), kRowReturn};
  // Two SENDs of 4 items match the payload of 8 in their case, so the size is right and the second
  // SEND is what fails.
  ExchangeRow two_sends{kRowEntry, send_word(4, 0, 1), send_word(4, 0, 1), kRowReturn};
  // Many cases sit one step from an encodable one. With a pair on cycle 2, the single cycle ahead
  // of it gives one word and leaves the SENDPICP at index 1, while a pair on cycle 3 can split its
  // wait in two. The one-cycle control on 30 cannot be split either, and puts the pair at index 3.
  // The overlapping sends share just cycle 109. In the last case the pair starts 39 items into the
  // send, and 0x3fff0 + 39 = 0x40017 goes past 0x3ffff.
  return {
      {"PairRightAfterOneCycleControl",
       schedule({send_at(10, 100)}, {xpic(30, kSource), xpic(31, kTeardown), pic(31, kPointer)},
                110),
       "SENDPICP instruction alignment"},
      {"UnsplittableOneItemGap",
       schedule({send_at(0, 100)}, {xpic(2, kTeardown), pic(2, kPointer)}, 100),
       "SENDPICP instruction alignment"},
      {"ControlOnCycleAfterPayloadStart", schedule({send_at(10, 100)}, {xpic(11, kSource)}, 110),
       "unencodable initial send control"},
      {"ControlOnPayloadStart", schedule({send_at(10, 100)}, {xpic(10, kSource)}, 110),
       "send control order"},
      {"ReceivePairAtOddIndexWithoutWait",
       schedule({}, {xpic(5, kSource), xpic(6, kTeardown), pic(6, kPointer)}, 20),
       "SENDPICP instruction alignment"},
      {"AlignedWaitOfOne", schedule({}, {xpic(2, kTeardown), pic(2, kPointer)}, 10),
       "SENDPICP instruction alignment"},
      {"OverlappingSends", schedule({send_at(10, 100), send_at(109, 10)}, {}, 200),
       "overlapping outgoing messages"},
      {"ThreeControlsOnOneCycle",
       schedule({}, {xpic(5, kSource), pic(5, kPointer), pic(5, kPointer)}, 20),
       "incompatible simultaneous receive controls"},
      {"TwoXpicControlsOnOneCycle", schedule({}, {xpic(5, kSource), xpic(5, kTeardown)}, 20),
       "incompatible simultaneous receive controls"},
      {"ControlBeyondHorizon", schedule({}, {xpic(50, kSource)}, 40), "plan delay order"},
      {"ControlAtPhaseEntry", schedule({}, {xpic(0, kSource)}, 40),
       "receive control issue interval"},
      {"PairAtPhaseEntry", schedule({}, {xpic(0, kSource), pic(0, kPointer)}, 40),
       "receive control at phase entry"},
      {"NotAnEventWord", schedule({}, {{5, 0x40a00000, Kind::Source}}, 40), "receive timed event"},
      {"RowWithoutSend", schedule({with_row(send_at(10, 4), no_send)}, {}, 14), "sender payload"},
      {"RowWithTwoSends", schedule({with_row(send_at(10, 8), two_sends)}, {}, 18),
       "multiple initial sends"},
      {"PayloadEndDisagreesWithRow",
       schedule({with_row(send_at(10, 90), sender_row(100))}, {}, 110), "sender payload horizon"},
      {"PairPositionBeyondAddressField",
       schedule({send_at(10, 100, 0x3fff0)}, {xpic(50, kSource), pic(50, kPointer)}, 110),
       "SENDPICP operand"},
  };
}

class EncodeErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(EncodeErrorTest, FailsWithText) {
  auto words = GetParam().schedule.finish();
  // If the encoding succeeds against expectation, its words are printed.
  ASSERT_FALSE(words.has_value()) << hex(*words);
  // Compares the complete error, so that a schedule failing for another reason does not pass.
  EXPECT_EQ(words.error(), ExchangeError::schedule(GetParam().text)) << words.error().render();
}

INSTANTIATE_TEST_SUITE_P(Programs, EncodeErrorTest, ::testing::ValuesIn(error_cases()),
                         quarnel_testing::CaseName());

// The same pair with and without the alignment demand. The one-cycle wait puts the SENDPICP at
// index 1, which is accepted only when the flag is false.
TEST(AppendReceiveEventsTest, UnalignedPairTakesGreedyDelaysOnly) {
  std::vector<ReceiveControlEvent> events{xpic(2, kTeardown), pic(2, kPointer)};
  Words words;
  std::uint32_t current = 0;
  ASSERT_TRUE(append_receive_events(words, current, events, 10, false).has_value());
  // The delay takes cycle 0 to 1 and the SENDPICP the other 9 cycles up to the target of 10.
  EXPECT_EQ(hex(words), hex({0x40a00000, 0xf1000000, 0x19000010}));
  // The current cycle is handed back through the reference and must stand at the target, not at
  // the last control.
  EXPECT_EQ(current, 10u);

  Words aligned;
  std::uint32_t aligned_current = 0;
  auto result = append_receive_events(aligned, aligned_current, events, 10, true);
  // One cycle cannot be shared between two delay words of at least one cycle each, so the index
  // stays odd.
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is_schedule("SENDPICP instruction alignment"));
}

TEST(AppendReceiveEventsTest, AppendsAfterExistingWordsAndCountsThemForAlignment) {
  // The row entry makes the word count odd: one delay word brings the SENDPICP to index 2.
  std::vector<ReceiveControlEvent> events{xpic(2, kTeardown), pic(2, kPointer)};
  Words words{kRowEntry};
  std::uint32_t current = 0;
  // The wait ends at cycle 1, and the SENDPICP covers the two cycles from there to the target of
  // 3.
  ASSERT_TRUE(append_receive_events(words, current, events, 3, true).has_value());
  EXPECT_EQ(hex(words), hex({kRowEntry, 0x40a00000, 0xf0200000, 0x19000010}));
  EXPECT_EQ(current, 3u);
}

TEST(AppendReceiveEventsTest, AlignedLongWaitSplitsIntoNonEmptyWords) {
  // 524289 cycles need two words; an odd count so far asks for a third.
  std::vector<ReceiveControlEvent> events{xpic(524290, kTeardown), pic(524290, kPointer)};
  Words words{kRowEntry};
  std::uint32_t current = 0;
  ASSERT_TRUE(append_receive_events(words, current, events, 524291, true).has_value());
  // No delay word may be empty, so the first gives up a cycle of its full 524288: 524287 + 1 + 1 =
  // 524289. The row entry and three delays bring the SENDPICP to index 4.
  EXPECT_EQ(hex(words),
            hex({kRowEntry, 0x40a7fffe, 0x40a00000, 0x40a00000, 0xf0200000, 0x19000010}));
}

// A list of controls with the target cycle up to which they are appended, and the error expected.
// The controls may be out of order here, since they go straight to append_receive_events.
struct PairLimitCase {
  const char* name;
  std::vector<ReceiveControlEvent> events;
  std::uint32_t target;
  const char* text;
  friend void PrintTo(const PairLimitCase& c, std::ostream* os) { *os << c.text; }
};

class PairLimitTest : public ::testing::TestWithParam<PairLimitCase> {};

TEST_P(PairLimitTest, FailsWithText) {
  Words words;
  std::uint32_t current = 0;
  // Alignment is switched off, so that it cannot be the reason for a failure here.
  auto result = append_receive_events(words, current, GetParam().events, GetParam().target, false);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ExchangeError::schedule(GetParam().text)) << result.error().render();
}

// A pair on cycle 7 starts its word at cycle 6. A target of 6 leaves that word no cycles, and a
// target of 5 lies before its start. A third control on cycle 7 needs a word from cycle 6 too, so
// it leaves the pair just as little room. After a control on cycle 9, the start at 6 is already
// past. Two controls of one family lack the partner that the error names.
INSTANTIATE_TEST_SUITE_P(
    Limits, PairLimitTest,
    ::testing::Values(
        PairLimitCase{
            "EmptyInterval", {xpic(7, kTeardown), pic(7, kPointer)}, 6, "empty SENDPICP interval"},
        PairLimitCase{
            "ControlOrder", {xpic(7, kTeardown), pic(7, kPointer)}, 5, "receive control order"},
        PairLimitCase{"EmptyIntervalBeforeAThirdControl",
                      {xpic(7, kTeardown), pic(7, kPointer), xpic(7, kSource)},
                      20,
                      "empty SENDPICP interval"},
        PairLimitCase{
            "TwoXpicControls", {xpic(7, kTeardown), xpic(7, kSource)}, 20, "SENDPICP PIC control"},
        PairLimitCase{
            "TwoPicControls", {pic(7, kPointer), pic(7, kPointer)}, 20, "SENDPICP XPIC control"},
        PairLimitCase{"DelayOrder",
                      {xpic(9, kSource), xpic(7, kTeardown), pic(7, kPointer)},
                      20,
                      "plan delay order"}),
    quarnel_testing::CaseName());

// What a walk over an encoded program shows.
struct Walk {
  // The sum of all advances, kept in 64 bits so that it does not wrap where a 32-bit cycle would.
  std::uint64_t horizon = 0;
  // In program order, with a pair entered twice, just as the schedule holds two events for it.
  std::vector<std::uint32_t> control_cycles;
  // Start and end of each payload, with the end exclusive as in ScheduledSend.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> payloads;
  bool sendpicp_at_even_index = true;
  bool ends_with_single_return = false;
};

// Runs through the words with C as the cycle at which the current word starts. The words alone
// supply the cycles, so the result can be held against the schedule without the expected words.
Walk walk(const Words& words) {
  Walk out;
  std::uint64_t c = 0;
  bool in_payload = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::uint32_t w = words[i];
    if (w == kRowReturn) {
      // The walk stops at the first row return. The flag stays false if words follow it or if
      // there is none.
      out.ends_with_single_return = i + 1 == words.size();
      break;
    }
    std::uint32_t advance = cycle_advance(w);
    bool payload = false;
    if (is_sendpicp(w)) {
      // Once false it stays false, so one misplaced SENDPICP is enough to fail the case.
      out.sendpicp_at_even_index &= i % 2 == 0;
      out.control_cycles.push_back(static_cast<std::uint32_t>(c + 1));
      out.control_cycles.push_back(static_cast<std::uint32_t>(c + 1));
      // A SENDPICP between sends only delivers controls; its send control is then zero and it
      // counts as a wait.
      payload = send_control(w) != 0;
      // Steps over the second word of the SENDPICP, which would otherwise be read as an
      // instruction. Its advance was already taken from the first word.
      ++i;
    } else if (is_pic_event(w) || is_xpic_event(w)) {
      // An event word waits first and acts at its end: one that advances 5 cycles from cycle 0 has
      // its control on cycle 5.
      out.control_cycles.push_back(static_cast<std::uint32_t>(c + advance));
    } else if (is_one_control_send(w)) {
      // A control carried by a send acts one cycle after the word starts, however many items the
      // word sends.
      out.control_cycles.push_back(static_cast<std::uint32_t>(c + 1));
      payload = true;
    } else if (is_send(w)) {
      // Each SEND opens a payload of its own, so two sends that touch are not merged into one.
      out.payloads.push_back({static_cast<std::uint32_t>(c), 0});
      payload = true;
    } else if (is_extended_send(w)) {
      payload = true;
    }
    c += advance;
    // The end moves only while payload words follow each other without a gap. A payload word
    // behind a wait with no new SEND leaves the end where it was, and the comparison with the
    // schedule then fails.
    if (payload && !out.payloads.empty() && (in_payload || is_send(w)))
      out.payloads.back().second = static_cast<std::uint32_t>(c);
    in_payload = payload;
  }
  out.horizon = c;
  return out;
}

std::vector<EncodeCase> property_cases() {
  std::vector<EncodeCase> cases;
  for (EncodeCase& c : encode_cases()) cases.push_back(std::move(c));
  // The sends touch at cycle 400, and one control falls on cycle 470, where the second payload
  // ends. The others lie before, inside and behind the sends, with a pair on 260.
  cases.push_back(
      {"TwoSendsWithControlsAroundThem",
       schedule({send_at(100, 300), send_at(400, 70)},
                {xpic(20, kSource), pic(90, kPointer), xpic(200, kTeardown), xpic(260, kSource),
                 pic(260, kPointer), xpic(470, kTeardown), xpic(600, kSource), pic(1000, kPointer)},
                5000),
       {}});
  // The pair on cycle 4000 has 3989 items ahead of it: 64 in the SEND and 3925 in an extended one.
  // With the delay word that makes three words, so one more is needed to reach an even index.
  cases.push_back(
      {"LargeSendWithSplitLongChunk",
       schedule({send_at(10, 4148)}, {xpic(4000, kTeardown), pic(4000, kPointer)}, 4158),
       {}});
  // The waits of 600000 cycles are longer than the 524288 of one delay word, both ahead of a
  // single control and ahead of a pair.
  cases.push_back({"PairsAfterLongWaits",
                   schedule({},
                            {xpic(600000, kSource), xpic(1200000, kTeardown),
                             pic(1200000, kPointer), xpic(1200070, kSource)},
                            2000000),
                   {}});
  return cases;
}

class EncodeWalkTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeWalkTest, AdvancesAddUpToHorizonAndReproduceTheSchedule) {
  const TileProgramSchedule& s = GetParam().schedule;
  auto words = s.finish();
  ASSERT_TRUE(words.has_value()) << words.error().render();
  Walk w = walk(*words);
  // A word with a wrong length shows up here even if every control and payload lies where it
  // should.
  EXPECT_EQ(w.horizon, s.horizon);
  EXPECT_TRUE(w.ends_with_single_return);
  EXPECT_TRUE(w.sendpicp_at_even_index);

  std::vector<std::uint32_t> expected_controls;
  for (const ReceiveControlEvent& e : s.receive_events) expected_controls.push_back(e.cycle);
  // Both sides are sorted because only the set of cycles counts. The control values are not
  // compared here, which the exact words do for the shorter cases.
  std::sort(expected_controls.begin(), expected_controls.end());
  std::sort(w.control_cycles.begin(), w.control_cycles.end());
  EXPECT_EQ(w.control_cycles, expected_controls);

  std::vector<std::pair<std::uint32_t, std::uint32_t>> expected_payloads;
  for (const ScheduledSend& send : s.sends)
    expected_payloads.push_back({send.payload_start, send.payload_end});
  // A schedule may list its sends out of payload order, while the walk meets them by cycle.
  std::sort(expected_payloads.begin(), expected_payloads.end());
  EXPECT_EQ(w.payloads, expected_payloads);
}

// Reuses the worked programs, so their expected words are checked for meaning as well as for
// equality.
INSTANTIATE_TEST_SUITE_P(Programs, EncodeWalkTest, ::testing::ValuesIn(property_cases()),
                         quarnel_testing::CaseName());

}  // namespace
}  // namespace orv_exchange
