/*
 * Checks the bit layout of the exchange instruction words: how many cycles a word takes, which
 * form it belongs to, and how controls are packed into sends. Encoders are compared with literal
 * words, and the result is then read back by the decoders, so an error made alike on both sides
 * still shows. The error type's rendering and text matching are checked at the end.
 */
#include "orv_exchange/words.hpp"

#include <gtest/gtest.h>

#include "case_name.hpp"
#include "orv_exchange/error.hpp"

namespace orv_exchange {
namespace {

// A word and the number of cycles it must add to the row's time.
struct AdvanceCase {
  const char* name;
  std::uint32_t word;
  std::uint32_t advance;
};

class CycleAdvanceTest : public ::testing::TestWithParam<AdvanceCase> {};

TEST_P(CycleAdvanceTest, MatchesWordForm) {
  EXPECT_EQ(cycle_advance(GetParam().word), GetParam().advance);
}

// Delay and size fields store the value minus one: the 19-bit delay 0x7ffff gives 524288 cycles,
// and the size field 63 in 0x7fe00000 gives 64. Row entry, row return and unknown words add
// nothing, so a sum over a program is not disturbed by them, but an unknown word also passes
// without a sign.
INSTANTIATE_TEST_SUITE_P(
    Forms, CycleAdvanceTest,
    ::testing::Values(AdvanceCase{"ShortestDelay", 0x40a00000, 1},  // delay n = 0
                      AdvanceCase{"LongestDelay", 0x40a7ffff, 524288},
                      AdvanceCase{"PicWithoutDelay", 0x60000000, 1},  // delay field 0
                      AdvanceCase{"PicDelayed", pic_event_word(127, 0), 128},
                      AdvanceCase{"XpicDelayed", xpic_event_word(4095, 0), 4096},
                      AdvanceCase{"Send64", 0x7fe00000, 64}, AdvanceCase{"Send1", 0x78000000, 1},
                      AdvanceCase{"ExtendedSend", extended_send_word(4096, 0), 4096},
                      AdvanceCase{"OneControlSend", 0x70100000, 1},
                      AdvanceCase{"Sendpicp", 0xf7800139, 61},
                      AdvanceCase{"RowEntry", kRowEntry, 0},
                      AdvanceCase{"RowReturn", kRowReturn, 0}, AdvanceCase{"Unknown", 0, 0}),
    quarnel_testing::CaseName());

// The send forms share leading bits, so they are easy to confuse: 0x70000000 and 0x70100000 differ
// in bit 20 alone, and 0x78000000 adds bit 27. Each sample must match exactly one form.
TEST(WordsTest, RecognisersAreDisjointOnSamples) {
  for (std::uint32_t w : {0x40a00000u, 0x60000000u, 0x64000000u, 0x78000000u, 0x70000000u,
                          0x70100000u, 0xf0000000u, kRowEntry, kRowReturn}) {
    // Each bool counts as 0 or 1, so the sum is the number of matching forms. Row return is a
    // single word and is compared directly.
    int matches = is_delay(w) + is_pic_event(w) + is_xpic_event(w) + is_send(w) +
                  is_extended_send(w) + is_one_control_send(w) + is_sendpicp(w) +
                  is_row_entry_family(w) + (w == kRowReturn);
    EXPECT_EQ(matches, 1) << std::hex << w;
  }
  // An extended send splits size minus one: the low six bits go to bit 21 and up, the rest to bit
  // 14 and up. For 136, 135 = 2 * 64 + 7, which gives 7 << 21 = 0xe00000 and 2 << 14 = 0x8000.
  EXPECT_EQ(extended_send_word(4096, 1), 0x77efc001u);
  EXPECT_EQ(extended_send_size(extended_send_word(136, 1)), 136u);
  EXPECT_EQ(extended_send_word(136, 1), 0x70e08001u);
}

// A SENDPICP pair encoded and read back: both words, and the two control values decoded.
struct SendpicpCase {
  // The control words are given whole, while the expected values hold just their fields, without
  // the opcode.
  const char* name;
  std::uint32_t size, source, control, xpic_word, pic_word;
  std::uint32_t first, payload, xpic_value, pic_value;
};

class SendpicpLayoutTest : public ::testing::TestWithParam<SendpicpCase> {};

// The PIC value needs both words to decode, because its top bit travels in the first word and its
// low 18 bits in the payload word.
TEST_P(SendpicpLayoutTest, EncodesAndDecodes) {
  const SendpicpCase& c = GetParam();
  const std::uint32_t first = sendpicp_first_word(c.size, c.source, c.control, c.pic_word);
  const std::uint32_t payload = sendpicp_payload_word(c.xpic_word, c.pic_word);
  EXPECT_EQ(first, c.first) << std::hex << first;
  EXPECT_EQ(payload, c.payload) << std::hex << payload;
  EXPECT_TRUE(is_sendpicp(first));
  EXPECT_EQ(short_send_size(first), c.size);
  EXPECT_EQ(send_address_field(first), c.source);
  EXPECT_EQ(send_control(first), c.control);
  EXPECT_EQ(sendpicp_xpic_value(payload), c.xpic_value);
  EXPECT_EQ(sendpicp_pic_value(first, payload), c.pic_value);
}

// In the first word, size 61 becomes 60 << 21, and address field 0x27 sits above three control
// bits: 0x27 << 3 | 1 = 0x139. The payload word holds the XPIC value from bit 18 up: 5 << 18 |
// 0x14000 = 0x154000. In the second pair, bit 27 is set by the format start, so is_sendpicp must
// accept both 0xf0 and 0xf8 as the leading byte.
INSTANTIATE_TEST_SUITE_P(
    Pairs, SendpicpLayoutTest,
    ::testing::Values(
        // Source tile 5 and pointer 0x14000 inside a send of 61 from address field 0x27.
        SendpicpCase{.name = "SourceAndPointer",
                     .size = 61,
                     .source = 0x27,
                     .control = 1,
                     .xpic_word = 0x64000005,
                     .pic_word = 0x60014000,
                     .first = 0xf7800139,
                     .payload = 0x00154000,
                     .xpic_value = 0x5,
                     .pic_value = 0x14000},
        // Paired source 0x123 with a format start: the paired-format bit moves to bit 27.
        SendpicpCase{.name = "PairedSourceAndFormatStart",
                     .size = 1,
                     .source = 0,
                     .control = kControlOnlySend,
                     .xpic_word = 0x64002123,
                     .pic_word = 0x60040002,
                     .first = 0xf8000000,
                     .payload = 0x848c0002,
                     .xpic_value = 0x2123,
                     .pic_value = 0x40002}),
    quarnel_testing::CaseName());

// A one-control SEND encoded and its control read back.
struct OneControlCase {
  // The xpic flag chooses the packing, and therefore also the decoder to use when reading back.
  const char* name;
  std::uint32_t size, control_word;
  bool xpic;
  std::uint32_t word, value;
};

class OneControlLayoutTest : public ::testing::TestWithParam<OneControlCase> {};

// The word itself records which kind of control it carries, so one_control_is_pic has to agree
// with the flag given to the encoder.
TEST_P(OneControlLayoutTest, EncodesAndDecodes) {
  const OneControlCase& c = GetParam();
  const std::uint32_t w = one_control_send_word(c.size, c.control_word, c.xpic);
  EXPECT_EQ(w, c.word) << std::hex << w;
  EXPECT_TRUE(is_one_control_send(w));
  EXPECT_EQ(short_send_size(w), c.size);
  EXPECT_EQ(one_control_is_pic(w), !c.xpic);
  EXPECT_EQ(c.xpic ? one_control_xpic_value(w) : one_control_pic_value(w), c.value);
}

// Bit 18 means paired for an XPIC control and format change for a PIC control, so bit 19 must be
// read before the value is decoded. The paired teardown adds up as 0x70100000, 2 << 21 for size 3,
// 0x40000 for the moved paired bit and tile field 0x640, giving 0x70540640.
INSTANTIATE_TEST_SUITE_P(
    Controls, OneControlLayoutTest,
    ::testing::Values(
        // Paired teardown: tile field 1600 in bits 0-12, the paired bit moved to bit 18.
        OneControlCase{.name = "PairedTeardown",
                       .size = 3,
                       .control_word = 0x64002640,
                       .xpic = true,
                       .word = 0x70540640,
                       .value = 0x2640},
        // Pointer 0x14000 in a SEND of 64: bit 19 marks the PIC control.
        OneControlCase{.name = "Pointer",
                       .size = 64,
                       .control_word = 0x60014000,
                       .xpic = false,
                       .word = 0x77f94000,
                       .value = 0x14000},
        // Paired format end keeps its bit 18.
        OneControlCase{.name = "PairedFormatEnd",
                       .size = 1,
                       .control_word = 0x60040000,
                       .xpic = false,
                       .word = 0x701c0000,
                       .value = 0x40000}),
    quarnel_testing::CaseName());

// Pins the exact text, including the quotes around a schedule message and the field names in the
// offset range.
TEST(ExchangeErrorTest, Renderings) {
  EXPECT_EQ(ExchangeError::tile(5).render(), "Tile(5)");
  EXPECT_EQ(ExchangeError::tile(65535).render(), "Tile(65535)");
  EXPECT_EQ(ExchangeError::duplicate_tile().render(), "DuplicateTile");
  EXPECT_EQ(ExchangeError::count(0).render(), "Count(0)");
  EXPECT_EQ(ExchangeError::receiver_set().render(), "ReceiverSet");
  EXPECT_EQ(ExchangeError::schedule("sender delay").render(), "Schedule(\"sender delay\")");
  EXPECT_EQ(ExchangeError::plan_offset_range(7, 3).render(),
            "PlanOffsetRange { cycles: 7, maximum: 3 }");
  EXPECT_EQ(ExchangeError::address(6).render(), "Address(6)");
  EXPECT_EQ(ExchangeError::host_packet().render(), "HostPacket");
  // is_schedule compares the whole text: a message that is just the beginning of the expected one
  // does not match.
  EXPECT_TRUE(ExchangeError::schedule("SENDPICP instruction alignment")
                  .is_schedule("SENDPICP instruction alignment"));
  EXPECT_FALSE(ExchangeError::schedule("SENDPICP instruction")
                   .is_schedule("SENDPICP instruction alignment"));
}

}  // namespace
}  // namespace orv_exchange
