/*
 * Checks the Topology row builders (point-to-point, multicast, paired multicast and the single
 * paired receiver row) against worked-out words and cycles. Tests build rows for logical tiles and
 * often feed them to sender_row_timing or receive_row_timing, which turn words back into cycles,
 * so an expectation can be an encoding or a time. Delay and event words store one less than the
 * cycles they last, while delay_word takes the cycles themselves. Failing calls are compared by
 * exact error, which also pins the order of the argument checks. The closing tests watch the debug
 * events raised by the builders through a scoped consumer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "exchange_fixture.hpp"
#include "orv_exchange/row_timing.hpp"
#include "orv_exchange/support.hpp"
#include "orv_exchange/topology.hpp"

namespace orv_exchange {
namespace {

using fixture::k410_prefix;
using fixture::Kind;
using fixture::row_of;
using fixture::schedule;

// ---------------------------------------------------------------- point_to_point

TEST(PointToPoint, ZeroToOneCount100) {
  const Topology k410 = Topology::k410();
  auto exchange = k410.point_to_point(0, 1, 100);
  ASSERT_TRUE(exchange.has_value());
  // The delay field 0x8b is 139, so the send starts at cycle 140: the receiver's source delay of
  // 112 minus the latency of -28 from tile 0 to tile 1. A count of 100 is split into a full send
  // of 64 and an extended one of 36, ending at 240.
  EXPECT_EQ(exchange->sender_row,
            row_of({0x41800003, 0x40a0008b, 0x7fe00001, 0x74600001, 0x43a00000}));
  // Index 1 is the source event, the word that takes the value given to finalize_point_receiver.
  // Its delay field already holds 112, so finalizing the row does not move any event.
  EXPECT_EQ(exchange->receiver_row.patch_index, 1u);
  EXPECT_EQ(exchange->receiver_row.row_words,
            (std::array<std::uint32_t, 8>{0x41800003, 0x641c0000, 0x61980000, 0x640bc640,
                                          0x40a00038, 0x43a00000, 0, 0}));

  auto sender = sender_row_timing(exchange->sender_row, 0);
  ASSERT_TRUE(sender.has_value());
  EXPECT_EQ(*sender, (SenderRowTiming{140, 240, 240}));

  auto finalized = finalize_point_receiver(exchange->receiver_row, 0);
  ASSERT_TRUE(finalized.has_value());
  // An event takes effect at the end of its own delay. The fields 112, 51 and 47 give 113 for the
  // source, 113 + 52 = 165 for the pointer and 165 + 48 = 213 for the teardown; the closing delay,
  // field 0x38, adds 57 cycles and ends the row at 270.
  auto timing = receive_row_timing(*finalized, 0);
  ASSERT_TRUE(timing.has_value());
  EXPECT_EQ(timing->source, 113u);
  EXPECT_EQ(timing->pointer, 165u);
  EXPECT_EQ(timing->teardown, 213u);
  EXPECT_EQ(timing->horizon, 270u);
  EXPECT_EQ(timing->pointer_address, 0u);
  EXPECT_FALSE(timing->paired);
}

TEST(PointToPoint, CountLimitsComeFirst) {
  const Topology k410 = Topology::k410();
  // The tiles 3 to 3 and 5000 to 5000 are wrong as well, yet the count error is the one returned.
  EXPECT_EQ(k410.point_to_point(3, 3, 0).error(), ExchangeError::count(0));
  EXPECT_EQ(k410.point_to_point(0, 1, 4149).error(), ExchangeError::count(4149));
  EXPECT_EQ(k410.point_to_point(5000, 5000, 4149).error(), ExchangeError::count(4149));
  auto largest = k410.point_to_point(0, 1, 4148);
  ASSERT_TRUE(largest.has_value());
  // At 4148 the teardown's delay field is full. The teardown follows the pointer by count - 52
  // cycles, stored as count - 53, and 4148 - 53 = 4095 is the highest value of the 12-bit field.
  EXPECT_EQ(xpic_delay_field(largest->receiver_row.row_words[3]), 4095u);
  EXPECT_EQ(xpic_value(largest->receiver_row.row_words[3]), 1600u);
  // SEND of 64 and an extended-size SEND of 4084 items.
  EXPECT_EQ(largest->sender_row[2], 0x7fe00001u);
  EXPECT_EQ(largest->sender_row[3], extended_send_word(4084, 1));
  EXPECT_EQ(*sender_row_timing(largest->sender_row, 0), (SenderRowTiming{140, 4288, 4288}));
}

TEST(PointToPoint, TileChecksInOrder) {
  const Topology four = k410_prefix(4);
  // Equal tiles are reported before the range check, even when both are out of range. After that
  // the sender is checked before the receiver, so 9 to 8 names tile 9. Tile 4 is the first one
  // past the end of a four-tile topology.
  EXPECT_EQ(four.point_to_point(7, 7, 5).error(), ExchangeError::duplicate_tile());
  EXPECT_EQ(four.point_to_point(9, 8, 5).error(), ExchangeError::tile(9));
  EXPECT_EQ(four.point_to_point(4, 1, 5).error(), ExchangeError::tile(4));
  EXPECT_EQ(four.point_to_point(1, 4, 5).error(), ExchangeError::tile(4));
  EXPECT_EQ(four.point_to_point(0, 65535, 5).error(), ExchangeError::tile(65535));
}

TEST(PointToPoint, SenderDelayAndTheLatencyLimit) {
  // 780 -> 0 on the K410 table: h = 112, no leading delay.
  const Topology k410 = Topology::k410();
  auto fastest = k410.point_to_point(780, 0, 1);
  ASSERT_TRUE(fastest.has_value());
  // Trailing delay n = h - count - 107 = 4: the row lasts 6 cycles.
  EXPECT_EQ(fastest->sender_row, row_of({kRowEntry, 0x78000002, 0x40a00004, kRowReturn}));
  EXPECT_EQ(*sender_row_timing(fastest->sender_row, 0), (SenderRowTiming{0, 1, 6}));
  // Short sender rows are padded to six cycles: five items leave one cycle for the trailing delay,
  // and at six items the delay word disappears.
  auto five = k410.point_to_point(780, 0, 5);
  ASSERT_TRUE(five.has_value());
  EXPECT_EQ(five->sender_row, row_of({kRowEntry, send_word(5, 0, 2), delay_word(1), kRowReturn}));
  auto six = k410.point_to_point(780, 0, 6);
  ASSERT_TRUE(six.has_value());
  EXPECT_EQ(six->sender_row, row_of({kRowEntry, send_word(6, 0, 2), kRowReturn}));

  // Custom ids with a latency of 113 or more.
  std::uint16_t sender = 0;
  std::uint16_t receiver = 0;
  bool found = false;
  // Looks for a latency one above the largest that a sender can meet: it waits 112 minus the
  // latency, and 112 - 113 would be a negative delay. The flag stops both loops, so the first
  // matching pair of ids is kept.
  for (std::uint32_t s = 0; s < 2048 && !found; s += 1) {
    for (std::uint32_t r = 0; r < 2048 && !found; r += 1) {
      if (s != r &&
          time_to_mux(static_cast<std::uint16_t>(s), static_cast<std::uint16_t>(r)) == 113) {
        sender = static_cast<std::uint16_t>(s);
        receiver = static_cast<std::uint16_t>(r);
        found = true;
      }
    }
  }
  ASSERT_TRUE(found);
  // The new topology has just these two ids, in list order, so logical 0 to logical 1 is the pair
  // with latency 113.
  auto custom = Topology::create({sender, receiver});
  ASSERT_TRUE(custom.has_value());
  EXPECT_EQ(custom->point_to_point(0, 1, 10).error(), schedule("sender delay"));
  // The count check still comes first.
  EXPECT_EQ(custom->point_to_point(0, 1, 0).error(), ExchangeError::count(0));
}

TEST(PointToPoint, ThreeReceiveLayouts) {
  const Topology k410 = Topology::k410();
  // Receiver 1 has physical id 2, row field 0.
  auto c52 = k410.point_to_point(0, 1, 52);
  ASSERT_TRUE(c52.has_value());
  EXPECT_EQ(c52->receiver_row.row_words,
            (std::array<std::uint32_t, 8>{kRowEntry, 0x641c0000, pic_event_word(50, 0),
                                          xpic_event_word(0, 1600), 0x40a00038, kRowReturn, 0, 0}));
  // Below 52 the teardown comes before the pointer, so the XPIC word precedes the PIC word: 113 +
  // 51 = 164, then the pointer at 165. The closing delay shrinks to 56 cycles and the row ends at
  // 221 = 112 + 58 + 51.
  auto c51 = k410.point_to_point(0, 1, 51);
  ASSERT_TRUE(c51.has_value());
  EXPECT_EQ(c51->receiver_row.row_words,
            (std::array<std::uint32_t, 8>{kRowEntry, 0x641c0000, xpic_event_word(50, 1600),
                                          pic_event_word(0, 0), delay_word(56), kRowReturn, 0, 0}));
  // From 53 on the pointer is back at 165, and the teardown follows it, here after a single cycle
  // at 166.
  auto c53 = k410.point_to_point(0, 1, 53);
  ASSERT_TRUE(c53.has_value());
  EXPECT_EQ(c53->receiver_row.row_words,
            (std::array<std::uint32_t, 8>{kRowEntry, 0x641c0000, pic_event_word(51, 0),
                                          xpic_event_word(0, 1600), 0x40a00038, kRowReturn, 0, 0}));
}

// The timing of every layout: source t + 1, pointer t + 53 + 2R (t + 52 + 2R for 52),
// teardown t + 1 + count below 52, t + 53 + 2R for 52, t + 1 + count + 2R above; end
// t + 58 + 2R + count.
TEST(PointToPoint, ReceiveTimingFormulas) {
  const Topology k410 = Topology::k410();
  const std::uint16_t receivers[] = {1, 14, 44, 46, 736, 1471};
  for (std::uint16_t receiver : receivers) {
    // R is the receiver's physical id shifted right by six. Receiver 14 has id 448, so R = 7 and
    // 2R = 14: a count of 52 then gives pointer 178, teardown 179 and horizon 236. Counts from 1
    // to 130 cross both the layout change at 52 and the split of the send after 64.
    std::uint32_t r2 = 2 * (k410.tile_ids()[receiver] >> 6);
    for (std::uint32_t count = 1; count <= 130; ++count) {
      auto exchange = k410.point_to_point(0, receiver, count);
      ASSERT_TRUE(exchange.has_value());
      auto row = finalize_point_receiver(exchange->receiver_row, 17);
      ASSERT_TRUE(row.has_value());
      auto timing = receive_row_timing(*row, 0);
      ASSERT_TRUE(timing.has_value()) << receiver << " " << count;
      const std::uint32_t t = 112;
      EXPECT_EQ(timing->source, t + 1);
      EXPECT_EQ(timing->pointer, count == 52 ? t + 52 + r2 : t + 53 + r2);
      std::uint32_t teardown =
          count < 52 ? t + 1 + count : (count == 52 ? t + 53 + r2 : t + 1 + count + r2);
      EXPECT_EQ(timing->teardown, teardown) << receiver << " " << count;
      EXPECT_EQ(timing->horizon, t + 58 + r2 + count);
      // The 17 passed to finalize_point_receiver lands in the low bits of the source word, below
      // the unchanged delay field of 112.
      EXPECT_EQ(timing->events[0].word, 0x641c0000u | 17u);
    }
  }
}

// ---------------------------------------------------------------- multicast

TEST(Multicast, NegativeLatencyStartsTheSenderLate) {
  const Topology k410 = Topology::k410();
  std::vector<std::uint16_t> receivers{1};  // latency -28, direction 1
  // The sender starts at S, the schedule offset plus the amount that lifts the smallest negative
  // latency to zero, and a receiver's source delay is t = latency + S. Here S = 28 and t = -28 +
  // 28 = 0, so the source event ends at cycle 1.
  auto exchange = k410.multicast(0, receivers, 10, 0);
  ASSERT_TRUE(exchange.has_value());
  EXPECT_EQ(exchange->sender_row,
            row_of({kRowEntry, delay_word(28), send_word(10, 0, 1), kRowReturn}));
  ASSERT_EQ(exchange->receive_rows.size(), 1u);
  EXPECT_EQ(exchange->receive_rows[0][1], 0x64000000u);  // t = 0, sender id 0
  auto timing = receive_row_timing(exchange->receive_rows[0], 0);
  ASSERT_TRUE(timing.has_value());
  EXPECT_EQ(timing->source, 1u);
  // The pointer word holds the address divided by four: 0x14000 in the row reads back as byte
  // address 0x50000.
  EXPECT_EQ(timing->pointer_address, 0x50000u);
  EXPECT_EQ(*sender_row_timing(exchange->sender_row, 0), (SenderRowTiming{28, 38, 38}));
}

TEST(Multicast, PositiveLatencyNeedsNoLeadingDelay) {
  const Topology k410 = Topology::k410();
  // Logical 10 (id 320) to logical 737 (id 34): latency 5, direction 1.
  ASSERT_EQ(time_to_mux(k410.tile_ids()[10], k410.tile_ids()[737]), 5);
  std::vector<std::uint16_t> receivers{737};
  auto exchange = k410.multicast(10, receivers, 100, 0);
  ASSERT_TRUE(exchange.has_value());
  EXPECT_EQ(exchange->sender_row,
            row_of({kRowEntry, 0x7fe00001, extended_send_word(36, 1), kRowReturn}));
  // The source value 320 is the sender's physical id, not its logical number 10. The events follow
  // the point-to-point layout with t = 5: the pointer at 6 + 52 = 58 is t + 53, and the teardown
  // at 58 + 48 = 106 is t + 1 + count.
  EXPECT_EQ(exchange->receive_rows[0],
            row_of({kRowEntry, xpic_event_word(5, 320), pic_event_word(51, 0x14000),
                    xpic_event_word(47, 1600), 0x40a00038, kRowReturn}));
  auto timing = receive_row_timing(exchange->receive_rows[0], 0);
  ASSERT_TRUE(timing.has_value());
  EXPECT_EQ(timing->source, 6u);
}

TEST(Multicast, ShortSendLastsSixCycles) {
  const Topology k410 = Topology::k410();
  std::vector<std::uint16_t> receivers{0};  // from 46: latency 19, direction 2
  auto exchange = k410.multicast(46, receivers, 1, 0);
  ASSERT_TRUE(exchange.has_value());
  // The six-cycle minimum holds for multicast senders too, although the latency is only 19: one
  // item, then a delay of five cycles.
  EXPECT_EQ(exchange->sender_row, row_of({kRowEntry, 0x78000002, 0x40a00004, kRowReturn}));
  EXPECT_EQ(*sender_row_timing(exchange->sender_row, 0), (SenderRowTiming{0, 1, 6}));
}

TEST(Multicast, SeveralReceiversUseControlThree) {
  const Topology k410 = Topology::k410();
  std::vector<std::uint16_t> receivers{1, 46, 736};  // latencies -28, -69, -4
  auto exchange = k410.multicast(0, receivers, 64, 0);
  ASSERT_TRUE(exchange.has_value());
  // The smallest latency, -69, sets one start for all three receivers. Their source delays are
  // then 69 - 28 = 41, 69 - 69 = 0 and 69 - 4 = 65.
  EXPECT_EQ(exchange->sender_row, row_of({kRowEntry, delay_word(69), 0x7fe00003, kRowReturn}));
  ASSERT_EQ(exchange->receive_rows.size(), 3u);
  const std::uint32_t t[] = {41, 0, 65};
  for (std::size_t i = 0; i < 3; ++i) {
    auto timing = receive_row_timing(exchange->receive_rows[i], 0);
    ASSERT_TRUE(timing.has_value());
    EXPECT_EQ(timing->source, t[i] + 1);
    EXPECT_EQ(xpic_delay_field(exchange->receive_rows[i][1]), t[i]);
  }
  std::vector<std::uint16_t> one{20};  // from 46: latency -1, direction 2
  auto single = k410.multicast(46, one, 64, 0);
  ASSERT_TRUE(single.has_value());
  // A lone receiver's direction serves as the send control, where several receivers get 3. The
  // send is at index 2 because the latency of -1 puts a one-cycle delay in front of it.
  EXPECT_EQ(send_control(single->sender_row[2]), 2u);
}

TEST(Multicast, ScheduleOffsetDelaysTheStart) {
  const Topology k410 = Topology::k410();
  std::vector<std::uint16_t> receivers{1};
  auto exchange = k410.multicast(0, receivers, 10, 7);
  ASSERT_TRUE(exchange.has_value());
  // The offset adds to the 28 cycles that the latency needs, 28 + 7 = 35, and shifts the
  // receiver's source delay by the same 7, so both sides stay in step.
  EXPECT_EQ(exchange->sender_row[1], delay_word(35));
  EXPECT_EQ(xpic_delay_field(exchange->receive_rows[0][1]), 7u);
}

TEST(Multicast, ChecksInOrder) {
  const Topology four = k410_prefix(4);
  std::vector<std::uint16_t> none;
  std::vector<std::uint16_t> with_sender{1, 0};
  std::vector<std::uint16_t> repeated{1, 2, 1};
  std::vector<std::uint16_t> beyond{1, 4};
  std::vector<std::uint16_t> good{1, 2};
  // The order is count, then sender, then receiver list. An out-of-range receiver is reported as a
  // bad receiver set rather than as a tile, unlike in point_to_point.
  EXPECT_EQ(four.multicast(9, none, 0, 0).error(), ExchangeError::count(0));
  EXPECT_EQ(four.multicast(9, none, 4149, 0).error(), ExchangeError::count(4149));
  EXPECT_EQ(four.multicast(4, none, 5, 0).error(), ExchangeError::tile(4));
  EXPECT_EQ(four.multicast(0, none, 5, 0).error(), ExchangeError::receiver_set());
  EXPECT_EQ(four.multicast(0, with_sender, 5, 0).error(), ExchangeError::receiver_set());
  EXPECT_EQ(four.multicast(0, repeated, 5, 0).error(), ExchangeError::receiver_set());
  EXPECT_EQ(four.multicast(0, beyond, 5, 0).error(), ExchangeError::receiver_set());
  EXPECT_TRUE(four.multicast(0, good, 5, 0).has_value());
  EXPECT_TRUE(four.multicast(0, good, 4148, 0).has_value());
}

TEST(Multicast, StartAndReceiveCycleLimits) {
  const Topology k410 = Topology::k410();
  std::vector<std::uint16_t> negative{1};  // latency -28
  // The start S may be at most 4095. An offset of 4068 gives 4068 + 28 = 4096 and is refused,
  // while 4067 just fits.
  EXPECT_EQ(k410.multicast(0, negative, 5, 4068).error(), schedule("multicast start cycle"));
  EXPECT_TRUE(k410.multicast(0, negative, 5, 4067).has_value());
  // In 32 bits 0xffffffff + 28 would wrap to 27 and pass for an early start, so the sum must not
  // be allowed to wrap before it is compared with the limit.
  EXPECT_EQ(k410.multicast(0, negative, 5, 0xffffffff).error(), schedule("multicast start cycle"));
  std::vector<std::uint16_t> positive{0};  // from 46: latency 19
  EXPECT_EQ(k410.multicast(46, positive, 5, 4096).error(), schedule("multicast start cycle"));
  // S = 4077 fits, but t = 19 + 4077 = 4096 does not.
  EXPECT_EQ(k410.multicast(46, positive, 5, 4077).error(), schedule("multicast receive cycle"));
  auto last = k410.multicast(46, positive, 5, 4076);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(xpic_delay_field(last->receive_rows[0][1]), 4095u);
}

// ---------------------------------------------------------------- paired_multicast

TEST(PairedMulticast, ZeroToTwoAndThreeCount64) {
  const Topology k410 = Topology::k410();
  std::vector<std::uint16_t> receivers{2, 3};
  auto exchange = k410.paired_multicast(0, receivers, 64);
  ASSERT_TRUE(exchange.has_value());
  // Multicast start 31 (smallest latency -31), send control 4 OR 1.
  EXPECT_EQ(exchange->sender_row, row_of({kRowEntry, delay_word(31), 0x7fe00005, kRowReturn}));
  ASSERT_EQ(exchange->receive_rows.size(), 2u);
  // The nearer tile carries both kinds of control. The fields 0, 52, 1, 8 and 52 place the events
  // at 1, 54, 56, 65 and 118: the teardown comes 64 cycles after the source, and the second format
  // word 64 cycles after the first, both distances being the count. The final delay of seven
  // cycles ends the row at 125.
  EXPECT_EQ(exchange->receive_rows[0], row_of({0x41800003, 0x64002000, 0x61a40001, 0x60080000,
                                               0x64022640, 0x61a40000, 0x40a00006, 0x43a00000}));
  // The farther tile has no source or teardown event of its own. Its first field is 53 instead of
  // 52, which makes up for the absent source cycle and keeps format start, pointer and format end
  // on the same cycles as in its partner's row.
  EXPECT_EQ(exchange->receive_rows[1],
            row_of({0x41800003, 0x61ac0001, 0x60080000, 0x61ec0000, 0x40a00006, 0x43a00000}));

  auto nearer = receive_row_timing(exchange->receive_rows[0], 0);
  ASSERT_TRUE(nearer.has_value());
  EXPECT_EQ(nearer->events,
            (std::vector<ReceiveControlEvent>{{1, 0x64002000, Kind::PairedSource},
                                              {54, 0x61a40001, Kind::PairedFormat},
                                              {56, 0x60080000, Kind::Pointer},
                                              {65, 0x64022640, Kind::PairedTeardown},
                                              {118, 0x61a40000, Kind::PairedFormat}}));
  auto farther = receive_row_timing(exchange->receive_rows[1], 0);
  ASSERT_TRUE(farther.has_value());
  EXPECT_EQ(farther->format_start, 54u);
  EXPECT_EQ(farther->pointer, 56u);
  EXPECT_EQ(farther->format_end, 118u);
  EXPECT_TRUE(farther->paired);

  // The receive rows take their addresses like multicast rows.
  ExchangeRow patched = exchange->receive_rows[0];
  ASSERT_TRUE(patch_receiver_address(patched, 0x800).has_value());
  EXPECT_EQ(patched[3], 0x60080200u);
}

TEST(PairedMulticast, ReceiverListedInPairOrderAndFourReceivers) {
  const Topology k410 = Topology::k410();
  std::vector<std::uint16_t> reversed{3, 2};
  // Rows come back in the order of the receiver list, so swapping the tiles swaps the rows but
  // leaves their contents alone.
  auto exchange = k410.paired_multicast(0, reversed, 64);
  ASSERT_TRUE(exchange.has_value());
  std::vector<std::uint16_t> in_order{2, 3};
  auto straight = k410.paired_multicast(0, in_order, 64);
  EXPECT_EQ(exchange->receive_rows[0], straight->receive_rows[1]);
  EXPECT_EQ(exchange->receive_rows[1], straight->receive_rows[0]);

  // The second pair is listed farther number first, which is accepted as long as both partners
  // stand together. With two pairs the send control becomes 7, that is 4 OR 3, instead of 5.
  std::vector<std::uint16_t> four{2, 3, 5, 4};
  auto wide = k410.paired_multicast(0, four, 64);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(send_control(wide->sender_row[2]), 7u);
  ASSERT_EQ(wide->receive_rows.size(), 4u);
  // L = -32: Pc = max(-31, -30) + 33 = 3 for tile 2.
  auto timing = receive_row_timing(wide->receive_rows[0], 0);
  ASSERT_TRUE(timing.has_value());
  EXPECT_EQ(timing->source, 3u);
  EXPECT_EQ(timing->format_start, 3u + 51 + 2);
  for (const ExchangeRow& row : wide->receive_rows) {
    EXPECT_TRUE(receive_row_timing(row, 0).has_value());
  }
}

TEST(PairedMulticast, ChecksInOrder) {
  const Topology k410 = Topology::k410();
  // Reads the error without testing for success, so it suits only calls that must fail; the
  // accepted count of 4148 is checked separately below.
  auto error = [&](std::uint16_t sender, std::vector<std::uint16_t> receivers,
                   std::uint32_t count) {
    return k410.paired_multicast(sender, receivers, count).error();
  };
  // Paired exchanges need at least 64 items, so 63 is refused here although the other builders
  // take it. The count is looked at before the list and the sender.
  EXPECT_EQ(error(0, {2, 3}, 63), ExchangeError::count(63));
  EXPECT_EQ(error(0, {2, 3}, 0), ExchangeError::count(0));
  EXPECT_EQ(error(0, {2, 3}, 4149), ExchangeError::count(4149));
  EXPECT_EQ(error(5000, {2}, 63), ExchangeError::count(63));
  EXPECT_EQ(error(0, {}, 64), ExchangeError::receiver_set());
  EXPECT_EQ(error(0, {2}, 64), ExchangeError::receiver_set());
  EXPECT_EQ(error(0, {2, 3, 4}, 64), ExchangeError::receiver_set());
  // The list checks come before the sender check.
  EXPECT_EQ(error(5000, {2}, 64), ExchangeError::receiver_set());
  EXPECT_EQ(error(5000, {2, 2}, 64), ExchangeError::receiver_set());
  EXPECT_EQ(error(0, {2, 2}, 64), ExchangeError::receiver_set());
  EXPECT_EQ(error(0, {0, 1}, 64), ExchangeError::receiver_set());
  EXPECT_EQ(error(5000, {2, 3}, 64), ExchangeError::tile(5000));
  // Partners are an even tile and the odd one after it. Tiles 1 and 2 are neighbours from
  // different pairs, and 2 and 4 are not even neighbours, so neither list is accepted.
  EXPECT_EQ(error(0, {1, 2}, 64), ExchangeError::receiver_set());
  EXPECT_EQ(error(0, {2, 4}, 64), ExchangeError::receiver_set());
  EXPECT_EQ(error(0, {2, 3, 5000, 5001}, 64), ExchangeError::receiver_set());
  EXPECT_TRUE(k410.paired_multicast(0, std::vector<std::uint16_t>{2, 3}, 4148).has_value());

  // A sender without a partner.
  const Topology five = k410_prefix(5);
  std::vector<std::uint16_t> pair{0, 1};
  EXPECT_EQ(five.paired_multicast(4, pair, 64).error(), ExchangeError::tile(4));
  // A receiver without a partner.
  std::vector<std::uint16_t> unpaired{3, 4};
  EXPECT_EQ(five.paired_multicast(0, unpaired, 64).error(), ExchangeError::receiver_set());
}

TEST(PairedMulticast, CoincidentControlsForRowSeven) {
  // Logical 14 (id 448) and 15 (id 450) lie in row field 7; 14 is the nearer tile from 0.
  const Topology k410 = Topology::k410();
  ASSERT_EQ(k410.tile_ids()[14] >> 6, 7);
  ASSERT_LT(time_to_mux(0, 448), time_to_mux(0, 450));
  std::vector<std::uint16_t> receivers{14, 15};
  // In the nearer tile's row the teardown comes count cycles after the source, the format start 51
  // + 2R cycles after it and the pointer two later. With R = 7 those are 65 and 67, so exactly
  // these counts collide, while 66 falls between the two events.
  for (std::uint32_t count = 64; count <= 200; ++count) {
    auto exchange = k410.paired_multicast(0, receivers, count);
    if (count == 65 || count == 67) {
      ASSERT_FALSE(exchange.has_value()) << count;
      EXPECT_EQ(exchange.error(), schedule("paired receive coincident controls"));
    } else {
      ASSERT_TRUE(exchange.has_value()) << count;
      for (const ExchangeRow& row : exchange->receive_rows) {
        EXPECT_TRUE(receive_row_timing(row, 0).has_value()) << count;
      }
    }
  }
}

// ---------------------------------------------------------------- paired_receiver_row

TEST(PairedReceiverRow, Errors) {
  const Topology four = k410_prefix(4);
  EXPECT_EQ(four.paired_receiver_row(4, 9, 64, 0).error(), ExchangeError::tile(4));
  EXPECT_EQ(four.paired_receiver_row(0, 4, 64, 0).error(), ExchangeError::tile(4));
  // L = 1000: Pc = max(-31, -30) + 0 is negative.
  EXPECT_EQ(four.paired_receiver_row(0, 2, 64, 1000).error(), schedule("paired source timing"));
  // L = -29 gives Pc = 0, which step 2 allows; the encoder's error is returned unchanged.
  EXPECT_EQ(four.paired_receiver_row(0, 2, 64, -29).error(),
            schedule("receive control issue interval"));
  // With Pc = -30 + 1 - L, the limits -28, -29 and -30 give -1, 0 and 1. An event ends at cycle 1
  // at the earliest, so -30 is the first of them that can be encoded.
  EXPECT_EQ(four.paired_receiver_row(0, 2, 64, -28).error(), schedule("paired source timing"));
  EXPECT_TRUE(four.paired_receiver_row(0, 2, 64, -30).has_value());
  // Count 0: the format end falls on the format start.
  EXPECT_EQ(four.paired_receiver_row(0, 3, 0, -30).error(),
            schedule("paired receive coincident controls"));
  // For the lowest L, 1 - L is 2147483649, which no longer fits a signed 32-bit value. Pc becomes
  // 2147483619, and adding either count below passes 4294967295.
  const std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(four.paired_receiver_row(0, 2, 4000000000u, lowest).error(),
            schedule("paired receive horizon overflow"));
  EXPECT_EQ(four.paired_receiver_row(0, 3, 2200000000u, lowest).error(),
            schedule("paired receive horizon overflow"));
  // A source delay beyond one delay word plus an XPIC event needs ten words.
  EXPECT_EQ(four.paired_receiver_row(0, 2, 64, -600000).error(),
            schedule("paired receive row capacity"));
  // The farther tile of the pair has only PIC controls and fits.
  auto farther = four.paired_receiver_row(0, 3, 64, -600000);
  ASSERT_TRUE(farther.has_value());
  auto timing = receive_row_timing(*farther, 0);
  ASSERT_TRUE(timing.has_value());
  EXPECT_EQ(timing->format_start, static_cast<std::uint32_t>(-30 + 600001 + 51 + 2));
}

// ---------------------------------------------------------------- debug events

using Fields = std::vector<std::pair<std::string, debug::FieldValue>>;

// Holds its own copies of the texts and fields, so an event can be compared after the consumer
// callback has returned.
struct Seen {
  std::string target;
  std::string message;
  Fields fields;
};

Seen record(const debug::Event& event) {
  Seen seen{std::string(event.target), std::string(event.message), {}};
  for (const debug::Field& field : event.fields) seen.fields.emplace_back(field.name, field.value);
  return seen;
}

TEST(AssemblerDebugEvents, RaisedOnSuccessOnly) {
  const Topology k410 = Topology::k410();
  std::vector<Seen> seen;
  {
    debug::ScopedConsumer consumer(
        [&](const debug::Event& event) { seen.push_back(record(event)); });
    ASSERT_TRUE(k410.point_to_point(0, 1, 100).has_value());
    std::vector<std::uint16_t> receivers{2, 3};
    ASSERT_TRUE(k410.multicast(0, receivers, 64, 0).has_value());
    // A paired multicast runs through multicast with offset 0 and raises no event of its own, so
    // this call adds a second event identical to that of the line before.
    ASSERT_TRUE(k410.paired_multicast(0, receivers, 64).has_value());
    // Failures raise nothing.
    EXPECT_FALSE(k410.point_to_point(0, 0, 10).has_value());
    EXPECT_FALSE(k410.multicast(0, std::vector<std::uint16_t>{}, 64, 0).has_value());
    EXPECT_FALSE(k410.paired_multicast(0, receivers, 63).has_value());
    // A paired failure after its multicast still shows the multicast's own event.
    EXPECT_FALSE(k410.paired_multicast(0, std::vector<std::uint16_t>{14, 15}, 65).has_value());
  }
  // One event from the point-to-point call, one from the multicast, one from the successful paired
  // call and one from the multicast inside the last, failing paired call.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].target, "orv_exchange");
  EXPECT_EQ(seen[0].message, "assembled point-to-point exchange");
  EXPECT_EQ(seen[0].fields, (Fields{{"sender_logical", std::uint64_t{0}},
                                    {"receiver_logical", std::uint64_t{1}},
                                    {"count", std::uint64_t{100}}}));
  const Fields multicast_fields{{"sender_logical", std::uint64_t{0}},
                                {"receiver_logical", std::string("[2, 3]")},
                                {"count", std::uint64_t{64}},
                                {"schedule_offset", std::uint64_t{0}}};
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(seen[i].target, "orv_exchange");
    EXPECT_EQ(seen[i].message, "assembled multicast exchange");
    EXPECT_EQ(seen[i].fields, multicast_fields);
  }
  EXPECT_EQ(seen[3].fields[1], (Fields::value_type{"receiver_logical", std::string("[14, 15]")}));
}

TEST(AssemblerDebugEvents, SingleReceiverListAndOffset) {
  const Topology k410 = Topology::k410();
  std::vector<Seen> seen;
  debug::ScopedConsumer consumer([&](const debug::Event& event) { seen.push_back(record(event)); });
  ASSERT_TRUE(k410.multicast(7, std::vector<std::uint16_t>{1200}, 3, 9).has_value());
  ASSERT_EQ(seen.size(), 1u);
  // Even a single receiver is written as a list in text form, where a point-to-point event carries
  // the receiver as a number.
  EXPECT_EQ(seen[0].fields, (Fields{{"sender_logical", std::uint64_t{7}},
                                    {"receiver_logical", std::string("[1200]")},
                                    {"count", std::uint64_t{3}},
                                    {"schedule_offset", std::uint64_t{9}}}));
}

TEST(AssemblerDebugEvents, NothingWithoutAConsumer) {
  // The test only means something with no consumer installed, so a scoped consumer still alive
  // from elsewhere would stop it here.
  ASSERT_FALSE(debug::enabled());
  const Topology k410 = Topology::k410();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(k410.point_to_point(0, 1, 100).has_value());
  ASSERT_TRUE(k410.multicast(0, std::vector<std::uint16_t>{2, 3}, 64, 0).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace orv_exchange
