#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orv_support/result.hpp"

// Command-line and operating-system helpers of the quarnel tool.
namespace orv_codegen::quarnel {

// Why a phase position did not parse.
enum class ParseIntErrorKind : std::uint8_t { Empty, InvalidDigit, PosOverflow };

struct ParseIntError {
  ParseIntErrorKind kind = ParseIntErrorKind::Empty;
  // ParseIntError { kind: InvalidDigit }
  std::string render() const;
  friend bool operator==(const ParseIntError&, const ParseIntError&) = default;
};

// An unsigned 64-bit decimal number: an optional leading "+", then one or more
// digits, nothing else. Digits are taken left to right; the first fault wins.
orv_support::Result<std::uint64_t, ParseIntError> parse_phase_position(std::string_view text);

// The kind name of an errno value, e.g. NotFound for ENOENT.
std::string_view os_error_kind(int code);

// Os { code: 2, kind: NotFound, message: "No such file or directory" }
std::string render_os_error(int code);

}  // namespace orv_codegen::quarnel
