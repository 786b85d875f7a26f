// Runs what README.md and docs/snapshot-format.md show of the built tool: every
// console example as it is written, every example of their tables, the report
// positions they give and the limits they state, at both sides of each limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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
#include "tool_process.hpp"

namespace {

namespace fs = std::filesystem;
namespace exchange = orv_codegen::exchange;
using quarnel_testing::Outcome;
using quarnel_testing::read_file;
using quarnel_testing::write_file;

constexpr const char* kReadme = "README.md";
constexpr const char* kFormatPage = "docs/snapshot-format.md";
constexpr const char* kReportFile = "orv-codegen/examples/quarnel.cpp";

// ---------------------------------------------------------------- the pages

const std::string& page(const std::string& name) {
  static std::map<std::string, std::string> pages;
  auto found = pages.find(name);
  if (found == pages.end())
    found = pages.emplace(name, read_file(fs::path(QUARNEL_SOURCE_DIR) / name)).first;
  return found->second;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The bodies of the fenced blocks of LANGUAGE in the page NAME.
std::vector<std::string> fenced_blocks(const std::string& name, const std::string& language) {
  std::vector<std::string> blocks;
  const std::string& text = page(name);
  const std::string open = "\n```" + language + "\n";
  for (std::size_t start = text.find(open); start != std::string::npos;
       start = text.find(open, start + 1)) {
    const std::size_t body = start + open.size();
    const std::size_t end = text.find("\n```\n", body);
    if (end == std::string::npos) break;
    blocks.push_back(text.substr(body, end + 1 - body));
  }
  return blocks;
}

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
    const std::size_t ticks = after - at;
    const std::string fence(ticks, '`');
    const std::size_t close = cell.find(fence, at + ticks);
    if (close == std::string::npos) break;
    std::string inner = cell.substr(at + ticks, close - at - ticks);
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
    for (i += 2; i < lines.size() && lines[i].rfind("| ", 0) == 0; ++i) {
      Row cells;
      std::istringstream in(lines[i].substr(1));
      for (std::string cell; std::getline(in, cell, '|');) cells.push_back(trim(cell));
      rows.push_back(cells);
    }
  }
  return rows;
}

