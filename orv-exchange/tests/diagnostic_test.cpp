/*
 * Tests the decoder that turns exchange words into timed instructions and the validator that
 * compares a decoded tile program with its schedule. Hand-written words pin down the formats
 * first: an instruction starts where the one before it ended, and its length follows from its
 * fields. Validation cases then pair words with a schedule of horizon, incoming controls and send
 * intervals, usually with a single difference. Round trips encode schedules through finish and
 * validate the result, so encoder and decoder must agree. The last tests capture the debug event
 * that describes a mismatch in the incoming controls.
 */
#include "orv_exchange/diagnostic.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "exchange_fixture.hpp"
#include "orv_exchange/support.hpp"
#include "orv_exchange/words.hpp"

namespace orv_exchange::diagnostic {
namespace {

using fixture::Kind;
using fixture::send_row;

using Words = std::vector<std::uint32_t>;
using TimedControl = std::pair<std::uint32_t, IncomingControl>;

constexpr IncomingControl pic(std::uint32_t value) { return {IncomingControlStream::Pic, value}; }
constexpr IncomingControl xpic(std::uint32_t value) { return {IncomingControlStream::Xpic, value}; }

// Builds a schedule from plain numbers. The sends get an empty row because validation works from
// their start and end alone; schedules meant for the encoder receive real rows through with_sends.
TileProgramSchedule schedule_of(std::uint32_t horizon, std::vector<ReceiveControlEvent> events = {},
                                std::vector<std::pair<std::uint32_t, std::uint32_t>> sends = {}) {
  TileProgramSchedule schedule;
  schedule.horizon = horizon;
  schedule.receive_events = std::move(events);
  for (auto [start, end] : sends) schedule.sends.push_back({ExchangeRow{}, start, end});
  return schedule;
}

// ---- decoding -------------------------------------------------------------

struct DecodeCase {
  const char* name;
  Words words;
  // The expected instruction with its operands, not just its type, since the test compares the
  // whole value.
  DecodedInstructionKind kind;
  // Doubles as the end of the whole program, because each case holds one instruction that starts
  // at cycle 0.
  std::uint32_t end_cycle;
};

class DecodeWordTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeWordTest, DecodesFirstInstruction) {
  const DecodeCase& c = GetParam();
  auto diagnostic = diagnose_plan_program(c.words, std::nullopt);
  ASSERT_TRUE(diagnostic.has_value()) << diagnostic.error().render();
  // One instruction is expected even where the case has two words, as a SENDPICP and its payload
  // decode together; word_count below still counts both.
  ASSERT_EQ(diagnostic->instructions.size(), 1u);
  const DecodedPlanInstruction& first = diagnostic->instructions[0];
  EXPECT_EQ(first.kind, c.kind);
  EXPECT_EQ(first.start_cycle, 0u);
  EXPECT_EQ(first.end_cycle, c.end_cycle);
  EXPECT_EQ(first.word_index, 0u);
  // Without a base address the decoder has nothing to add the word offset to, so the byte address
  // stays empty instead of becoming 0.
  EXPECT_EQ(first.byte_address, std::nullopt);
  EXPECT_EQ(diagnostic->end_cycle, c.end_cycle);
  EXPECT_EQ(diagnostic->word_count, c.words.size());
}

// The control is optional because a single-control send has no send control: the bits that hold it
// in a plain send belong to the operand there.
SendInstruction send(std::vector<IncomingControl> controls, std::uint32_t size,
                     std::uint32_t operand, std::optional<std::uint8_t> control, SendForm form) {
  return SendInstruction{std::move(controls), size, operand, control, form};
}

// Delays last their field plus one, so 0x7ffff gives 524288 cycles, and row words and unknown
// words take none. An extended send keeps its size minus one in two 6-bit parts: 0x70e08001 has 7
// and 2, so 2 * 64 + 7 + 1 = 136. In single-control sends bit 19 picks the stream and bit 18 is
// the top bit of the control value. A SENDPICP payload holds the XPIC value from bit 18 up and the
// PIC value below; 0x048c0010 yields 0x123 and 0x10. PIC bit 18 sits in bit 27 of the first word.
INSTANTIATE_TEST_SUITE_P(
    Forms, DecodeWordTest,
    ::testing::Values(
        DecodeCase{"RowReturn", {0x43a00000}, RowReturn{}, 0},
        DecodeCase{"RowEntry", {0x41800003}, RowEntry{3}, 0},
        DecodeCase{"RowEntryFamily", {0x418000ff}, RowEntry{0xff}, 0},
        DecodeCase{"OutsideRowEntryFamily", {0x41800100}, Unknown{0x41800100}, 0},
        DecodeCase{"Zero", {0}, Unknown{0}, 0},
        DecodeCase{"ShortestDelay", {0x40a00000}, Delay{}, 1},
        DecodeCase{"LongestDelay", {0x40a7ffff}, Delay{}, 524288},
        DecodeCase{"PicEventNoDelay", {0x60000010}, ControlEvent{pic(0x10)}, 1},
        DecodeCase{"PicEventFormat", {0x63fc0002}, ControlEvent{pic(0x40002)}, 128},
        DecodeCase{"XpicEvent", {0x64024640}, ControlEvent{xpic(0x640)}, 10},
        DecodeCase{"XpicEventLongest", {0x67ffffff}, ControlEvent{xpic(0x3fff)}, 4096},
        DecodeCase{"PlainSend", {0x7fe00009}, send({}, 64, 1, 1, SendForm::Plain), 64},
        DecodeCase{"ExtendedSend", {0x70e08001}, send({}, 136, 0, 1, SendForm::Extended), 136},
        DecodeCase{"ExtendedSendLargest",
                   {0x77effffa},
                   send({}, 4096, 0x7ff, 2, SendForm::Extended),
                   4096},
        DecodeCase{"SingleControlXpic",
                   {0x77940123},  // bit 18 set: XPIC bit 13
                   send({xpic(0x2123)}, 61, 0x123, std::nullopt, SendForm::SingleControl),
                   61},
        DecodeCase{"SingleControlPic",
                   {0x701c0001},
                   send({pic(0x40001)}, 1, 1, std::nullopt, SendForm::SingleControl),
                   1},
        DecodeCase{"Sendpicp",
                   {0xf7800139, 0x048c0010},
                   send({xpic(0x123), pic(0x10)}, 61, 39, 1, SendForm::Sendpicp),
                   61},
        DecodeCase{"SendpicpPicBit18",
                   {0xf8000000, 0x19000000},
                   send({xpic(0x640), pic(0x40000)}, 1, 0, 0, SendForm::Sendpicp),
                   1}),
    quarnel_testing::CaseName());

TEST(DiagnosePlanProgramTest, EmptyProgram) {
  auto diagnostic = diagnose_plan_program({}, std::nullopt);
  ASSERT_TRUE(diagnostic.has_value());
  EXPECT_TRUE(diagnostic->instructions.empty());
  EXPECT_EQ(diagnostic->end_cycle, 0u);
  EXPECT_EQ(diagnostic->word_count, 0u);
}

TEST(DiagnosePlanProgramTest, TimesInstructionsInOrder) {
  // The delay ends at 10, the SENDPICP of 61 at 71 and the extended send of 36 at 107, where the
  // row return adds nothing. Byte addresses grow by four per word, not per instruction, so the
  // third instruction is at 0x100 + 3 * 4 = 0x10c.
  const Words words = {0x40a00009, 0xf7800139, 0x048c0010, 0x74600001, 0x43a00000};
  auto diagnostic = diagnose_plan_program(words, 0x100);
  ASSERT_TRUE(diagnostic.has_value());
  const auto& in = diagnostic->instructions;
  ASSERT_EQ(in.size(), 4u);
  // The SENDPICP takes two words; the next instruction starts at word 3.
  EXPECT_EQ((std::vector<std::uint32_t>{in[0].word_index, in[1].word_index, in[2].word_index,
                                        in[3].word_index}),
            (std::vector<std::uint32_t>{0, 1, 3, 4}));
  EXPECT_EQ(in[1].byte_address, 0x104u);
  EXPECT_EQ(in[2].byte_address, 0x10cu);
  EXPECT_EQ(in[1].start_cycle, 10u);
  EXPECT_EQ(in[2].start_cycle, 71u);
  EXPECT_EQ(in[2].end_cycle, 107u);
  EXPECT_EQ(diagnostic->end_cycle, 107u);
  EXPECT_EQ(diagnostic->word_count, 5u);
}

struct DecodeFailureCase {
  const char* name;
  Words words;
  // Set only by the case that makes an address overflow; the others leave the addresses out.
  std::optional<std::uint32_t> base_address;
  const char* text;
};

class DecodeFailureTest : public ::testing::TestWithParam<DecodeFailureCase> {};

TEST_P(DecodeFailureTest, Fails) {
  const DecodeFailureCase& c = GetParam();
  auto diagnostic = diagnose_plan_program(c.words, c.base_address);
  ASSERT_FALSE(diagnostic.has_value());
  EXPECT_EQ(diagnostic.error(), ExchangeError::schedule(c.text));
}

// A SENDPICP needs its second word, whether it stands alone or last in a longer program. In the
// address case the first word still fits at 4294967292, and the second would be at 2^32. The cycle
// case reaches exactly 2^32, one more than a 32-bit cycle can hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeFailureTest,
    ::testing::Values(
        DecodeFailureCase{
            "SendpicpAlone", {0xf7800139}, std::nullopt, "truncated SENDPICP payload"},
        DecodeFailureCase{
            "SendpicpLast", {0x40a00000, 0xf0000000}, std::nullopt, "truncated SENDPICP payload"},
        // 8192 delays of 524288 cycles reach 2^32.
        DecodeFailureCase{"CycleOverflow", Words(8192, 0x40a7ffff), std::nullopt,
                          "diagnostic event horizon overflow"},
        DecodeFailureCase{"AddressOverflow",
                          {0x40a00000, 0x40a00000},
                          4294967292u,
                          "diagnostic row address overflow"}),
    quarnel_testing::CaseName());

