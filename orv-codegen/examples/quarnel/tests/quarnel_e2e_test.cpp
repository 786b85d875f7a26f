// Runs the built quarnel binary as a process and checks its standard output,
// its failure report and its exit status.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "sample_phase.hpp"
#include "tool_process.hpp"

namespace {

namespace fs = std::filesystem;
using orv_codegen::exchange::ExchangeItemWidth;
using orv_codegen::exchange::ExchangeScheduleProblem;
using orv_codegen::exchange::ExchangeScheduleSnapshot;
using orv_codegen::exchange::ExchangeScheduleTransfer;
using quarnel_testing::Outcome;
using quarnel_testing::Output;
using quarnel_testing::read_file;
using quarnel_testing::write_file;

// Expected start of every failure report. report_message compares it as text and opens no file
// there, so it has to match what the tool prints byte for byte.
constexpr const char* kReportFile = "orv-codegen/examples/quarnel.cpp";

// Horizons of examples/k410-sample.json, phase 0, in variant order.
const std::vector<std::string> kSampleLines{
    "ordinary horizon=41858",
    "single horizon=39976",
    "dephased-1465 horizon=39610",
    "dephased-1281-1467 horizon=39477",
};

// Fixture files, written once per test process into a fresh directory.
class Fixtures {
 public:
  // The instance is built on the first call and destroyed at normal process exit, which removes
  // the directory through dir_. Calls come from test bodies, so merely listing a case with "@name"
  // writes nothing.
  static Fixtures& get() {
    static Fixtures fixtures;
    return fixtures;
  }
  // The path of fixture NAME, written on first use.
  std::string path(const std::string& name) {
    // Cases that name the same fixture share one file, so a test must not change it. An unknown
    // name is cached as well: its failure is recorded on first use and later uses get the same
    // empty file.
    auto found = paths_.find(name);
    if (found != paths_.end()) return found->second;
    fs::path file = dir_.path() / (name + ".json");
    write_file(file, contents(name));
    return paths_[name] = file.string();
  }
  std::string directory() const { return dir_.path().string(); }

 private:
  Fixtures() = default;

