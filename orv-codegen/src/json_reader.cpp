// The streaming JSON reader: buffering, strings, numbers, skipped values and the
// separators between elements.
#include "json_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "orv_support/escape.hpp"
#include "orv_support/utf8.hpp"

namespace orv_codegen::exchange::json {

namespace {

// Reads JSON byte by byte from a descriptor or a memory range, either decoding a value or checking
// and discarding it. Bytes come through peek, which calls refill when the buffer runs out. Numbers
// and words start with their first byte still peeked, while read_string starts after the opening
// quote is consumed. A failed read looks like the end of input to the parsing code, and fail then
// puts the stored read error in place of the syntax message. Position, number text and the
// container stack are shared state, so calls must follow the order of the input.
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Six bits go into each continuation byte and the rest into the lead byte: 0xe9 becomes 0xc3 0xa9.
// Surrogates are not checked here; read_string has to reject or combine them first.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xc0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3f));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xe0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code_point & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code_point & 0x3f));
  }
}

}  // namespace

// The cursor starts equal to the end, so the first peek triggers a refill and nothing is read
// here. The descriptor is not closed by the reader.
Reader::Reader(int fd) : fd_(fd), from_fd_(true), buffer_(kBufferSize) {
  cursor_ = buffer_.data();
  end_ = cursor_;
}

// from_fd_ stays false and the buffer stays empty, so refill reports the end as soon as the bytes
// are used up.
Reader::Reader(std::string_view bytes) {
  cursor_ = reinterpret_cast<const unsigned char*>(bytes.data());
  end_ = cursor_ + bytes.size();
}

// Replaces the whole buffer, so it may run only when the cursor has reached the end. It returns
// true only with at least one new byte; end of input and a read failure are both remembered, and
// no further read is tried after either.
bool Reader::refill() {
  if (!from_fd_ || eof_ || read_error_) return false;
  for (;;) {
    const ssize_t count = ::read(fd_, buffer_.data(), kBufferSize);
    if (count > 0) {
      any_read_ = true;
      cursor_ = buffer_.data();
      end_ = cursor_ + count;
      return true;
    }
    if (count == 0) {
      any_read_ = true;
      eof_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    // errno is saved at once because the calls that build the message may change it.
    const int code = errno;
    // A failure of the very first read has no position yet.
    read_error_ =
        JsonError{std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")",
                  any_read_ ? line_ : 0, any_read_ ? column_ : 0};
    return false;
  }
}

// Parsing code sees kEof for a failed read as well as for a real end, so its EOF message would be
// misleading after a failure. The stored error wins here, with the position it was recorded at.
JsonError Reader::error(std::string message) const {
  if (read_error_) return *read_error_;
  return JsonError{std::move(message), line_, column_};
}

// Consumes four digits of either case, most significant first: 00e9 gives 14 * 16 + 9 = 233. An
// offending byte is consumed too, so the error position is that byte.
Status Reader::read_hex4(std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = next();
    if (c == kEof) return fail("EOF while parsing a string");
    const int digit = hex_value(c);
    if (digit < 0) return fail("invalid escape");
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return {};
}

Status Reader::read_string(std::string* out) {
  // Decoded text is appended to what the caller already has, and only the part added from here on
  // is checked as UTF-8.
  const std::size_t start = out ? out->size() : 0;
  for (;;) {
    int c = next();
    if (c == kEof) return fail("EOF while parsing a string");
    if (c == '"') {
      if (out && !orv_support::is_valid_utf8(std::string_view(*out).substr(start))) {
        return fail("invalid unicode code point");
      }
      return {};
    }
    // The kEof test above has to come first: kEof is -1 and would pass for a control character
    // here.
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
    if (c != '\\') {
      if (out) *out += static_cast<char>(c);
      continue;
    }
    c = next();
    char plain = 0;
    switch (c) {
      case kEof: return fail("EOF while parsing a string");
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return fail("invalid escape");
    }
    if (c != 'u') {
      if (out) *out += plain;
      continue;
    }
    std::uint32_t code_point = 0;
    ORV_TRY(read_hex4(code_point));
    // A trailing surrogate cannot start a pair.
    if (code_point >= 0xdc00 && code_point <= 0xdfff) {
      return fail("lone leading surrogate in hex escape");
    }
    if (code_point >= 0xd800 && code_point <= 0xdbff) {
      c = next();
      if (c == kEof) return fail("EOF while parsing a string");
      if (c != '\\') return fail("unexpected end of hex escape");
      c = next();
      if (c == kEof) return fail("EOF while parsing a string");
      if (c != 'u') return fail("unexpected end of hex escape");
      std::uint32_t trailing = 0;
      ORV_TRY(read_hex4(trailing));
      if (trailing < 0xdc00 || trailing > 0xdfff) {
        return fail("lone leading surrogate in hex escape");
      }
      // Each half carries 10 bits. For d83d de00 this is 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
      code_point = 0x10000 + ((code_point - 0xd800) << 10) + (trailing - 0xdc00);
    }
    if (out) append_utf8(*out, code_point);
  }
}

// Collects the text in number_text_ while the integer part is also summed up exactly. The caller
// must have peeked a digit or '-'. The byte after the number stays peeked for the next step.
Result<Number> Reader::read_number() {
  number_text_.clear();
  const bool negative = peek() == '-';
  if (negative) {
    number_text_ += '-';
    bump();
    const int c = peek();
    if (c == kEof) return fail("EOF while parsing a value");
    if (!is_digit(c)) return fail("invalid number");
  }
  Mantissa mantissa;
  ORV_TRY(read_integer_digits(mantissa));
  bool fractional = false;
  if (peek() == '.') {
    fractional = true;
    ORV_TRY(read_fraction(mantissa));
  }
  if (const int c = peek(); c == 'e' || c == 'E') {
    // An exponent alone makes the number floating point, so 1e2 is 100.0 and not the integer 100.
    fractional = true;
    ORV_TRY(read_exponent(mantissa.zero));
  }
  return number_value(negative, fractional, mantissa);
}

Status Reader::read_integer_digits(Mantissa& mantissa) {
  int c = peek();
  if (c == '0') {
    number_text_ += '0';
    bump();
    // After a leading 0 no digit may follow, so 01 is refused while 0.1 and 0e1 go on.
    if (is_digit(peek())) return fail("invalid number");
    return {};
  }
  while (is_digit(c)) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the sum cannot wrap. With 1844674407370955161 so far, a 5 still
    // fits and gives UINT64_MAX, while a 6 sets too_large. Digits keep going into number_text_,
    // from which the value is then taken as floating point.
    if (mantissa.magnitude > (UINT64_MAX - digit) / 10) {
      mantissa.too_large = true;
    } else {
      mantissa.magnitude = mantissa.magnitude * 10 + digit;
    }
    number_text_ += static_cast<char>(c);
    bump();
    c = peek();
  }
  // A leading 0 has returned above, so the first digit here is nonzero.
  mantissa.zero = false;
  return {};
}