TEST(DiagnosePlanProgramTest, LastAddressAndCycleFit) {
  // The counterpart of the address failure above: the same base is accepted when no second word
  // follows it.
  auto one = diagnose_plan_program(Words{0x40a00000}, 4294967292u);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->instructions[0].byte_address, 4294967292u);

  // 8191 full delays come to 4294443008 cycles, and the last word adds 524287, which gives the
  // largest 32-bit value. One cycle more would be the overflow case.
  Words words(8191, 0x40a7ffff);
  words.push_back(0x40a7fffe);  // ends exactly at 4294967295
  auto longest = diagnose_plan_program(words, std::nullopt);
  ASSERT_TRUE(longest.has_value());
  EXPECT_EQ(longest->end_cycle, 4294967295u);
}

// ---- renderings -----------------------------------------------------------

TEST(RenderTest, ControlsPairsAndLists) {
  EXPECT_EQ(render(IncomingControlStream::Xpic), "Xpic");
  EXPECT_EQ(render(pic(1600)), "IncomingControl { stream: Pic, value: 1600 }");
  const std::vector<TimedControl> entries = {{7, xpic(5)}, {8, pic(0)}};
  EXPECT_EQ(render(entries[0]), "(7, IncomingControl { stream: Xpic, value: 5 })");
  // The explicit span selects the list rendering, which puts brackets around the entries and
  // commas between them; an empty list keeps its brackets.
  EXPECT_EQ(render(std::span<const TimedControl>(entries)),
            "[(7, IncomingControl { stream: Xpic, value: 5 }), "
            "(8, IncomingControl { stream: Pic, value: 0 })]");
  EXPECT_EQ(render(std::span<const TimedControl>()), "[]");
}

