#pragma once

// Streaming JSON reader: one pass over a byte source with one byte of
// look-ahead, no document tree. The schema decoders drive it directly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_codegen/exchange/snapshot_json.hpp"
#include "orv_support/result.hpp"

namespace orv_codegen::exchange::json {

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

template <class T>
using Result = orv_support::Result<T, JsonError>;
using Status = orv_support::Result<void, JsonError>;

// A number as read: an integer when written without fraction or exponent and
// within the 64-bit ranges, a floating-point value otherwise.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Negative, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double float_value = 0;
};

class Reader {
 public:
  static constexpr std::size_t kBufferSize = 8192;
  static constexpr int kEof = -1;

  // Reads from FD through an internal buffer.
  explicit Reader(int fd);
  // Reads from BYTES, which must outlive the reader.
  explicit Reader(std::string_view bytes);

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next byte without consuming it, or kEof. Looking at a byte counts it
  // in the position.
  int peek() {
    if (!has_peeked_) {
      if (cursor_ == end_ && !refill()) return kEof;
      peeked_ = *cursor_++;
      has_peeked_ = true;
      if (peeked_ == '\n') {
        ++line_;
        column_ = 0;
      } else {
        ++column_;
      }
    }
    return peeked_;
  }
  // Consumes the byte returned by the last peek.
  void bump() { has_peeked_ = false; }
  int next() {
    const int c = peek();
    has_peeked_ = false;
    return c;
  }
  // Consumes whitespace, then peeks.
  int peek_non_whitespace() {
    for (;;) {
      const int c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
      bump();
    }
  }

  // An error at the current position; a pending read failure takes its place.
  JsonError error(std::string message) const;
  orv_support::Unexpected<JsonError> fail(std::string message) const {
    return orv_support::unexpected(error(std::move(message)));
  }

  // The rest of a string whose opening quote has been consumed. Escapes are
  // decoded into OUT, which must then hold UTF-8; with OUT null the string is
  // only scanned.
  Status read_string(std::string* out);
  // A number whose first byte has been peeked.
  Result<Number> read_number();
  // The remaining letters of null, true or false, whose first byte has been
  // peeked.
  Status read_ident(std::string_view word);

  // Peeks past whitespace at the start of a key: the end of input or any byte but
  // its opening quote is an error.
  Status expect_key();
  // A key at the next byte past whitespace, checked as expect_key does and read
  // without keeping it, then its colon.
  Status read_key_and_colon();
  Status expect_colon();

  // What follows an element of a list or object that CLOSE ends.
  enum class Separator : std::uint8_t { Comma, Close, End, Other };
  // Peeks past whitespace and tells the separator; a comma is consumed, CLOSE only peeked.
  Separator read_separator(char close);
  // The error of a separator that is neither a comma nor CLOSE: "EOF while parsing a
  // list" (or "an object") at the end of input, else "expected `,` or `]`" (or `}`).
  orv_support::Unexpected<JsonError> separator_error(Separator separator, char close) const;
  // After a comma: CLOSE next is a trailing comma.
  Status refuse_trailing_comma(char close);
  // True after a comma that is not trailing, false at CLOSE (peeked only), else the
  // separator's error.
  Result<bool> more_elements(char close);

  // Checks and discards one value of any depth, without building it.
  Status skip_value();

  // The description of the value at the current position, read as far as
  // needed: "null", "integer `5`", "sequence" and so on.
  Result<std::string> describe_value();
  static std::string describe(const Number& number);

  // Opening and closing of a decoded array or object; refuses a 128th level.
  Status enter();
  void leave() { ++remaining_depth_; }

  // Only whitespace may follow the root value.
  Status end_of_input();

  // A reused buffer for decoded keys and names.
  std::string& scratch() { return scratch_; }

  std::uint64_t line() const { return line_; }
  std::uint64_t column() const { return column_; }

 private:
  bool refill();
  Status read_hex4(std::uint32_t& value);

  // The integer digits of a number as read: their value while it fits 64 bits, and
  // whether every digit so far, fraction included, is 0.
  struct Mantissa {
    std::uint64_t magnitude = 0;
    bool too_large = false;
    bool zero = true;
  };
  // The steps of read_number, each at its first byte: the integer digits, the
  // fraction after a peeked '.', one or more digits, the exponent after a peeked
  // 'e' or 'E', and the value of the text read.
  Status read_integer_digits(Mantissa& mantissa);
  Status read_fraction(Mantissa& mantissa);
  Status read_digits();
  Status read_exponent(bool zero_mantissa);
  Result<Number> number_value(bool negative, bool fractional, const Mantissa& mantissa);
  Status skip_number();

  int fd_ = -1;
  bool from_fd_ = false;
  std::vector<unsigned char> buffer_;
  const unsigned char* cursor_ = nullptr;
  const unsigned char* end_ = nullptr;
  bool eof_ = false;
  bool any_read_ = false;
  std::optional<JsonError> read_error_;

  int peeked_ = 0;
  bool has_peeked_ = false;
  std::uint64_t line_ = 1;
  std::uint64_t column_ = 0;
  int remaining_depth_ = 128;

  std::string number_text_;
  std::string scratch_;
  std::vector<bool> open_containers_;
};

// "floating point" text: shortest round-trip digits, never an exponent, ".0"
// after a whole value.
std::string format_float(double value);

}  // namespace orv_codegen::exchange::json