// The text of the page NAME with every run of whitespace one blank.
std::string flowing_text(const std::string& name) {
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
  static const std::regex special("[.^$|()\\[\\]{}*+?\\\\]");
  std::string pattern;
  std::size_t at = 0;
  while (at < form.size()) {
    const std::size_t open = form.find('<', at);
    const std::size_t close = open == std::string::npos ? open : form.find('>', open);
    const std::string literal =
        form.substr(at, close == std::string::npos ? std::string::npos : open - at);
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
  for (const ReportRow& row : report_rows())
    if (row.gcc == gcc) return row.clang;
  ADD_FAILURE() << "no report at " << gcc << " in the README's table";
#endif
  return gcc;
}

// The report line of MESSAGE from the step whose form starts with STEP.
std::string report(const std::string& step, const std::string& message) {
  for (const ReportRow& row : report_rows()) {
    if (row.form.rfind(step, 0) == 0)
      return std::string(kReportFile) + ":" + this_build(row.gcc) + ": " + message + "\n";
  }
  ADD_FAILURE() << "no report `" << step << "...` in the README's table";
  return "";
}

const std::string kReadStep = "read schedule: ";
const std::string kScheduleStep = "schedule phase: ";
const std::string kMarkedStep = "index out of bounds: the len is <transfers>";

// ---------------------------------------------------------------- runs

std::vector<std::string> variant_names() {
  std::vector<std::string> names;
  for (const auto& variant : orv_codegen::quarnel::schedule_variants())
    names.emplace_back(variant.name);
  return names;
}

// A directory laid out as the project root for the examples: the shipped
// examples, the tool where the README's first command builds it, and build/.
const fs::path& project_copy() {
  static quarnel_testing::TempDirectory dir("quarnel-docs");
  static const bool laid_out = [] {
    fs::create_directories(dir.path() / "build/tool/orv-codegen");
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
  static int files = 0;
  const fs::path file = project_copy() / "build" / ("case-" + std::to_string(files++) + ".json");
  write_file(file, json);
  return quarnel_testing::run_program(QUARNEL_BINARY, {QUARNEL_BINARY, file.string(), "0"});
}

// The horizon lines of the first COUNT variants, as a pattern.
std::regex horizon_lines(std::size_t count) {
  std::string pattern;
  for (std::size_t i = 0; i < count; ++i) pattern += variant_names().at(i) + " horizon=\\d+\n";
  return std::regex(pattern);
}

// A run that printed every variant's line.
void expect_completed(const Outcome& outcome) {
  EXPECT_TRUE(std::regex_match(outcome.out, horizon_lines(variant_names().size()))) << outcome.out;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
}

// A run that printed the first LINES horizon lines and then stopped at the
// variant that marks position AT, beyond a phase of TRANSFERS.
void expect_stopped(const Outcome& outcome, std::size_t lines, std::size_t transfers,
                    std::size_t at) {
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
  static const std::string text = [] {
    for (const std::string& line : lines_of(page(kFormatPage)))
      for (const std::string& span : code_spans(line))
        if (span.find(placeholder) != std::string::npos) return span;
    ADD_FAILURE() << "the page gives no frame for its example transfers";
    return placeholder;
  }();
  std::string file = text;
  return file.replace(file.find(placeholder), placeholder.size(), transfers);
}

// The positions that the variants mark, in order.
const std::vector<std::size_t>& marked() {
  static const std::vector<std::size_t> positions = [] {
    std::set<std::size_t> all;
    for (const auto& variant : orv_codegen::quarnel::schedule_variants())
      all.insert(variant.paired_transfers.begin(), variant.paired_transfers.end());
    return std::vector<std::size_t>(all.begin(), all.end());
  }();
  return positions;
}

// A transfer that is valid at a marked position in every variant.
const std::string kFiller = R"([0, [0], [[1, 0]], 1, "Word32"])";
const std::string kValidMarked = R"([2, [0], [[4, 0], [5, 0]], 128, "Word32"])";

// A phase of COUNT transfers: fillers, with valid marked transfers where the
// variants mark them and TRANSFER, when given, at position AT.
std::string phase_of(std::size_t count, const std::string& transfer = "", std::size_t at = 0) {
  std::string transfers;
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) transfers += ", ";
    transfers += !transfer.empty() && i == at                      ? transfer
                 : std::count(marked().begin(), marked().end(), i) ? kValidMarked
                                                                   : kFiller;
  }
  return frame(transfers);
}

bool is_paired(const std::string& transfer) {
  return transfer.find("\"Paired64\"") != std::string::npos;
}

// The tool's run on an example transfer: at position 0, or, a Paired64 one, at
// the first marked position behind accepted transfers.
Outcome run_example(const std::string& transfer) {
  if (!is_paired(transfer)) return run_tool_on(frame(transfer));
  return run_tool_on(phase_of(marked().front() + 1, transfer, marked().front()));
}

void expect_example_accepted(const std::string& transfer) {
  const Outcome outcome = run_example(transfer);
  if (is_paired(transfer)) {
    const std::size_t first = marked().front();
    expect_stopped(outcome, 2, first + 1, marked().at(1));
  } else {
    expect_stopped(outcome, 1, 1, marked().front());
  }
}

void expect_example_refused(const std::string& transfer) {
  expect_refused(run_example(transfer), is_paired(transfer) ? 1 : 0);
}

// ---------------------------------------------------------------- the example

const exchange::ExchangeScheduleSnapshot& described_example() {
  using W = exchange::ExchangeItemWidth;
  static const exchange::ExchangeScheduleSnapshot snapshot{
      1,
      8,
      {{12,
        {{0, {4096}, {{1, 8192}}, 64, W::Word32},
         {2, {512, 16384}, {{4, 8192}, {5, 8192}}, 128, W::Paired64},
         {1, {8192}, {{3, 12288}, {6, 12288}, {7, 12288}}, 64, W::Word32}}}}};
  return snapshot;
}

