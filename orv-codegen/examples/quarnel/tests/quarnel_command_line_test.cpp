#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "quarnel/command_line.hpp"

namespace orv_codegen::quarnel {
namespace {

struct PositionCase {
  std::string text;
  std::uint64_t value;
};

class PhasePositionTest : public ::testing::TestWithParam<PositionCase> {};

TEST_P(PhasePositionTest, Parses) {
  auto parsed = parse_phase_position(GetParam().text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().render();
  EXPECT_EQ(*parsed, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Accepted, PhasePositionTest,
                         ::testing::Values(PositionCase{"0", 0}, PositionCase{"+5", 5},
                                           PositionCase{"0005", 5}, PositionCase{"+0", 0},
                                           PositionCase{"18446744073709551615", UINT64_MAX},
                                           PositionCase{"+000018446744073709551615", UINT64_MAX}));

struct BadPositionCase {
  std::string text;
  std::string rendered;
};

class BadPhasePositionTest : public ::testing::TestWithParam<BadPositionCase> {};

TEST_P(BadPhasePositionTest, NamesTheKind) {
  auto parsed = parse_phase_position(GetParam().text);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().render(), GetParam().rendered);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, BadPhasePositionTest,
    ::testing::Values(
        BadPositionCase{"", "ParseIntError { kind: Empty }"},
        BadPositionCase{"+", "ParseIntError { kind: InvalidDigit }"},
        BadPositionCase{"-", "ParseIntError { kind: InvalidDigit }"},
        BadPositionCase{"-0", "ParseIntError { kind: InvalidDigit }"},
        BadPositionCase{" 5", "ParseIntError { kind: InvalidDigit }"},
        BadPositionCase{"5 ", "ParseIntError { kind: InvalidDigit }"},
        BadPositionCase{"5x", "ParseIntError { kind: InvalidDigit }"},
        BadPositionCase{"++5", "ParseIntError { kind: InvalidDigit }"},
        BadPositionCase{"18446744073709551616", "ParseIntError { kind: PosOverflow }"},
        BadPositionCase{"99999999999999999999", "ParseIntError { kind: PosOverflow }"},
        // Left to right: the overflow comes before the bad digit.
        BadPositionCase{"18446744073709551616x", "ParseIntError { kind: PosOverflow }"},
        BadPositionCase{"1x8446744073709551616", "ParseIntError { kind: InvalidDigit }"}));

struct OsErrorCase {
  int code;
  std::string rendered;
};

class OsErrorTest : public ::testing::TestWithParam<OsErrorCase> {};

TEST_P(OsErrorTest, Renders) { EXPECT_EQ(render_os_error(GetParam().code), GetParam().rendered); }

INSTANTIATE_TEST_SUITE_P(
    Cases, OsErrorTest,
    ::testing::Values(
        OsErrorCase{ENOENT,
                    "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"},
        OsErrorCase{EACCES,
                    "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }"},
        OsErrorCase{EPIPE, "Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" }"},
        OsErrorCase{EISDIR, "Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }"},
        OsErrorCase{EBADF, "Os { code: 9, kind: Uncategorized, message: \"Bad file descriptor\" }"},
        OsErrorCase{ENOSPC,
                    "Os { code: 28, kind: Uncategorized, message: \"No space left on device\" }"}));

}  // namespace
}  // namespace orv_codegen::quarnel
