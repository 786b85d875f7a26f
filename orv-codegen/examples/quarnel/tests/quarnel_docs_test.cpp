// Runs what README.md and docs/snapshot-format.md show of the built tool: every
// console example as it is written, every example of their tables, the report
// positions they give, and the limits and outputs their text states, at both
// sides of each limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "case_name.hpp"
#include "orv_codegen/exchange/dependencies.hpp"
#include "orv_codegen/exchange/memory.hpp"
#include "orv_codegen/exchange/schedule.hpp"
#include "orv_codegen/exchange/snapshot_json.hpp"
#include "orv_codegen/exchange/validation.hpp"
#include "orv_exchange/topology.hpp"
#include "orv_support/fatal.hpp"
#include "quarnel/variants.hpp"
#include "sample_phase.hpp"
#include "tool_process.hpp"

namespace {

namespace fs = std::filesystem;
namespace exchange = orv_codegen::exchange;
using quarnel_testing::Outcome;
using quarnel_testing::read_file;
using quarnel_testing::write_file;

constexpr const char* kReadme = "README.md";
constexpr const char* kFormatPage = "docs/snapshot-format.md";
// The path that starts the tool's report lines. If the tool's main source moves, the reports, the
// pages and this constant have to change together.
constexpr const char* kReportFile = "orv-codegen/examples/quarnel.cpp";

// ---------------------------------------------------------------- the pages

const std::string& page(const std::string& name) {
  // Pages are read once and kept to the end of the process. A std::map does not move its elements
  // when others are added, so the references handed out stay valid, which callers that iterate
  // over a page's text rely on.
  static std::map<std::string, std::string> pages;
  auto found = pages.find(name);
  if (found == pages.end())
    found = pages.emplace(name, read_file(fs::path(QUARNEL_SOURCE_DIR) / name)).first;
  return found->second;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the line feed, and a text that ends with one yields no empty last line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The bodies of the fenced blocks of LANGUAGE in the page NAME.
std::vector<std::string> fenced_blocks(const std::string& name, const std::string& language) {
  std::vector<std::string> blocks;
  const std::string& text = page(name);
  // The line feeds on both sides make the fence a whole line: a block tagged with a longer name
  // than LANGUAGE does not match, nor does a fence on the page's very first line.
  const std::string open = "\n```" + language + "\n";
  for (std::size_t start = text.find(open); start != std::string::npos;
       start = text.find(open, start + 1)) {
    const std::size_t body = start + open.size();
    const std::size_t end = text.find("\n```\n", body);
    if (end == std::string::npos) break;
    // The + 1 keeps the line feed that ends the last line of the body, so a block can be compared
    // byte for byte with a shipped file.
    blocks.push_back(text.substr(body, end + 1 - body));
  }
  return blocks;
}

// Strips blanks only, not tabs. The early return for a text of nothing but blanks keeps npos out
// of the arithmetic below; past it, a last non-blank character is sure to exist.
std::string trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

// The texts of the code spans in CELL, such as `x` or `` y `z` ``, in order.
std::vector<std::string> code_spans(const std::string& cell) {
  std::vector<std::string> spans;
  std::size_t at = cell.find('`');
  while (at != std::string::npos) {
    const std::size_t after = cell.find_first_not_of('`', at);
    if (after == std::string::npos) break;
    // The length of the opening run decides what closes the span. In `` y `z` `` the run is two,
    // so the single backticks around z are passed over as content.
    const std::size_t ticks = after - at;
    const std::string fence(ticks, '`');
    const std::size_t close = cell.find(fence, at + ticks);
    if (close == std::string::npos) break;
    std::string inner = cell.substr(at + ticks, close - at - ticks);
    // One blank at each end belongs to the notation, not to the content: the span above is cut out
    // as " y `z` " and returned without its outer blanks.
    if (inner.size() >= 2 && inner.front() == ' ' && inner.back() == ' ')
      inner = inner.substr(1, inner.size() - 2);
    spans.push_back(inner);
    at = cell.find('`', close + ticks);
  }
  return spans;
}

// The single code span of CELL.
std::string code(const std::string& cell) {
  const auto spans = code_spans(cell);
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. A
  // cell without a span records the failure and goes on with an empty text.
  EXPECT_EQ(spans.size(), 1u) << cell;
  return spans.empty() ? "" : spans.front();
}

using Row = std::vector<std::string>;

// The rows of every table of the page NAME whose header line is HEADER.
std::vector<Row> table_rows(const std::string& name, const std::string& header) {
  std::vector<Row> rows;
  const std::vector<std::string> lines = lines_of(page(name));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != header) continue;
    // Skips the header and the separator line under it, then reads up to the first line that does
    // not start with a bar and a blank. The outer loop steps over that line, which loses nothing,
    // since the headers asked for start with a bar and a blank themselves.
    for (i += 2; i < lines.size() && lines[i].rfind("| ", 0) == 0; ++i) {
      Row cells;
      // Without its first bar, "| 1 | x |" splits into "1" and "x"; the closing bar adds no empty
      // cell. A bar inside a cell would split it too, which the callers' checks of the cell count
      // catch.
      std::istringstream in(lines[i].substr(1));
      for (std::string cell; std::getline(in, cell, '|');) cells.push_back(trim(cell));
      rows.push_back(cells);
    }
  }
  return rows;
}

// The text of the page NAME with every run of whitespace one blank.
std::string flowing_text(const std::string& name) {
  // Lets the patterns of the claims match a sentence wherever the page wraps its lines.
  return std::regex_replace(page(name), std::regex("\\s+"), " ");
}

// ---------------------------------------------------------------- reports

struct ReportRow {
  std::string gcc;    // line:column of a g++ build
  std::string clang;  // line:column of a clang++ build
  std::string form;   // the message, with <placeholders>
};

const std::vector<ReportRow>& report_rows() {
  static const std::vector<ReportRow> rows = [] {
    std::vector<ReportRow> out;
    // Filled once, by whichever test asks first, so a row with the wrong number of cells is
    // reported in that test. Such a row is left out, because the columns below are read by
    // position.
    for (const Row& cells : table_rows(kReadme, "| step | g++ | clang++ | message |")) {
      EXPECT_EQ(cells.size(), 4u);
      if (cells.size() == 4u) out.push_back({cells[1], cells[2], code(cells[3])});
    }
    return out;
  }();
  return rows;
}

// FORM as a pattern: each <placeholder> stands for any text.
std::regex form_pattern(const std::string& form) {
  // The characters with a meaning in a pattern. Messages hold parentheses, braces and dots, which
  // have to match as themselves.
  static const std::regex special("[.^$|()\\[\\]{}*+?\\\\]");
  std::string pattern;
  std::size_t at = 0;
  while (at < form.size()) {
    const std::size_t open = form.find('<', at);
    // A "<" without a later ">" is no placeholder: close stays npos, and the rest of FORM is taken
    // literally.
    const std::size_t close = open == std::string::npos ? open : form.find('>', open);
    const std::string literal =
        form.substr(at, close == std::string::npos ? std::string::npos : open - at);
    // The replacement text is a backslash followed by $&, the matched character. "len is <n>."
    // thus becomes "len is .+\.", where the placeholder has to stand for at least one character.
    pattern += std::regex_replace(literal, special, "\\$&");
    if (close == std::string::npos) break;
    pattern += ".+";
    at = close + 1;
  }
  return std::regex(pattern);
}

// The position of a report at the g++ position GCC in this build.
std::string this_build(const std::string& gcc) {
#ifdef __clang__
  // The pages give g++ positions. The two compilers may name different columns for one report, so
  // a clang++ build looks up the other column of the same row.
  for (const ReportRow& row : report_rows())
    if (row.gcc == gcc) return row.clang;
  ADD_FAILURE() << "no report at " << gcc << " in the README's table";
#endif
  return gcc;
}

// The report line of MESSAGE from the step whose form starts with STEP.
std::string report(const std::string& step, const std::string& message) {
  // The first row whose form starts with STEP wins, so STEP has to be long enough to tell the rows
  // apart. A missing row is recorded as a failure, and the empty text returned then matches no
  // real report.
  for (const ReportRow& row : report_rows()) {
    if (row.form.rfind(step, 0) == 0)
      return std::string(kReportFile) + ":" + this_build(row.gcc) + ": " + message + "\n";
  }
  ADD_FAILURE() << "no report `" << step << "...` in the README's table";
  return "";
}

const std::string kReadStep = "read schedule: ";
const std::string kScheduleStep = "schedule phase: ";
// Carries the placeholder on purpose: the README also has a form that starts the same way but
// counts <phases>, and that one belongs to a different position in the tool.
const std::string kMarkedStep = "index out of bounds: the len is <transfers>";
const std::string kRuleTable = "| # | rule | example transfer | error after `schedule phase: ` |";

// ---------------------------------------------------------------- runs

std::vector<std::string> variant_names() {
  // The tool loops over the same table, so this is also the order of its output lines. The helpers
  // below rely on that when they expect the first few lines.
  std::vector<std::string> names;
  for (const auto& variant : orv_codegen::quarnel::schedule_variants())
    names.emplace_back(variant.name);
  return names;
}

// A directory laid out as the project root for the examples: the shipped
// examples, the tool where the README's first command builds it, and build/.
const fs::path& project_copy() {
  // Made on the first call and shared by the tests of the process. The directory has to be
  // declared before laid_out, whose initializer builds inside it.
  static quarnel_testing::TempDirectory dir("quarnel-docs");
  static const bool laid_out = [] {
    fs::create_directories(dir.path() / "build/tool/orv-codegen");
    // run_session puts this directory on the PATH, so the pages' commands find the tool by its
    // plain name as well as by its path from the project root.
    fs::create_symlink(QUARNEL_BINARY, dir.path() / "build/tool/orv-codegen/quarnel");
    fs::create_directory_symlink(fs::path(QUARNEL_SOURCE_DIR) / "examples",
                                 dir.path() / "examples");
    return true;
  }();
  (void)laid_out;
  return dir.path();
}