TEST(SnapshotFormatPage, ExampleIsTheDescribedSnapshotAndIsShipped) {
  const auto blocks = fenced_blocks(kFormatPage, "json");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(read_file(fs::path(QUARNEL_SOURCE_DIR) / "examples/eight-tiles.json"), blocks[0]);
  const auto snapshot = exchange::read_snapshot_bytes(blocks[0]);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().render();
  EXPECT_EQ(*snapshot, described_example());

  // Transfer 2 reads what transfer 0 writes on tile 1, and nothing else overlaps.
  const exchange::ExchangeScheduleProblem& phase = snapshot->phases.at(0);
  std::vector<exchange::PendingTransfer> pending;
  for (std::size_t i = 0; i < phase.transfers.size(); ++i)
    pending.push_back(exchange::validate_transfer(phase.phase, i, phase.transfers[i], 8).value());
  EXPECT_EQ(exchange::memory_dependencies(pending, 8), (exchange::DependencySet{{0, 2}}));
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
    if (line.rfind("$ ", 0) == 0) {
      commands.push_back({line.substr(2), {}});
      continue;
    }
    EXPECT_FALSE(commands.empty()) << "output before any command: " << line;
    if (commands.empty()) continue;
    std::smatch at;
    std::string shown = line;
    if (std::regex_search(line, at, position))
      shown = std::string(kReportFile) + ":" + this_build(at[1]) + line.substr(at.length(0) - 2);
    commands.back().output.push_back(shown);
  }
  return commands;
}

// What each command wrote, split at the marks that the script writes after it.
struct Written {
  std::vector<std::string> out, err;
  int status = -1;
};

std::vector<Written> split_at_marks(const Outcome& outcome) {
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
  std::string script =
      "export LC_ALL=C PATH=\"$PWD/build/tool/orv-codegen:$PATH\"\n"
      "mark() { local status=$?; printf '\\001%s\\n' \"$status\"; printf '\\001\\n' >&2; "
      "return $status; }\n";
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
    ASSERT_EQ(written.size(), commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
      SCOPED_TRACE(commands[i].text);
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
                           return info.param == std::string(kReadme) ? "Readme" : "SnapshotFormat";
                         });

// Every report position that the pages give is a row of the README's table,
// with a message of its form, and every row is shown by a console example.
TEST(ReportTable, PositionsOnThePagesAreItsRows) {
  ASSERT_GE(report_rows().size(), 10u);
  static const std::regex report_at(std::string(kReportFile) + ":(\\d+):(\\d+): ([^\n]*)");
  std::set<std::string> shown;
  for (const char* name : {kReadme, kFormatPage}) {
    const std::string& text = page(name);
    for (std::sregex_iterator it(text.begin(), text.end(), report_at), end; it != end; ++it) {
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
  for (const ReportRow& row : report_rows()) EXPECT_EQ(shown.count(row.gcc), 1u) << row.gcc;
}

// ---------------------------------------------------------------- the page's tables

TEST(SnapshotFormatPage, ReadErrorsAreWhatTheToolReports) {
  const auto rows = table_rows(kFormatPage, "| situation | file | error |");
  ASSERT_GT(rows.size(), 10u);
  for (const Row& cells : rows) {
    ASSERT_EQ(cells.size(), 3u);
    SCOPED_TRACE(cells[0]);
    const Outcome outcome = run_tool_on(code(cells[1]));
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, report(kReadStep, kReadStep + code(cells[2])));
    EXPECT_EQ(outcome.status, 101);
  }
}

// A Paired64 example fails in "single", naming its position there.
TEST(SnapshotFormatPage, SchedulerErrorsAreWhatTheToolReports) {
  const auto rows =
      table_rows(kFormatPage, "| # | rule | example transfer | error after `schedule phase: ` |");
  ASSERT_GT(rows.size(), 10u);
  for (const Row& cells : rows) {
    ASSERT_EQ(cells.size(), 4u);
    const std::string transfer = code(cells[2]);
    SCOPED_TRACE(transfer);
    std::string error = code(cells[3]);
    if (is_paired(transfer)) {
      const std::string named = "transfer 0 ";
      const std::size_t at = error.find(named);
      if (at != std::string::npos)
        error.replace(at, named.size(), "transfer " + std::to_string(marked().front()) + " ");
    }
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
    ASSERT_EQ(rows.size(), variants.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].size(), 3u);
      EXPECT_EQ(code(rows[i][0]), variants[i].name);
      const auto swaps = swaps_of(rows[i][1]);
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
    EXPECT_EQ(low, next);
    const std::size_t high = range[3].matched ? std::stoul(range[3]) : low;
    next = high + 1;
    std::vector<std::string> printed = code_spans(cells[1]);
    if (cells[1] == "all four") printed = variant_names();
    const std::vector<std::string> names = variant_names();
    ASSERT_LE(printed.size(), names.size());
    EXPECT_TRUE(std::equal(printed.begin(), printed.end(), names.begin()));
    const std::vector<std::string> stop = code_spans(cells[2]);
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
      message.replace(message.find("<transfers>"), 11, std::to_string(count));
      EXPECT_EQ(outcome.err, report(kMarkedStep, message));
      EXPECT_EQ(outcome.status, 101);
    }
  }
}