  // Builds the JSON text for one fixture name. The small snapshots are written by hand, the larger
  // ones go through snapshot_json. Counts and positions here are tied to the expected messages in
  // the case tables below, so change both together.
  static std::string contents(const std::string& name) {
    using quarnel_sample::snapshot_json;
    // Two transfers; the second says Paired64 with 3 words, which only a run
    // that keeps the width from the file would refuse.
    const std::string tiny_transfers =
        "[{\"source\": 0, \"source_addresses\": [256], \"destinations\": [{\"tile\": 1, "
        "\"address\": 4096}], \"words\": 64, \"width\": \"Word32\"}, "
        "{\"source\": 4, \"source_addresses\": [512], \"destinations\": [{\"tile\": 2, "
        "\"address\": 8192}, {\"tile\": 3, \"address\": 8192}], \"words\": 3, \"width\": "
        "\"Paired64\"}]";
    // Both arguments are pasted in as raw JSON, so the phases argument has to be a complete array
    // with its brackets.
    auto snapshot = [&](const std::string& tile_count, const std::string& phases) {
      return "{\"schema_version\": 1, \"tile_count\": " + tile_count + ", \"phases\": " + phases +
             "}\n";
    };
    if (name == "tiny")
      return snapshot("1472", "[{\"phase\": 3, \"transfers\": " + tiny_transfers + "}]");
    // The same phase three times gives valid positions 0 to 2, so the case that asks for position
    // 3 is the first one past the end.
    if (name == "three-phases") {
      std::string phase = "{\"phase\": 1, \"transfers\": " + tiny_transfers + "}";
      return snapshot("1472", "[" + phase + ", " + phase + ", " + phase + "]");
    }
    if (name == "six-phases") {
      // Phase 100 + i at position i, each with a transfer from a tile outside.
      std::string phases = "[";
      // The message tells which position was chosen: position 5 holds phase 105 with source tile
      // 2005, which is outside 0..1472. That is how the "+5" and "0005" cases show that both were
      // read as 5.
      for (int i = 0; i < 6; ++i) {
        if (i != 0) phases += ", ";
        phases += "{\"phase\": " + std::to_string(100 + i) +
                  ", \"transfers\": [{\"source\": " + std::to_string(2000 + i) +
                  ", \"source_addresses\": [0], \"destinations\": [{\"tile\": 1, "
                  "\"address\": 0}], \"words\": 1, \"width\": \"Word32\"}]}";
      }
      return snapshot("1472", phases + "]");
    }
    if (name == "tile-count-0")
      return snapshot("0", "[{\"phase\": 3, \"transfers\": " + tiny_transfers + "}]");
    // One tile more than the 1472 used by the other fixtures, with the transfers of "tiny", so the
    // tile count is the only thing to refuse.
    if (name == "tile-count-1473") {
      return snapshot("1473", "[{\"phase\": 3, \"transfers\": " + tiny_transfers + "}]");
    }
    if (name == "bad-width") {
      // The closing quote of "Word64" is byte 157 of line 2.
      return "{\"schema_version\": 1, \"tile_count\": 1472,\n\"phases\": [{\"phase\": 3, "
             "\"transfers\": [{\"source\": 0, \"source_addresses\": [256], \"destinations\": "
             "[{\"tile\": 1, \"address\": 4096}], \"words\": 64, \"width\": \"Word64\"}]}]}\n";
    }
    if (name == "sample-2589" || name == "sample-2593" || name == "sample-3578") {
      quarnel_sample::SampleOptions options;
      // Skips the seven characters of "sample-", so "sample-2589" asks for 2589 transfers. Each of
      // the three counts equals a marked position, which is therefore the first index outside the
      // list.
      options.transfers = std::stoull(name.substr(7));
      return snapshot_json(quarnel_sample::make_sample_snapshot(options));
    }
    if (name == "swap-onto-destination") {
      // In "dephased-1465" the source 793 becomes 1465, its own destination.
      quarnel_sample::SampleOptions options;
      // With 2594 generated transfers the one appended below lands at index 2594, the index in the
      // expected message. Positions 2589 and 2593 also exist, so "dephased-1465" passes its
      // marking and reaches the scheduler.
      options.transfers = 2594;
      ExchangeScheduleSnapshot sample = quarnel_sample::make_sample_snapshot(options);
      ExchangeScheduleTransfer transfer;
      transfer.source = 793;
      transfer.source_addresses = {0x100};
      transfer.destinations = {{1465, 0x9b000}};
      transfer.words = 16;
      sample.phases[0].transfers.push_back(transfer);
      return snapshot_json(sample);
    }
    if (name == "swapped-source-outside") {
      // 1000 tiles: in "dephased-1465" the source 793 of transfer 0 becomes 1465.
      auto phase = small_phase(2594);
      // 793 is odd and small_phase uses even sources, so this is the one transfer that the swap of
      // 793 and 1465 touches. Tile 793 fits in 1000 tiles, which lets "ordinary" and "single"
      // print their lines first.
      phase.transfers[0].source = 793;
      return snapshot_json({1, 1000, {phase}});
    }
    if (name == "marked-126-words") {
      auto phase = small_phase(2590);
      // Position 2589 is the last of 2590 transfers. As Word32 its 126 words are accepted, so
      // "ordinary" prints; "single" marks it Paired64 and the scheduler refuses it.
      phase.transfers[2589].words = 126;
      return snapshot_json({1, 1472, {phase}});
    }
    if (name == "marked-odd-words") {
      auto phase = small_phase(2594);
      // Position 2593 is first marked by "dephased-1465", so the odd word count gets through both
      // "ordinary" and "single" before it is refused.
      phase.transfers[2593].words = 129;
      return snapshot_json({1, 1472, {phase}});
    }
    if (name == "marked-unaligned") {
      auto phase = small_phase(2590);
      // 0x60004 is a multiple of 4 but not of 8. "ordinary" accepts it for a Word32 transfer, and
      // the refusal comes once "single" marks the transfer as Paired64.
      phase.transfers[2589].destinations[1].address = 0x60004;
      return snapshot_json({1, 1472, {phase}});
    }
    // ADD_FAILURE marks the running test as failed but does not stop it, so an empty text is still
    // returned and written.
    ADD_FAILURE() << "no fixture " << name;
    return "";
  }