// Runs the tool on a file holding JSON, with phase position 0.
Outcome run_tool_on(const std::string& json) {
  // The counter gives each run its own file, so no run overwrites the input of an earlier one, and
  // a failed case can be told from the others by its number.
  static int files = 0;
  const fs::path file = project_copy() / "build" / ("case-" + std::to_string(files++) + ".json");
  write_file(file, json);
  return quarnel_testing::run_program(QUARNEL_BINARY, {QUARNEL_BINARY, file.string(), "0"});
}

// The horizon lines of the first COUNT variants, as a pattern.
std::regex horizon_lines(std::size_t count) {
  std::string pattern;
  // A count of 0 gives an empty pattern, which matches empty output alone. A count beyond the
  // number of variants throws from at() and does not quietly expect less.
  for (std::size_t i = 0; i < count; ++i) pattern += variant_names().at(i) + " horizon=\\d+\n";
  return std::regex(pattern);
}

// A run that printed every variant's line.
void expect_completed(const Outcome& outcome) {
  // regex_match has to cover the whole output, so a missing line and an extra line both fail.
  EXPECT_TRUE(std::regex_match(outcome.out, horizon_lines(variant_names().size()))) << outcome.out;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
}

// A run that printed the first LINES horizon lines and then stopped at the
// variant that marks position AT, beyond a phase of TRANSFERS.
void expect_stopped(const Outcome& outcome, std::size_t lines, std::size_t transfers,
                    std::size_t at) {
  // The lines printed before the stop are checked too, because the tool writes each horizon as
  // soon as it has it and a later variant's failure does not take it back.
  EXPECT_TRUE(std::regex_match(outcome.out, horizon_lines(lines))) << outcome.out;
  EXPECT_EQ(outcome.err, report(kMarkedStep, orv_support::bounds_message(transfers, at)));
  EXPECT_EQ(outcome.status, 101);
}

// A run that printed the first LINES horizon lines, then met the scheduler's
// ERROR (any error when empty).
void expect_refused(const Outcome& outcome, std::size_t lines, const std::string& error = "") {
  EXPECT_TRUE(std::regex_match(outcome.out, horizon_lines(lines))) << outcome.out;
  const std::string line = report(kScheduleStep, kScheduleStep + error);
  if (error.empty()) {
    // Without an expected error the report is compared as a prefix, with its final line feed cut
    // off: position and step have to be right, and whatever follows them is accepted.
    EXPECT_EQ(outcome.err.rfind(line.substr(0, line.size() - 1), 0), 0u) << outcome.err;
  } else {
    EXPECT_EQ(outcome.err, line);
  }
  EXPECT_EQ(outcome.status, 101);
}

// ---------------------------------------------------------------- the page's frame

// The one-line file around one example transfer, as the page gives it.
std::string frame(const std::string& transfers) {
  static const std::string placeholder = "<example transfer>";
  // Searches the page line by line and takes the first code span that holds the placeholder, so
  // the frame has to stand on one line of the page. The tests then use the very text that readers
  // see.
  static const std::string text = [] {
    for (const std::string& line : lines_of(page(kFormatPage)))
      for (const std::string& span : code_spans(line))
        if (span.find(placeholder) != std::string::npos) return span;
    ADD_FAILURE() << "the page gives no frame for its example transfers";
    return placeholder;
  }();
  // A copy, because replace changes its string and the static text has to keep its placeholder for
  // the next call.
  std::string file = text;
  return file.replace(file.find(placeholder), placeholder.size(), transfers);
}

// The positions that the variants mark, in order.
const std::vector<std::size_t>& marked() {
  static const std::vector<std::size_t> positions = [] {
    // The set removes positions that several variants mark and sorts the rest. Callers depend on
    // both: front() is where the first stop happens, and back() + 1 is the length at which a phase
    // is long enough for all variants.
    std::set<std::size_t> all;
    for (const auto& variant : orv_codegen::quarnel::schedule_variants())
      all.insert(variant.paired_transfers.begin(), variant.paired_transfers.end());
    return std::vector<std::size_t>(all.begin(), all.end());
  }();
  return positions;
}

// A transfer that is valid at a marked position in every variant.
const std::string kFiller = R"([0, [0], [[1, 0]], 1, "Word32"])";
// Has to pass both as Word32, in the variants that do not mark it, and as Paired64, in those that
// do: 128 words is an even count, the addresses are 0, and tiles 4 and 5 form a pair.
const std::string kValidMarked = R"([2, [0], [[4, 0], [5, 0]], 128, "Word32"])";

// A phase of COUNT transfers: fillers, with valid marked transfers where the
// variants mark them and TRANSFER, when given, at position AT.
std::string phase_of(std::size_t count, const std::string& transfer = "", std::size_t at = 0) {
  std::string transfers;
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) transfers += ", ";
    // TRANSFER takes its place even where AT is a marked position. The test for an empty text is
    // needed because AT defaults to 0, which would otherwise blank out the first filler.
    transfers += !transfer.empty() && i == at                      ? transfer
                 : std::count(marked().begin(), marked().end(), i) ? kValidMarked
                                                                   : kFiller;
  }
  return frame(transfers);
}

// Looks for the quoted name in the JSON text without parsing it, so it also works on examples that
// the reader or the scheduler refuses.
bool is_paired(const std::string& transfer) {
  return transfer.find("\"Paired64\"") != std::string::npos;
}

// The tool's run on an example transfer: at position 0, or, a Paired64 one, at
// the first marked position behind accepted transfers.
Outcome run_example(const std::string& transfer) {
  // The width in the file does not decide how the tool schedules a transfer: until a variant marks
  // its position it goes through as Word32. A Paired64 example therefore has to sit at a marked
  // position, here as the last transfer of the phase.
  if (!is_paired(transfer)) return run_tool_on(frame(transfer));
  return run_tool_on(phase_of(marked().front() + 1, transfer, marked().front()));
}

void expect_example_accepted(const std::string& transfer) {
  const Outcome outcome = run_example(transfer);
  // These phases are too short for the later variants, so an accepted example shows as a stop at a
  // marked position, not as exit status 0. A Paired64 one gets through "ordinary" and "single" and
  // stops at the second marked position; a Word32 one gets through "ordinary" and stops at the
  // first.
  if (is_paired(transfer)) {
    const std::size_t first = marked().front();
    expect_stopped(outcome, 2, first + 1, marked().at(1));
  } else {
    expect_stopped(outcome, 1, 1, marked().front());
  }
}

void expect_example_refused(const std::string& transfer) {
  // A Word32 example fails in the first variant, before any output. A Paired64 one passes there as
  // Word32 and fails in the second, after one line.
  expect_refused(run_example(transfer), is_paired(transfer) ? 1 : 0);
}

// ---------------------------------------------------------------- the example

const exchange::ExchangeScheduleSnapshot& described_example() {
  using W = exchange::ExchangeItemWidth;
  // Schema version 1, 8 tiles, and one phase numbered 12. Transfer 0 writes 64 words, 256 bytes,
  // at address 8192 of tile 1, which is the block that transfer 2 reads. The claims about the
  // page's example are checked against this value, so page, shipped file and snapshot change
  // together.
  static const exchange::ExchangeScheduleSnapshot snapshot{
      1,
      8,
      {{12,
        {{0, {4096}, {{1, 8192}}, 64, W::Word32},
         {2, {512, 16384}, {{4, 8192}, {5, 8192}}, 128, W::Paired64},
         {1, {8192}, {{3, 12288}, {6, 12288}, {7, 12288}}, 64, W::Word32}}}}};
  return snapshot;
}

// The memory dependencies between the example's transfers.
exchange::DependencySet example_dependencies() {
  const exchange::ExchangeScheduleProblem& phase = described_example().phases.at(0);
  const std::uint16_t tiles = described_example().tile_count;
  std::vector<exchange::PendingTransfer> pending;
  // Dependencies are worked out on validated transfers, and the index passed along is what the
  // resulting pairs name.
  for (std::size_t i = 0; i < phase.transfers.size(); ++i)
    pending.push_back(
        exchange::validate_transfer(phase.phase, i, phase.transfers[i], tiles).value());
  return exchange::memory_dependencies(pending, tiles);
}

TEST(SnapshotFormatPage, ExampleIsTheDescribedSnapshotAndIsShipped) {
  const auto blocks = fenced_blocks(kFormatPage, "json");
  // Exactly one json block may stand on the page; a second one would leave it open which of them
  // is the shipped example.
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(read_file(fs::path(QUARNEL_SOURCE_DIR) / "examples/eight-tiles.json"), blocks[0]);
  const auto snapshot = exchange::read_snapshot_bytes(blocks[0]);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().render();
  EXPECT_EQ(*snapshot, described_example());

  // Transfer 2 reads what transfer 0 writes on tile 1, and nothing else overlaps.
  EXPECT_EQ(example_dependencies(), (exchange::DependencySet{{0, 2}}));
}

// ---------------------------------------------------------------- console examples

struct Command {
  std::string text;
  std::vector<std::string> output;  // as the page shows it, positions of this build
};