// ---------------------------------------------------------------- stated limits

std::uint64_t number(const std::string& text) { return std::stoull(text, nullptr, 0); }

// A sentence of a page that states a limit, and the runs that check it at
// both sides, given the numbers the sentence states.
struct Claim {
  std::string name;
  std::string page;
  std::string pattern;  // over the page's text with whitespace as single blanks
  std::function<void(const std::vector<std::uint64_t>&)> check;
};

std::ostream& operator<<(std::ostream& os, const Claim& c) { return os << c.name; }

std::string word32(std::uint64_t source, const std::string& destinations, std::uint64_t words) {
  return "[0, [" + std::to_string(source) + "], " + destinations + ", " + std::to_string(words) +
         ", \"Word32\"]";
}

std::string paired(std::uint64_t source, std::uint64_t words) {
  return "[0, [" + std::to_string(source) + "], [[2, 0], [3, 0]], " + std::to_string(words) +
         ", \"Paired64\"]";
}

// Whether the scheduler itself, not the tool, schedules TRANSFER in the page's frame.
bool scheduler_accepts(const std::string& transfer) {
  const auto snapshot = exchange::read_snapshot_bytes(frame(transfer));
  if (!snapshot.has_value()) return false;
  return exchange::schedule_exchange_problem(snapshot->tile_count, snapshot->phases.at(0))
      .has_value();
}

// A tile count T in a file of one phase without transfers.
Outcome run_tile_count(std::uint64_t tiles) {
  return run_tool_on("[1, " + std::to_string(tiles) + ", [[5, []]]]");
}

void check_tile_counts(const std::vector<std::uint64_t>& n) {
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
  std::string fields = "\"schema_version\": 1, \"tile_count\": 1, \"phases\": []";
  const std::string old = "\"" + key + "\": 1";
  fields.replace(fields.find(old), old.size(), "\"" + key + "\": " + value);
  return run_tool_on("{" + fields + "}").err.find(kReadStep) == std::string::npos;
}

void check_integer_ranges(const std::vector<std::uint64_t>& n) {
  for (auto [key, low, high] :
       {std::tuple{"tile_count", n[0], n[1]}, std::tuple{"schema_version", n[2], n[3]}}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(read_accepts(key, std::to_string(low)));
    EXPECT_TRUE(read_accepts(key, std::to_string(high)));
    EXPECT_FALSE(read_accepts(key, "-1"));
    EXPECT_FALSE(read_accepts(key, std::to_string(high + 1)));
  }
}