Status Reader::read_fraction(Mantissa& mantissa) {
  number_text_ += '.';
  bump();
  const std::size_t first = number_text_.size();
  ORV_TRY(read_digits());
  // Looks only at the digits after the point: 0.000 keeps the mantissa zero, 0.001 does not.
  // read_exponent needs this to judge an oversized exponent.
  if (number_text_.find_first_not_of('0', first) != std::string::npos) mantissa.zero = false;
  return {};
}

Status Reader::read_digits() {
  int c = peek();
  if (c == kEof) return fail("EOF while parsing a value");
  if (!is_digit(c)) return fail("invalid number");
  while (is_digit(c)) {
    number_text_ += static_cast<char>(c);
    bump();
    c = peek();
  }
  return {};
}

// The exponent is summed only to detect overflow and is not handed back; the value comes later
// from the collected text.
Status Reader::read_exponent(bool zero_mantissa) {
  number_text_ += 'e';
  bump();
  int c = peek();
  bool negative_exponent = false;
  if (c == '+' || c == '-') {
    negative_exponent = c == '-';
    number_text_ += static_cast<char>(c);
    bump();
  }
  c = peek();
  if (c == kEof) return fail("EOF while parsing a value");
  if (!is_digit(c)) return fail("invalid number");
  // The exponent is held in 32 signed bits: a larger positive one with a
  // nonzero mantissa is out of range at the digit that overflows, any other
  // larger one gives zero.
  std::int32_t exponent = 0;
  bool exponent_overflow = false;
  while (is_digit(c)) {
    const int digit = c - '0';
    number_text_ += static_cast<char>(c);
    bump();
    // With 214748364 so far, a 7 still fits and gives INT32_MAX, while an 8 overflows. After an
    // overflow that is allowed, the remaining digits are still consumed and collected.
    if (!exponent_overflow && exponent > (INT32_MAX - digit) / 10) {
      if (!zero_mantissa && !negative_exponent) return fail("number out of range");
      exponent_overflow = true;
    }
    if (!exponent_overflow) exponent = exponent * 10 + digit;
    c = peek();
  }
  return {};
}