// The commands of a console block, each with the lines it shows.
std::vector<Command> commands_of(const std::string& block) {
  static const std::regex position("^" + std::string(kReportFile) + ":(\\d+:\\d+): ");
  std::vector<Command> commands;
  for (const std::string& line : lines_of(block)) {
    // A line that starts with "$ " opens a command and any other line is output of the command
    // before it, so a command has to fit on one line of the page.
    if (line.rfind("$ ", 0) == 0) {
      commands.push_back({line.substr(2), {}});
      continue;
    }
    EXPECT_FALSE(commands.empty()) << "output before any command: " << line;
    if (commands.empty()) continue;
    std::smatch at;
    std::string shown = line;
    // The match includes the colon and blank after the position, and the last two characters are
    // given back to the message. A line ending in ":12:5: text" keeps ": text" behind the position
    // of this build.
    if (std::regex_search(line, at, position))
      shown = std::string(kReportFile) + ":" + this_build(at[1]) + line.substr(at.length(0) - 2);
    commands.back().output.push_back(shown);
  }
  return commands;
}

// What each command wrote, split at the marks that the script writes after it.
struct Written {
  std::vector<std::string> out, err;
  // Stays at -1 until the command's mark is read, a value that no exit status has.
  int status = -1;
};

std::vector<Written> split_at_marks(const Outcome& outcome) {
  // Starts with one open entry, and each mark on standard output closes it and opens the next. Two
  // commands thus leave three entries, the last of which is dropped at the end. If the shell stops
  // early, marks are missing and the caller sees fewer entries than commands.
  std::vector<Written> written(1);
  for (const std::string& line : lines_of(outcome.out)) {
    if (line.rfind('\1', 0) == 0) {
      written.back().status = std::stoi(line.substr(1));
      written.emplace_back();
    } else {
      written.back().out.push_back(line);
    }
  }
  std::size_t command = 0;
  for (const std::string& line : lines_of(outcome.err)) {
    // The marks on standard error carry no status and just move on to the next command. Output has
    // to end with a line feed, or the mark would not stand at the start of its own line.
    if (line == "\1") {
      ++command;
    } else if (command < written.size()) {
      written[command].err.push_back(line);
    }
  }
  written.pop_back();
  return written;
}

// Runs COMMANDS in one shell in the project copy, with the tool on the PATH.
std::vector<Written> run_session(const std::vector<Command>& commands) {
  // LC_ALL=C keeps the messages of system tools the same on every machine. mark saves $? first,
  // since printf would overwrite it, and returns it, so that a following command on the page can
  // still show the status of the one before.
  std::string script =
      "export LC_ALL=C PATH=\"$PWD/build/tool/orv-codegen:$PATH\"\n"
      "mark() { local status=$?; printf '\\001%s\\n' \"$status\"; printf '\\001\\n' >&2; "
      "return $status; }\n";
  // The commands share one shell, so a variable or a directory change in one of them holds for the
  // next ones of the same block.
  for (const Command& command : commands) script += command.text + "\nmark\n";
  return split_at_marks(
      quarnel_testing::run_program("/bin/bash", {"bash", "--noprofile", "--norc", "-c", script},
                                   quarnel_testing::Output::Captured, project_copy().string()));
}

class ConsoleExamples : public ::testing::TestWithParam<std::string> {};

TEST_P(ConsoleExamples, PrintWhatTheyShow) {
  const auto blocks = fenced_blocks(GetParam(), "console");
  ASSERT_FALSE(blocks.empty());
  for (const std::string& block : blocks) {
    SCOPED_TRACE(block);
    const std::vector<Command> commands = commands_of(block);
    const std::vector<Written> written = run_session(commands);
    // Has to hold before the loop, which indexes both lists with the same number.
    ASSERT_EQ(written.size(), commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
      SCOPED_TRACE(commands[i].text);
      // The two streams are captured apart, so their order in time is lost. Standard output is put
      // first, and the pages have to show a run's horizon lines above its report.
      std::vector<std::string> lines = written[i].out;
      lines.insert(lines.end(), written[i].err.begin(), written[i].err.end());
      EXPECT_EQ(lines, commands[i].output);
      // Only reports go to standard error, and a report ends the run with 101.
      const bool reported = !written[i].err.empty();
      for (const std::string& line : written[i].err) EXPECT_EQ(line.rfind(kReportFile, 0), 0u);
      if (reported) {
        EXPECT_EQ(written[i].status, 101);
      } else if (commands[i].text.find("quarnel") != std::string::npos) {
        EXPECT_EQ(written[i].status, 0);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, ConsoleExamples, ::testing::Values(kReadme, kFormatPage),
                         [](const auto& info) {
                           // Test names may not hold dots or slashes, so the page's path cannot
                           // serve as the name.
                           return info.param == std::string(kReadme) ? "Readme" : "SnapshotFormat";
                         });

// Every report position that the pages give is a row of the README's table,
// with a message of its form, and every row is shown by a console example.
TEST(ReportTable, PositionsOnThePagesAreItsRows) {
  // If the table's header changed, no row would be found and the loops below would have little to
  // check; the lower bound turns that into a failure.
  ASSERT_GE(report_rows().size(), 10u);
  static const std::regex report_at(std::string(kReportFile) + ":(\\d+):(\\d+): ([^\n]*)");
  std::set<std::string> shown;
  for (const char* name : {kReadme, kFormatPage}) {
    const std::string& text = page(name);
    for (std::sregex_iterator it(text.begin(), text.end(), report_at), end; it != end; ++it) {
      // Compared with the g++ column in either build, because this test sets the pages against the
      // README's table and does not run the tool.
      const std::string gcc = (*it)[1].str() + ":" + (*it)[2].str();
      const std::string message = (*it)[3];
      SCOPED_TRACE(it->str());
      const auto row = std::find_if(report_rows().begin(), report_rows().end(),
                                    [&](const ReportRow& r) { return r.gcc == gcc; });
      ASSERT_NE(row, report_rows().end());
      EXPECT_TRUE(std::regex_match(message, form_pattern(row->form))) << row->form;
      shown.insert(gcc);
    }
  }
  // A row that no page shows fails here, so adding a report to the table also means adding an
  // example of it.
  for (const ReportRow& row : report_rows()) EXPECT_EQ(shown.count(row.gcc), 1u) << row.gcc;
}

// ---------------------------------------------------------------- the page's tables

// A run that read nothing and stopped at the read error ERROR, as rendered.
void expect_read_report(const Outcome& outcome, const std::string& error) {
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, report(kReadStep, kReadStep + error));
  EXPECT_EQ(outcome.status, 101);
}

// ERROR of the page's transfer 0 as the scheduler names the transfer at AT.
std::string naming_transfer(std::string error, std::size_t at) {
  // The trailing blank makes the number match as a whole word. "phase 5 transfer 0 has ..." at
  // position 7 becomes "phase 5 transfer 7 has ...", while an error that names no transfer is
  // returned unchanged.
  const std::string named = "transfer 0 ";
  const std::size_t found = error.find(named);
  if (found != std::string::npos)
    error.replace(found, named.size(), "transfer " + std::to_string(at) + " ");
  return error;
}

TEST(SnapshotFormatPage, ReadErrorsAreWhatTheToolReports) {
  const auto rows = table_rows(kFormatPage, "| situation | file | error |");
  // Guards against a changed header, which would yield no rows and let the loop pass without
  // running the tool.
  ASSERT_GT(rows.size(), 10u);
  for (const Row& cells : rows) {
    ASSERT_EQ(cells.size(), 3u);
    SCOPED_TRACE(cells[0]);
    expect_read_report(run_tool_on(code(cells[1])), code(cells[2]));
  }
}

// A Paired64 example fails in "single", naming its position there.
TEST(SnapshotFormatPage, SchedulerErrorsAreWhatTheToolReports) {
  const auto rows = table_rows(kFormatPage, kRuleTable);
  ASSERT_GT(rows.size(), 10u);
  for (const Row& cells : rows) {
    ASSERT_EQ(cells.size(), 4u);
    const std::string transfer = code(cells[2]);
    SCOPED_TRACE(transfer);
    // The table gives the error for position 0, but run_example puts a Paired64 transfer at the
    // first marked position, so the expected text has to name that one.
    const std::string error =
        is_paired(transfer) ? naming_transfer(code(cells[3]), marked().front()) : code(cells[3]);
    expect_refused(run_example(transfer), is_paired(transfer) ? 1 : 0, error);
  }
}

TEST(SnapshotFormatPage, AcceptedExamplesArePrinted) {
  const auto rows = table_rows(kFormatPage, "| accepted | example transfer |");
  ASSERT_GE(rows.size(), 4u);
  for (const Row& cells : rows) {
    ASSERT_EQ(cells.size(), 2u);
    SCOPED_TRACE(cells[0]);
    expect_example_accepted(code(cells[1]));
  }
}

// "none" or "a ↔ b, then c ↔ d" as pairs.
std::vector<std::pair<std::uint16_t, std::uint16_t>> swaps_of(const std::string& cell) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> swaps;
  static const std::regex swap("(\\d+) ↔ (\\d+)");
  for (std::sregex_iterator it(cell.begin(), cell.end(), swap), end; it != end; ++it)
    swaps.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
  // A cell without any pair has to say "none"; a misspelt or reformatted cell would otherwise pass
  // for a variant without swaps.
  EXPECT_TRUE(!swaps.empty() || cell == "none") << cell;
  return swaps;
}

// "none" or "2589, 2593" as positions.
std::vector<std::uint64_t> positions_of(const std::string& cell) {
  std::vector<std::uint64_t> positions;
  static const std::regex number("\\d+");
  for (std::sregex_iterator it(cell.begin(), cell.end(), number), end; it != end; ++it)
    positions.push_back(std::stoull(it->str()));
  EXPECT_TRUE(!positions.empty() || cell == "none") << cell;
  return positions;
}

TEST(VariantTables, AreTheToolsVariants) {
  const std::string header =
      "| variant | tile swaps (every transfer's `source`, in this order) | transfers marked "
      "`Paired64` |";
  for (const char* name : {kReadme, kFormatPage}) {
    SCOPED_TRACE(name);
    const auto rows = table_rows(name, header);
    const auto variants = orv_codegen::quarnel::schedule_variants();
    // The loop indexes the variants by table row, so the lengths have to agree first, and the rows
    // have to stand in the order of the tool's table.
    ASSERT_EQ(rows.size(), variants.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].size(), 3u);
      EXPECT_EQ(code(rows[i][0]), variants[i].name);
      const auto swaps = swaps_of(rows[i][1]);
      // With both ends given, equal also compares the lengths. The order counts as well: swaps
      // that share a tile give another result when applied in another order.
      EXPECT_TRUE(std::equal(swaps.begin(), swaps.end(), variants[i].source_swaps.begin(),
                             variants[i].source_swaps.end()))
          << rows[i][1];
      const auto marked = positions_of(rows[i][2]);
      EXPECT_TRUE(std::equal(marked.begin(), marked.end(), variants[i].paired_transfers.begin(),
                             variants[i].paired_transfers.end()))
          << rows[i][2];
    }
  }
}

