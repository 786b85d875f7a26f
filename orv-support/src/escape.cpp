/*
 * Builds the quoted form in one pass over the bytes, appending to the caller's string; bytes that
 * need no escape, including other UTF-8 sequences, are copied unchanged.
 */
#include "orv_support/escape.hpp"

#include <cstdint>

namespace orv_support {

namespace {

void append_unicode_escape(std::string& out, std::uint32_t code_point) {
  static constexpr char digits[] = "0123456789abcdef";
  char buffer[8];
  int length = 0;
  do {
    buffer[length++] = digits[code_point & 0xf];
    code_point >>= 4;
  } while (code_point != 0);
  out += "\\u{";
  while (length > 0) out += buffer[--length];
  out += '}';
}

}  // namespace

void append_quoted_literal(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      append_unicode_escape(out, byte);
    } else if (byte == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // C1 control, U+0080 to U+009F.
      append_unicode_escape(out, static_cast<unsigned char>(text[i + 1]));
      // The second byte equals the code point here (c2 85 is U+0085), so skip it once escaped.
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
}

std::string quoted_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted_literal(out, text);
  return out;
}

}  // namespace orv_support
