/*
 * Checks parse_phase_position and render_os_error with three parameterized suites: accepted
 * numbers, refused texts and errno values. A case is a row holding a name, an input and the
 * expected result, and the TEST_P body of its suite runs once for it, so a new case needs no new
 * code. The refused and errno suites compare whole rendered strings, which also fixes the wording
 * that users see.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "case_name.hpp"
#include "quarnel/command_line.hpp"

namespace orv_codegen::quarnel {
namespace {

struct PositionCase {
  const char* name;
  std::string text;
  std::uint64_t value;
};

class PhasePositionTest : public ::testing::TestWithParam<PositionCase> {};

TEST_P(PhasePositionTest, Parses) {
  auto parsed = parse_phase_position(GetParam().text);
  // Stops here on a refusal, because the next line reads a value that would not exist.
  ASSERT_TRUE(parsed.has_value()) << parsed.error().render();
  EXPECT_EQ(*parsed, GetParam().value);
}

// Leading zeros keep the running value at 0, so the length of the text does not decide overflow:
// the last row has 24 digits and still fits.
INSTANTIATE_TEST_SUITE_P(
    Accepted, PhasePositionTest,
    ::testing::Values(PositionCase{"Zero", "0", 0}, PositionCase{"PlusSign", "+5", 5},
                      PositionCase{"LeadingZeros", "0005", 5}, PositionCase{"PlusZero", "+0", 0},
                      PositionCase{"Largest", "18446744073709551615", UINT64_MAX},
                      PositionCase{"LargestWithPlusAndZeros", "+000018446744073709551615",
                                   UINT64_MAX}),
    quarnel_testing::CaseName());

struct BadPositionCase {
  const char* name;
  std::string text;
  std::string rendered;
};

class BadPhasePositionTest : public ::testing::TestWithParam<BadPositionCase> {};

TEST_P(BadPhasePositionTest, NamesTheKind) {
  auto parsed = parse_phase_position(GetParam().text);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().render(), GetParam().rendered);
}

// PastLargest is 2^64 and overflows when its last digit is added, while TwentyNines overflows in
// the multiplication by ten. MinusZero fails at its sign, before the digit is looked at.
INSTANTIATE_TEST_SUITE_P(
    Refused, BadPhasePositionTest,
    ::testing::Values(
        BadPositionCase{"Empty", "", "ParseIntError { kind: Empty }"},
        BadPositionCase{"LonePlus", "+", "ParseIntError { kind: InvalidDigit }"},
        BadPositionCase{"LoneMinus", "-", "ParseIntError { kind: InvalidDigit }"},
        BadPositionCase{"MinusZero", "-0", "ParseIntError { kind: InvalidDigit }"},
        BadPositionCase{"LeadingBlank", " 5", "ParseIntError { kind: InvalidDigit }"},
        BadPositionCase{"TrailingBlank", "5 ", "ParseIntError { kind: InvalidDigit }"},
        BadPositionCase{"TrailingLetter", "5x", "ParseIntError { kind: InvalidDigit }"},
        BadPositionCase{"DoublePlus", "++5", "ParseIntError { kind: InvalidDigit }"},
        BadPositionCase{"PastLargest", "18446744073709551616",
                        "ParseIntError { kind: PosOverflow }"},
        BadPositionCase{"TwentyNines", "99999999999999999999",
                        "ParseIntError { kind: PosOverflow }"},
        // Left to right: the overflow comes before the bad digit.
        BadPositionCase{"OverflowThenLetter", "18446744073709551616x",
                        "ParseIntError { kind: PosOverflow }"},
        BadPositionCase{"LetterThenOverflow", "1x8446744073709551616",
                        "ParseIntError { kind: InvalidDigit }"}),
    quarnel_testing::CaseName());

struct OsErrorCase {
  const char* name;
  int code;
  std::string rendered;
};

class OsErrorTest : public ::testing::TestWithParam<OsErrorCase> {};

TEST_P(OsErrorTest, Renders) { EXPECT_EQ(render_os_error(GetParam().code), GetParam().rendered); }

// The numbers and messages are those of Linux in the C locale. The last two rows have no kind of
// their own and cover the default branch of os_error_kind, which has no direct test here.
INSTANTIATE_TEST_SUITE_P(
    Cases, OsErrorTest,
    ::testing::Values(
        OsErrorCase{"NotFound", ENOENT,
                    "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"},
        OsErrorCase{"PermissionDenied", EACCES,
                    "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }"},
        OsErrorCase{"BrokenPipe", EPIPE,
                    "Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" }"},
        OsErrorCase{"IsADirectory", EISDIR,
                    "Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }"},
        OsErrorCase{"BadFileDescriptor", EBADF,
                    "Os { code: 9, kind: Uncategorized, message: \"Bad file descriptor\" }"},
        OsErrorCase{"NoSpaceLeft", ENOSPC,
                    "Os { code: 28, kind: Uncategorized, message: \"No space left on device\" }"}),
    quarnel_testing::CaseName());

}  // namespace
}  // namespace orv_codegen::quarnel
