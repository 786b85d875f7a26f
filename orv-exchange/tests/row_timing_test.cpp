/*
 * Checks the functions that time, validate and patch exchange rows by feeding them hand-encoded
 * words and comparing the results with hand-computed cycles, words and error values. The two
 * timing functions walk a row from a given start cycle, adding up what the words cost until the
 * row return. The patch functions edit a row in place and report an error when nothing suitable is
 * found or a value does not fit, while finalize_point_receiver turns a row template into a
 * finished row that receive_row_timing can then read. Tests build their own rows and share no
 * mutable state, so their order does not matter.
 */
#include "orv_exchange/row_timing.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "exchange_fixture.hpp"

namespace orv_exchange {
namespace {

using fixture::Kind;
using fixture::row_of;
using fixture::schedule;

// Point-to-point receive row for 10 items to a receiver in row field 3.
PointReceiverRow point_row_ten_items() {
  // Template with the sender id still zero in word 1, which patch_index names. It must go through
  // finalize_point_receiver, which fills in the id and widens the eight words to a full row. With
  // R = 3 and a count of 10, the pointer delay is 6 - 10 + 51 = 47 and the teardown delay is 9.
  PointReceiverRow row;
  row.patch_index = 1;
  row.row_words = {kRowEntry,
                   0x641c0000,                      // source, delay 112
                   xpic_event_word(9, 1600),        // teardown, delay count - 1
                   pic_event_word(6 - 10 + 51, 0),  // pointer, delay 2R - count + 51
                   delay_word(15),                  // delay n = count + 4
                   kRowReturn,
                   0,
                   0};
  return row;
}

// ---------------------------------------------------------------- sender_row_timing

TEST(SenderRowTiming, DelayThenSend) {
  // The result holds the first payload cycle, the cycle just past the payload, and the horizon.
  // From 100, the delay of 10 puts the payload at 110, four items end it at 114, and nothing
  // follows, so the horizon is 114 too.
  ExchangeRow row = row_of({kRowEntry, delay_word(10), send_word(4, 0, 1), kRowReturn});
  auto timing = sender_row_timing(row, 100);
  ASSERT_TRUE(timing.has_value());
  EXPECT_EQ(*timing, (SenderRowTiming{110, 114, 114}));
}

// The payload end and the horizon are separate values: 5 + 64 + 36 = 105 ends the payload, and the
// trailing delay of 7 moves just the horizon, to 112.
TEST(SenderRowTiming, PayloadSpansSendAndExtendedSendAndHorizonIncludesTrailingDelay) {
  ExchangeRow row = row_of(
      {kRowEntry, send_word(64, 0, 1), extended_send_word(36, 1), delay_word(7), kRowReturn});
  auto timing = sender_row_timing(row, 5);
  ASSERT_TRUE(timing.has_value());
  EXPECT_EQ(*timing, (SenderRowTiming{5, 105, 112}));
}

// Size fields hold the count less one, so size field 2 costs 3 cycles and 0xf0200001, with size
// field 1, costs 2. The payload therefore starts at 3 + 2 = 5 rather than 0. The zero after the
// SENDPICP is its payload word and must be stepped over, not read as a word of its own.
TEST(SenderRowTiming, OtherSendFormsAreNotPayload) {
  // A one-control SEND of 3 and a SENDPICP of 2 (with its payload word) advance the cycle only.
  ExchangeRow row = row_of({kRowEntry, kOneControlSendBase | (2u << 21), 0xf0200001u, 0,
                            send_word(2, 0, 1), kRowReturn});
  auto timing = sender_row_timing(row, 0);
  ASSERT_TRUE(timing.has_value());
  EXPECT_EQ(*timing, (SenderRowTiming{5, 7, 7}));
}

// Words after the row return are dead: counting the second send of 8 would give an end of 9
// instead of 1.
TEST(SenderRowTiming, StopsAtTheFirstRowReturn) {
  ExchangeRow row =
      row_of({kRowEntry, send_word(1, 0, 1), kRowReturn, send_word(8, 0, 1), kRowReturn});
  EXPECT_EQ(*sender_row_timing(row, 0), (SenderRowTiming{0, 1, 1}));
}

// Rows with a valid entry and return but no plain send fail on the payload, whether they are empty
// or just wait.
TEST(SenderRowTiming, Errors) {
  EXPECT_EQ(sender_row_timing(row_of({kRowEntry, kRowReturn}), 0).error(),
            schedule("sender payload"));
  EXPECT_EQ(sender_row_timing(row_of({kRowEntry, delay_word(3), kRowReturn}), 0).error(),
            schedule("sender payload"));
  // Nine words with no row return among them: the scan must stop at the end of the row and report
  // this, although plenty of payload was seen.
  ExchangeRow no_return{};
  no_return[0] = kRowEntry;
  for (std::size_t i = 1; i < 9; ++i) no_return[i] = send_word(1, 0, 1);
  EXPECT_EQ(sender_row_timing(no_return, 0).error(), schedule("sender row return"));
  // The row return in word 0 does not count.
  EXPECT_EQ(sender_row_timing(row_of({kRowReturn, send_word(1, 0, 1)}), 0).error(),
            schedule("sender row entry"));
  // Row entry is checked first, then the row return.
  EXPECT_EQ(sender_row_timing(row_of({0x41800002, kRowReturn}), 0).error(),
            schedule("sender row entry"));
  // The horizon must fit in 32 bits. 0xfffffffe + 2 wraps to 0 and is rejected, while 0xfffffffd +
  // 2 gives 0xffffffff, the largest accepted value.
  EXPECT_EQ(
      sender_row_timing(row_of({kRowEntry, send_word(2, 0, 1), kRowReturn}), 0xfffffffe).error(),
      schedule("sender event horizon overflow"));
  EXPECT_EQ(*sender_row_timing(row_of({kRowEntry, send_word(2, 0, 1), kRowReturn}), 0xfffffffd),
            (SenderRowTiming{0xfffffffd, 0xffffffff, 0xffffffff}));
}

// ---------------------------------------------------------------- receive_row_timing

TEST(ReceiveRowTiming, FinalizedPointToPointRow) {
  // Receive controls take effect one cycle plus their delay after the previous word ends: source 0
  // + 1 + 112 = 113, teardown 113 + 1 + 9 = 123, pointer 123 + 1 + 47 = 171. The closing delay of
  // 15 then brings the horizon to 186. Event words keep their delay bits, and the source word
  // carries the patched-in id 5.
  auto row = finalize_point_receiver(point_row_ten_items(), 5);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ((*row)[1], 0x641c0005u);
  auto timing = receive_row_timing(*row, 0);
  ASSERT_TRUE(timing.has_value());
  ASSERT_EQ(timing->events.size(), 3u);
  EXPECT_EQ(timing->events[0], (ReceiveControlEvent{113, 0x641c0005, Kind::Source}));
  EXPECT_EQ(timing->events[1],
            (ReceiveControlEvent{123, xpic_event_word(9, 1600), Kind::Teardown}));
  EXPECT_EQ(timing->events[2], (ReceiveControlEvent{171, pic_event_word(47, 0), Kind::Pointer}));
  EXPECT_EQ(timing->source, 113u);
  EXPECT_EQ(timing->teardown, 123u);
  EXPECT_EQ(timing->pointer, 171u);
  EXPECT_EQ(timing->pointer_address, 0u);
  EXPECT_EQ(timing->format_start, std::nullopt);
  EXPECT_EQ(timing->format_end, std::nullopt);
  EXPECT_EQ(timing->horizon, 186u);
  EXPECT_FALSE(timing->paired);

  // The start cycle is a plain offset, so the same row begun at 1000 has its source and horizon
  // moved by exactly 1000.
  auto shifted = receive_row_timing(*row, 1000);
  ASSERT_TRUE(shifted.has_value());
  EXPECT_EQ(shifted->source, 1113u);
  EXPECT_EQ(shifted->horizon, 1186u);
}

// In words starting 0x64 the delay sits from bit 14 and bit 13 marks the paired form. In pointer
// and format words the delay sits from bit 19 and bit 18 marks a format control. So 0x61a40001 is
// a format start with delay 52, landing at 1 + 1 + 52 = 54, and 0x64022640 is a paired teardown
// with delay 8, landing at 56 + 1 + 8 = 65. The last word, 0x40a00006, adds 7 cycles to 118.
TEST(ReceiveRowTiming, PointerAddressAndPairedRow) {
  // The paired receive row of logical tile 2 from 0 with count 64.
  ExchangeRow row = row_of({kRowEntry, 0x64002000, 0x61a40001, 0x60080000, 0x64022640, 0x61a40000,
                            0x40a00006, kRowReturn});
  auto timing = receive_row_timing(row, 0);
  ASSERT_TRUE(timing.has_value());
  ASSERT_EQ(timing->events.size(), 5u);
  EXPECT_EQ(timing->events[0], (ReceiveControlEvent{1, 0x64002000, Kind::PairedSource}));
  EXPECT_EQ(timing->events[1], (ReceiveControlEvent{54, 0x61a40001, Kind::PairedFormat}));
  EXPECT_EQ(timing->events[2], (ReceiveControlEvent{56, 0x60080000, Kind::Pointer}));
  EXPECT_EQ(timing->events[3], (ReceiveControlEvent{65, 0x64022640, Kind::PairedTeardown}));
  EXPECT_EQ(timing->events[4], (ReceiveControlEvent{118, 0x61a40000, Kind::PairedFormat}));
  EXPECT_EQ(timing->source, 1u);
  EXPECT_EQ(timing->teardown, 65u);
  EXPECT_EQ(timing->format_start, 54u);
  EXPECT_EQ(timing->format_end, 118u);
  EXPECT_EQ(timing->pointer, 56u);
  EXPECT_EQ(timing->pointer_address, 0u);
  EXPECT_EQ(timing->horizon, 125u);
  EXPECT_TRUE(timing->paired);

  // The partner row needs no source and no teardown.
  ExchangeRow partner =
      row_of({kRowEntry, 0x61ac0001, 0x60080000, 0x61ec0000, 0x40a00006, kRowReturn});
  // With no source or teardown ahead of them, the delays are longer so that the formats still land
  // on the same cycles as in the row above: 1 + 53 = 54 and 56 + 1 + 61 = 118. The format start is
  // enough to make the row paired, which lifts the need for a source and teardown.
  auto partner_timing = receive_row_timing(partner, 0);
  ASSERT_TRUE(partner_timing.has_value());
  EXPECT_EQ(partner_timing->format_start, 54u);
  EXPECT_EQ(partner_timing->pointer, 56u);
  EXPECT_EQ(partner_timing->format_end, 118u);
  EXPECT_EQ(partner_timing->source, std::nullopt);
  EXPECT_TRUE(partner_timing->paired);
}

// The field counts four-byte words and is 18 bits wide, so its maximum 0x3ffff gives 0xffffc. The
// three controls have zero delay and still cost one cycle each, hence the horizon of 3.
TEST(ReceiveRowTiming, PointerAddressIsTheFieldTimesFour) {
  ExchangeRow row = row_of({kRowEntry, xpic_event_word(0, 7), xpic_event_word(0, 1600),
                            pic_event_word(0, 0x3ffff), kRowReturn});
  auto timing = receive_row_timing(row, 0);
  ASSERT_TRUE(timing.has_value());
  EXPECT_EQ(timing->pointer_address, 0xffffcu);
  EXPECT_EQ(timing->horizon, 3u);
}

TEST(ReceiveRowTiming, SendpicpControls) {
  // SENDPICP of 3 items (size field 2), bit 27 clear: pointer 0x123; XPIC source 9.
  std::uint32_t first = 0xf0000000u | (2u << 21);
  // One payload word carries two controls: the low 18 bits are the pointer field, and the bits
  // from 18 up hold the source or teardown value.
  std::uint32_t payload = (9u << 18) | 0x123u;
  ExchangeRow row = row_of({kRowEntry, first, payload, xpic_event_word(0, 1600), kRowReturn});
  auto timing = receive_row_timing(row, 10);
  ASSERT_TRUE(timing.has_value());
  ASSERT_EQ(timing->events.size(), 3u);
  // Both controls take effect one cycle after the SENDPICP starts, 10 + 1 = 11, regardless of its
  // size. Their event words are rebuilt in the ordinary encoding with zero delay, so callers need
  // not know which form they came from.
  EXPECT_EQ(timing->events[0], (ReceiveControlEvent{11, 0x64000009, Kind::Source}));
  EXPECT_EQ(timing->events[1], (ReceiveControlEvent{11, 0x60000123, Kind::Pointer}));
  // The SENDPICP ends at 10 + 1 + 2 = 13; the teardown takes effect at 14.
  EXPECT_EQ(timing->events[2], (ReceiveControlEvent{14, xpic_event_word(0, 1600), Kind::Teardown}));
  EXPECT_EQ(timing->pointer_address, 0x123u * 4);
  EXPECT_EQ(timing->horizon, 14u);
  EXPECT_FALSE(timing->paired);
}

TEST(ReceiveRowTiming, SendpicpPairedKinds) {
  // Bit 27 set: a paired format control; payload bit 31 set: paired XPIC form.
  std::uint32_t start = 0xf8000000u;  // size 1, PIC bit 18 set
  // Bit 31 becomes the 0x2000 paired mark in the rebuilt word, so value 5 is reported as
  // 0x64002005. Bit 27 of the first word becomes bit 18 of the format word, so a low field of 1 is
  // reported as the start 0x60040001.
  std::uint32_t start_payload = (1u << 31) | (5u << 18) | 1u;
  std::uint32_t end = 0xf8000000u;
  // A format value of 0 marks the end, and 1600 marks a teardown here as in the ordinary form:
  // 1600 is 0x640, which with the paired mark gives 0x2640.
  std::uint32_t end_payload = (1u << 31) | (1600u << 18) | 0u;
  ExchangeRow row = row_of({kRowEntry, start, start_payload, end, end_payload, kRowReturn});
  auto timing = receive_row_timing(row, 0);
  ASSERT_TRUE(timing.has_value());
  ASSERT_EQ(timing->events.size(), 4u);
  EXPECT_EQ(timing->events[0], (ReceiveControlEvent{1, 0x64002005, Kind::PairedSource}));
  EXPECT_EQ(timing->events[1], (ReceiveControlEvent{1, 0x60040001, Kind::PairedFormat}));
  EXPECT_EQ(timing->events[2], (ReceiveControlEvent{2, 0x64002640, Kind::PairedTeardown}));
  EXPECT_EQ(timing->events[3], (ReceiveControlEvent{2, 0x60040000, Kind::PairedFormat}));
  EXPECT_TRUE(timing->paired);
  EXPECT_EQ(timing->horizon, 2u);
}

// Two separate limits apply. From 0xffffffff the controls' own cycle, one later, already
// overflows. From 0xfffffffe the controls fit at 0xffffffff, but two cycles of sending end at
// 0x100000000, so the end must be checked as well.
TEST(ReceiveRowTiming, SendpicpOverflow) {
  std::uint32_t first = 0xf0000000u;
  ExchangeRow row = row_of({kRowEntry, first, 0, kRowReturn});
  EXPECT_EQ(receive_row_timing(row, 0xffffffff).error(),
            schedule("receive event horizon overflow"));
  ExchangeRow longer = row_of({kRowEntry, first | (1u << 21), 0, kRowReturn});
  EXPECT_EQ(receive_row_timing(longer, 0xfffffffe).error(),
            schedule("receive event horizon overflow"));
}

// A delay of 1 plus the control's own cycle makes 2, and 0xfffffffe + 2 no longer fits in 32 bits.
TEST(ReceiveRowTiming, OrdinaryWordOverflow) {
  ExchangeRow row = row_of({kRowEntry, xpic_event_word(1, 3), kRowReturn});
  EXPECT_EQ(receive_row_timing(row, 0xfffffffe).error(),
            schedule("receive event horizon overflow"));
}

// The entry is required in word 0 and a return somewhere after it. A row with both but no controls
// gets past those checks and fails as an incomplete ordinary row, since nothing in it marks it as
// paired.
TEST(ReceiveRowTiming, EntryAndReturn) {
  EXPECT_EQ(receive_row_timing(row_of({0, kRowReturn}), 0).error(), schedule("receive row entry"));
  ExchangeRow no_return{};
  no_return[0] = kRowEntry;
  EXPECT_EQ(receive_row_timing(no_return, 0).error(), schedule("receive row return"));
  EXPECT_EQ(receive_row_timing(row_of({kRowEntry, kRowReturn}), 0).error(),
            schedule("incomplete ordinary receive mux"));
}

TEST(ReceiveRowTiming, IncompleteRows) {
  ExchangeRow source_only = row_of({kRowEntry, xpic_event_word(3, 5), kRowReturn});
  EXPECT_EQ(receive_row_timing(source_only, 0).error(),
            schedule("incomplete ordinary receive mux"));
  ExchangeRow teardown_only = row_of({kRowEntry, xpic_event_word(3, 1600), kRowReturn});
  EXPECT_EQ(receive_row_timing(teardown_only, 0).error(),
            schedule("incomplete ordinary receive mux"));
  // The paired bit in the source switches the completeness rule: source and teardown are both
  // present, which would satisfy an ordinary row, but a paired row needs its formats.
  ExchangeRow paired_source =
      row_of({kRowEntry, xpic_event_word(3, 0x2005), xpic_event_word(3, 1600), kRowReturn});
  EXPECT_EQ(receive_row_timing(paired_source, 0).error(),
            schedule("incomplete paired receive format"));
  // A format start alone also makes the row paired, so the missing end is reported rather than the
  // missing source.
  ExchangeRow start_only = row_of({kRowEntry, pic_event_word(3, 0x40001), kRowReturn});
  EXPECT_EQ(receive_row_timing(start_only, 0).error(),
            schedule("incomplete paired receive format"));
}

// A format end does not make a row paired. Source and teardown satisfy the ordinary rule, even
// without a pointer, and the stray end is still recorded at 4 + 4 + 4 = 12.
TEST(ReceiveRowTiming, FormatEndWithoutStartIsReported) {
  ExchangeRow row = row_of({kRowEntry, xpic_event_word(3, 5), xpic_event_word(3, 1600),
                            pic_event_word(3, 0x40000), kRowReturn});
  auto timing = receive_row_timing(row, 0);
  ASSERT_TRUE(timing.has_value());
  EXPECT_EQ(timing->format_end, 12u);
  EXPECT_EQ(timing->format_start, std::nullopt);
  EXPECT_FALSE(timing->paired);
}

// Duplicates are caught during the walk, so they come before the completeness checks that follow
// it, and the earliest offending word decides the error.
TEST(ReceiveRowTiming, MultipleControlsStopAtTheFirstFailure) {
  // Two pointers and no teardown: the pointer error wins.
  ExchangeRow two_pointers = row_of(
      {kRowEntry, xpic_event_word(1, 5), pic_event_word(1, 0), pic_event_word(1, 4), kRowReturn});
  EXPECT_EQ(receive_row_timing(two_pointers, 0).error(), schedule("multiple receive pointers"));
  // Ordinary and paired sources share one slot, as do the two teardown forms below. The second
  // source comes before the second pointer, so the source error is returned.
  ExchangeRow two_sources = row_of({kRowEntry, xpic_event_word(1, 5), xpic_event_word(1, 0x2006),
                                    pic_event_word(1, 0), pic_event_word(1, 0), kRowReturn});
  EXPECT_EQ(receive_row_timing(two_sources, 0).error(), schedule("multiple receive sources"));
  ExchangeRow two_teardowns =
      row_of({kRowEntry, xpic_event_word(1, 1600), xpic_event_word(1, 0x2640), kRowReturn});
  EXPECT_EQ(receive_row_timing(two_teardowns, 0).error(), schedule("multiple receive teardowns"));
  // Values 1 and 2 both count as format starts, so they collide with each other.
  ExchangeRow two_starts =
      row_of({kRowEntry, pic_event_word(1, 0x40001), pic_event_word(1, 0x40002), kRowReturn});
  EXPECT_EQ(receive_row_timing(two_starts, 0).error(), schedule("multiple paired format starts"));
  ExchangeRow two_ends =
      row_of({kRowEntry, pic_event_word(1, 0x40000), pic_event_word(1, 0x40000), kRowReturn});
  EXPECT_EQ(receive_row_timing(two_ends, 0).error(), schedule("multiple paired format ends"));
  // Format value 3 is neither a start nor an end and is rejected at once, before the repeated
  // pointer behind it is reached.
  ExchangeRow bad_value = row_of({kRowEntry, pic_event_word(1, 0x40003), pic_event_word(1, 0),
                                  pic_event_word(1, 0), kRowReturn});
  EXPECT_EQ(receive_row_timing(bad_value, 0).error(), schedule("paired receive format value"));
}

// ---------------------------------------------------------------- validate_receive_events

TEST(ValidateReceiveEvents, Runs) {
  // Events are judged in groups that share a cycle, and an empty list passes. A cycle can hold one
  // source or teardown together with one pointer or format, in either order, but not two from the
  // same pair.
  EXPECT_TRUE(validate_receive_events({}).has_value());
  std::vector<ReceiveControlEvent> three{
      {5, 0, Kind::Source}, {5, 0, Kind::Pointer}, {5, 0, Kind::Teardown}};
  EXPECT_EQ(validate_receive_events(three).error(),
            schedule("incompatible simultaneous receive controls"));
  std::vector<ReceiveControlEvent> two_xpic{{5, 0, Kind::Source}, {5, 0, Kind::PairedTeardown}};
  EXPECT_EQ(validate_receive_events(two_xpic).error(),
            schedule("incompatible simultaneous receive controls"));
  // The source at cycle 2 is in a group of its own; the clash is the pointer and the format both
  // at cycle 5.
  std::vector<ReceiveControlEvent> two_pic{
      {2, 0, Kind::Source}, {5, 0, Kind::Pointer}, {5, 0, Kind::PairedFormat}};
  EXPECT_EQ(validate_receive_events(two_pic).error(),
            schedule("incompatible simultaneous receive controls"));
  // Cycles 5 and 7 each combine one control from either pair, and the lone source at 6 does not
  // count against its neighbours.
  std::vector<ReceiveControlEvent> mixed{{5, 0, Kind::PairedFormat},
                                         {5, 0, Kind::PairedSource},
                                         {6, 0, Kind::Source},
                                         {7, 0, Kind::Pointer},
                                         {7, 0, Kind::Teardown}};
  EXPECT_TRUE(validate_receive_events(mixed).has_value());
}

// ---------------------------------------------------------------- set_sender_control

TEST(SetSenderControl, ReplacesEverySendControl) {
  // Just the three low control bits change. Counts and the address field 9 must survive, and the
  // extended send has to get the same control as the send it continues.
  ExchangeRow row = row_of(
      {kRowEntry, delay_word(3), send_word(64, 9, 1), extended_send_word(36, 1), kRowReturn});
  ASSERT_TRUE(set_sender_control(row, 5).has_value());
  EXPECT_EQ(row, row_of({kRowEntry, delay_word(3), send_word(64, 9, 5), extended_send_word(36, 5),
                         kRowReturn}));
}

// A SENDPICP is rewritten when its low two bits are not both zero: 0xf0000002 becomes 0xf0000007,
// while 0xf0000004 has just bit 2 set and stays as it is. If such a word is all the row has,
// nothing gets changed and the call fails.
TEST(SetSenderControl, SendpicpOnlyWithNonZeroDirectionBits) {
  ExchangeRow row = row_of({kRowEntry, 0xf0000004u, 0, 0xf0000002u, 0, kRowReturn});
  ASSERT_TRUE(set_sender_control(row, 7).has_value());
  EXPECT_EQ(row, row_of({kRowEntry, 0xf0000004u, 0, 0xf0000007u, 0, kRowReturn}));
  ExchangeRow untouched = row_of({kRowEntry, 0xf0000004u, 0, kRowReturn});
  EXPECT_EQ(set_sender_control(untouched, 7).error(), schedule("sender payload"));
}

TEST(SetSenderControl, Errors) {
  // A control must lie in 1 to 7. Zero and 8 are refused before the row is touched, so the
  // caller's row is unchanged after the failure.
  ExchangeRow row = row_of({kRowEntry, send_word(4, 0, 1), kRowReturn});
  ExchangeRow before = row;
  EXPECT_EQ(set_sender_control(row, 0).error(), schedule("send control"));
  EXPECT_EQ(set_sender_control(row, 8).error(), schedule("send control"));
  EXPECT_EQ(row, before);
  ExchangeRow one_control = row_of({kRowEntry, kOneControlSendBase | 5u, kRowReturn});
  EXPECT_EQ(set_sender_control(one_control, 3).error(), schedule("sender payload"));
  // The control is checked before the payload.
  EXPECT_EQ(set_sender_control(one_control, 9).error(), schedule("send control"));
}

// ---------------------------------------------------------------- patch_sender_address

TEST(PatchSenderAddress, UnitsAndLimits) {
  // Control 5 counts addresses in units of 8 bytes, so 12 is refused and 16 is stored as 2.
  ExchangeRow paired =
      row_of({kRowEntry, send_word(64, 0, 5), extended_send_word(10, 5), kRowReturn});
  ExchangeRow before = paired;
  EXPECT_EQ(patch_sender_address(paired, 12).error(), ExchangeError::address(12));
  EXPECT_EQ(paired, before);
  ASSERT_TRUE(patch_sender_address(paired, 16).has_value());
  EXPECT_EQ(send_address_field(paired[1]), 2u);
  EXPECT_EQ(paired[2], before[2]);
  // The mask covers the bits outside the 18-bit address field at bits 3 to 20, showing that count
  // and control are kept. The extended send has no address to patch and stays equal.
  EXPECT_EQ(paired[1] & 0xffe00007u, before[1]);

  // Control 1 counts in units of 4 bytes, so the limit is 0x3ffff * 4 = 0xffffc and 0x100000 is
  // one unit too far. The later patch to 8 replaces the full field with 2 rather than merging bits
  // into it.
  ExchangeRow ordinary = row_of({kRowEntry, send_word(4, 0, 1), kRowReturn});
  ASSERT_TRUE(patch_sender_address(ordinary, 0xffffc).has_value());
  EXPECT_EQ(send_address_field(ordinary[1]), 0x3ffffu);
  EXPECT_EQ(patch_sender_address(ordinary, 0x100000).error(), ExchangeError::address(0x100000));
  EXPECT_EQ(patch_sender_address(ordinary, 6).error(), ExchangeError::address(6));
  ASSERT_TRUE(patch_sender_address(ordinary, 8).has_value());
  EXPECT_EQ(ordinary[1], send_word(4, 2, 1));

  // The same 18-bit field reaches twice as far with 8-byte units: 0x3ffff * 8 = 0x1ffff8.
  ExchangeRow wide = row_of({kRowEntry, send_word(4, 0, 5), kRowReturn});
  ASSERT_TRUE(patch_sender_address(wide, 0x1ffff8).has_value());
  EXPECT_EQ(send_address_field(wide[1]), 0x3ffffu);
  EXPECT_EQ(patch_sender_address(wide, 0x200000).error(), ExchangeError::address(0x200000));
}

// An extended send ahead of the plain one is passed over, and the search stops after one patch: 40
// / 4 = 10 goes into word 2, and word 3 keeps address 0. With no plain send at all, even a
// well-formed address is returned as the error.
TEST(PatchSenderAddress, OnlyTheFirstPlainSend) {
  ExchangeRow row = row_of(
      {kRowEntry, extended_send_word(4, 1), send_word(2, 0, 1), send_word(3, 0, 1), kRowReturn});
  ASSERT_TRUE(patch_sender_address(row, 40).has_value());
  EXPECT_EQ(row[1], extended_send_word(4, 1));
  EXPECT_EQ(row[2], send_word(2, 10, 1));
  EXPECT_EQ(row[3], send_word(3, 0, 1));
  ExchangeRow none = row_of({kRowEntry, extended_send_word(4, 1), kRowReturn});
  EXPECT_EQ(patch_sender_address(none, 0).error(), ExchangeError::address(0));
}

// ---------------------------------------------------------------- patch_receiver_address

ExchangeRow multicast_receive_row() {
  // The pointer starts at a non-zero field, 0x14000, so a patch that only added bits without
  // clearing the old ones would be noticed.
  return row_of({kRowEntry, xpic_event_word(5, 2), xpic_event_word(9, 1600),
                 pic_event_word(47, 0x14000), delay_word(15), kRowReturn});
}

// The new field is the address divided by 4, so 0x400 becomes 0x100, and the pointer's delay of 47
// is preserved because the row's timing depends on it.
TEST(PatchReceiverAddress, PointerWord) {
  ExchangeRow row = multicast_receive_row();
  ASSERT_TRUE(patch_receiver_address(row, 0xffffc).has_value());
  EXPECT_EQ(row[3], pic_event_word(47, 0x3ffff));
  ExchangeRow other = multicast_receive_row();
  ASSERT_TRUE(patch_receiver_address(other, 0x400).has_value());
  EXPECT_EQ(other[3], pic_event_word(47, 0x100));
  EXPECT_EQ(other[1], multicast_receive_row()[1]);
}

TEST(PatchReceiverAddress, Errors) {
  ExchangeRow row = multicast_receive_row();
  // 0x100000 / 4 is 0x40000, which needs bit 18, the bit that would turn the pointer into a format
  // control. Refused addresses leave the row unchanged.
  EXPECT_EQ(patch_receiver_address(row, 0x100000).error(), ExchangeError::address(0x100000));
  EXPECT_EQ(patch_receiver_address(row, 6).error(), ExchangeError::address(6));
  EXPECT_EQ(row, multicast_receive_row());
  // The format start resembles a pointer word except for bit 18, and it must not be taken as the
  // patch target.
  ExchangeRow no_pointer = row_of({kRowEntry, xpic_event_word(5, 2), pic_event_word(1, 0x40001),
                                   xpic_event_word(9, 1600), kRowReturn});
  EXPECT_EQ(patch_receiver_address(no_pointer, 8).error(), ExchangeError::address(8));
}

TEST(PatchReceiverAddress, Sendpicp) {
  // Bit 27 set: skipped with its payload (whose bits would otherwise look like a pointer).
  ExchangeRow row =
      row_of({kRowEntry, 0xf8000000u, 0x60000000u, 0xf0000000u, (5u << 18) | 0x3ffffu, kRowReturn});
  // In the second SENDPICP the pointer lies in the low 18 bits of the payload. They go from
  // 0x3ffff to 0x40 / 4 = 0x10, while the source value 5 above them stays.
  ASSERT_TRUE(patch_receiver_address(row, 0x40).has_value());
  EXPECT_EQ(row[2], 0x60000000u);
  EXPECT_EQ(row[4], (5u << 18) | 0x10u);

  // Word 8 is the last of the row, so a SENDPICP there has no payload to patch. This row has
  // neither entry nor return, which shows that the scan does not depend on either.
  ExchangeRow truncated{};
  truncated[8] = 0xf0000000u;
  EXPECT_EQ(patch_receiver_address(truncated, 0).error(), schedule("truncated SENDPICP payload"));
  // A skipped SENDPICP at word 8 ends the scan.
  ExchangeRow skipped{};
  skipped[8] = 0xf8000000u;
  EXPECT_EQ(patch_receiver_address(skipped, 0).error(), ExchangeError::address(0));
}

// ---------------------------------------------------------------- finalize_point_receiver

TEST(FinalizePointReceiver, SenderIdLimitsAndPatchIndex) {
  // The sender id fills the low 13 bits of the patched word, so 8191 is the largest that fits. The
  // other template words are copied as they are, and the ninth row word, which the template lacks,
  // is zero.
  PointReceiverRow point = point_row_ten_items();
  auto largest = finalize_point_receiver(point, 8191);
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ((*largest)[1], 0x641c1fffu);
  EXPECT_EQ((*largest)[8], 0u);
  for (std::size_t i = 2; i < 8; ++i) EXPECT_EQ((*largest)[i], point.row_words[i]);
  // An id that is too large is reported with the same error as a bad patch index, so the caller
  // cannot tell the two apart. The index must stay below 8, the number of template words.
  EXPECT_EQ(finalize_point_receiver(point, 8192).error(), schedule("point receiver patch index"));
  point.patch_index = 8;
  EXPECT_EQ(finalize_point_receiver(point, 0).error(), schedule("point receiver patch index"));
  point.patch_index = 7;
  // A word of ones shows that the old id is cleared first and the higher bits are kept: 0xffffffff
  // with id 3 becomes 0xffffe003.
  point.row_words[7] = 0xffffffffu;
  EXPECT_EQ((*finalize_point_receiver(point, 3))[7], 0xffffe003u);
}

}  // namespace
}  // namespace orv_exchange