TEST(IncomingControlTest, OrdersByStreamThenValue) {
  // PIC sorts before XPIC whatever the values, and in a timed control the cycle counts first. This
  // gives two controls on one cycle a fixed order, so lists can be compared entry by entry.
  EXPECT_LT(pic(0x7ffff), xpic(0));
  EXPECT_LT(xpic(1), xpic(2));
  EXPECT_LT((TimedControl{1, xpic(0)}), (TimedControl{2, pic(0)}));
}

// ---- validation -----------------------------------------------------------

struct ValidateCase {
  const char* name;
  Words words;
  // Its horizon, receive events and send intervals are what the decoded words are held against.
  TileProgramSchedule schedule;
  const char* text;  // nullptr: the program is valid
};

class ValidateTileProgramTest : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateTileProgramTest, ChecksAgainstSchedule) {
  const ValidateCase& c = GetParam();
  // The tile number 3 has no effect on the outcome checked here; the mismatch event tests further
  // down show where it is reported.
  auto result = validate_tile_program(3, c.schedule, c.words);
  if (c.text == nullptr) {
    // The text after << is evaluated only when the expectation fails, so error() is not called on
    // a valid result.
    EXPECT_TRUE(result.has_value()) << result.error().render();
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ExchangeError::schedule(c.text));
  }
}

