#include "orv_support/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv_support {
namespace {

struct Utf8Case {
  std::string text;
  bool valid;
};

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, Classifies) { EXPECT_EQ(is_valid_utf8(GetParam().text), GetParam().valid); }

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Test,
                         ::testing::Values(Utf8Case{"", true},
                                           Utf8Case{"examples/k410-sample.json", true},
                                           Utf8Case{"\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e", true},
                                           Utf8Case{"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
                                           Utf8Case{"\xff", false}, Utf8Case{"\x80", false},
                                           Utf8Case{"\xc0\xaf", false},          // overlong '/'
                                           Utf8Case{"\xe0\x80\xaf", false},      // overlong
                                           Utf8Case{"\xed\xa0\x80", false},      // surrogate
                                           Utf8Case{"\xf4\x90\x80\x80", false},  // above U+10FFFF
                                           Utf8Case{"a\xe2\x82", false},         // cut short
                                           Utf8Case{"\xe2\x28\xa1", false}));

}  // namespace
}  // namespace orv_support