// Each row runs at both ends of its range: "a to b" or "a or more".
TEST(SnapshotFormatPage, TransferCountTableIsWhatTheToolPrints) {
  const auto rows =
      table_rows(kFormatPage, "| transfers in the phase | lines printed | then the report |");
  ASSERT_EQ(rows.size(), variant_names().size());
  std::size_t next = 0;
  for (const Row& cells : rows) {
    ASSERT_EQ(cells.size(), 3u);
    SCOPED_TRACE(cells[0]);
    std::smatch range;
    ASSERT_TRUE(std::regex_match(cells[0], range, std::regex("(\\d+) (to (\\d+)|or more)")));
    const std::size_t low = std::stoul(range[1]);
    // The rows have to cover the counts without gap or overlap: after a row "0 to 9" the next one
    // has to start at 10.
    EXPECT_EQ(low, next);
    // An open row, "a or more", has no upper end to try, so both runs below use its lower one.
    const std::size_t high = range[3].matched ? std::stoul(range[3]) : low;
    next = high + 1;
    std::vector<std::string> printed = code_spans(cells[1]);
    if (cells[1] == "all four") printed = variant_names();
    const std::vector<std::string> names = variant_names();
    ASSERT_LE(printed.size(), names.size());
    EXPECT_TRUE(std::equal(printed.begin(), printed.end(), names.begin()));
    const std::vector<std::string> stop = code_spans(cells[2]);
    // An empty list of spans is accepted only with the exact words for a completed run, so a
    // report written without code marks is not mistaken for success.
    EXPECT_TRUE(!stop.empty() || cells[2] == "none, exit status 0") << cells[2];
    for (std::size_t count : {low, high}) {
      SCOPED_TRACE(count);
      const Outcome outcome = run_tool_on(phase_of(count));
      if (stop.empty()) {
        EXPECT_EQ(printed.size(), names.size());
        expect_completed(outcome);
        continue;
      }
      EXPECT_TRUE(std::regex_match(outcome.out, horizon_lines(printed.size()))) << outcome.out;
      std::string message = stop.front();
      // The placeholder is 11 characters long. If the page's message lacked it, replace would
      // throw on npos, and the test would fail.
      message.replace(message.find("<transfers>"), 11, std::to_string(count));
      EXPECT_EQ(outcome.err, report(kMarkedStep, message));
      EXPECT_EQ(outcome.status, 101);
    }
  }
}

// ---------------------------------------------------------------- stated limits

// What a sentence's pattern captured; [i] reads a capture as a number, decimal
// or 0x-hexadecimal.
struct Stated {
  std::vector<std::string> texts;
  // Base 0 reads both 2048 and 0x800 as the same number, which lets a claim compare a hexadecimal
  // with a decimal capture directly. It also reads a leading zero as octal, so the pages' numbers
  // must not have one. A missing capture throws from at().
  std::uint64_t operator[](std::size_t i) const { return std::stoull(texts.at(i), nullptr, 0); }
  const std::string& text(std::size_t i) const { return texts.at(i); }
};

// A sentence of a page that states a limit or an output, and the runs that
// check it, at both sides of a limit, given what the sentence states.
struct Claim {
  std::string name;
  std::string page;
  std::string pattern;  // over the page's text with whitespace as single blanks
  std::function<void(const Stated&)> check;
};

// Lets GoogleTest print a failing parameter by its name and not as raw bytes.
std::ostream& operator<<(std::ostream& os, const Claim& c) { return os << c.name; }

// SOURCE is an address; the sending tile is 0 in each transfer built here. DESTINATIONS is JSON
// text and goes in as it is, so the callers choose between one and several destinations.
std::string word32(std::uint64_t source, const std::string& destinations, std::uint64_t words) {
  return "[0, [" + std::to_string(source) + "], " + destinations + ", " + std::to_string(words) +
         ", \"Word32\"]";
}

// The default destinations, tiles 2 and 3 at address 0, are a valid pair, so a refusal can come
// from the source address or the word count alone.
std::string paired(std::uint64_t source, std::uint64_t words,
                   const std::string& destinations = "[[2, 0], [3, 0]]") {
  return "[0, [" + std::to_string(source) + "], " + destinations + ", " + std::to_string(words) +
         ", \"Paired64\"]";
}