// The word carries only the value 0x640 and a zero delay field; the cycle comes from the first
// member. Used with matching words it would be met by an XPIC event ending at 10.
const ReceiveControlEvent kTeardownAt10{10, 0x64000640, Kind::Teardown};

// Controls inside a send count one cycle after it starts: delay 10 and send 39 reach 49, so the
// SENDPICP's controls are at 50, and its 61 items end at 110. Back-to-back sends merge into one
// interval, as 64 + 36 do for 10 to 110. Two controls on one cycle may be listed in either order.
// Failing cases keep the horizon right, except the one about the horizon, so that only the
// intended check can fail: the gap case sends 64 and 35 items with one idle cycle, still ending at
// 110.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateTileProgramTest,
    ::testing::Values(
        ValidateCase{"Empty", {}, schedule_of(0), nullptr},
        ValidateCase{"OnlyRowReturn", {0x43a00000}, schedule_of(0), nullptr},
        ValidateCase{
            "PartnerDelays", {0x40a7ffff, 0x40a7423f, 0x43a00000}, schedule_of(1000000), nullptr},
        // The XPIC event ends at cycle 10; the schedule's word carries a delay field.
        ValidateCase{"XpicEventAtItsEnd",
                     {0x64024640, 0x43a00000},
                     schedule_of(10, {{10, 0x64024640, Kind::Teardown}}),
                     nullptr},
        ValidateCase{
            "SendCarriesControlsOneCycleLater",
            {0x40a00009, 0x7cc00001, 0xf7800139, 0x048c0010, 0x43a00000},
            schedule_of(110, {{50, 0x60000010, Kind::Pointer}, {50, 0x64000123, Kind::Source}},
                        {{10, 110}}),
            nullptr},
        ValidateCase{"SingleControlSend",
                     {0x40a00009, 0x7cc00001, 0x77900123, 0x43a00000},
                     schedule_of(110, {{50, 0x64000123, Kind::Source}}, {{10, 110}}),
                     nullptr},
        // Receive-only SENDPICP words carry send control 0 and send nothing.
        ValidateCase{"SendpicpBetweenSends",
                     {0x64010123, 0x40a00000, 0xf1a00000, 0x19000010, 0x43a00000},
                     schedule_of(20, {{5, 0x64000123, Kind::Source},
                                      {7, 0x64000640, Kind::Teardown},
                                      {7, 0x60000010, Kind::Pointer}}),
                     nullptr},
        ValidateCase{"TwoSendsCoverOne",
                     {0x40a00009, 0x7fe00001, 0x74600001, 0x43a00000},
                     schedule_of(110, {}, {{10, 110}}),
                     nullptr},
        ValidateCase{"HorizonMismatch",
                     {0x40a00009, 0x43a00000},
                     schedule_of(11),
                     "encoded tile horizon mismatch"},
        ValidateCase{"UnknownWord",
                     {0x40a00009, 0, 0x43a00000},
                     schedule_of(10),
                     "unknown encoded exchange instruction"},
        ValidateCase{"MissingControl",
                     {0x40a00009, 0x43a00000},
                     schedule_of(10, {kTeardownAt10}),
                     "encoded incoming-control mismatch"},
        ValidateCase{"ControlOneCycleLate",
                     {0x64028640, 0x43a00000},
                     schedule_of(11, {kTeardownAt10}),
                     "encoded incoming-control mismatch"},
        ValidateCase{"ControlOnWrongStream",
                     {0x60480640, 0x43a00000},
                     schedule_of(10, {kTeardownAt10}),
                     "encoded incoming-control mismatch"},
        ValidateCase{"GapBetweenSends",
                     {0x40a00009, 0x7fe00001, 0x40a00000, 0x74400001, 0x43a00000},
                     schedule_of(110, {}, {{10, 110}}),
                     "encoded sender interval mismatch"},
        ValidateCase{"SendStartsLate",
                     {0x40a0000a, 0x7fe00001, 0x74400001, 0x43a00000},
                     schedule_of(110, {}, {{10, 110}}),
                     "encoded sender interval mismatch"},
        ValidateCase{"SendEndsEarly",
                     {0x40a00009, 0x7fe00001, 0x74400001, 0x40a00000, 0x43a00000},
                     schedule_of(110, {}, {{10, 110}}),
                     "encoded sender interval mismatch"},
        ValidateCase{"ScheduledSendNotEncoded",
                     {0x40a0006d, 0x43a00000},
                     schedule_of(110, {}, {{10, 110}}),
                     "encoded sender interval mismatch"},
        ValidateCase{"SendNotScheduled",
                     {0x40a00009, 0x7fe00001, 0x43a00000},
                     schedule_of(74),
                     "unexpected encoded outgoing interval"},
        // A single-control send always counts as outgoing.
        ValidateCase{"SingleControlNotScheduled",
                     {0x40a00009, 0x77900123, 0x43a00000},
                     schedule_of(71, {{11, 0x64000123, Kind::Source}}),
                     "unexpected encoded outgoing interval"}),
    quarnel_testing::CaseName());

