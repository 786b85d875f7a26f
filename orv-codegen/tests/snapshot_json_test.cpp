/*
 * Feeds JSON text to the snapshot reader and compares either the decoded snapshot or the exact
 * rendered error, position included. Accepted inputs are checked against hand-built snapshots.
 * Rejected ones sit in tables of input and expected text, which one parameterized test runs
 * through decode_error. Helpers put the interesting part of an input alone on its own line, so
 * that expected columns can be counted from its first byte. The last tests read through file
 * descriptors instead, to show that buffer boundaries change neither result nor position, and how
 * failing reads are reported.
 */
#include "orv_codegen/exchange/snapshot_json.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "case_name.hpp"

namespace orv_codegen::exchange {
namespace {

using W = ExchangeItemWidth;

// Turns both outcomes into a string, so that one table can hold inputs that must fail and inputs
// that must be accepted; the latter expect "decoded".
std::string decode_error(const std::string& text) {
  const auto result = read_snapshot_bytes(text);
  if (result.has_value()) return "decoded";
  return result.error().render();
}

// Puts the message in as it is, without escaping it. Quotes and backslashes in an expected message
// must therefore be written the way the rendered error shows them: the literal \\\"x\\\" stands
// for the characters \"x\".
std::string error(const std::string& message, int line, int column) {
  return "Error(\"" + message + "\", line: " + std::to_string(line) +
         ", column: " + std::to_string(column) + ")";
}

// The transfer text T alone on line 2.
std::string with_transfer(const std::string& t) {
  return "{\"schema_version\":1,\"tile_count\":4,\"phases\":[{\"phase\":0,\"transfers\":[\n" + t +
         "\n]}]}";
}

// The destination text D alone on line 3.
std::string with_destination(const std::string& d) {
  return with_transfer("{\"source\":0,\"source_addresses\":[],\"destinations\":[\n" + d +
                       "\n],\"words\":1,\"width\":\"Word32\"}");
}

// Shared by the tests of both input forms. The second transfer has source 65535 on 1472 tiles, no
// addresses and 0 words: the reader checks only form and integer range, and leaves such values for
// later checks. The hexadecimal addresses equal the decimal ones in the inputs, for example
// 0x80000 is 524288.
const ExchangeScheduleSnapshot& expected_snapshot() {
  static const ExchangeScheduleSnapshot snapshot{
      7,
      1472,
      {{3,
        {{5, {0x100, 0x80000}, {{6, 0x2000}, {7, 0x4000}}, 128, W::Paired64},
         {65535, {}, {}, 0, W::Word32}}},
       {4294967295, {}}}};
  return snapshot;
}

// The keys come in a different order from the struct's fields at every level, so they must be
// matched by name. The width is given once as an object with a null value and once as a plain
// string; both mean the same variant.
TEST(SnapshotDecodeTest, ReadsObjectForm) {
  const auto result = read_snapshot_bytes(R"({
    "tile_count": 1472,
    "phases": [
      {"transfers": [
         {"width": {"Paired64": null}, "words": 128, "destinations": [
            {"address": 8192, "tile": 6}, {"tile": 7, "address": 16384}],
          "source_addresses": [256, 524288], "source": 5},
         {"source": 65535, "source_addresses": [], "destinations": [], "words": 0,
          "width": "Word32"}],
       "phase": 3},
      {"phase": 4294967295, "transfers": []}],
    "schema_version": 7
  })");
  ASSERT_TRUE(result.has_value()) << result.error().render();
  EXPECT_EQ(*result, expected_snapshot());
}

// In array form the position alone decides the field, so the order is that of the struct's
// declaration. Each record may choose its form independently of the record around it, which the
// second input shows with an array phase holding an object transfer.
TEST(SnapshotDecodeTest, ReadsArrayFormAndMixedForms) {
  const auto arrays = read_snapshot_bytes(
      R"([7, 1472, [[3, [[5, [256, 524288], [[6, 8192], [7, 16384]], 128, "Paired64"],
                       [65535, [], [], 0, {"Word32": null}]]],
                   [4294967295, []]]])");
  ASSERT_TRUE(arrays.has_value()) << arrays.error().render();
  EXPECT_EQ(*arrays, expected_snapshot());

  const auto mixed = read_snapshot_bytes(
      R"({"schema_version": 7, "tile_count": 1472, "phases": [
           [3, [{"source": 5, "source_addresses": [256, 524288],
                 "destinations": [[6, 8192], {"tile": 7, "address": 16384}],
                 "words": 128, "width": "Paired64"},
                [65535, [], [], 0, "Word32"]]],
           {"phase": 4294967295, "transfers": []}]})");
  ASSERT_TRUE(mixed.has_value()) << mixed.error().render();
  EXPECT_EQ(*mixed, expected_snapshot());
}