  // Phase 7 of N small transfers on tiles below 1000, each even tile to the next one; the
  // transfers at the marked positions send 128 words to a tile pair as Paired64 may.
  static ExchangeScheduleProblem small_phase(std::uint32_t n) {
    ExchangeScheduleProblem phase{7, {}};
    for (std::uint32_t i = 0; i < n; ++i) {
      // Sources run 0, 2, ... 998 and then start again. Transfer 499 goes from tile 998 to 999;
      // transfer 500 is back at tile 0 with round 0x100, so it reads 0x200 and writes 0x40100.
      // Sixteen 4-byte words take 0x40 bytes, so the rounds of one tile do not overlap.
      const auto source = static_cast<std::uint16_t>(2 * i % 1000);
      const std::uint32_t round = i / 500 * 0x100;
      phase.transfers.push_back({source,
                                 {0x100 + round},
                                 {{static_cast<std::uint16_t>(source + 1), 0x40000 + round}},
                                 16,
                                 ExchangeItemWidth::Word32});
    }
    for (std::uint32_t i : {2589u, 2593u, 3578u}) {
      // A shorter phase gets just the marked positions it contains: 2590 transfers include
      // position 2589, and 2594 include 2589 and 2593.
      if (i >= n) continue;
      // The first tile is even and its partner is the next odd one. Position 2589 gives 20 + 9 * 2
      // = 38, so tiles 38 and 39; position 2593 gives 26 and 27.
      const auto pair = static_cast<std::uint16_t>(20 + i % 10 * 2);
      // Replaces the small transfer at this index, so the phase keeps n transfers. The width stays
      // Word32 here; setting Paired64 is the job of the variant under test.
      phase.transfers[i] = {10,
                            {0x8000},
                            {{pair, 0x60000}, {static_cast<std::uint16_t>(pair + 1), 0x60000}},
                            128,
                            ExchangeItemWidth::Word32};
    }
    return phase;
  }

  // Owns the directory that holds the fixture files and deletes it together with them.
  quarnel_testing::TempDirectory dir_{"quarnel-e2e"};
  // Fixture name to the path of its file; an entry means that the write has already been
  // attempted.
  std::map<std::string, std::string> paths_;
};

// Runs the binary with exactly ARGV (program name included; may be empty).
Outcome run(const std::vector<std::string>& argv, Output output = Output::Captured) {
  // The file to execute is given apart from argv, so a test can pass a strange program name, or
  // none, and still start the same binary.
  return quarnel_testing::run_program(QUARNEL_BINARY, argv, output);
}

// The message of a failure report "<file>:<line>:<column>: <message>\n" from
// the tool's source, or nothing when ERR is not one such line.
std::optional<std::string> report_message(const std::string& err) {
  std::string prefix = std::string(kReportFile) + ":";
  // The search is limited to position 0, which makes it a "starts with" test. The final line break
  // is required here and cut off below.
  if (err.rfind(prefix, 0) != 0 || err.empty() || err.back() != '\n') return std::nullopt;
  std::size_t at = prefix.size();
  // Reads the line number, then the column. Each needs at least one digit and a colon after it;
  // the values are not compared, so edits that move code in the tool do not break the tests.
  for (int number = 0; number < 2; ++number) {
    std::size_t digits = at;
    while (digits < err.size() && std::isdigit(static_cast<unsigned char>(err[digits]))) ++digits;
    if (digits == at || digits >= err.size() || err[digits] != ':') return std::nullopt;
    at = digits + 1;
  }
  if (err.compare(at, 1, " ") != 0) return std::nullopt;
  // The 2 stands for the blank at the front and the line break at the end. With " abc\n" left from
  // index 10 of 15 characters, this takes 3 characters from index 11. Both characters were checked
  // above, so the length cannot wrap below zero.
  std::string message = err.substr(at + 1, err.size() - at - 2);
  // A further line break means that more than one line was written, which does not count as a
  // report.
  if (message.find('\n') != std::string::npos) return std::nullopt;
  return message;
}

// A failed run with MESSAGE as its report.
void expect_report(const Outcome& outcome, const std::string& message) {
  // An empty optional differs from every string, so a malformed report fails here too, and the raw
  // error text is shown with the failure.
  EXPECT_EQ(report_message(outcome.err), message) << outcome.err;
  EXPECT_EQ(outcome.status, 101);
}

// Ends each text with a line break. An empty list gives an empty string, so a case without output
// lines requires that nothing at all was printed.
std::string lines(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) out += text + "\n";
  return out;
}

