/*
 * Exercises escaping, results, fatal reports and debug events through their public functions. The
 * escaping cases are table-driven and named by `CaseName`, while three small helper functions put
 * the result macros to work. Checks that end the process run as death tests, which match the exit
 * status and standard error of a child process.
 */
#include <gtest/gtest.h>

#include <string>

#include "case_name.hpp"
#include "orv_support/debug_event.hpp"
#include "orv_support/escape.hpp"
#include "orv_support/fatal.hpp"
#include "orv_support/result.hpp"

namespace orv_support {
namespace {

struct QuotedCase {
  const char* name;
  std::string text;
  std::string quoted;
};

class QuotedLiteralTest : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(QuotedLiteralTest, EscapesControlsQuotesAndBackslashes) {
  EXPECT_EQ(quoted_literal(GetParam().text), GetParam().quoted);
}

// The Nul case gives its length because a plain `const char*` would end at the NUL and leave the
// text empty. The C1 and Printable cases sit on both sides of the boundary: c2 9f is escaped, c2
// a0 is copied.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedLiteralTest,
    ::testing::Values(QuotedCase{"Plain", "sender delay", "\"sender delay\""},
                      QuotedCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                      QuotedCase{"TabNewlineReturn", "\t\n\r", "\"\\t\\n\\r\""},
                      QuotedCase{"Nul", std::string("\0x", 2), "\"\\0x\""},
                      QuotedCase{"AsciiControls", "\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
                      QuotedCase{"C1Controls", "\xc2\x80\xc2\x9f", "\"\\u{80}\\u{9f}\""},
                      // U+00A0 and beyond are printable as they are.
                      QuotedCase{"Printable", "\xc2\xa0\xc3\xa9", "\"\xc2\xa0\xc3\xa9\""},
                      QuotedCase{"Empty", "", "\"\""}),
    quarnel_testing::CaseName());

Result<int, std::string> halve(int value) {
  if (value % 2 != 0) return unexpected(std::string("odd"));
  return value / 2;
}

// 8 gives 4 and then 2. 6 gives 3, which the second `halve` rejects, so "odd" comes from the later
// step.
Result<int, std::string> quarter(int value) {
  ORV_TRY_ASSIGN(int half, halve(value));
  ORV_TRY_ASSIGN(int result, halve(half));
  return result;
}

// Passes an error from a Result<int> into a Result<void>; the halved value is dropped.
Result<void, std::string> require_even(int value) {
  ORV_TRY(halve(value));
  return {};
}

TEST(ResultTest, CarriesValueOrError) {
  auto good = quarter(8);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, 2);
  EXPECT_EQ(good.value(), 2);
  auto bad = quarter(6);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "odd");
  EXPECT_TRUE(require_even(4).has_value());
  EXPECT_EQ(require_even(3).error(), "odd");
}

TEST(FatalTest, ReportsPositionRelativeToRootAndExits101) {
  // The pattern is anchored at both ends, so the path must start at the project root and nothing
  // else may reach standard error.
  EXPECT_EXIT(
      check(false, "logical tile count fits u16"), ::testing::ExitedWithCode(101),
      "^orv-support/tests/support_test\\.cpp:[0-9]+:[0-9]+: logical tile count fits u16\n$");
}

TEST(FatalTest, BoundsMessage) {
  std::string text = "abc";
  // Index 2 is the last valid one; 3 equals the length and must stop the process.
  EXPECT_EQ(at(text, 2), 'c');
  EXPECT_EXIT(at(text, 3), ::testing::ExitedWithCode(101),
              ": index out of bounds: the len is 3 but the index is 3\n$");
}

TEST(DebugEventTest, NothingIsDeliveredWithoutConsumer) {
  EXPECT_FALSE(debug::enabled());
  debug::emit(debug::Event{"orv_support", __FILE__, __LINE__, "ignored", {}});
  std::vector<std::string> seen;
  {
    // The event's message is only a view, so the consumer stores a std::string copy. Leaving the
    // block restores the previous, empty consumer.
    debug::ScopedConsumer consumer(
        [&](const debug::Event& event) { seen.emplace_back(event.message); });
    EXPECT_TRUE(debug::enabled());
    debug::emit(debug::Event{"orv_support", __FILE__, __LINE__, "seen", {{"count", 3u}}});
  }
  EXPECT_FALSE(debug::enabled());
  EXPECT_EQ(seen, std::vector<std::string>{"seen"});
}

}  // namespace
}  // namespace orv_support