TEST(SnapshotDecodeTest, MatchesKeysAfterDecodingEscapes) {
  const auto result = read_snapshot_bytes(
      R"({"sch\u0065ma_version": 0, "tile_\u0063ount": 1, "phases": [], "\u00e9": 1})");
  ASSERT_TRUE(result.has_value()) << result.error().render();
  EXPECT_EQ(result->tile_count, 1);
}

TEST(SnapshotDecodeTest, SkipsUnknownKeysWhateverTheirValue) {
  // Unknown keys may repeat, as "note" does, whereas a repeated field is an error. "Tile_count"
  // differs in case and is skipped, so its string value is not checked against u16. Unknown keys
  // are also allowed inside a phase, and an integer too long for 64 bits does no harm in a skipped
  // value.
  const auto result = read_snapshot_bytes(R"({
    "note": {"a": [1, -2.5e-3, true, false, null, "x\"\\\/\b\f\n\r\t\u0041\ud83d\ude00"],
             "b": {}, "c": [], "d": [[], [{}], {"e": [{"f": null}]}]},
    "Tile_count": "case differs, so no field",
    "schema_version": 1, "note": 1e308, "tile_count": 2, "note": "again",
    "phases": [{"phase": 1, "transfers": [], "extra": [1, [2, [3]]]}],
    "": 12345678901234567890123456789
  })");
  ASSERT_TRUE(result.has_value()) << result.error().render();
  EXPECT_EQ(result->tile_count, 2);
  EXPECT_EQ(result->phases.size(), 1u);
}

TEST(SnapshotDecodeTest, SkipsHugeAndDeeplyNestedUnknownValues) {
  // A reader that used a call frame for each level would risk running out of stack at this depth,
  // so skipping has to keep track of open lists and objects in some other way.
  const std::size_t depth = 100000;
  const std::string tail = R"("schema_version": 1, "tile_count": 2, "phases": []})";

  const std::string arrays =
      "{\"deep\": " + std::string(depth, '[') + std::string(depth, ']') + ", " + tail;
  EXPECT_EQ(decode_error(arrays), "decoded");

  std::string open_objects = "{\"deep\": ";
  for (std::size_t i = 0; i < depth; ++i) open_objects += R"({"a": [)";
  std::string objects = open_objects;
  for (std::size_t i = 0; i < depth; ++i) objects += "]}";
  EXPECT_EQ(decode_error(objects + ", " + tail), "decoded");

  // Unclosed or wrongly closed at any depth: an error, not a crash.
  EXPECT_EQ(decode_error("{\"deep\": " + std::string(depth, '[')),
            error("EOF while parsing a list", 1, 100009));
  // Each level adds the 7 bytes of {"a": [ and so the input ends at column 9 + 7 * 100000 =
  // 700009.
  EXPECT_EQ(decode_error(open_objects), error("EOF while parsing a list", 1, 700009));
  // The first bracket closes the innermost list. The second meets that list's object, which needs
  // a comma or a brace, and is reported at its own column, 700011. The reader must therefore
  // remember for each level whether it is a list or an object.
  EXPECT_EQ(decode_error(open_objects + "]]"), error("expected `,` or `}`", 1, 700011));

  // Breadth instead of depth: 200000 numbers of 11 bytes each, about 2.2 MB, followed by a string
  // of 1 MiB, all in one skipped list.
  std::string wide = "{\"wide\": [";
  for (int i = 0; i < 200000; ++i) wide += "123456789, ";
  wide += "\"" + std::string(1 << 20, 'x') + "\"], " + tail;
  EXPECT_EQ(decode_error(wide), "decoded");
}

// The largest u16 and u32 values must pass, since the error tables reject the next integer up,
// 65536 and 4294967296. The second input has all four JSON whitespace characters before the root
// and after it; whitespace at the end is not trailing content.
TEST(SnapshotDecodeTest, AcceptsLimitsAndEmptyLists) {
  const auto result = read_snapshot_bytes(
      with_transfer(R"({"source": 65535, "source_addresses": [4294967295, 0], "destinations":
          [{"tile": 65535, "address": 4294967295}], "words": 4294967295, "width": "Word32"})"));
  ASSERT_TRUE(result.has_value()) << result.error().render();
  const auto& transfer = result->phases.at(0).transfers.at(0);
  EXPECT_EQ(transfer, (ExchangeScheduleTransfer{
                          65535, {4294967295, 0}, {{65535, 4294967295}}, 4294967295, W::Word32}));

  const auto root = read_snapshot_bytes(
      " \t\r\n{\"schema_version\": 4294967295, \"tile_count\": 65535, \"phases\": []} \n\t\r\n");
  ASSERT_TRUE(root.has_value()) << root.error().render();
  EXPECT_EQ(*root, (ExchangeScheduleSnapshot{4294967295, 65535, {}}));
}