// One run of the tool. Output and message can both be set: the tool prints a line for each variant
// it finishes, and a later variant can still fail.
struct ToolCase {
  std::string name;
  // Program arguments after the program name; "@name" is the path of a fixture.
  std::vector<std::string> args;
  // Expected standard output lines.
  std::vector<std::string> out;
  // Expected failure message; empty for a run that succeeds.
  std::string message;
};

// GoogleTest finds this operator when it prints a parameter, so a failing case is shown by its
// name.
std::ostream& operator<<(std::ostream& os, const ToolCase& c) { return os << c.name; }

class ToolRunTest : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolRunTest, PrintsAndReports) {
  const ToolCase& c = GetParam();
  std::vector<std::string> argv{QUARNEL_BINARY};
  for (const auto& arg : c.args) {
    // The size test comes first, so an empty argument is never indexed and a lone "@" is passed on
    // unchanged. The fixture file is written at this point if no earlier test needed it.
    argv.push_back(arg.size() > 1 && arg[0] == '@' ? Fixtures::get().path(arg.substr(1)) : arg);
  }
  Outcome outcome = run(argv);
  EXPECT_EQ(outcome.out, lines(c.out));
  // Success also requires an empty error stream, so a stray warning fails the case.
  if (c.message.empty()) {
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
  } else {
    expect_report(outcome, c.message);
  }
}

// The one line that "tiny" yields. Its 3-word transfer is set to Word32 for "ordinary"; "single"
// then needs position 2589 and finds 2 transfers.
const std::string kTinyOrdinary = "ordinary horizon=234";