// ---- round trip through the encoder ---------------------------------------

ScheduledSend scheduled_send(std::uint32_t start, std::uint32_t count) {
  // The row and the interval must describe the same send: the encoder needs the words, the
  // validator the cycles from start up to start + count.
  return {send_row(start, count), start, start + count};
}

struct RoundTripCase {
  const char* name;
  TileProgramSchedule schedule;
};

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, EncodedProgramValidates) {
  const TileProgramSchedule& schedule = GetParam().schedule;
  // The schedule is both the encoder's input and the validator's reference, so a mistake shared by
  // encoder and decoder would go unnoticed here; the hand-written words above cover that side.
  auto words = schedule.finish();
  ASSERT_TRUE(words.has_value()) << words.error().render();
  auto diagnostic = validate_tile_program(0, schedule, *words);
  ASSERT_TRUE(diagnostic.has_value()) << diagnostic.error().render();
  EXPECT_EQ(diagnostic->end_cycle, schedule.horizon);
  // Every encoded word must have been counted by the decoder, including both halves of a SENDPICP.
  EXPECT_EQ(diagnostic->word_count, words->size());
}

// Takes the schedule by value and replaces its sends, so schedule_of can still supply the horizon
// and the events.
TileProgramSchedule with_sends(TileProgramSchedule schedule, std::vector<ScheduledSend> sends) {
  schedule.sends = std::move(sends);
  return schedule;
}

// Shares cycle 50 with the pointer event below. One word cannot deliver controls on both streams
// at once except a SENDPICP, so using the two together makes the encoder form such a pair.
const ReceiveControlEvent kSourceEvent{50, 0x64000123, Kind::Source};
const ReceiveControlEvent kPointerEvent{50, 0x60000010, Kind::Pointer};

