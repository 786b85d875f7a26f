/*
 * Fixes the exact text of exchange lowering errors and their conversion between layers. The tables
 * pair an error value with its expected rendering, first for ExchangeLoweringError, which wraps
 * exchange and storage errors, then for StorageError on its own. Role and block order have
 * separate tests because their text is embedded in storage errors. The last test passes a failure
 * through ORV_TRY_ASSIGN and checks that it arrives wrapped with its message intact.
 */
#include "orv_codegen/exchange/errors.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "case_name.hpp"
#include "orv_support/result.hpp"

namespace orv_codegen::exchange {
namespace {

using orv_exchange::ExchangeError;
using Order = BlockOrder::Kind;

// For kinds that render without a payload. The role and the empty order only fill the fields and
// must not show up in the text.
StorageError storage(StorageError::Kind kind) { return StorageError{kind, AmpRole::Left, {}}; }

struct RenderCase {
  const char* name;
  ExchangeLoweringError error;
  std::string rendered;
};

// Failure output shows the expected text instead of the object's bytes. The overload stands in the
// namespace of RenderCase so that GoogleTest can find it.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.rendered; }

class LoweringErrorRenderTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(LoweringErrorRenderTest, RendersVariantAndPayload) {
  const auto& c = GetParam();
  EXPECT_EQ(c.error.render(), c.rendered);
  // render_to has to append: the prefix already in the string must survive, so callers can build a
  // longer message in one buffer.
  std::string out = "schedule phase: ";
  c.error.render_to(out);
  EXPECT_EQ(out, "schedule phase: " + c.rendered);
}

// A wrapped error keeps its own text inside the wrapper, as in Exchange(Tile(1472)). Message
// strings are quoted and escaped: a quote, a backslash and a newline each become two characters,
// so the output stays on one line. An empty message still prints its pair of quotes. Tiles 0 and
// 65535 are the ends of the unsigned 16-bit range.
INSTANTIATE_TEST_SUITE_P(
    Variants, LoweringErrorRenderTest,
    ::testing::Values(
        RenderCase{"Schedule", ExchangeError::schedule("sender delay"),
                   "Exchange(Schedule(\"sender delay\"))"},
        RenderCase{"Tile", ExchangeError::tile(1472), "Exchange(Tile(1472))"},
        RenderCase{"PlanOffsetRange", ExchangeError::plan_offset_range(7, 3),
                   "Exchange(PlanOffsetRange { cycles: 7, maximum: 3 })"},
        RenderCase{
            "StorageBlockMajorBlock",
            ExchangeLoweringError::storage({StorageError::Kind::BlockMajorBlock, AmpRole::Left,
                                            BlockOrder{Order::TransposedMatrix, 3, 4}}),
            "Storage(BlockMajorBlock { order: TransposedMatrix { row_block: 3, "
            "column_block: 4 } })"},
        RenderCase{"StorageOverflow",
                   ExchangeLoweringError::storage(storage(StorageError::Kind::Overflow)),
                   "Storage(Overflow)"},
        RenderCase{"UnplacedShard", ExchangeLoweringError::unplaced_shard(), "UnplacedShard"},
        RenderCase{"InvalidDestination", ExchangeLoweringError::invalid_destination(),
                   "InvalidDestination"},
        RenderCase{"UnalignedPayload", ExchangeLoweringError::unaligned_payload(),
                   "UnalignedPayload"},
        RenderCase{"SizeMismatch", ExchangeLoweringError::size_mismatch(), "SizeMismatch"},
        RenderCase{"Overflow", ExchangeLoweringError::overflow(), "Overflow"},
        RenderCase{"IncompatibleRepeatRows", ExchangeLoweringError::incompatible_repeat_rows(),
                   "IncompatibleRepeatRows"},
        RenderCase{"DiagnosticTile0", ExchangeLoweringError::diagnostic_tile(0),
                   "DiagnosticTile(0)"},
        RenderCase{"DiagnosticTile65535", ExchangeLoweringError::diagnostic_tile(65535),
                   "DiagnosticTile(65535)"},
        RenderCase{"InvalidSnapshot",
                   ExchangeLoweringError::invalid_snapshot("transfer 3 has no words"),
                   "InvalidSnapshot(\"transfer 3 has no words\")"},
        RenderCase{"InvalidSnapshotEscaped",
                   ExchangeLoweringError::invalid_snapshot("say \"hi\"\\\n"),
                   "InvalidSnapshot(\"say \\\"hi\\\"\\\\\\n\")"},
        RenderCase{"Invariant", ExchangeLoweringError::invariant("horizon 5 differs from 6"),
                   "Invariant(\"horizon 5 differs from 6\")"},
        RenderCase{"InvariantEmpty", ExchangeLoweringError::invariant(""), "Invariant(\"\")"}),
    quarnel_testing::CaseName());

struct StorageCase {
  const char* name;
  StorageError error;
  std::string rendered;
};

void PrintTo(const StorageCase& c, std::ostream* os) { *os << c.rendered; }

class StorageErrorRenderTest : public ::testing::TestWithParam<StorageCase> {};

// The free function gives the bare storage text, without the Storage(...) wrapper that
// ExchangeLoweringError adds.
TEST_P(StorageErrorRenderTest, RendersVariantAndFields) {
  EXPECT_EQ(render(GetParam().error), GetParam().rendered);
}

// Among these kinds only AmpBlock prints the role and only BlockMajorBlock prints the order.
// AmpBlock uses TransposedOutput rather than the filler Left, so a renderer that ignored the field
// would fail.
INSTANTIATE_TEST_SUITE_P(
    Variants, StorageErrorRenderTest,
    ::testing::Values(
        StorageCase{"WrongShard", storage(StorageError::Kind::WrongShard), "WrongShard"},
        StorageCase{"InvalidView", storage(StorageError::Kind::InvalidView), "InvalidView"},
        StorageCase{"MatrixRank", storage(StorageError::Kind::MatrixRank), "MatrixRank"},
        StorageCase{"AmpBlock",
                    {StorageError::Kind::AmpBlock, AmpRole::TransposedOutput, {}},
                    "AmpBlock { role: TransposedOutput }"},
        StorageCase{"BlockMajorBlock",
                    {StorageError::Kind::BlockMajorBlock, AmpRole::Left,
                     BlockOrder{Order::Matrix, 0, 65535}},
                    "BlockMajorBlock { order: Matrix { row_block: 0, column_block: 65535 } }"},
        StorageCase{"Overflow", storage(StorageError::Kind::Overflow), "Overflow"}),
    quarnel_testing::CaseName());

TEST(AmpRoleRenderTest, RendersEveryRoleByName) {
  EXPECT_EQ(render(AmpRole::Left), "Left");
  EXPECT_EQ(render(AmpRole::TransposedLeft), "TransposedLeft");
  EXPECT_EQ(render(AmpRole::TransposedRight), "TransposedRight");
  EXPECT_EQ(render(AmpRole::Output), "Output");
  EXPECT_EQ(render(AmpRole::TransposedOutput), "TransposedOutput");
}

// Different numbers for row_block and column_block reveal a swap of the two fields.
TEST(BlockOrderRenderTest, RendersBothOrders) {
  EXPECT_EQ(render(BlockOrder{Order::Matrix, 1, 2}), "Matrix { row_block: 1, column_block: 2 }");
  EXPECT_EQ(render(BlockOrder{Order::TransposedMatrix, 3, 4}),
            "TransposedMatrix { row_block: 3, column_block: 4 }");
}

TEST(LoweringErrorTest, WrapsExchangeErrorsThroughTry) {
  auto failing = []() -> orv_support::Result<int, ExchangeError> {
    return orv_support::unexpected(ExchangeError::schedule("receive event horizon overflow"));
  };
  // outer has a different error type from failing, so passing the failure on requires a conversion
  // from ExchangeError to ExchangeLoweringError.
  auto outer = [&]() -> orv_support::Result<int, ExchangeLoweringError> {
    // On failure the macro returns from the lambda at once, so the return of value below is
    // reached only on success.
    ORV_TRY_ASSIGN(int value, failing());
    return value;
  };
  const auto result = outer();
  // ASSERT ends the test here if a value came back, because the checks below read the error.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ExchangeLoweringError::Kind::Exchange);
  // The kind alone would not show that the payload survived the conversion, so the message is
  // compared too.
  EXPECT_TRUE(result.error().exchange_error().is_schedule("receive event horizon overflow"));
}

}  // namespace
}  // namespace orv_codegen::exchange