// Arguments are checked before any scheduling. 18446744073709551616 is 2^64, one more than an
// unsigned 64-bit number can hold. In the last case a third argument that is not UTF-8 changes
// nothing: the run ends as it would with two.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, ToolRunTest,
    ::testing::Values(
        ToolCase{"ProgramNameAlone", {}, {}, "schedule path"},
        ToolCase{"NoPhase", {"@tiny"}, {}, "phase"},
        ToolCase{"PlusSign",
                 {"@six-phases", "+5"},
                 {},
                 "schedule phase: InvalidSnapshot(\"phase 105 transfer 0 has source tile 2005 "
                 "outside 0..1472\")"},
        ToolCase{"LeadingZeros",
                 {"@six-phases", "0005"},
                 {},
                 "schedule phase: InvalidSnapshot(\"phase 105 transfer 0 has source tile 2005 "
                 "outside 0..1472\")"},
        ToolCase{"EmptyPhase", {"@tiny", ""}, {}, "phase number: ParseIntError { kind: Empty }"},
        ToolCase{
            "LonePlus", {"@tiny", "+"}, {}, "phase number: ParseIntError { kind: InvalidDigit }"},
        ToolCase{
            "LoneMinus", {"@tiny", "-"}, {}, "phase number: ParseIntError { kind: InvalidDigit }"},
        ToolCase{
            "MinusZero", {"@tiny", "-0"}, {}, "phase number: ParseIntError { kind: InvalidDigit }"},
        ToolCase{"LeadingBlank",
                 {"@tiny", " 5"},
                 {},
                 "phase number: ParseIntError { kind: InvalidDigit }"},
        ToolCase{"TrailingLetter",
                 {"@tiny", "5x"},
                 {},
                 "phase number: ParseIntError { kind: InvalidDigit }"},
        ToolCase{"Overflow",
                 {"@tiny", "18446744073709551616"},
                 {},
                 "phase number: ParseIntError { kind: PosOverflow }"},
        // The position is parsed before the file is opened.
        ToolCase{"BadPositionMissingFile",
                 {"/nonexistent/quarnel.json", "5x"},
                 {},
                 "phase number: ParseIntError { kind: InvalidDigit }"},
        ToolCase{"PathNotUtf8", {"\xff.json", "0"}, {}, "argument 1 is not valid UTF-8"},
        ToolCase{"PhaseNotUtf8", {"@tiny", "\xc0\xaf"}, {}, "argument 2 is not valid UTF-8"},
        ToolCase{"ThirdArgumentIgnored",
                 {"@tiny", "0", "\xff"},
                 {kTinyOrdinary},
                 "index out of bounds: the len is 2 but the index is 2589"}),
    quarnel_testing::CaseName());

// These runs fail before the first variant is scheduled, so none of them expects output. A
// directory can be opened for reading on Linux and fails on the first read, hence "read schedule"
// where a missing file gives "open schedule".
INSTANTIATE_TEST_SUITE_P(
    Snapshot, ToolRunTest,
    ::testing::Values(
        ToolCase{"MissingFile",
                 {"/nonexistent/quarnel.json", "0"},
                 {},
                 "open schedule: Os { code: 2, kind: NotFound, message: \"No such file or "
                 "directory\" }"},
        ToolCase{"Directory",
                 {"/", "0"},
                 {},
                 "read schedule: Error(\"Is a directory (os error 21)\", line: 0, column: 0)"},
        ToolCase{"UnknownWidth",
                 {"@bad-width", "0"},
                 {},
                 "read schedule: Error(\"unknown variant `Word64`, expected `Word32` or "
                 "`Paired64`\", line: 2, column: 157)"},
        ToolCase{"PositionPastThePhases",
                 {"@three-phases", "3"},
                 {},
                 "index out of bounds: the len is 3 but the index is 3"},
        ToolCase{"TileCountZero",
                 {"@tile-count-0", "0"},
                 {},
                 "schedule phase: InvalidSnapshot(\"tile count 0 is outside the K410 topology\")"},
        ToolCase{"TileCountAboveK410",
                 {"@tile-count-1473", "0"},
                 {},
                 "schedule phase: InvalidSnapshot(\"tile count 1473 is outside the K410 "
                 "topology\")"}),
    quarnel_testing::CaseName());

