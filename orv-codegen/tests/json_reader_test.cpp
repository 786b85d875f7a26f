/*
 * Checks two limits of the JSON code: how deeply containers may nest, and how floats are written
 * as plain decimals.
 */
#include "../src/json_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv_codegen::exchange::json {
namespace {

TEST(JsonReaderTest, RefusesThe128thNestedContainer) {
  Reader reader(std::string_view("x"));
  for (int level = 1; level < 128; ++level) ASSERT_TRUE(reader.enter().has_value()) << level;
  const auto refused = reader.enter();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "recursion limit exceeded");
  // One leave must make room for one enter even after the refusal, so a refused enter may not use
  // up a level.
  reader.leave();
  EXPECT_TRUE(reader.enter().has_value());
}

// Zeros replace the exponent, and whole numbers keep a trailing .0. The shortest digits that
// identify the double are printed, then padded.
TEST(JsonReaderTest, FormatsFloatsWithShortestDigitsAndNoExponent) {
  EXPECT_EQ(format_float(2.5), "2.5");
  EXPECT_EQ(format_float(1.0), "1.0");
  EXPECT_EQ(format_float(1e3), "1000.0");
  EXPECT_EQ(format_float(-0.0), "-0.0");
  EXPECT_EQ(format_float(0.1), "0.1");
  EXPECT_EQ(format_float(123.456), "123.456");
  EXPECT_EQ(format_float(-1e-7), "-0.0000001");
  EXPECT_EQ(format_float(1e22), "10000000000000000000000.0");
  EXPECT_EQ(format_float(1.2345678901234567e22), "12345678901234568000000.0");
  EXPECT_EQ(format_float(5e-324), "0." + std::string(323, '0') + "5");
}

}  // namespace
}  // namespace orv_codegen::exchange::json