// The sends run from 1 to 4148 cycles' worth of edge cases: a control at 50 inside a send from 10
// forces a split at 49, since controls act one cycle into an instruction. The long waits exceed
// what event words can hold: 9000 cycles lie between the two events, above the 4096 of an XPIC
// event, and the remaining 590000 exceed the 524288 of one delay word. The last case mixes events
// between the sends, inside the second, which ends at 4348, and after it.
INSTANTIATE_TEST_SUITE_P(
    Schedules, RoundTripTest,
    ::testing::Values(
        RoundTripCase{"Empty", schedule_of(0)}, RoundTripCase{"PartnerOnly", schedule_of(1000000)},
        RoundTripCase{"OneSend", with_sends(schedule_of(110), {scheduled_send(10, 100)})},
        RoundTripCase{"LargestSend", with_sends(schedule_of(4200), {scheduled_send(0, 4148)})},
        RoundTripCase{"ControlInsideSend",
                      with_sends(schedule_of(110, {kSourceEvent}), {scheduled_send(10, 100)})},
        RoundTripCase{"PairInsideSend", with_sends(schedule_of(110, {kPointerEvent, kSourceEvent}),
                                                   {scheduled_send(10, 100)})},
        RoundTripCase{
            "PairInsideSendAtPhaseStart",
            with_sends(schedule_of(100, {kPointerEvent, kSourceEvent}), {scheduled_send(0, 100)})},
        RoundTripCase{"SourceThenPairInsideSend",
                      with_sends(schedule_of(110, {{30, 0x64000123, Kind::Source},
                                                   {40, 0x64000640, Kind::Teardown},
                                                   {40, 0x60000010, Kind::Pointer}}),
                                 {scheduled_send(10, 100)})},
        RoundTripCase{"PairOutsideSends", schedule_of(20, {{5, 0x64000123, Kind::Source},
                                                           {7, 0x64000640, Kind::Teardown},
                                                           {7, 0x60000010, Kind::Pointer}})},
        RoundTripCase{"LongWaits", schedule_of(600000, {{1000, 0x60000010, Kind::Pointer},
                                                        {10000, 0x64000640, Kind::Teardown}})},
        RoundTripCase{"EventsBetweenAndInsideSends",
                      with_sends(schedule_of(6000, {{150, 0x64000005, Kind::Source},
                                                    {160, 0x64000640, Kind::Teardown},
                                                    {160, 0x60040001, Kind::PairedFormat},
                                                    {300, 0x60000020, Kind::Pointer},
                                                    {5000, 0x60040000, Kind::PairedFormat}}),
                                 {scheduled_send(10, 100), scheduled_send(200, 4148)})}),
    quarnel_testing::CaseName());

struct CapturedEvent {
  std::string target;
  std::string message;
  // Kept as debug fields with their typed values, so the helpers below can ask for text or a
  // number by name.
  std::vector<debug::Field> fields;
};

// The consumer lives only as long as this call, so events from outside the callback are not
// collected. The callback returns void, which ASSERT macros require; a failed one leaves the
// callback but not the test around it.
std::vector<CapturedEvent> capture(const std::function<void()>& run) {
  std::vector<CapturedEvent> events;
  debug::ScopedConsumer consumer([&](const debug::Event& event) {
    events.push_back({std::string(event.target), std::string(event.message), event.fields});
  });
  run();
  return events;
}

// Returns the first field of that name. A field holding another type makes std::get throw, and a
// missing one is recorded as a failure while the test goes on with an empty string.
std::string text_field(const CapturedEvent& event, const std::string& name) {
  for (const auto& field : event.fields) {
    if (field.name == name) return std::get<std::string>(field.value);
  }
  ADD_FAILURE() << "no field " << name;
  return {};
}

// Same lookup for numbers. The 0 returned for a missing field could pass for a real value, so the
// recorded failure is what makes the test fail.
std::uint64_t number_field(const CapturedEvent& event, const std::string& name) {
  for (const auto& field : event.fields) {
    if (field.name == name) return std::get<std::uint64_t>(field.value);
  }
  ADD_FAILURE() << "no field " << name;
  return 0;
}

