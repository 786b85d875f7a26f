/*
 * Turns the phase argument into a number and renders parse and operating-system errors as one-line
 * text. parse_phase_position returns either the value or a ParseIntError, whose render names the
 * kind. render_os_error joins an errno value, its name from os_error_kind and the strerror text.
 * Nothing here prints or exits, so the caller decides what becomes of the text.
 */
#include "quarnel/command_line.hpp"

#include <cerrno>
#include <cstring>

#include "orv_support/escape.hpp"

namespace orv_codegen::quarnel {

std::string ParseIntError::render() const {
  std::string out = "ParseIntError { kind: ";
  switch (kind) {
    case ParseIntErrorKind::Empty: out += "Empty"; break;
    case ParseIntErrorKind::InvalidDigit: out += "InvalidDigit"; break;
    case ParseIntErrorKind::PosOverflow: out += "PosOverflow"; break;
  }
  out += " }";
  return out;
}

orv_support::Result<std::uint64_t, ParseIntError> parse_phase_position(std::string_view text) {
  if (text.empty()) return orv_support::unexpected(ParseIntError{ParseIntErrorKind::Empty});
  if (text.front() == '+') text.remove_prefix(1);
  // A lone sign has no digits, which counts as a bad digit, not as empty.
  if (text.empty()) return orv_support::unexpected(ParseIntError{ParseIntErrorKind::InvalidDigit});
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return orv_support::unexpected(ParseIntError{ParseIntErrorKind::InvalidDigit});
    }
    auto digit = static_cast<std::uint64_t>(c - '0');
    // From 1844674407370955161 a final 5 gives the largest value and a final 6 overflows in the
    // addition; 9999999999999999999 already overflows when multiplied by ten.
    if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
        __builtin_add_overflow(value, digit, &value)) {
      return orv_support::unexpected(ParseIntError{ParseIntErrorKind::PosOverflow});
    }
  }
  return value;
}

std::string_view os_error_kind(int code) {
  switch (code) {
    case EPERM:
    case EACCES: return "PermissionDenied";
    case ENOENT: return "NotFound";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    case ENAMETOOLONG: return "InvalidFilename";
    case ELOOP: return "FilesystemLoop";
    case EROFS: return "ReadOnlyFilesystem";
    case ENOMEM: return "OutOfMemory";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case EPIPE: return "BrokenPipe";
    // Codes without a name of their own, such as EBADF, still show their number and message in
    // render_os_error.
    default: return "Uncategorized";
  }
}

std::string render_os_error(int code) {
  std::string out = "Os { code: ";
  out += std::to_string(code);
  out += ", kind: ";
  out += os_error_kind(code);
  out += ", message: ";
  orv_support::append_quoted_literal(out, std::strerror(code));
  out += " }";
  return out;
}

}  // namespace orv_codegen::quarnel