// One row of the tables below. The name becomes part of the test's name through CaseName, so it
// has to be unique within its suite and made of letters, digits and underscores.
struct ErrorCase {
  std::string name;
  std::string input;
  std::string rendered;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ErrorCase. Failures then show the case's name instead of a dump of the object.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class SnapshotErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// Compares the complete rendered text, so a changed wording, a changed position or an input that
// is unexpectedly accepted all fail.
TEST_P(SnapshotErrorTest, RendersMessageAndPosition) {
  EXPECT_EQ(decode_error(GetParam().input), GetParam().rendered);
}

// Completes an object-form transfer begun with its first field, hence the leading comma. It is 68
// bytes long: after the 11 bytes of {"Source":1 the closing brace is at column 79, where the
// missing field is reported.
const std::string kTail = R"(,"source_addresses":[],"destinations":[],"words":1,"width":"Word32"})";

// Missing fields are noticed at the closing brace, and the first in declaration order is named:
// {"phases": []} reports schema_version at column 14. A wrong string or null is reported at its
// last byte, a wrong list or object at its first. A wrong number is reported one byte later,
// because its end shows only in the byte that follows: in {"schema_version":-1} the number ends at
// column 20 and the error is at 21. After a full array, a comma followed by anything but a closing
// bracket, even the end of input, gives "trailing characters".
INSTANTIATE_TEST_SUITE_P(
    Root, SnapshotErrorTest,
    ::testing::Values(
        ErrorCase{"empty", "", error("EOF while parsing a value", 1, 0)},
        ErrorCase{"only_whitespace", " \n\t", error("EOF while parsing a value", 2, 1)},
        ErrorCase{"byte_order_mark", "\xef\xbb\xbf{}", error("expected value", 1, 1)},
        ErrorCase{"missing_root_key_at_closing_brace",
                  "{\n  \"schema_version\": 1,\n  \"tile_count\": 2\n}",
                  error("missing field `phases`", 4, 1)},
        ErrorCase{"first_missing_in_declaration_order", R"({"phases": []})",
                  error("missing field `schema_version`", 1, 14)},
        ErrorCase{"error_inside_before_trailing_content", R"({"schema_version":1} x)",
                  error("missing field `tile_count`", 1, 20)},
        ErrorCase{"second_value", R"({"schema_version":1,"tile_count":1,"phases":[]} {})",
                  error("trailing characters", 1, 49)},
        ErrorCase{"null_root", "null",
                  error("invalid type: null, expected struct ExchangeScheduleSnapshot", 1, 4)},
        ErrorCase{"short_array", "[1, 2]",
                  error("invalid length 2, expected struct ExchangeScheduleSnapshot with 3 "
                        "elements",
                        1, 6)},
        ErrorCase{"full_array_comma_and_eof", "[1,2,[] , ", error("trailing characters", 1, 10)},
        ErrorCase{"full_array_and_eof", "[1,2,[] ", error("EOF while parsing a list", 1, 8)},
        ErrorCase{"negative_schema_version", R"({"schema_version":-1})",
                  error("invalid value: integer `-1`, expected u32", 1, 21)},
        ErrorCase{"fractional_schema_version", R"({"schema_version":1.5})",
                  error("invalid type: floating point `1.5`, expected u32", 1, 22)},
        ErrorCase{"tile_count_65536", R"({"tile_count":65536})",
                  error("invalid value: integer `65536`, expected u16", 1, 20)},
        ErrorCase{"phases_not_a_list", R"({"phases":{}})",
                  error("invalid type: map, expected a sequence", 1, 11)},
        ErrorCase{"problem_null", R"({"phases":[null]})",
                  error("invalid type: null, expected struct ExchangeScheduleProblem", 1, 15)},
        ErrorCase{"problem_missing_transfers", R"({"phases":[{"phase":1}]})",
                  error("missing field `transfers`", 1, 22)},
        ErrorCase{"problem_short_array", R"({"phases":[[1]]})",
                  error("invalid length 1, expected struct ExchangeScheduleProblem with 2 "
                        "elements",
                        1, 14)},
        ErrorCase{"transfers_not_a_list", R"({"phases":[[1, "x"]]})",
                  error("invalid type: string \\\"x\\\", expected a sequence", 1, 18)}),
    quarnel_testing::CaseName());

// A duplicate is reported at the colon after the repeated key, before its value is read; the x in
// {"words":4,"words":x} is never looked at. Numbers with a point or an exponent, minus zero, and
// integers outside the 64-bit ranges count as floating point, so 1e3 is described as 1000.0 and
// rejected even though it is whole. The smallest i64 is still an integer. In array form a comma
// before the closing bracket is reported ahead of a wrong length, as [1,[],] shows.
INSTANTIATE_TEST_SUITE_P(
    Transfer, SnapshotErrorTest,
    ::testing::Values(
        ErrorCase{"empty_object", with_transfer("{}"), error("missing field `source`", 2, 2)},
        ErrorCase{"only_source", with_transfer(R"({"source":1})"),
                  error("missing field `source_addresses`", 2, 12)},
        ErrorCase{"key_in_other_case", with_transfer(R"({"Source":1)" + kTail),
                  error("missing field `source`", 2, 79)},
        ErrorCase{"duplicate_equal_values", with_transfer(R"({"words":4,"words"  :4})"),
                  error("duplicate field `words`", 2, 21)},
        ErrorCase{"duplicate_before_bad_value", with_transfer(R"({"words":4,"words":x})"),
                  error("duplicate field `words`", 2, 19)},
        ErrorCase{"null_source", with_transfer(R"({"source":null)" + kTail),
                  error("invalid type: null, expected u16", 2, 14)},
        ErrorCase{"null_width",
                  with_transfer(R"({"source":1,"source_addresses":[],"destinations":[],)"
                                R"("words":1,"width":null})"),
                  error("expected value", 2, 71)},
        ErrorCase{"source_65536", with_transfer(R"({"source":65536)" + kTail),
                  error("invalid value: integer `65536`, expected u16", 2, 16)},
        ErrorCase{"source_minus_one", with_transfer(R"({"source":-1)" + kTail),
                  error("invalid value: integer `-1`, expected u16", 2, 13)},
        ErrorCase{"source_as_string", with_transfer(R"({"source":"7")" + kTail),
                  error("invalid type: string \\\"7\\\", expected u16", 2, 13)},
        ErrorCase{"source_as_escaped_string", with_transfer(R"({"source":"a\"b")" + kTail),
                  error("invalid type: string \\\"a\\\\\\\"b\\\", expected u16", 2, 16)},
        ErrorCase{"source_as_boolean", with_transfer(R"({"source":true)" + kTail),
                  error("invalid type: boolean `true`, expected u16", 2, 14)},
        ErrorCase{"source_as_list", with_transfer(R"({"source":[1])" + kTail),
                  error("invalid type: sequence, expected u16", 2, 11)},
        ErrorCase{"words_4294967296", with_transfer(R"({"words":4294967296})"),
                  error("invalid value: integer `4294967296`, expected u32", 2, 20)},
        ErrorCase{"words_1_0", with_transfer(R"({"words":1.0})"),
                  error("invalid type: floating point `1.0`, expected u32", 2, 13)},
        ErrorCase{"words_1e3", with_transfer(R"({"words":1e3})"),
                  error("invalid type: floating point `1000.0`, expected u32", 2, 13)},
        ErrorCase{"words_minus_zero", with_transfer(R"({"words":-0})"),
                  error("invalid type: floating point `-0.0`, expected u32", 2, 12)},
        ErrorCase{
            "words_beyond_u64", with_transfer(R"({"words":18446744073709551616})"),
            error("invalid type: floating point `18446744073709552000.0`, expected u32", 2, 30)},
        ErrorCase{
            "words_below_i64", with_transfer(R"({"words":-9223372036854775809})"),
            error("invalid type: floating point `-9223372036854776000.0`, expected u32", 2, 30)},
        ErrorCase{"words_i64_min", with_transfer(R"({"words":-9223372036854775808})"),
                  error("invalid value: integer `-9223372036854775808`, expected u32", 2, 30)},
        ErrorCase{"address_list_element", with_transfer(R"({"source_addresses":[0,-5]})"),
                  error("invalid value: integer `-5`, expected u32", 2, 26)},
        ErrorCase{"address_list_trailing_comma", with_transfer(R"({"source_addresses":[1,]})"),
                  error("trailing comma", 2, 24)},
        ErrorCase{"address_list_missing_comma", with_transfer(R"({"source_addresses":[1 2]})"),
                  error("expected `,` or `]`", 2, 24)},
        ErrorCase{"destinations_not_a_list", with_transfer(R"({"destinations":5})"),
                  error("invalid type: integer `5`, expected a sequence", 2, 18)},
        ErrorCase{
            "not_a_record", with_transfer("5"),
            // The number ends at the line feed that follows it.
            error("invalid type: integer `5`, expected struct ExchangeScheduleTransfer", 3, 0)},
        ErrorCase{"array_of_four", with_transfer(R"([1,[],[],4])"),
                  error("invalid length 4, expected struct ExchangeScheduleTransfer with 5 "
                        "elements",
                        2, 11)},
        ErrorCase{"array_of_six", with_transfer(R"([1,[],[],4,"Word32",5])"),
                  error("trailing characters", 2, 21)},
        ErrorCase{"array_of_five_and_comma", with_transfer(R"([1,[],[],4,"Word32",])"),
                  error("trailing comma", 2, 21)},
        ErrorCase{"array_without_comma", with_transfer(R"([1 [],[],4,"Word32"])"),
                  error("expected `,` or `]`", 2, 4)},
        ErrorCase{"array_comma_before_close", with_transfer(R"([1,[],])"),
                  error("trailing comma", 2, 7)}),
    quarnel_testing::CaseName());

// Width in place of the last field of a transfer in array form.
std::string with_width(const std::string& w) { return with_transfer("[1,[],[],4," + w + "]"); }

// The width starts at column 12, after the 11 bytes of [1,[],[],4, so "word32" with its quotes
// ends at column 19. In object form the variant name is checked as soon as the key is read:
// {"paired64":null} fails at column 22, the end of the key. The object must hold exactly one key
// with a null value; a comma after it is reported as "expected value" at column 26. Numbers, lists
// and booleans fail at their first byte, since a width must begin with a quote or a brace.
INSTANTIATE_TEST_SUITE_P(
    Width, SnapshotErrorTest,
    ::testing::Values(
        ErrorCase{"lower_case_name", with_width(R"("word32")"),
                  error("unknown variant `word32`, expected `Word32` or `Paired64`", 2, 19)},
        ErrorCase{"name_with_tab", with_width(R"("a\tb")"),
                  error("unknown variant `a\\tb`, expected `Word32` or `Paired64`", 2, 17)},
        ErrorCase{"object_lower_case_key", with_width(R"({"paired64":null})"),
                  error("unknown variant `paired64`, expected `Word32` or `Paired64`", 2, 22)},
        ErrorCase{"number", with_width("0"), error("expected value", 2, 12)},
        ErrorCase{"list", with_width("[]"), error("expected value", 2, 12)},
        ErrorCase{"true", with_width("true"), error("expected value", 2, 12)},
        ErrorCase{"empty_object", with_width("{ }"), error("expected value", 2, 14)},
        ErrorCase{"key_not_a_string", with_width("{1:null}"), error("key must be a string", 2, 13)},
        ErrorCase{"no_colon", with_width(R"({"Word32" null})"), error("expected `:`", 2, 22)},
        ErrorCase{"not_null", with_width(R"({"Word32":nil})"), error("expected ident", 2, 23)},
        ErrorCase{"value_not_unit", with_width(R"({"Word32":0})"),
                  error("invalid type: integer `0`, expected unit", 2, 23)},
        ErrorCase{"second_key", with_width(R"({"Word32":null,"Paired64":null})"),
                  error("expected value", 2, 26)},
        ErrorCase{"unclosed_object", with_transfer(R"([1,[],[],4,{"Word32": null])"),
                  error("expected value", 2, 27)},
        ErrorCase{"eof_in_object", R"({"phases":[[0,[[1,[],[],4,{"Word32": null )",
                  error("EOF while parsing an object", 1, 42)}),
    quarnel_testing::CaseName());

INSTANTIATE_TEST_SUITE_P(
    Destination, SnapshotErrorTest,
    ::testing::Values(ErrorCase{"tile_65536", with_destination(R"({"tile":65536,"address":0})"),
                                error("invalid value: integer `65536`, expected u16", 3, 14)},
                      ErrorCase{"address_missing", with_destination(R"({"tile":1})"),
                                error("missing field `address`", 3, 10)},
                      ErrorCase{"array_of_one", with_destination("[1]"),
                                error("invalid length 1, expected struct "
                                      "ExchangeScheduleDestination with 2 elements",
                                      3, 3)},
                      ErrorCase{"array_of_three", with_destination("[1,2,3]"),
                                error("trailing characters", 3, 6)}),
    quarnel_testing::CaseName());

// Malformed JSON, in decoded values and in skipped ones.
INSTANTIATE_TEST_SUITE_P(
    Syntax, SnapshotErrorTest,
    ::testing::Values(
        ErrorCase{"object_trailing_comma", "{\"schema_version\":1,\n}",
                  error("trailing comma", 2, 1)},
        ErrorCase{"eof_after_line_feed", "{\"schema_version\":1\n",
                  error("EOF while parsing an object", 2, 0)},
        ErrorCase{"eof_after_comma_in_object", "{\"schema_version\":1, \n",
                  error("EOF while parsing a value", 2, 0)},
        ErrorCase{"eof_after_comma_in_list", R"({"phases":[[1,[]],)",
                  error("EOF while parsing a value", 1, 18)},
        // Only blank, tab, line feed and carriage return are whitespace.
        ErrorCase{"form_feed_before_value", "{\"schema_version\":\f1}",
                  error("expected value", 1, 19)},
        ErrorCase{"vertical_tab_before_key", "{\v\"schema_version\":1}",
                  error("key must be a string", 1, 2)},
        ErrorCase{"no_colon", R"({"schema_version" 1})", error("expected `:`", 1, 19)},
        ErrorCase{"no_comma", R"({"schema_version":1 "tile_count":2})",
                  error("expected `,` or `}`", 1, 21)},
        ErrorCase{"bare_key", R"({schema_version:1})", error("key must be a string", 1, 2)},
        ErrorCase{"leading_zero", R"({"schema_version":01})", error("invalid number", 1, 20)},
        ErrorCase{"lone_minus", R"({"schema_version":-})", error("invalid number", 1, 20)},
        ErrorCase{"bare_point", R"({"schema_version":1.})", error("invalid number", 1, 21)},
        ErrorCase{"bare_exponent", R"({"x":1e+})", error("invalid number", 1, 9)},
        ErrorCase{"eof_in_number", R"({"schema_version":1.)",
                  error("EOF while parsing a value", 1, 20)},
        ErrorCase{"eof_after_minus", R"({"schema_version":-)",
                  error("EOF while parsing a value", 1, 19)},
        ErrorCase{"eof_in_exponent", R"({"schema_version":1e+)",
                  error("EOF while parsing a value", 1, 21)},
        ErrorCase{"out_of_range", R"({"schema_version":1e400})",
                  error("number out of range", 1, 24)},
        // The exponent is reported as soon as it leaves 32 signed bits.
        ErrorCase{"exponent_beyond_i32", R"({"schema_version":1.5e000021474836480})",
                  error("number out of range", 1, 36)},
        ErrorCase{"exponent_i32_max", R"({"schema_version":1e2147483647})",
                  error("number out of range", 1, 31)},
        ErrorCase{"zero_with_huge_exponent", R"({"schema_version":0.0e99999999999})",
                  error("invalid type: floating point `0.0`, expected u32", 1, 34)},
        ErrorCase{"huge_negative_exponent", R"({"schema_version":-1e-99999999999})",
                  error("invalid type: floating point `-0.0`, expected u32", 1, 34)},
        ErrorCase{"out_of_range_described", R"({"phases":-1e400})",
                  error("number out of range", 1, 17)},
        // A skipped number is checked for its form only.
        ErrorCase{"skipped_eof_in_number", R"({"x":1.)", error("invalid number", 1, 7)},
        ErrorCase{"skipped_eof_after_minus", R"({"x":[-)", error("invalid number", 1, 7)},
        ErrorCase{"skipped_eof_in_exponent", R"({"x":1e)", error("invalid number", 1, 7)},
        ErrorCase{"skipped_eof_after_exponent_sign", R"({"x":1E-)", error("invalid number", 1, 8)},
        ErrorCase{"skipped_bare_point", R"({"x":-0.e1})", error("invalid number", 1, 9)},
        ErrorCase{"skipped_leading_zero", R"({"x":-00})", error("invalid number", 1, 8)},
        ErrorCase{"skipped_out_of_range",
                  R"({"x":[1e400,-1e99999999999,1)" + std::string(400, '0') +
                      R"(],"schema_version":1,"tile_count":1,"phases":[]})",
                  "decoded"},
        ErrorCase{"bad_ident", R"({"x":[tru]})", error("expected ident", 1, 10)},
        ErrorCase{"bad_value", R"({"x":[1,@]})", error("expected value", 1, 9)},
        ErrorCase{"eof_in_key", R"({"schema_version)", error("EOF while parsing a string", 1, 16)},
        ErrorCase{"eof_after_colon", R"({"x":)", error("EOF while parsing a value", 1, 5)},
        ErrorCase{"eof_in_list", R"({"x":[1,2)", error("EOF while parsing a list", 1, 9)},
        ErrorCase{"eof_in_object", R"({"x":{"y":1)", error("EOF while parsing an object", 1, 11)},
        ErrorCase{"list_closed_by_brace", R"({"x":[1,2}})", error("expected `,` or `]`", 1, 10)},
        // In a skipped value a comma wants another value or key.
        ErrorCase{"skipped_trailing_comma", R"({"x":[1,2,]})", error("expected value", 1, 11)},
        ErrorCase{"skipped_object_trailing_comma", R"({"x":{"y":1,}})",
                  error("key must be a string", 1, 13)},
        ErrorCase{"skipped_nested_trailing_comma", R"({"x":[{"y":[[],]}]})",
                  error("expected value", 1, 16)},
        ErrorCase{"skipped_key_not_a_string", R"({"x":{"y":1,2:3}})",
                  error("key must be a string", 1, 13)},
        ErrorCase{"skipped_no_colon", R"({"x":{"y" 1}})", error("expected `:`", 1, 11)},
        ErrorCase{"invalid_escape", R"({"x":"\q"})", error("invalid escape", 1, 8)},
        ErrorCase{"short_hex_escape", R"({"x":"\u12"})", error("invalid escape", 1, 11)},
        ErrorCase{"eof_in_hex_escape", R"({"x":"\u12)", error("EOF while parsing a string", 1, 10)},
        ErrorCase{"lone_trailing_surrogate", R"({"x":"\uDC00"})",
                  error("lone leading surrogate in hex escape", 1, 12)},
        ErrorCase{"lone_leading_surrogate", R"({"x":"\uD800"})",
                  error("unexpected end of hex escape", 1, 13)},
        ErrorCase{"leading_surrogate_then_other_escape", R"({"x":"\uD800\n"})",
                  error("unexpected end of hex escape", 1, 14)},
        ErrorCase{"leading_surrogate_then_other", R"({"x":"\uD800\u0041"})",
                  error("lone leading surrogate in hex escape", 1, 18)},
        ErrorCase{"decoded_lone_trailing_surrogate", R"({"schema_version":"\uDC00"})",
                  error("lone leading surrogate in hex escape", 1, 25)},
        ErrorCase{
            "control_character", "{\"x\":\"a\tb\"}",
            error("control character (\\\\u0000-\\\\u001F) found while parsing a string", 1, 8)},
        ErrorCase{
            "unit_separator_in_string",
            "{\"x\":\"a\x1f"
            "b\"}",
            error("control character (\\\\u0000-\\\\u001F) found while parsing a string", 1, 8)},
        ErrorCase{"space_in_string",
                  "{\"x\":\"a b\",\"schema_version\":1,\"tile_count\":1,\"phases\":[]}", "decoded"},
        ErrorCase{
            "line_feed_in_string", "{\"x\":\"a\nb\"}",
            error("control character (\\\\u0000-\\\\u001F) found while parsing a string", 2, 0)},
        ErrorCase{"columns_count_bytes", "{\"\xc3\xa9\xc3\xa9\":1,}",
                  error("trailing comma", 1, 11)},
        ErrorCase{"eof_in_escaped_key", R"({"\)", error("EOF while parsing a string", 1, 3)}),
    quarnel_testing::CaseName());

// Decoded strings must be UTF-8; skipped ones are only scanned.
INSTANTIATE_TEST_SUITE_P(
    Utf8, SnapshotErrorTest,
    ::testing::Values(
        ErrorCase{"key", "{\"\xff\":1}", error("invalid unicode code point", 1, 4)},
        ErrorCase{"truncated_width_name", with_width("\"\xc3\""),
                  error("invalid unicode code point", 2, 14)},
        ErrorCase{"encoded_surrogate", "{\"schema_version\":\"\xed\xa0\x80\"}",
                  error("invalid unicode code point", 1, 23)},
        ErrorCase{"overlong", "{\"schema_version\":\"\xc0\x80\"}",
                  error("invalid unicode code point", 1, 22)},
        ErrorCase{"beyond_u10ffff", "{\"schema_version\":\"\xf4\x90\x80\x80\"}",
                  error("invalid unicode code point", 1, 24)},
        ErrorCase{"raw_byte_before_escape", "{\"schema_version\":\"\xc3\\u00e9\"}",
                  error("invalid unicode code point", 1, 27)},
        ErrorCase{
            "valid_multibyte", "{\"schema_version\":\"\xc3\xa9\xf0\x9f\x98\x80\"}",
            error("invalid type: string \\\"\xc3\xa9\xf0\x9f\x98\x80\\\", expected u32", 1, 26)},
        ErrorCase{"c1_control", "{\"schema_version\":\"\xc2\x85\"}",
                  error("invalid type: string \\\"\\\\u{85}\\\", expected u32", 1, 22)},
        ErrorCase{"skipped_string_unchecked",
                  "{\"x\":\"\xff\xc3\",\"schema_version\":1,\"tile_count\":1,\"phases\":[]}",
                  "decoded"}),
    quarnel_testing::CaseName());

// Gives a test a descriptor open on a real file with the wanted contents. It owns both the
// descriptor and the name, and its destructor closes the one and removes the other, also when an
// ASSERT leaves the test early.
class TempFile {
 public:
  // The checks are EXPECT because an ASSERT returns from the function, which GoogleTest does not
  // allow in a constructor.
  explicit TempFile(const std::string& contents) {
    // mkstemp writes the chosen name over the six X characters, so this must be a writable array,
    // and path_ can be set only after the call.
    char name[] = "/tmp/snapshot_json_test_XXXXXX";
    fd_ = ::mkstemp(name);
    path_ = name;
    EXPECT_GE(fd_, 0);
    // Writing leaves the file offset at the end. Without the lseek that follows, a reader using
    // the same descriptor would find the file empty.
    EXPECT_EQ(::write(fd_, contents.data(), contents.size()),
              static_cast<ssize_t>(contents.size()));
    ::lseek(fd_, 0, SEEK_SET);
  }
  ~TempFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  // Lent to the caller, who must not close it; it is valid only as long as the object lives.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// A snapshot of many transfers, one per line, far beyond one read buffer.
std::string large_snapshot(std::size_t transfers, const std::string& last) {
  std::string text =
      "{\"schema_version\": 1, \"tile_count\": 1472, \"phases\": [{\"phase\": 9, "
      "\"transfers\": [\n";
  // The remainders keep source and destination below 1472. Row 1999, for example, has source 527,
  // address 127936 and destination tile 528. Each row ends in a comma, so LAST has to be a
  // transfer and can't be empty.
  for (std::size_t i = 0; i < transfers; ++i) {
    text += "[" + std::to_string(i % 1472) + ", [" + std::to_string(i * 64) + "], [[" +
            std::to_string((i + 1) % 1472) + ", 4096]], 16, \"Word32\"],\n";
  }
  return text + last + "]}]}";
}

TEST(SnapshotFileTest, ReadsAcrossBufferBoundaries) {
  const std::string text = large_snapshot(2000, "[1, [], [], 2, \"Paired64\"]");
  // Guards the purpose of the test: if the rows got shorter, the text could fit into few reads and
  // no longer cross many boundaries.
  ASSERT_GT(text.size(), 8u * 8192);
  TempFile file(text);
  const auto from_file = read_snapshot_fd(file.fd());
  ASSERT_TRUE(from_file.has_value()) << from_file.error().render();
  // The 2000 generated transfers and the one passed as the last.
  EXPECT_EQ(from_file->phases.at(0).transfers.size(), 2001u);
  EXPECT_EQ(
      from_file->phases.at(0).transfers.at(1999),
      (ExchangeScheduleTransfer{1999 % 1472, {1999 * 64}, {{2000 % 1472, 4096}}, 16, W::Word32}));
  const auto from_bytes = read_snapshot_bytes(text);
  ASSERT_TRUE(from_bytes.has_value());
  // Numbers, strings and brackets may be cut at any buffer boundary; reading the same text from
  // memory gives the result to expect.
  EXPECT_EQ(*from_file, *from_bytes);
}

TEST(SnapshotFileTest, ReportsPositionsPastTheFirstBuffer) {
  const std::string text = large_snapshot(1000, "[1, [], [], 2, \"paired64\"]");
  TempFile file(text);
  const auto result = read_snapshot_fd(file.fd());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().render(),
            error("unknown variant `paired64`, expected `Word32` or `Paired64`", 1002, 25));
  // Lines and columns must be counted across reads and not start again with each buffer.
  EXPECT_EQ(result.error(), read_snapshot_bytes(text).error());
}

// A first read that returns no bytes is the end of the input, not a failure, so the position is
// the same as for an empty string in memory.
TEST(SnapshotFileTest, EmptyFileEndsAtLineOneColumnZero) {
  TempFile file("");
  const auto result = read_snapshot_fd(file.fd());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().render(), error("EOF while parsing a value", 1, 0));
}

TEST(SnapshotFileTest, ReadErrorPartwayCarriesThePositionReached) {
  // A non-blocking pipe that runs dry inside a skipped string, across two reads: the third read
  // fails with EAGAIN after every byte so far has been looked at.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // With the write end still open, reading an empty pipe would block forever; this flag makes the
  // read fail with EAGAIN instead. Closing the write end before the call would turn the failure
  // into an ordinary end of input.
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  const std::string text = "{\"schema_version\": 1,\n\"x\": \"" + std::string(9000, 'a');
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // The descriptors are closed before the assertions, so that a failing one can't leak them.
  const auto result = read_snapshot_fd(fds[0]);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().render(),
            error("Resource temporarily unavailable (os error 11)", 2, 9006));
}

TEST(SnapshotFileTest, FailedFirstReadHasNoPosition) {
  // Linux lets a directory be opened for reading, but read on it fails with EISDIR, which gives a
  // valid descriptor whose very first read fails.
  const int directory = ::open("/tmp", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  const auto result = read_snapshot_fd(directory);
  ::close(directory);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().render(), error("Is a directory (os error 21)", 0, 0));

  // No open descriptor is negative, so the read fails with EBADF without depending on which
  // descriptors the process has open.
  const auto closed = read_snapshot_fd(-1);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().render(), error("Bad file descriptor (os error 9)", 0, 0));
}

}  // namespace
}  // namespace orv_codegen::exchange
