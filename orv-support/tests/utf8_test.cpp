/*
 * Runs `is_valid_utf8` over a table of valid and malformed byte strings, with one named test for
 * each entry.
 */
#include "orv_support/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

#include "case_name.hpp"

namespace orv_support {
namespace {

struct Utf8Case {
  const char* name;
  std::string text;
  bool valid;
};

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, Classifies) { EXPECT_EQ(is_valid_utf8(GetParam().text), GetParam().valid); }

// The rejected entries reach different checks: ff, 80 and c0 fail as lead bytes, CutShort fails on
// length, and the others fail on the second byte. f4 8f and f4 90 lie on either side of the upper
// limit, and ed a0 80 would encode U+D800.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Test,
    ::testing::Values(
        Utf8Case{"Empty", "", true}, Utf8Case{"Ascii", "examples/k410-sample.json", true},
        Utf8Case{"TwoThreeAndFourBytes", "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e", true},
        Utf8Case{"LargestCodePoint", "\xf4\x8f\xbf\xbf", true},  // U+10FFFF
        Utf8Case{"ByteFF", "\xff", false}, Utf8Case{"LoneContinuation", "\x80", false},
        Utf8Case{"OverlongTwoBytes", "\xc0\xaf", false},  // overlong '/'
        Utf8Case{"OverlongThreeBytes", "\xe0\x80\xaf", false},
        Utf8Case{"Surrogate", "\xed\xa0\x80", false},
        Utf8Case{"AboveLargestCodePoint", "\xf4\x90\x80\x80", false},
        Utf8Case{"CutShort", "a\xe2\x82", false},
        Utf8Case{"BadContinuation", "\xe2\x28\xa1", false}),
    quarnel_testing::CaseName());

}  // namespace
}  // namespace orv_support