const std::vector<Claim>& claims() {
  static const std::vector<Claim> list{
      {"IntegerRanges", kFormatPage, "u16 is (\\d+) to (\\d+), u32 is (\\d+) to (\\d+)\\.",
       check_integer_ranges},
      {"TileCountInTheRecordTable", kFormatPage, "the scheduler accepts (\\d+) to (\\d+) \\|",
       check_tile_counts},
      {"TileCountCheck", kFormatPage, "`tile_count` must be (\\d+) to (\\d+)\\.",
       check_tile_counts},
      {"WordCount", kFormatPage, "`words` from (\\d+) to (\\d+) \\|",
       [](const auto& n) {
         for (auto words : {n[0], n[1]}) expect_example_accepted(word32(0, "[[1, 0]]", words));
         for (auto words : {n[0] - 1, n[1] + 1})
           expect_example_refused(word32(0, "[[1, 0]]", words));
       }},
      {"PairedWordCount", kFormatPage, "`Paired64`: `words` even and at least (\\d+) \\|",
       [](const auto& n) {
         expect_example_accepted(paired(0, n[0]));
         for (auto words : {n[0] - 2, n[0] + 1}) expect_example_refused(paired(0, words));
       }},
      {"Alignment", kFormatPage,
       "The alignment is (\\d+) bytes for `Word32` and (\\d+) bytes for `Paired64`\\.",
       [](const auto& n) {
         expect_example_accepted(word32(n[0], "[[1, 0]]", 16));
         expect_example_refused(word32(n[0] / 2, "[[1, 0]]", 16));
         expect_example_accepted(paired(n[1], 128));
         expect_example_refused(paired(n[1] / 2, 128));
       }},
      {"FirstSourceAddress", kFormatPage, "the first source address at most (0x[0-9a-f]+) \\|",
       [](const auto& n) {
         expect_example_accepted(word32(n[0], "[[1, 0]]", 16));
         expect_example_refused(word32(n[0] + 4, "[[1, 0]]", 16));
       }},
      {"MulticastDestinationAddress", kFormatPage,
       "a destination address at most (0x[0-9a-f]+), unless",
       [](const auto& n) {
         expect_example_accepted(word32(0, "[[1, " + std::to_string(n[0]) + "], [2, 0]]", 16));
         expect_example_refused(word32(0, "[[1, " + std::to_string(n[0] + 4) + "], [2, 0]]", 16));
       }},
      {"PairedFirstSourceAddressOfTheScheduler", kFormatPage,
       "the scheduler's bound of rule 10 is (0x[0-9a-f]+),",
       [](const auto& n) {
         EXPECT_TRUE(scheduler_accepts(paired(n[0], 128)));
         EXPECT_FALSE(scheduler_accepts(paired(n[0] + 8, 128)));
         // and the tool already refuses it as Word32, before any line
         expect_refused(run_example(paired(n[0], 128)), 0,
                        "Exchange(Address(" + std::to_string(n[0]) + "))");
       }},
      {"MarkedFirstSourceAddress", kFormatPage,
       "the first source address of a marked transfer is at most (0x[0-9a-f]+)",
       [](const auto& n) {
         expect_example_accepted(paired(n[0], 128));
         expect_example_refused(paired(n[0] + 4, 128));
         expect_refused(run_example(paired(n[0] + 8, 128)), 0);
       }},
      {"HexadecimalAddress", kFormatPage,
       "`unaligned source address (0x[0-9a-f]+)` is address (\\d+)",
       [](const auto& n) { EXPECT_EQ(n[0], n[1]); }},
      {"DecimalAddress", kFormatPage,
       "`Exchange\\(Address\\((\\d+)\\)\\)` is address (0x[0-9a-f]+)",
       [](const auto& n) { EXPECT_EQ(n[0], n[1]); }},
      {"MarkedAddressRefusedInOrdinary", kFormatPage,
       "\\((0x[0-9a-f]+) gives `Exchange\\(Address\\((\\d+)\\)\\)`\\)",
       [](const auto& n) {
         expect_refused(run_example(paired(n[0], 128)), 0,
                        "Exchange(Address(" + std::to_string(n[1]) + "))");
       }},
      {"GranuleSizes", kFormatPage,
       "\\((\\d+) KiB below address (0x[0-9a-f]+), (\\d+) KiB from there up\\)",
       [](const auto& n) {
         using exchange::memory_elements;
         const auto low_words = static_cast<std::uint32_t>(n[0] * 256);
         const auto high_words = static_cast<std::uint32_t>(n[2] * 256);
         const auto high = static_cast<std::uint32_t>(n[1]);
         EXPECT_EQ(memory_elements(0, low_words).size(), 1u);
         EXPECT_EQ(memory_elements(0, low_words + 1).size(), 2u);
         EXPECT_EQ(memory_elements(high, high_words).size(), 1u);
         EXPECT_EQ(memory_elements(high, high_words + 1).size(), 2u);
         EXPECT_EQ(memory_elements(high - 4, 2).size(), 2u);
         EXPECT_EQ(memory_elements(high - 4, 1).front().region, exchange::kLowRegion);
         EXPECT_EQ(memory_elements(high, 1).front().region, exchange::kHighRegion);
       }},
      {"TransfersForAllLinesOnThePage", kFormatPage, "A phase needs at least (\\d+) transfers",
       [](const auto& n) {
         expect_completed(run_tool_on(phase_of(n[0])));
         expect_stopped(run_tool_on(phase_of(n[0] - 1)), variant_names().size() - 1, n[0] - 1,
                        marked().back());
       }},
      {"TransfersForAllLinesInTheReadme", kReadme,
       "phase therefore needs at least (\\d+) transfers",
       [](const auto& n) {
         const auto& last = orv_codegen::quarnel::schedule_variants().back().paired_transfers;
         EXPECT_EQ(n[0], *std::max_element(last.begin(), last.end()) + 1);
       }},
      {"TransfersForInstructionCounts", kReadme, "a phase needs (\\d+) transfers for all four",
       [](const auto& n) {
         const auto& last = orv_codegen::quarnel::schedule_variants().back().paired_transfers;
         EXPECT_EQ(n[0], *std::max_element(last.begin(), last.end()) + 1);
       }},
      {"K410Tiles", kReadme, "K410 topology, (\\d+) tiles",
       [](const auto& n) { EXPECT_EQ(n[0], orv_exchange::kK410TileCount); }},
      {"SampleShape", kReadme, "a generated phase of (\\d+) transfers on all (\\d+) tiles",
       [](const auto& n) {
         const auto sample = exchange::read_snapshot_bytes(
             read_file(fs::path(QUARNEL_SOURCE_DIR) / "examples/k410-sample.json"));
         ASSERT_TRUE(sample.has_value());
         EXPECT_EQ(n[0], sample->phases.at(0).transfers.size());
         EXPECT_EQ(n[1], sample->tile_count);
         EXPECT_EQ(n[1], orv_exchange::kK410TileCount);
       }},
  };
  return list;
}

class StatedLimits : public ::testing::TestWithParam<Claim> {};

TEST_P(StatedLimits, HoldAtBothSides) {
  const Claim& claim = GetParam();
  const std::string text = flowing_text(claim.page);
  const std::regex pattern(claim.pattern);
  std::size_t found = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    SCOPED_TRACE(it->str());
    std::vector<std::uint64_t> numbers;
    for (std::size_t i = 1; i < it->size(); ++i) numbers.push_back(number((*it)[i]));
    claim.check(numbers);
    ++found;
  }
  EXPECT_GE(found, 1u) << "the page states no " << claim.pattern;
}

INSTANTIATE_TEST_SUITE_P(Pages, StatedLimits, ::testing::ValuesIn(claims()),
                         quarnel_testing::CaseName());

}  // namespace
