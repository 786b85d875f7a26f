// Decoding of a schedule snapshot: its records from objects or arrays, lists,
// integers with range tests and the item width, over the streaming JSON reader.
#include "orv_codegen/exchange/snapshot_json.hpp"

#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json_reader.hpp"
#include "orv_support/escape.hpp"

namespace orv_codegen::exchange {

namespace {

using json::Reader;
using json::Status;

// Turns JSON into an ExchangeScheduleSnapshot in one forward pass over a Reader, writing into the
// result as it goes. The deserialize overloads call each other by the type of the target: vectors
// decode their elements, records their fields, and integers and widths end the descent. All levels
// share the Reader's position and its one scratch string. The first failure goes up through
// ORV_TRY and ends the read, so a half-filled snapshot is not returned.
constexpr int kEof = Reader::kEof;

// Reads the offending value and reports it as being of the wrong kind.
Status invalid_type(Reader& reader, std::string_view expected) {
  // If describing the value fails, that error is returned in place of the type message.
  ORV_TRY_ASSIGN(const std::string found, reader.describe_value());
  return reader.fail("invalid type: " + found + ", expected " + std::string(expected));
}

// Reads a number that must fit T. A leading minus is let through, so a negative number is read and
// described whole before it is refused. For u16, 65535 is stored, 65536 is an invalid value and
// 1.5 an invalid type.
template <class T>
Status deserialize_unsigned(Reader& reader, T& out, std::string_view expected) {
  const int c = reader.peek_non_whitespace();
  if (c != '-' && !json::is_digit(c)) return invalid_type(reader, expected);
  ORV_TRY_ASSIGN(const json::Number number, reader.read_number());
  // The range is tested before the cast, which would turn 65536 into 0 for a u16.
  if (number.kind == json::Number::Kind::Unsigned &&
      number.unsigned_value <= std::numeric_limits<T>::max()) {
    out = static_cast<T>(number.unsigned_value);
    return {};
  }
  const char* problem =
      number.kind == json::Number::Kind::Float ? "invalid type: " : "invalid value: ";
  return reader.fail(problem + Reader::describe(number) + ", expected " + std::string(expected));
}

Status deserialize(Reader& reader, std::uint16_t& out) {
  return deserialize_unsigned(reader, out, "u16");
}

Status deserialize(Reader& reader, std::uint32_t& out) {
  return deserialize_unsigned(reader, out, "u32");
}

// A width name, its opening quote consumed; reported at the closing quote.
Status read_width_name(Reader& reader, ExchangeItemWidth& out) {
  // The name is held in the reader's scratch string, so a key that the caller still refers to
  // there is overwritten.
  std::string& name = reader.scratch();
  name.clear();
  ORV_TRY(reader.read_string(&name));
  if (name == "Word32") {
    out = ExchangeItemWidth::Word32;
  } else if (name == "Paired64") {
    out = ExchangeItemWidth::Paired64;
  } else {
    return reader.fail("unknown variant `" + name + "`, expected `Word32` or `Paired64`");
  }
  return {};
}

// "Word32", "Paired64", or a one-key object of either name with a null value.
Status deserialize(Reader& reader, ExchangeItemWidth& out) {
  int c = reader.peek_non_whitespace();
  if (c == '"') {
    // read_width_name expects to start behind the opening quote.
    reader.bump();
    return read_width_name(reader, out);
  }
  if (c == kEof) return reader.fail("EOF while parsing a value");
  if (c != '{') return reader.fail("expected value");

  // Paired with the leave below. Error returns skip the leave, because a failure ends the whole
  // read.
  ORV_TRY(reader.enter());
  reader.bump();
  c = reader.peek_non_whitespace();
  if (c == kEof) return reader.fail("EOF while parsing a value");
  if (c == '}') return reader.fail("expected value");
  if (c != '"') return reader.fail("key must be a string");
  reader.bump();
  ORV_TRY(read_width_name(reader, out));
  ORV_TRY(reader.expect_colon());
  // One letter picks the path: a value that does not begin with n gets the type error, and
  // read_ident takes the word itself.
  if (reader.peek_non_whitespace() == 'n') {
    ORV_TRY(reader.read_ident("null"));
  } else {
    return invalid_type(reader, "unit");
  }
  c = reader.peek_non_whitespace();
  if (c == kEof) return reader.fail("EOF while parsing an object");
  // The object holds exactly one key, so a comma here is refused too.
  if (c != '}') return reader.fail("expected value");
  reader.bump();
  reader.leave();
  return {};
}

// The vector template below calls deserialize on its elements, and ordinary lookup from a template
// sees only earlier declarations. A new record type used as a list element has to be declared here
// as well.
Status deserialize(Reader& reader, ExchangeScheduleDestination& out);
Status deserialize(Reader& reader, ExchangeScheduleTransfer& out);
Status deserialize(Reader& reader, ExchangeScheduleProblem& out);

// Appends to OUT without clearing it, so OUT has to start empty. That holds here, since the
// snapshot starts out default-made and a repeated field is refused before its value is read. Each
// element is made at the back first and then decoded in place.
template <class T>
Status deserialize(Reader& reader, std::vector<T>& out) {
  if (reader.peek_non_whitespace() != '[') return invalid_type(reader, "a sequence");
  ORV_TRY(reader.enter());
  reader.bump();
  const int c = reader.peek_non_whitespace();
  if (c == kEof) return reader.fail("EOF while parsing a list");
  if (c != ']') {
    for (bool more = true; more;) {
      out.emplace_back();
      ORV_TRY(deserialize(reader, out.back()));
      ORV_TRY_ASSIGN(more, reader.more_elements(']'));
    }
  }
  // Empty or not, the list arrives here with its closing bracket still unread.
  reader.bump();
  reader.leave();
  return {};
}

// What deserialize_record needs to know of a record. A name's position in FIELDS is the field's
// number throughout: its place in the array form, its bit in the seen mask and its member in
// deserialize_fields.
struct RecordShape {
  std::string_view expected;
  std::string_view length_text;
  std::span<const std::string_view> fields;
};

constexpr std::size_t kNoField = static_cast<std::size_t>(-1);

std::size_t find_field(const RecordShape& shape, std::string_view key) {
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (shape.fields[i] == key) return i;
  }
  return kNoField;
}

// A record from an object (fields by key, other keys skipped) or from an
// array of its field values; DECODE_FIELD(i) reads the value of field i.
template <class DecodeField>
Status deserialize_record(Reader& reader, const RecordShape& shape, DecodeField&& decode_field) {
  int c = reader.peek_non_whitespace();
  if (c != '{' && c != '[') return invalid_type(reader, shape.expected);
  ORV_TRY(reader.enter());
  reader.bump();

  if (c == '[') {
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      bool more = true;
      // No separator stands before the first value, so only the later ones go through
      // more_elements.
      if (i > 0) {
        ORV_TRY_ASSIGN(more, reader.more_elements(']'));
      } else {
        c = reader.peek_non_whitespace();
        if (c == kEof) return reader.fail("EOF while parsing a list");
        more = c != ']';
      }
      if (!more) {
        return reader.fail("invalid length " + std::to_string(i) + ", expected " +
                           std::string(shape.length_text));
      }
      ORV_TRY(decode_field(i));
    }
    // Past the last field only the close may come.
    switch (reader.read_separator(']')) {
      // The reader first gets to refuse a comma followed directly by the close; an extra value
      // gets the general message.
      case Reader::Separator::Comma:
        ORV_TRY(reader.refuse_trailing_comma(']'));
        return reader.fail("trailing characters");
      case Reader::Separator::End: return reader.fail("EOF while parsing a list");
      case Reader::Separator::Other: return reader.fail("trailing characters");
      case Reader::Separator::Close: break;
    }
    reader.bump();
    reader.leave();
    return {};
  }

