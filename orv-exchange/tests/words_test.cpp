#include "orv_exchange/words.hpp"

#include <gtest/gtest.h>

#include "orv_exchange/error.hpp"

namespace orv_exchange {
namespace {

struct AdvanceCase {
  std::uint32_t word;
  std::uint32_t advance;
};

class CycleAdvanceTest : public ::testing::TestWithParam<AdvanceCase> {};

TEST_P(CycleAdvanceTest, MatchesWordForm) {
  EXPECT_EQ(cycle_advance(GetParam().word), GetParam().advance);
}

INSTANTIATE_TEST_SUITE_P(Forms, CycleAdvanceTest,
                         ::testing::Values(AdvanceCase{0x40a00000, 1},       // delay n = 0
                                           AdvanceCase{0x40a7ffff, 524288},  // largest delay
                                           AdvanceCase{0x60000000, 1},       // PIC, delay field 0
                                           AdvanceCase{pic_event_word(127, 0), 128},
                                           AdvanceCase{xpic_event_word(4095, 0), 4096},
                                           AdvanceCase{0x7fe00000, 64},  // SEND of 64
                                           AdvanceCase{0x78000000, 1},   // SEND of 1
                                           AdvanceCase{extended_send_word(4096, 0), 4096},
                                           AdvanceCase{0x70100000, 1},   // one-control SEND
                                           AdvanceCase{0xf7800139, 61},  // SENDPICP
                                           AdvanceCase{kRowEntry, 0}, AdvanceCase{kRowReturn, 0},
                                           AdvanceCase{0, 0}));  // unknown

TEST(WordsTest, RecognisersAreDisjointOnSamples) {
  for (std::uint32_t w : {0x40a00000u, 0x60000000u, 0x64000000u, 0x78000000u, 0x70000000u,
                          0x70100000u, 0xf0000000u, kRowEntry, kRowReturn}) {
    int matches = is_delay(w) + is_pic_event(w) + is_xpic_event(w) + is_send(w) +
                  is_extended_send(w) + is_one_control_send(w) + is_sendpicp(w) +
                  is_row_entry_family(w) + (w == kRowReturn);
    EXPECT_EQ(matches, 1) << std::hex << w;
  }
  EXPECT_EQ(extended_send_word(4096, 1), 0x77efc001u);
  EXPECT_EQ(extended_send_size(extended_send_word(136, 1)), 136u);
  EXPECT_EQ(extended_send_word(136, 1), 0x70e08001u);
}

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
  EXPECT_TRUE(ExchangeError::schedule("SENDPICP instruction alignment")
                  .is_schedule("SENDPICP instruction alignment"));
  EXPECT_FALSE(ExchangeError::schedule("SENDPICP instruction")
                   .is_schedule("SENDPICP instruction alignment"));
}

}  // namespace
}  // namespace orv_exchange