TEST(ControlMismatchEventTest, ShorterActualList) {
  // Actual: the teardown at 10. Expected: that teardown and a pointer at 20.
  const Words words = {0x64024640, 0x40a00009, 0x43a00000};
  const TileProgramSchedule schedule =
      schedule_of(20, {kTeardownAt10, {20, 0x60000010, Kind::Pointer}});
  std::vector<CapturedEvent> events = capture([&] {
    auto result = validate_tile_program(17, schedule, words);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ExchangeError::schedule("encoded incoming-control mismatch"));
  });
  ASSERT_EQ(events.size(), 1u);
  const CapturedEvent& event = events[0];
  EXPECT_EQ(event.target, "orv_exchange::diagnostic");
  EXPECT_EQ(event.message, "encoded incoming controls differ from the phase schedule");
  std::vector<std::string> names;
  for (const auto& field : event.fields) names.push_back(field.name);
  // The message appears a second time as a field of its own, and the order of the fields is part
  // of the expectation.
  EXPECT_EQ(names, (std::vector<std::string>{"message", "tile", "first_mismatch", "actual_len",
                                             "expected_len", "actual", "expected", "actual_window",
                                             "expected_window"}));
  EXPECT_EQ(text_field(event, "message"),
            "encoded incoming controls differ from the phase schedule");
  EXPECT_EQ(number_field(event, "tile"), 17u);
  // The lists agree as far as the shorter one goes, so the first mismatch is its length, 1. The
  // actual side has no entry there and is rendered as None, while the windows still show the
  // matching teardown before it.
  EXPECT_EQ(number_field(event, "first_mismatch"), 1u);
  EXPECT_EQ(number_field(event, "actual_len"), 1u);
  EXPECT_EQ(number_field(event, "expected_len"), 2u);
  EXPECT_EQ(text_field(event, "actual"), "None");
  EXPECT_EQ(text_field(event, "expected"), "(20, IncomingControl { stream: Pic, value: 16 })");
  EXPECT_EQ(text_field(event, "actual_window"),
            "[(10, IncomingControl { stream: Xpic, value: 1600 })]");
  EXPECT_EQ(text_field(event, "expected_window"),
            "[(10, IncomingControl { stream: Xpic, value: 1600 }), "
            "(20, IncomingControl { stream: Pic, value: 16 })]");
}

TEST(ControlMismatchEventTest, WindowsAroundFirstDifference) {
  // Ten PIC events at cycles 1 to 10; the fifth value differs.
  Words words;
  std::vector<ReceiveControlEvent> expected_events;
  std::vector<TimedControl> actual, expected;
  for (std::uint32_t i = 0; i < 10; ++i) {
    const std::uint32_t value = i == 4 ? 99 : i;
    // With a zero delay field the event lasts one cycle, so word i takes effect at cycle i + 1.
    // The value fits in the low bits without touching the delay.
    words.push_back(0x60000000 | value);
    expected_events.push_back({i + 1, 0x60000000 | i, Kind::Pointer});
    actual.push_back({i + 1, pic(value)});
    expected.push_back({i + 1, pic(i)});
  }
  words.push_back(0x43a00000);
  const TileProgramSchedule schedule = schedule_of(10, expected_events);
  std::vector<CapturedEvent> events =
      capture([&] { EXPECT_FALSE(validate_tile_program(0, schedule, words).has_value()); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(number_field(events[0], "first_mismatch"), 4u);
  EXPECT_EQ(text_field(events[0], "actual"), "(5, IncomingControl { stream: Pic, value: 99 })");
  EXPECT_EQ(text_field(events[0], "expected"), "(5, IncomingControl { stream: Pic, value: 4 })");
  // Three entries before the difference and four from it on: indices 1 to 7.
  EXPECT_EQ(text_field(events[0], "actual_window"),
            render(std::span<const TimedControl>(actual.data() + 1, 7)));
  EXPECT_EQ(text_field(events[0], "expected_window"),
            render(std::span<const TimedControl>(expected.data() + 1, 7)));
}

TEST(ControlMismatchEventTest, NoEventWhenControlsAgree) {
  const Words words = {0x40a00009, 0x7fe00001, 0x43a00000};
  std::vector<CapturedEvent> events = capture([&] {
    // Neither side has incoming controls, so they agree and the validation fails later on the
    // unscheduled send of 64 items from 10 to 74. Such a failure comes back as an error without a
    // debug event.
    auto result = validate_tile_program(0, schedule_of(74), words);
    EXPECT_EQ(result.error(), ExchangeError::schedule("unexpected encoded outgoing interval"));
  });
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace orv_exchange::diagnostic