  // One bit per field number, which limits a record to 32 fields. A transfer with source and words
  // read has bits 0 and 3 set, so the mask is 9.
  std::uint32_t seen = 0;
  if (reader.peek_non_whitespace() != '}') {
    for (bool more = true; more;) {
      ORV_TRY(reader.expect_key());
      reader.bump();
      std::string& key = reader.scratch();
      key.clear();
      ORV_TRY(reader.read_string(&key));
      // The number is looked up now because KEY is the reader's scratch string, which decoding a
      // width or a nested record overwrites.
      const std::size_t field = find_field(shape, key);
      // kNoField has to be ruled out first, since a shift by that much is undefined.
      if (field != kNoField && (seen >> field & 1) != 0) {
        reader.peek_non_whitespace();
        return reader.fail("duplicate field `" + std::string(shape.fields[field]) + "`");
      }
      ORV_TRY(reader.expect_colon());
      if (field == kNoField) {
        // The value of an unknown key still has to be consumed, so that the reader stands at the
        // next separator.
        ORV_TRY(reader.skip_value());
      } else {
        seen |= std::uint32_t{1} << field;
        ORV_TRY(decode_field(field));
      }
      ORV_TRY_ASSIGN(more, reader.more_elements('}'));
      // Input that ends right after a comma is reported here, before expect_key would meet it.
      if (more && reader.peek_non_whitespace() == kEof) {
        return reader.fail("EOF while parsing a value");
      }
    }
  }
  reader.bump();
  reader.leave();
  // No field is optional. The first gap in declaration order is reported, so an empty destination
  // object names tile, not address.
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if ((seen >> i & 1) == 0) {
      return reader.fail("missing field `" + std::string(shape.fields[i]) + "`");
    }
  }
  return {};
}