// Small letters after 0x and no padding, the form in which the scheduler's messages show an
// address: 4 gives 0x4.
std::string hex(std::uint64_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

// The scheduler's message for an unaligned first source address ADDRESS of
// the transfer at AT in the page's frame.
std::string unaligned_source(std::size_t at, const std::string& address) {
  // Phase 5 is the number in the page's frame. ExampleFrame ties the frame to the page's text but
  // not to this constant, so a renumbered frame needs a change here too.
  return "InvalidSnapshot(\"phase 5 transfer " + std::to_string(at) +
         " has unaligned source address " + address + "\")";
}

std::string address_error(std::uint64_t address) {
  return "Exchange(Address(" + std::to_string(address) + "))";
}

// Whether the scheduler itself, not the tool, schedules TRANSFER in the page's frame.
bool scheduler_accepts(const std::string& transfer) {
  // Reads and schedules in this process without applying a variant, so a Paired64 transfer at
  // position 0 keeps its width, which it would not in a run of the tool.
  const auto snapshot = exchange::read_snapshot_bytes(frame(transfer));
  if (!snapshot.has_value()) return false;
  return exchange::schedule_exchange_problem(snapshot->tile_count, snapshot->phases.at(0))
      .has_value();
}

// A run that read nothing and stopped at the read error MESSAGE at LINE:COLUMN.
void expect_read_error(const Outcome& outcome, const std::string& message, std::uint64_t line,
                       std::uint64_t column) {
  expect_read_report(outcome, "Error(\"" + message + "\", line: " + std::to_string(line) +
                                  ", column: " + std::to_string(column) + ")");
}

// A tile count T in a file of one phase without transfers.
Outcome run_tile_count(std::uint64_t tiles) {
  // Without transfers there is nothing but the tile count for the scheduler to refuse. An accepted
  // count prints the first line and then stops at the first mark, beyond a phase of 0 transfers.
  return run_tool_on("[1, " + std::to_string(tiles) + ", [[5, []]]]");
}

void check_tile_counts(const Stated& n) {
  // Both ends of the range have to be accepted and their outer neighbours refused, so a range
  // stated too wide and one stated too narrow both fail.
  for (std::uint64_t tiles : {n[0], n[1]})
    expect_stopped(run_tile_count(tiles), 1, 0, marked().front());
  for (std::uint64_t tiles : {n[0] - 1, n[1] + 1}) {
    expect_refused(run_tile_count(tiles), 0,
                   "InvalidSnapshot(\"tile count " + std::to_string(tiles) +
                       " is outside the K410 topology\")");
  }
}

// Whether the reader takes VALUE for the field KEY of the snapshot.
bool read_accepts(const std::string& key, const std::string& value) {
  // All fields are valid at first and one of them is replaced. The empty phase list makes a file
  // that was read fail afterwards on the phase position, so the check looks for the read report
  // and not at the exit status.
  std::string fields = "\"schema_version\": 1, \"tile_count\": 1, \"phases\": []";
  const std::string old = "\"" + key + "\": 1";
  fields.replace(fields.find(old), old.size(), "\"" + key + "\": " + value);
  return run_tool_on("{" + fields + "}").err.find(kReadStep) == std::string::npos;
}

void check_integer_ranges(const Stated& n) {
  // The page's u16 range is tried on the tile count and its u32 range on the schema version. These
  // runs test reading alone; whether the scheduler would take such a tile count does not matter
  // here.
  for (auto [key, low, high] :
       {std::tuple{"tile_count", n[0], n[1]}, std::tuple{"schema_version", n[2], n[3]}}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(read_accepts(key, std::to_string(low)));
    EXPECT_TRUE(read_accepts(key, std::to_string(high)));
    EXPECT_FALSE(read_accepts(key, "-1"));
    EXPECT_FALSE(read_accepts(key, std::to_string(high + 1)));
  }
}

// DECIMAL, with or without a minus sign, one further from zero.
std::string one_further(std::string decimal) {
  // Works on the digits, because the number past a bound may fit no built-in integer. Nines at the
  // end turn to zeros and the digit before them goes up: "189" gives "190". When no digit is left,
  // a 1 goes in behind the sign: "-99" gives "-100".
  std::size_t at = decimal.size();
  while (at > 0 && decimal[at - 1] == '9') decimal[--at] = '0';
  if (at == 0 || decimal[at - 1] == '-') return decimal.insert(at, "1");
  ++decimal[at - 1];
  return decimal;
}

// The largest and smallest integers: read as integers, one beyond as floats.
void check_integer_bounds(const Stated& n) {
  for (const std::string& bound : n.texts) {
    SCOPED_TRACE(bound);
    // The number follows the opening bracket, so the character after it, where the reader stops,
    // is at column size + 2: in "[-5, ..." the comma is at column 4.
    expect_read_error(run_tool_on("[" + bound + ", 1, []]"),
                      "invalid value: integer `" + bound + "`, expected u32", 1, bound.size() + 2);
    const Outcome beyond = run_tool_on("[" + one_further(bound) + ", 1, []]");
    // Compares just the start of the error, since the float's rendering depends on rounding and
    // has a claim of its own.
    EXPECT_NE(beyond.err.find("invalid type: floating point `"), std::string::npos) << beyond.err;
  }
}

// Lines from N[0]; a line feed where the reader stops names column N[1] and
// N[2] of the next line.
void check_lines_and_columns(const Stated& n) {
  const std::string value = R"({"schema_version": 1, "tile_count": 70000)";
  const std::string message = "invalid value: integer `70000`, expected u16";
  // 70000 is above 65535, the largest u16, and the reader stops at the character behind it. With a
  // comma there, that is still the first line.
  expect_read_error(run_tool_on(value + R"(, "phases": []})"), message, n[0], value.size() + 1);
  expect_read_error(run_tool_on(value + "\n, \"phases\": []}"), message, n[0] + 1, n[1]);
  expect_read_error(run_tool_on(value + "\n}"), message, n[0] + 1, n[2]);
}

// The file with NAME written as the JSON string ESCAPED reads as with NAME.
void check_escaped_name(const Stated& n) {
  const std::string plain =
      R"({"schema_version": 1, "tile_count": 8, "phases": [[5, [[0, [0], [[1, 0]], 16, "Word32"]]]]})";
  std::string escaped = plain;
  const std::string name = "\"" + n.text(1) + "\"";
  // The name has to occur in the plain file, or the replacement below would have no place to go.
  ASSERT_NE(plain.find(name), std::string::npos) << name;
  escaped.replace(plain.find(name), name.size(), "\"" + n.text(0) + "\"");
  const Outcome outcome = run_tool_on(escaped);
  expect_stopped(outcome, 1, 1, marked().front());
  // Equal output shows that the escaped name was taken as the same field or value, not merely
  // tolerated: the horizon has to come out the same.
  EXPECT_EQ(outcome.out, run_tool_on(plain).out);
}

const std::vector<Claim>& reader_claims() {
  // The parentheses of a pattern, counted from 0, are the indices that its check uses. Adding or
  // removing a group in a pattern shifts the numbers its check reads.
  static const std::vector<Claim> list{
      {"IntegerRanges", kFormatPage, "u16 is (\\d+) to (\\d+), u32 is (\\d+) to (\\d+)\\.",
       check_integer_ranges},
      {"EscapedNames", kFormatPage, "`\"([^`\"]+)\"` is `(\\w+)`", check_escaped_name},
      {"LinesAndColumns", kFormatPage,
       "Lines count from (\\d+);.*? the report names the next line, column (\\d+)\\..*? is "
       "reported at column (\\d+) of the next line",
       check_lines_and_columns},
      {"IntegerBounds", kFormatPage, "and from (-\\d+) to (\\d+), is shown in decimal",
       check_integer_bounds},
      {"FloatRenderings", kFormatPage, "`?(-?\\d[0-9e.+-]*)`? as `(-?\\d[0-9.]*)`",
       [](const Stated& n) {
         expect_read_error(run_tool_on("[" + n.text(0) + ", 1, []]"),
                           "invalid type: floating point `" + n.text(1) + "`, expected u32", 1,
                           n.text(0).size() + 2);
       }},
      {"StringInANumbersPlace", kFormatPage, "`(\"[^`]*\")` in a number's place shows as `([^`]*)`",
       [](const Stated& n) {
         // The captured text includes its quotation marks, so it goes into the file as a complete
         // JSON string.
         const std::string file =
             R"({"schema_version": 1, "tile_count": )" + n.text(0) + R"(, "phases": []})";
         const Outcome outcome = run_tool_on(file);
         EXPECT_NE(outcome.err.find("invalid type: " + n.text(1) + ", expected u16"),
                   std::string::npos)
             << outcome.err;
       }},
      {"FirstReadFails", kFormatPage,
       "The first read failing is reported at line (\\d+), column (\\d+)",
       [](const Stated& n) {
         // A directory can be opened for reading, but reading from it fails with EISDIR. That gets
         // past the tool's open step and reaches the failure of the first read.
         const Outcome outcome = quarnel_testing::run_program(
             QUARNEL_BINARY, {QUARNEL_BINARY, (project_copy() / "examples").string(), "0"});
         expect_read_error(
             outcome,
             std::string(std::strerror(EISDIR)) + " (os error " + std::to_string(EISDIR) + ")",
             n[0], n[1]);
       }},
  };
  return list;
}

// ---------------------------------------------------------------- the example's claims

const exchange::ExchangeScheduleTransfer& example_transfer(std::uint64_t at) {
  // The position comes from the page's prose; one that does not exist throws from at() and fails
  // the test.
  return described_example().phases.at(0).transfers.at(at);
}

// Widened to 64 bits so that the tiles compare directly with the numbers a sentence states.
std::vector<std::uint64_t> destination_tiles(const exchange::ExchangeScheduleTransfer& t) {
  std::vector<std::uint64_t> tiles;
  for (const auto& destination : t.destinations) tiles.push_back(destination.tile);
  return tiles;
}

const std::vector<Claim>& example_claims() {
  using V = std::vector<std::uint64_t>;
  static const std::vector<Claim> list{
      {"ExampleShape", kFormatPage,
       "A snapshot of (\\d+) tiles with one phase, numbered (\\d+), of (\\d+) transfers",
       [](const Stated& n) {
         EXPECT_EQ(n[0], described_example().tile_count);
         ASSERT_EQ(described_example().phases.size(), 1u);
         EXPECT_EQ(n[1], described_example().phases[0].phase);
         EXPECT_EQ(n[2], described_example().phases[0].transfers.size());
       }},
      {"ExampleInTheReadme", kReadme, "`examples/eight-tiles.json` \\((\\d+) transfers\\)",
       [](const Stated& n) { EXPECT_EQ(n[0], described_example().phases[0].transfers.size()); }},
      {"ExamplePointToPoint", kFormatPage,
       "Transfer (\\d+) copies (\\d+) words \\((\\d+) bytes\\) from address (\\d+) of tile "
       "(\\d+) to address (\\d+) of tile (\\d+)\\.",
       [](const Stated& n) {
         const auto& t = example_transfer(n[0]);
         // A word is 4 bytes, so the 64 words of transfer 0 have to be stated as 256 bytes.
         EXPECT_EQ(V({n[1], n[2], n[3], n[4]}),
                   V({t.words, 4ull * t.words, t.source_addresses.at(0), t.source}));
         ASSERT_EQ(t.destinations.size(), 1u);
         EXPECT_EQ(V({n[5], n[6]}), V({t.destinations[0].address, t.destinations[0].tile}));
       }},
      {"ExamplePaired", kFormatPage,
       "Transfer (\\d+) names two source blocks of (\\d+) words on tile (\\d+), at (\\d+) and "
       "(\\d+), and sends the first one to tiles (\\d+) and (\\d+);",
       [](const Stated& n) {
         const auto& t = example_transfer(n[0]);
         EXPECT_EQ(V({n[1], n[2], n[3], n[4]}),
                   V({t.words, t.source, t.source_addresses.at(0), t.source_addresses.at(1)}));
         EXPECT_EQ(t.source_addresses.size(), 2u);
         EXPECT_EQ(V({n[5], n[6]}), destination_tiles(t));
       }},
      {"ExampleMulticast", kFormatPage,
       "Transfer (\\d+) is written as an array\\. It multicasts (\\d+) words from tile (\\d+) to "
       "tiles (\\d+), (\\d+) and (\\d+), reading the bytes that transfer (\\d+) writes to tile "
       "(\\d+), so the scheduler starts it only after transfer (\\d+)",
       [](const Stated& n) {
         const auto& t = example_transfer(n[0]);
         // The sentence names the earlier transfer twice and the shared tile once. That tile has
         // to be this transfer's source and, two lines below, the earlier transfer's single
         // destination.
         EXPECT_EQ(V({n[1], n[2], n[7], n[8]}), V({t.words, t.source, t.source, n[6]}));
         EXPECT_EQ(V({n[3], n[4], n[5]}), destination_tiles(t));
         EXPECT_EQ(V({n[7]}), destination_tiles(example_transfer(n[6])));
         // A dependency pair holds the transfer that has to come first and then the one that waits
         // for it.
         EXPECT_EQ(example_dependencies(), (exchange::DependencySet{{n[6], n[0]}}));
       }},
      {"TilePairs", kFormatPage, "Tiles pair up as (\\d+) and (\\d+), (\\d+) and (\\d+), and so on",
       [](const Stated& n) {
         const auto topology = orv_exchange::Topology::k410();
         // Flipping the lowest bit gives the partner: 0 and 1, 2 and 3. The loop then asks the
         // topology about every tile, so the page's "and so on" is covered too.
         EXPECT_EQ(V({n[0] ^ 1, n[2] ^ 1}), V({n[1], n[3]}));
         for (std::uint16_t tile = 0; tile < orv_exchange::kK410TileCount; ++tile)
           EXPECT_EQ(topology.paired_logical(tile).value(), tile ^ 1);
       }},
  };
  return list;
}

// ---------------------------------------------------------------- the scheduler's claims

// The rule column and the error column of every row of the rule table whose
// number is RULE.
std::vector<Row> rule_rows(std::uint64_t rule) {
  std::vector<Row> rows;
  // A rule can have several rows, one for each example, so the rows are collected and not just the
  // first one returned. A rule number without any row is a failure.
  for (const Row& cells : table_rows(kFormatPage, kRuleTable))
    if (cells.size() == 4u && std::stoull(cells[0]) == rule) rows.push_back(cells);
  EXPECT_FALSE(rows.empty()) << "no rule " << rule;
  return rows;
}

bool rule_says(std::uint64_t rule, const std::string& words) {
  for (const Row& cells : rule_rows(rule))
    if (cells[1].find(words) != std::string::npos) return true;
  return false;
}

// Rules N[0] to N[1] are checked before N[2] to N[3], which are the exchange
// model's: a later transfer's early error comes before an earlier one's late error.
void check_rule_order(const Stated& n) {
  EXPECT_EQ(n[0], 1u);
  EXPECT_EQ(n[1] + 1, n[2]);
  for (std::uint64_t rule = n[0]; rule <= n[3]; ++rule) {
    // The prefix "Exchange(" has to mark exactly the rules from N[2] on, which is how a reader of
    // the page can tell the two groups apart.
    for (const Row& cells : rule_rows(rule))
      EXPECT_EQ(code(cells[3]).rfind("Exchange(", 0) == 0, rule >= n[2]) << cells[3];
  }
  EXPECT_EQ(table_rows(kFormatPage, kRuleTable).back().front(), std::to_string(n[3]));
  // The transfer with the late error is placed first. If the checks ran transfer by transfer, its
  // error would be reported; the expected report is the early error of the transfer at position 1.
  const Row late = rule_rows(n[3]).front();
  const Row early = rule_rows(n[0]).front();
  expect_refused(run_tool_on(frame(code(late[2]) + ", " + code(early[2]))), 0,
                 naming_transfer(code(early[3]), 1));
}

void check_rule_references(const Stated& n) {
  for (std::uint64_t rule : {n[0], n[1]}) EXPECT_TRUE(rule_says(rule, "at most " + n.text(2)));
  const std::string start = std::to_string(n[2]);
  // 4148 words are 16592 bytes, so the block starts at the bound and ends well past it. Being
  // accepted shows that the bound is on the start alone.
  expect_example_accepted(word32(n[2], "[[1, " + start + "], [2, " + start + "]]", 4148));
  EXPECT_TRUE(rule_says(n[3], "each source address"));
  EXPECT_TRUE(rule_says(n[4], "each destination"));
  EXPECT_EQ(n[5], n[0]);
}

const std::vector<Claim>& scheduler_claims() {
  static const std::vector<Claim> list{
      {"TileCountInTheRecordTable", kFormatPage, "the scheduler accepts (\\d+) to (\\d+) \\|",
       check_tile_counts},
      {"TileCountCheck", kFormatPage, "`tile_count` must be (\\d+) to (\\d+)\\.",
       check_tile_counts},
      {"WordCount", kFormatPage, "`words` from (\\d+) to (\\d+) \\|",
       [](const Stated& n) {
         for (auto words : {n[0], n[1]}) expect_example_accepted(word32(0, "[[1, 0]]", words));
         // One below and one above the stated range, with everything else valid, so that the word
         // count is the reason for the refusal.
         for (auto words : {n[0] - 1, n[1] + 1})
           expect_example_refused(word32(0, "[[1, 0]]", words));
       }},
      {"PairedWordCount", kFormatPage, "`Paired64`: `words` even and at least (\\d+) \\|",
       [](const Stated& n) {
         expect_example_accepted(paired(0, n[0]));
         // Two words less keeps the count even and breaks only the minimum; one word more keeps
         // the minimum and breaks only the evenness.
         for (auto words : {n[0] - 2, n[0] + 1}) expect_example_refused(paired(0, words));
       }},
      {"Alignment", kFormatPage,
       "The alignment is (\\d+) bytes for `Word32` and (\\d+) bytes for `Paired64`\\.",
       [](const Stated& n) {
         expect_example_accepted(word32(n[0], "[[1, 0]]", 16));
         expect_example_refused(word32(n[0] / 2, "[[1, 0]]", 16));
         expect_example_accepted(paired(n[1], 128));
         // Half of an alignment of 8 is 4, still a valid Word32 address. The transfer therefore
         // passes as Word32 and is refused once it is marked, as expect_example_refused requires.
         expect_example_refused(paired(n[1] / 2, 128));
       }},
      {"FirstSourceAddress", kFormatPage, "the first source address at most (0x[0-9a-f]+) \\|",
       [](const Stated& n) {
         expect_example_accepted(word32(n[0], "[[1, 0]]", 16));
         // The next aligned address, so the bound and not the alignment has to refuse it. The
         // claims below step by 4 or 8 for the same reason.
         expect_example_refused(word32(n[0] + 4, "[[1, 0]]", 16));
       }},
      {"MulticastDestinationAddress", kFormatPage,
       "a destination address at most (0x[0-9a-f]+), unless",
       [](const Stated& n) {
         // The second destination makes it a multicast; its address stays at 0, so the first one
         // alone is on trial.
         expect_example_accepted(word32(0, "[[1, " + std::to_string(n[0]) + "], [2, 0]]", 16));
         expect_example_refused(word32(0, "[[1, " + std::to_string(n[0] + 4) + "], [2, 0]]", 16));
       }},
      {"ExampleFrame", kFormatPage,
       "The examples are transfer (\\d+) of phase (\\d+) in a snapshot with `tile_count` (\\d+)",
       [](const Stated& n) {
         EXPECT_EQ(frame("T"), "[1, " + n.text(2) + ", [[" + n.text(1) + ", [T]]]]");
         // 17 is the length of InvalidSnapshot(" including the quotation mark, so the phase and
         // transfer numbers have to start the message itself.
         EXPECT_EQ(code(rule_rows(1).front()[3])
                       .find("phase " + n.text(1) + " transfer " + n.text(0) + " "),
                   17u);
       }},
      {"PairedExamplePosition", kFormatPage,
       "at position (\\d+), behind (\\d+) transfers that the scheduler accepts, it gives the "
       "error shown in `([a-z0-9-]+)`, after the `([a-z0-9-]+)` line, with `transfer (\\d+)` in "
       "place of `transfer (\\d+)`",
       [](const Stated& n) {
         // A transfer at position p has p transfers before it, so the sentence's first two numbers
         // and the new transfer number are all the first marked position.
         EXPECT_EQ(
             std::vector<std::uint64_t>({n[0], n[1], n[4], n[5]}),
             std::vector<std::uint64_t>({marked().front(), marked().front(), marked().front(), 0}));
         const std::vector<std::string> names = variant_names();
         EXPECT_EQ(std::vector<std::string>({n.text(3), n.text(2)}),
                   std::vector<std::string>(names.begin(), names.begin() + 2));
       }},
      {"RuleOrder", kFormatPage,
       "Rules (\\d+) to (\\d+) are checked for every transfer before anything is scheduled\\. "
       "Rules (\\d+) to (\\d+) are those of the exchange programs",
       check_rule_order},
      {"RuleReferences", kFormatPage,
       "The bounds of rules (\\d+) and (\\d+) are on the address a block starts at, not on its "
       "end: a block of any length may start at (0x[0-9a-f]+)\\. Source addresses after the "
       "first are only checked by rule (\\d+)\\..*? only has to meet rule (\\d+)\\..*? the "
       "scheduler's bound of rule (\\d+) is",
       check_rule_references},
      {"PairedFirstSourceAddressOfTheScheduler", kFormatPage,
       "the scheduler's bound of rule \\d+ is (0x[0-9a-f]+),",
       [](const Stated& n) {
         // The scheduler's own bound can be seen only by calling it directly. In the tool the
         // first variant schedules the same transfer as Word32, whose bound is lower, and refuses
         // it there.
         EXPECT_TRUE(scheduler_accepts(paired(n[0], 128)));
         EXPECT_FALSE(scheduler_accepts(paired(n[0] + 8, 128)));
         // and the tool already refuses it as Word32, before any line
         expect_refused(run_example(paired(n[0], 128)), 0, address_error(n[0]));
       }},
      {"HexadecimalAddress", kFormatPage,
       "`unaligned source address (0x[0-9a-f]+)` is address (\\d+)",
       [](const Stated& n) { EXPECT_EQ(n[0], n[1]); }},
      {"DecimalAddress", kFormatPage,
       "`Exchange\\(Address\\((\\d+)\\)\\)` is address (0x[0-9a-f]+)",
       [](const Stated& n) { EXPECT_EQ(n[0], n[1]); }},
  };
  return list;
}

// ---------------------------------------------------------------- the variants' claims

// The marked positions that the variants after the one at INDEX mark and it does not.
std::vector<std::uint64_t> marked_later(std::size_t index) {
  const auto variants = orv_codegen::quarnel::schedule_variants();
  std::set<std::uint64_t> later;
  for (std::size_t i = index + 1; i < variants.size(); ++i)
    later.insert(variants[i].paired_transfers.begin(), variants[i].paired_transfers.end());
  // Positions that the variant marks itself are removed, so what is left goes through as Word32
  // here and as Paired64 later.
  for (std::uint64_t at : variants[index].paired_transfers) later.erase(at);
  return std::vector<std::uint64_t>(later.begin(), later.end());
}

void check_marked_word32_before(const Stated& n) {
  // For the first variant the list equals all marked positions, which can hold only if that
  // variant marks none of them.
  EXPECT_EQ(marked_later(0), marked());
  EXPECT_EQ(marked().size(), 3u);  // "all three"
  EXPECT_EQ(marked_later(1), (std::vector<std::uint64_t>{n[0], n[1]}));
  EXPECT_EQ(marked_later(2), (std::vector<std::uint64_t>{n[2]}));
}

void check_marked_unaligned_in_ordinary(const Stated& n) {
  // a multiple of N[0] is a Word32 address
  expect_refused(run_example(paired(n[0], 128)), 1);
  for (std::size_t i : {1, 3}) {
    EXPECT_NE(n[i] % n[0], 0u);
    // The captures come in twos: the address that the page uses and the same address inside the
    // message it quotes.
    EXPECT_EQ(n[i], n[i + 1]);
    expect_refused(run_example(paired(n[i], 128)), 0,
                   unaligned_source(marked().front(), n.text(i + 1)));
  }
  // whatever its size: near 2^32 too, before the block's overflow
  const std::uint64_t high = 0xffffffffull - 1;
  expect_refused(run_example(paired(high, 128)), 0, unaligned_source(marked().front(), hex(high)));
}

void check_marked_above_the_bound(const Stated& n) {
  EXPECT_EQ(n[1] % n[0], 0u);
  expect_refused(run_example(paired(n[1], 128)), 0, address_error(n[1]));
  // One aligned step below the stated address "ordinary" still accepts the transfer and prints its
  // line, which shows that N[1] is the first address refused there.
  expect_refused(run_example(paired(n[1] - n[0], 128)), 1);
  expect_refused(run_example(paired(n[2], 128)), 0, address_error(n[3]));
  // a block of 128 words that ends at 2^N[4], and one that ends before it
  const std::uint64_t end = std::uint64_t{1} << n[4];
  // 128 words are 512 bytes. A block starting at end - 512 reaches the end exactly and counts as
  // an overflow; one starting at end - 520 stops 8 bytes short and gets the address error instead.
  expect_refused(run_example(paired(end - 512, 128)), 0, "Overflow");
  expect_refused(run_example(paired(end - 520, 128)), 0, address_error(end - 520));
}

void check_marked_in_marking_variant(const Stated& n) {
  // The stated address has to fit the Word32 alignment and miss the Paired64 one; otherwise it
  // would not show the case that the sentence describes.
  EXPECT_EQ(n[2] % n[0], 0u);
  EXPECT_NE(n[2] % n[1], 0u);
  EXPECT_EQ(n[2], n[3]);
  for (std::uint64_t address : {n[2], n[0]})
    expect_refused(run_example(paired(address, 128)), 1,
                   unaligned_source(marked().front(), hex(address)));
}

// Destinations at most N[0]; from N[1] up refused in "ordinary" (N[2] as address
// N[3]), N[4] in the marking variant.
void check_marked_destinations(const Stated& n) {
  const auto pair_at = [](std::uint64_t address) {
    // Just the first destination moves and the second stays at 0, so a refusal is about ADDRESS.
    return "[[2, " + std::to_string(address) + "], [3, 0]]";
  };
  expect_example_accepted(paired(0, 128, pair_at(n[0])));
  expect_refused(run_example(paired(0, 128, pair_at(n[0] + 8))), 0);
  expect_refused(run_example(paired(0, 128, pair_at(n[1]))), 0, address_error(n[1]));
  // Four bytes below the first address refused as Word32: "ordinary" still takes it, and the
  // variant that marks the transfer refuses it, hence one line.
  expect_refused(run_example(paired(0, 128, pair_at(n[1] - 4))), 1);
  expect_refused(run_example(paired(0, 128, pair_at(n[2]))), 0, address_error(n[3]));
  expect_refused(run_example(paired(0, 128, pair_at(n[4]))), 1,
                 "InvalidSnapshot(\"phase 5 transfer " + std::to_string(marked().front()) +
                     " has unaligned destination address " + n.text(4) + "\")");
}

void check_marked_paired_rules(const Stated& n) {
  expect_example_accepted(paired(0, n[0]));
  // The same pair of counts as for the page's rule: one too small but even, one large enough but
  // odd.
  for (auto words : {n[0] - 2, n[0] + 1}) expect_example_refused(paired(0, words));
  expect_example_accepted(paired(n[1], n[0], "[[2, " + n.text(1) + "], [3, 0]]"));
  // Half the alignment, once as the source and once as a destination, since the sentence claims
  // the multiple for both.
  expect_example_refused(paired(n[1] / 2, n[0]));
  expect_example_refused(paired(0, n[0], "[[2, " + std::to_string(n[1] / 2) + "], [3, 0]]"));
}

// The source of a transfer from tile FROM after the variant NAME.
std::uint64_t swapped(std::uint16_t from, const std::string& name) {
  // The single transfer is too short a phase for a variant that marks positions, so the result of
  // apply_variant is ignored and only the source tile is read. This relies on the swaps being done
  // before a position is found to be outside. An unknown NAME leaves FROM as it was.
  exchange::ExchangeScheduleProblem problem{5, {{from, {0}, {{0, 0}}, 1, {}}}};
  for (const auto& variant : orv_codegen::quarnel::schedule_variants())
    if (variant.name == name) orv_codegen::quarnel::apply_variant(problem, variant);
  return problem.transfers.at(0).source;
}

void check_swaps(const Stated& n) {
  const auto tile = [&](std::size_t i) { return static_cast<std::uint16_t>(n[i]); };
  const std::string one = "dephased-1465", two = "dephased-1281-1467";
  // Follows the sentence in one direction, and the next check goes back from the resulting tiles,
  // because a swap has to move both of its tiles and not just rename one.
  EXPECT_EQ(std::vector<std::uint64_t>(
                {swapped(tile(0), one), swapped(tile(0), two), swapped(tile(3), two)}),
            std::vector<std::uint64_t>({n[1], n[2], n[4]}));
  // and the other way round
  EXPECT_EQ(std::vector<std::uint64_t>(
                {swapped(tile(1), one), swapped(tile(2), two), swapped(tile(4), two)}),
            std::vector<std::uint64_t>({n[0], n[0], n[3]}));
}

const std::vector<Claim>& variant_claims() {
  static const std::vector<Claim> list{
      {"TransfersForAllLinesOnThePage", kFormatPage, "A phase needs at least (\\d+) transfers",
       [](const Stated& n) {
         expect_completed(run_tool_on(phase_of(n[0])));
         // One transfer fewer has to lose exactly the last variant's line: the position just past
         // the end is then the highest marked one.
         expect_stopped(run_tool_on(phase_of(n[0] - 1)), variant_names().size() - 1, n[0] - 1,
                        marked().back());
       }},
      {"ExitStatusWithFewer", kFormatPage, "With fewer, the run ends with exit status (\\d+)",
       [](const Stated& n) { EXPECT_EQ(run_tool_on(phase_of(0)).status, n[0]); }},
      {"MarkedTransfers", kFormatPage, "the marked transfers (\\d+), (\\d+) and (\\d+) must be",
       [](const Stated& n) {
         EXPECT_EQ(marked(), (std::vector<std::uint64_t>{n[0], n[1], n[2]}));
       }},
      {"MarkedPairedRules", kFormatPage,
       "an even number of at least (\\d+) words, every source and destination address a "
       "multiple of (\\d+),",
       check_marked_paired_rules},
      {"MarkedWord32Before", kFormatPage,
       "all three in `ordinary`, (\\d+) and (\\d+) in `single`, (\\d+) in `dephased-1465`",
       check_marked_word32_before},
      {"MarkedFirstSourceAddress", kFormatPage,
       "the first source address of a marked transfer is at most (0x[0-9a-f]+) \\(the `Word32` "
       "bound (0x[0-9a-f]+), rounded down to a multiple of (\\d+)\\)",
       [](const Stated& n) {
         // Integer division drops the remainder, so dividing and multiplying again rounds down: 20
         // / 8 * 8 is 16.
         EXPECT_EQ(n[0], n[1] / n[2] * n[2]);
         expect_example_accepted(word32(n[1], "[[1, 0]]", 16));
         expect_example_accepted(paired(n[0], 128));
         // Four bytes more still passes as Word32 and fails when marked, after one line; eight
         // bytes more is past the Word32 bound as well and fails before any line.
         expect_example_refused(paired(n[0] + 4, 128));
         expect_refused(run_example(paired(n[0] + 8, 128)), 0);
       }},
      {"MarkedDestinations", kFormatPage,
       "so its destination addresses are at most (0x[0-9a-f]+) as well: from (0x[0-9a-f]+) up "
       "they fail in `ordinary` \\((0x[0-9a-f]+) gives `Exchange\\(Address\\((\\d+)\\)\\)`\\), "
       "and (0x[0-9a-f]+) in the variant that marks it",
       check_marked_destinations},
      {"MarkedUnalignedInOrdinary", kFormatPage,
       "not a multiple of (\\d+), whatever its size, already in `ordinary`, before any line is "
       "printed, as an unaligned source address \\((0x[0-9a-f]+) gives `unaligned source "
       "address (0x[0-9a-f]+)`, (0x[0-9a-f]+) gives `unaligned source address (0x[0-9a-f]+)`\\)",
       check_marked_unaligned_in_ordinary},
      {"MarkedAboveTheBound", kFormatPage,
       "a multiple of (\\d+) from (0x[0-9a-f]+) up, also in `ordinary`, with "
       "`Exchange\\(Address\\(<address>\\)\\)` \\((0x[0-9a-f]+) gives "
       "`Exchange\\(Address\\((\\d+)\\)\\)`\\), or with `Overflow` where its block would reach "
       "2\\^(\\d+);",
       check_marked_above_the_bound},
      {"MarkedInTheMarkingVariant", kFormatPage,
       "any other multiple of (\\d+) that is not one of (\\d+), such as (0x[0-9a-f]+), in the "
       "variant that marks it, as an unaligned source address \\(`unaligned source address "
       "(0x[0-9a-f]+)`\\)",
       check_marked_in_marking_variant},
      {"Swaps", kFormatPage,
       "one sent from tile (\\d+) is sent from (\\d+) in `dephased-1465` and from (\\d+) in "
       "`dephased-1281-1467`, one from (\\d+) is sent from (\\d+) there, and the other way round",
       check_swaps},
  };
  return list;
}

// ---------------------------------------------------------------- the README's claims

Outcome run_on_example(const std::string& position) {
  // Uses the shipped file itself with a free choice of position. Its phase has three transfers, so
  // a run at position 0 prints the first line and then stops.
  return quarnel_testing::run_program(
      QUARNEL_BINARY,
      {QUARNEL_BINARY, (fs::path(QUARNEL_SOURCE_DIR) / "examples/eight-tiles.json").string(),
       position});
}

const exchange::ExchangeScheduleSnapshot& sample() {
  static const exchange::ExchangeScheduleSnapshot snapshot = [] {
    auto read = exchange::read_snapshot_bytes(
        read_file(fs::path(QUARNEL_SOURCE_DIR) / "examples/k410-sample.json"));
    // EXPECT lets the initializer return an empty snapshot, and the checks that use it then fail
    // on the missing phase without touching a value that was not read.
    EXPECT_TRUE(read.has_value());
    return read.has_value() ? *read : exchange::ExchangeScheduleSnapshot{};
  }();
  return snapshot;
}

// N[0] single-destination transfers, N[1] of them of N[2] to N[3] words, and
// some larger; hubs N[4] and N[5] send many words, in some multicasts, the
// light tiles N[6] to N[8] few; the marked transfers N[9] to N[11] come from
// the busier hub.
void check_sample_character(const Stated& n) {
  ASSERT_EQ(sample().phases.size(), 1u);
  const auto& transfers = sample().phases[0].transfers;
  std::uint64_t single = 0, usual = 0, larger = 0;
  std::map<std::uint64_t, std::uint64_t> words, multicasts;
  for (const auto& t : transfers) {
    single += t.destinations.size() == 1;
    // A comparison adds 0 or 1. The usual sizes are counted among single-destination transfers,
    // while the larger ones include multicasts.
    usual += t.destinations.size() == 1 && t.words >= n[2] && t.words <= n[3];
    larger += t.words > n[3];
    words[t.source] += t.words;
    multicasts[t.source] += t.destinations.size() > 1;
  }
  EXPECT_EQ(std::vector<std::uint64_t>({single, usual}), std::vector<std::uint64_t>({n[0], n[1]}));
  EXPECT_GT(2 * single, transfers.size());
  // Integer division gives 2 from two thirds up to just below the whole: 700 of 1000 gives 2100 /
  // 1000 = 2, but 660 of 1000 gives 1.
  EXPECT_EQ(3 * usual / single, 2u);  // two thirds
  EXPECT_GT(larger, 0u);
  std::uint64_t total = 0;
  for (const auto& [tile, sent] : words) total += sent;
  // The average is taken over all tiles of the snapshot, including those that send nothing.
  const std::uint64_t average = total / sample().tile_count;
  for (std::size_t hub : {4, 5}) {
    EXPECT_GT(words[n[hub]], 10 * average) << n[hub];
    EXPECT_GT(multicasts[n[hub]], 0u) << n[hub];
  }
  // A tile that sends nothing gets an entry of 0 from the map and counts as light.
  for (std::size_t light : {6, 7, 8}) EXPECT_LT(words[n[light]], average) << n[light];
  // Busier means more words sent, not more transfers.
  const std::uint64_t busier = words[n[4]] > words[n[5]] ? n[4] : n[5];
  EXPECT_EQ(marked(), (std::vector<std::uint64_t>{n[9], n[10], n[11]}));
  for (std::uint64_t at : marked()) EXPECT_EQ(transfers.at(at).source, busier) << at;
}

const std::vector<Claim>& readme_claims() {
  static const std::vector<Claim> list{
      {"PhasePositionFromZero", kReadme, "counts the snapshot's `phases` from (\\d+)",
       [](const Stated& n) {
         EXPECT_EQ(run_on_example(n.text(0)).out.rfind(variant_names().front() + " horizon=", 0),
                   0u);
         // The example has one phase, so with counting from 0 the next position is already
         // outside, and the report has to give length 1 and that position.
         EXPECT_EQ(run_on_example(std::to_string(n[0] + 1)).err,
                   report("index out of bounds: the len is <phases>",
                          orv_support::bounds_message(1, n[0] + 1)));
       }},
      {"ExitStatuses", kReadme, "exits with status (\\d+) \\((\\d+) after the four lines\\)",
       [](const Stated& n) {
         // The example's phase is too short, which gives the failing status; a phase that reaches
         // the last marked position gives the other one.
         EXPECT_EQ(run_on_example("0").status, n[0]);
         EXPECT_EQ(run_tool_on(phase_of(marked().back() + 1)).status, n[1]);
       }},
      {"TransfersForAllLinesInTheReadme", kReadme,
       "phase therefore needs at least (\\d+) transfers",
       [](const Stated& n) { EXPECT_EQ(n[0], marked().back() + 1); }},
      {"TransfersForInstructionCounts", kReadme, "a phase needs (\\d+) transfers for all four",
       [](const Stated& n) { EXPECT_EQ(n[0], marked().back() + 1); }},
      {"K410Tiles", kReadme, "K410 topology, (\\d+) tiles",
       [](const Stated& n) { EXPECT_EQ(n[0], orv_exchange::kK410TileCount); }},
      {"SampleShape", kReadme, "a generated phase of (\\d+) transfers on all (\\d+) tiles",
       [](const Stated& n) {
         EXPECT_EQ(n[0], sample().phases.at(0).transfers.size());
         EXPECT_EQ(n[1], sample().tile_count);
         EXPECT_EQ(n[1], orv_exchange::kK410TileCount);
       }},
      {"SampleCharacter", kReadme,
       "mostly single-destination transfers \\((\\d+)\\), two thirds of them \\((\\d+)\\) of "
       "(\\d+) to (\\d+) words and a tail of large ones.*? (\\d+) and (\\d+) send many large "
       "transfers, some of them multicasts, while "
       "(\\d+), (\\d+) and (\\d+) carry little; the marked transfers (\\d+), (\\d+) and (\\d+) "
       "are sent by the busier hub",
       check_sample_character},
      {"SampleGenerator", kReadme,
       "TRANSFERS transfers \\(default (\\d+)\\), drawn from the seed SEED \\(default "
       "(\\d+)\\).*?/quarnel-sample (\\d+) (\\d+) > examples/k410-sample\\.json",
       [](const Stated& n) {
         // The defaults come from the generator's own options, so changing them there without
         // changing the README fails here.
         const quarnel_sample::SampleOptions defaults;
         EXPECT_EQ(std::vector<std::uint64_t>({n[0], n[1]}),
                   std::vector<std::uint64_t>({defaults.transfers, defaults.seed}));
         quarnel_sample::SampleOptions options;
         options.transfers = n[2];
         options.seed = n[3];
         // The arguments of the page's command have to reproduce the shipped sample byte for byte.
         // Any change to the generator or its number sequence therefore means writing the sample
         // anew.
         EXPECT_EQ(read_file(fs::path(QUARNEL_SOURCE_DIR) / "examples/k410-sample.json"),
                   quarnel_sample::snapshot_json(quarnel_sample::make_sample_snapshot(options)));
       }},
  };
  return list;
}

std::vector<Claim> claims() {
  std::vector<Claim> all;
  // A group of claims takes part only if it is listed here; one left out would compile and never
  // run.
  for (const auto* group : {&reader_claims(), &example_claims(), &scheduler_claims(),
                            &variant_claims(), &readme_claims()})
    all.insert(all.end(), group->begin(), group->end());
  return all;
}

class StatedLimits : public ::testing::TestWithParam<Claim> {};

TEST_P(StatedLimits, HoldAtBothSides) {
  const Claim& claim = GetParam();
  // Text and pattern are named variables because the regex iterators refer to both for as long as
  // the loop runs.
  const std::string text = flowing_text(claim.page);
  const std::regex pattern(claim.pattern);
  std::size_t found = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    SCOPED_TRACE(it->str());
    Stated stated;
    // Capture 0 is the whole sentence and is left out, so the first group of the pattern becomes
    // index 0 in the checks.
    for (std::size_t i = 1; i < it->size(); ++i) stated.texts.push_back((*it)[i]);
    claim.check(stated);
    ++found;
  }
  // A reworded sentence no longer matches its pattern. Without this count its check would simply
  // stop running, and the limit would go untested.
  EXPECT_GE(found, 1u) << "the page states no " << claim.pattern;
}

INSTANTIATE_TEST_SUITE_P(Pages, StatedLimits, ::testing::ValuesIn(claims()),
                         quarnel_testing::CaseName());

}  // namespace