Result<Number> Reader::number_value(bool negative, bool fractional, const Mantissa& mantissa) {
  Number number;
  if (!fractional && !mantissa.too_large) {
    if (!negative) {
      number.kind = Number::Kind::Unsigned;
      number.unsigned_value = mantissa.magnitude;
      return number;
    }
    // -0 is a floating-point value.
    if (mantissa.magnitude != 0 && mantissa.magnitude <= std::uint64_t{1} << 63) {
      number.kind = Number::Kind::Negative;
      // The negation is done unsigned because a magnitude of 2^63 has no positive signed
      // counterpart; it wraps to itself and converts to the smallest 64-bit integer.
      number.negative_value = static_cast<std::int64_t>(0 - mantissa.magnitude);
      return number;
    }
  }
  number.kind = Number::Kind::Float;
  number.float_value = std::strtod(number_text_.c_str(), nullptr);
  // An exponent that fits 32 bits can still exceed a double, as in 1e400, and strtod then returns
  // infinity.
  if (std::isinf(number.float_value)) return fail("number out of range");
  return number;
}

Status Reader::skip_number() {
  // Only the form is checked: no value, so no range, and a number cut short
  // by the end of input is malformed like any other.
  auto skip_digits = [this]() {
    while (is_digit(peek())) bump();
  };
  int c = peek();
  if (c == '-') {
    bump();
    c = peek();
  }
  if (c == '0') {
    bump();
    if (is_digit(peek())) return fail("invalid number");
  } else if (is_digit(c)) {
    skip_digits();
  } else {
    return fail("invalid number");
  }
  c = peek();
  if (c == '.') {
    bump();
    if (!is_digit(peek())) return fail("invalid number");
    skip_digits();
    c = peek();
  }
  if (c == 'e' || c == 'E') {
    bump();
    c = peek();
    if (c == '+' || c == '-') {
      bump();
      c = peek();
    }
    if (!is_digit(c)) return fail("invalid number");
    skip_digits();
  }
  return {};
}

// The first letter is consumed unchecked because the caller chose the word by it. Nothing after
// the word is examined: nullx passes and leaves the x for the next read.
Status Reader::read_ident(std::string_view word) {
  bump();
  for (std::size_t i = 1; i < word.size(); ++i) {
    const int c = next();
    if (c == kEof) return fail("EOF while parsing a value");
    if (c != static_cast<unsigned char>(word[i])) return fail("expected ident");
  }
  return {};
}

Status Reader::expect_key() {
  const int c = peek_non_whitespace();
  if (c == kEof) return fail("EOF while parsing an object");
  if (c != '"') return fail("key must be a string");
  return {};
}

Status Reader::read_key_and_colon() {
  ORV_TRY(expect_key());
  bump();
  ORV_TRY(read_string(nullptr));
  return expect_colon();
}

Status Reader::expect_colon() {
  const int c = peek_non_whitespace();
  if (c == ':') {
    bump();
    return {};
  }
  if (c == kEof) return fail("EOF while parsing an object");
  return fail("expected `:`");
}

Reader::Separator Reader::read_separator(char close) {
  const int c = peek_non_whitespace();
  if (c == ',') {
    bump();
    return Separator::Comma;
  }
  if (c == close) return Separator::Close;
  return c == kEof ? Separator::End : Separator::Other;
}

orv_support::Unexpected<JsonError> Reader::separator_error(Separator separator, char close) const {
  const bool object = close == '}';
  if (separator == Separator::End) {
    return fail(object ? "EOF while parsing an object" : "EOF while parsing a list");
  }
  return fail(object ? "expected `,` or `}`" : "expected `,` or `]`");
}

// Only CLOSE is refused. At the end of input this succeeds, and the read of the next element or
// key reports the end.
Status Reader::refuse_trailing_comma(char close) {
  if (peek_non_whitespace() == close) return fail("trailing comma");
  return {};
}

Result<bool> Reader::more_elements(char close) {
  const Separator separator = read_separator(close);
  if (separator == Separator::Close) return false;
  if (separator != Separator::Comma) return separator_error(separator, close);
  ORV_TRY(refuse_trailing_comma(close));
  return true;
}