// A record whose fields, in declaration order, are FIELDS.
template <class... Fields>
Status deserialize_fields(Reader& reader, const RecordShape& shape, Fields&... fields) {
  return deserialize_record(reader, shape, [&](std::size_t field) -> Status {
    Status status;
    std::size_t i = 0;
    ((i++ == field ? (void)(status = deserialize(reader, fields)) : void()), ...);
    return status;
  });
}

// The order has to match the members passed to deserialize_fields below; otherwise a value lands
// in the wrong member.
constexpr std::string_view kDestinationFields[] = {"tile", "address"};
constexpr RecordShape kDestination{"struct ExchangeScheduleDestination",
                                   "struct ExchangeScheduleDestination with 2 elements",
                                   kDestinationFields};

Status deserialize(Reader& reader, ExchangeScheduleDestination& out) {
  return deserialize_fields(reader, kDestination, out.tile, out.address);
}

// A change in the number of fields also has to reach the element count written out in the text
// below.
constexpr std::string_view kTransferFields[] = {"source", "source_addresses", "destinations",
                                                "words", "width"};
constexpr RecordShape kTransfer{"struct ExchangeScheduleTransfer",
                                "struct ExchangeScheduleTransfer with 5 elements", kTransferFields};

Status deserialize(Reader& reader, ExchangeScheduleTransfer& out) {
  return deserialize_fields(reader, kTransfer, out.source, out.source_addresses, out.destinations,
                            out.words, out.width);
}

constexpr std::string_view kProblemFields[] = {"phase", "transfers"};
constexpr RecordShape kProblem{"struct ExchangeScheduleProblem",
                               "struct ExchangeScheduleProblem with 2 elements", kProblemFields};

Status deserialize(Reader& reader, ExchangeScheduleProblem& out) {
  return deserialize_fields(reader, kProblem, out.phase, out.transfers);
}

constexpr std::string_view kSnapshotFields[] = {"schema_version", "tile_count", "phases"};
constexpr RecordShape kSnapshot{"struct ExchangeScheduleSnapshot",
                                "struct ExchangeScheduleSnapshot with 3 elements", kSnapshotFields};

Status deserialize(Reader& reader, ExchangeScheduleSnapshot& out) {
  return deserialize_fields(reader, kSnapshot, out.schema_version, out.tile_count, out.phases);
}

// end_of_input comes after the record so that text behind its closing bracket is an error and is
// not ignored.
orv_support::Result<ExchangeScheduleSnapshot, JsonError> read_snapshot(Reader& reader) {
  ExchangeScheduleSnapshot snapshot;
  ORV_TRY(deserialize(reader, snapshot));
  ORV_TRY(reader.end_of_input());
  return snapshot;
}

}  // namespace

std::string JsonError::render() const {
  std::string out = "Error(";
  orv_support::append_quoted_literal(out, message);
  out += ", line: ";
  out += std::to_string(line);
  out += ", column: ";
  out += std::to_string(column);
  out += ")";
  return out;
}

orv_support::Result<ExchangeScheduleSnapshot, JsonError> read_snapshot_fd(int fd) {
  Reader reader(fd);
  return read_snapshot(reader);
}

// BYTES has to stay valid only during the call: the Reader is local, and the result holds decoded
// values.
orv_support::Result<ExchangeScheduleSnapshot, JsonError> read_snapshot_bytes(
    std::string_view bytes) {
  Reader reader(bytes);
  return read_snapshot(reader);
}

}  // namespace orv_codegen::exchange