// Phases that reach the variants: the generator's (prefixes of the sample's) and small
// phases whose swaps or marks the scheduler refuses.
INSTANTIATE_TEST_SUITE_P(
    Variants, ToolRunTest,
    ::testing::Values(
        ToolCase{"WholeSample", {QUARNEL_SAMPLE, "0"}, kSampleLines, ""},
        ToolCase{"FewerThan2590Transfers",
                 {"@sample-2589", "0"},
                 {"ordinary horizon=27940"},
                 "index out of bounds: the len is 2589 but the index is 2589"},
        ToolCase{"FewerThan2594Transfers",
                 {"@sample-2593", "0"},
                 {"ordinary horizon=31731", "single horizon=29849"},
                 "index out of bounds: the len is 2593 but the index is 2593"},
        ToolCase{"FewerThan3579Transfers",
                 {"@sample-3578", "0"},
                 {"ordinary horizon=36789", "single horizon=34711", "dephased-1465 horizon=35040"},
                 "index out of bounds: the len is 3578 but the index is 3578"},
        ToolCase{"SwappedSourceOutsideTheTiles",
                 {"@swapped-source-outside", "0"},
                 {"ordinary horizon=867", "single horizon=803"},
                 "schedule phase: InvalidSnapshot(\"phase 7 transfer 0 has source tile 1465 "
                 "outside 0..1000\")"},
        ToolCase{"MarkedTransferOf126Words",
                 {"@marked-126-words", "0"},
                 {"ordinary horizon=865"},
                 "schedule phase: InvalidSnapshot(\"phase 7 transfer 2589 has invalid 126-word "
                 "paired payload\")"},
        ToolCase{"MarkedTransferOfAnOddWordCount",
                 {"@marked-odd-words", "0"},
                 {"ordinary horizon=867", "single horizon=803"},
                 "schedule phase: InvalidSnapshot(\"phase 7 transfer 2593 has invalid 129-word "
                 "paired payload\")"},
        ToolCase{"MarkedTransferUnaligned",
                 {"@marked-unaligned", "0"},
                 {"ordinary horizon=867"},
                 "schedule phase: InvalidSnapshot(\"phase 7 transfer 2589 has unaligned "
                 "destination address 0x60004\")"},
        ToolCase{"SwappedSourceOntoDestination",
                 {"@swap-onto-destination", "0"},
                 {"ordinary horizon=34850", "single horizon=32968"},
                 "schedule phase: InvalidSnapshot(\"phase 12 transfer 2594 has invalid "
                 "destination tile 1465\")"}),
    quarnel_testing::CaseName());

// Not a ToolCase because PrintsAndReports puts a program name in front. With no arguments at all
// the tool has to give the same message as with its name alone.
TEST(ToolRun, NoArgumentsAtAll) {
  Outcome outcome = run({});
  EXPECT_EQ(outcome.out, "");
  expect_report(outcome, "schedule path");
}

TEST(ToolRun, ProgramNameNotUtf8) {
  // The path and the position are valid, so the program name is the one thing that can be refused.
  Outcome outcome = run({"quarnel\xff", Fixtures::get().path("tiny"), "0"});
  EXPECT_EQ(outcome.out, "");
  expect_report(outcome, "argument 0 is not valid UTF-8");
}

// A closed standard output is the null device: the line goes nowhere, and the
// snapshot is not opened on descriptor 1.
TEST(ToolRun, ClosedStandardOutput) {
  // The captured text is not checked because the child is not connected to it in this mode.
  // Getting as far as the index message shows that writing the "ordinary" line did not count as a
  // failure.
  Outcome outcome = run({QUARNEL_BINARY, Fixtures::get().path("tiny"), "0"}, Output::Closed);
  expect_report(outcome, "index out of bounds: the len is 2 but the index is 2589");
}

TEST(ToolRun, BrokenPipeIsReported) {
  // The pipe has no reader, so the first write fails. The report takes the place of the index
  // message, so the tool stops at the "ordinary" line. Dying from SIGPIPE would give a negative
  // status instead of 101.
  Outcome outcome = run({QUARNEL_BINARY, Fixtures::get().path("tiny"), "0"}, Output::BrokenPipe);
  expect_report(outcome,
                "write horizon: Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" }");
}

// A byte-for-byte comparison with the generator's default options. The "sample-" fixtures come
// from the same generator, so a change there has to be matched in the stored file and in the
// expected horizons.
TEST(SampleSnapshot, IsWhatTheGeneratorWrites) {
  EXPECT_EQ(read_file(QUARNEL_SAMPLE),
            quarnel_sample::snapshot_json(quarnel_sample::make_sample_snapshot({})));
}

}  // namespace