// The outer loop starts a value and the inner loop closes what ends with it. For {"a":[1,2]} the
// object is pushed and its key read, then the list is pushed; the comma after 1 returns to the
// outer loop, and after 2 both containers are popped and the empty stack ends the call.
Status Reader::skip_value() {
  // One entry per open container, true for an object; no recursion, so any
  // depth is skipped.
  open_containers_.clear();
  for (;;) {
    // A value starts here.
    int c = peek_non_whitespace();
    switch (c) {
      case kEof: return fail("EOF while parsing a value");
      case '[':
      case '{': {
        const bool object = c == '{';
        bump();
        c = peek_non_whitespace();
        // An empty container is a complete value already, so it is not pushed and goes straight to
        // the closing loop.
        if (c == (object ? '}' : ']')) {
          bump();
          break;
        }
        // Without this check the next round would report a missing value instead of an unfinished
        // list. For an object, read_key_and_colon reports the end itself.
        if (!object && c == kEof) return fail("EOF while parsing a list");
        open_containers_.push_back(object);
        if (object) ORV_TRY(read_key_and_colon());
        continue;
      }
      case '"':
        bump();
        ORV_TRY(read_string(nullptr));
        break;
      case 'n': ORV_TRY(read_ident("null")); break;
      case 't': ORV_TRY(read_ident("true")); break;
      case 'f': ORV_TRY(read_ident("false")); break;
      default:
        if (c != '-' && !is_digit(c)) return fail("expected value");
        ORV_TRY(skip_number());
        break;
    }
    // A value has ended: close the containers that end with it.
    for (;;) {
      // A value outside any container ends the call before the following byte is looked at, which
      // is left to the caller.
      if (open_containers_.empty()) return {};
      const bool object = open_containers_.back();
      const char close = object ? '}' : ']';
      const Separator separator = read_separator(close);
      if (separator == Separator::Comma) {
        // A comma wants the next key here, or the next value at the top of the loop.
        if (object) ORV_TRY(read_key_and_colon());
        break;
      }
      if (separator != Separator::Close) return separator_error(separator, close);
      // read_separator only peeked the closing byte, so it is consumed here. The closed container
      // is itself a value that has ended, so the loop goes on with its parent.
      bump();
      open_containers_.pop_back();
    }
  }
}

// Needs a finite value, since an infinity has no exponent part to find; number_value refuses
// infinities before they get here.
std::string format_float(double value) {
  // The shortest round-trip digits come in scientific form; lay them out
  // without an exponent.
  char text[64];
  // The longest text is 24 characters: a sign, 17 digits, a point and an exponent such as e-308.
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  const std::string_view scientific(text, static_cast<std::size_t>(result.ptr - text));
  const std::size_t e = scientific.find('e');
  std::string out;
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c == '-') {
      out += '-';
    } else if (c != '.') {
      digits += c;
    }
  }
  int exponent = 0;
  // from_chars does not accept a plus sign, so it is stepped over; a minus sign is left in for it
  // to read.
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1),
                  scientific.data() + scientific.size(), exponent);
  // Digits before the decimal point.
  const long point = static_cast<long>(exponent) + 1;
  const auto count = static_cast<long>(digits.size());
  // For 0.00123 the digits are 123 and the exponent is -3, so point is -2 and two zeros go in:
  // 0.00123.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
    out += ".0";
  } else {
    // The point falls inside the digits: 12.5 has digits 125 and point 2.
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

std::string Reader::describe(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned: return "integer `" + std::to_string(number.unsigned_value) + "`";
    case Number::Kind::Negative: return "integer `" + std::to_string(number.negative_value) + "`";
    case Number::Kind::Float: break;
  }
  return "floating point `" + format_float(number.float_value) + "`";
}

// Scalars are consumed, so a malformed one gives its own syntax error instead of a description.
// For a list or object the opening byte stays peeked and the contents are not checked.
Result<std::string> Reader::describe_value() {
  const int c = peek_non_whitespace();
  switch (c) {
    case kEof: return fail("EOF while parsing a value");
    case 'n': ORV_TRY(read_ident("null")); return std::string("null");
    case 't': ORV_TRY(read_ident("true")); return std::string("boolean `true`");
    case 'f': ORV_TRY(read_ident("false")); return std::string("boolean `false`");
    case '[': return std::string("sequence");
    case '{': return std::string("map");
    case '"': {
      bump();
      std::string text;
      ORV_TRY(read_string(&text));
      return "string " + orv_support::quoted_literal(text);
    }
    default: break;
  }
  if (c != '-' && !is_digit(c)) return fail("expected value");
  ORV_TRY_ASSIGN(const Number number, read_number());
  return describe(number);
}

// The count starts at 128 and is refused at 1, so 127 levels can be open at once. A refused call
// leaves the count unchanged, so leave belongs only to a call that succeeded.
Status Reader::enter() {
  if (remaining_depth_ <= 1) return fail("recursion limit exceeded");
  --remaining_depth_;
  return {};
}

Status Reader::end_of_input() {
  if (peek_non_whitespace() != kEof) return fail("trailing characters");
  // peek also gives kEof after a failed read, so without this check a read failure behind the root
  // value would pass for a clean end.
  if (read_error_) return orv_support::unexpected(*read_error_);
  return {};
}

}  // namespace orv_codegen::exchange::json
