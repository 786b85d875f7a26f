// Checks docs/snapshot-format.md against the code: its example snapshot and
// the tool's output shown for it, and every example of its two error tables.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "orv_codegen/exchange/dependencies.hpp"
#include "orv_codegen/exchange/schedule.hpp"
#include "orv_codegen/exchange/snapshot_json.hpp"
#include "orv_codegen/exchange/validation.hpp"
#include "orv_support/fatal.hpp"

namespace orv_codegen::exchange {
namespace {

using W = ExchangeItemWidth;

// A file that can't be opened gives an empty string, not an error here, so callers notice it
// through their own assertions. Binary mode keeps the bytes as they are on disk.
std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(QUARNEL_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string& page() {
  static const std::string text = read_source("docs/snapshot-format.md");
  return text;
}

// Line ends are dropped, and a final line feed adds no empty line: "a\nb\n" gives two lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The body of the first fenced block of LANGUAGE, or empty.
std::string fenced_block(const std::string& language) {
  // The leading line feed ties the fence to the start of a line, so backticks in running text
  // don't match.
  const std::string open = "\n```" + language + "\n";
  const std::size_t start = page().find(open);
  if (start == std::string::npos) return "";
  const std::size_t body = start + open.size();
  const std::size_t end = page().find("\n```\n", body);
  // The length includes the line feed before the closing fence: with body at 10 and end at 12,
  // three characters are kept, two of text and the line feed.
  return end == std::string::npos ? "" : page().substr(body, end + 1 - body);
}

std::string trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

// The text of a code span such as `x` or `` y `z` ``.
std::string code(const std::string& cell) {
  const std::string text = trim(cell);
  // The number of opening backticks is also taken off the end. For `` y `z` `` it is 2, which
  // leaves the single backticks inside alone. A cell without backticks, or with nothing else,
  // gives an empty string.
  const std::size_t ticks = text.find_first_not_of('`');
  if (ticks == 0 || ticks == std::string::npos || text.size() < 2 * ticks) return "";
  std::string inner = text.substr(ticks, text.size() - 2 * ticks);
  // Markdown drops one space on each side when both are there; they let a span begin or end with a
  // backtick.
  if (inner.size() >= 2 && inner.front() == ' ' && inner.back() == ' ')
    inner = inner.substr(1, inner.size() - 2);
  return inner;
}

// The cells of the rows of the table whose header line is HEADER.
std::vector<std::vector<std::string>> table_rows(const std::string& header) {
  std::vector<std::vector<std::string>> rows;
  const std::vector<std::string> lines = lines_of(page());
  std::size_t i = 0;
  while (i < lines.size() && lines[i] != header) ++i;
  // Skips the header and the dashed line under it, then reads up to the first line that is not a
  // row. Without a matching header, i is already past the end and no rows come back.
  for (i += 2; i < lines.size() && lines[i].rfind("| ", 0) == 0; ++i) {
    std::vector<std::string> cells;
    // Dropping the first pipe avoids an empty leading cell: "| a | b |" gives "a" and "b". Pipes
    // inside code spans would split a cell too, so the table's examples can't contain any.
    std::istringstream in(lines[i].substr(1));
    for (std::string cell; std::getline(in, cell, '|');) cells.push_back(trim(cell));
    rows.push_back(cells);
  }
  return rows;
}

const ExchangeScheduleSnapshot& described_example() {
  static const ExchangeScheduleSnapshot snapshot{
      1,
      8,
      {{12,
        {{0, {4096}, {{1, 8192}}, 64, W::Word32},
         {2, {512, 16384}, {{4, 8192}, {5, 8192}}, 128, W::Paired64},
         {1, {8192}, {{3, 12288}, {6, 12288}, {7, 12288}}, 64, W::Word32}}}}};
  return snapshot;
}

TEST(SnapshotFormatPage, ExampleIsTheDescribedSnapshot) {
  const auto snapshot = read_snapshot_bytes(fenced_block("json"));
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().render();
  EXPECT_EQ(*snapshot, described_example());

  // Transfer 2 reads what transfer 0 writes on tile 1, and nothing else overlaps.
  const ExchangeScheduleProblem& phase = snapshot->phases.at(0);
  // Dependencies are worked out on validated transfers, so each one is first checked against the
  // example's 8 tiles.
  std::vector<PendingTransfer> pending;
  for (std::size_t i = 0; i < phase.transfers.size(); ++i)
    pending.push_back(validate_transfer(phase.phase, i, phase.transfers[i], 8).value());
  EXPECT_EQ(memory_dependencies(pending, 8), (DependencySet{{0, 2}}));
}

// The tool's first variant sees every width as Word32; the second marks transfer
// 2589, which the example does not have.
TEST(SnapshotFormatPage, ToolOutputIsWhatTheExampleGives) {
  const ExchangeScheduleSnapshot& snapshot = described_example();
  // The example must also be schedulable as written, with its Paired64 transfer, before the widths
  // are changed below.
  ASSERT_TRUE(schedule_exchange_problem(snapshot.tile_count, snapshot.phases[0]).has_value());
  ExchangeScheduleProblem ordinary = snapshot.phases[0];
  for (auto& transfer : ordinary.transfers) transfer.width = W::Word32;
  const auto run = schedule_exchange_problem(snapshot.tile_count, ordinary);
  ASSERT_TRUE(run.has_value()) << run.error().render();

  std::vector<std::string> output;
  // Lines starting with "$ " are the commands typed; the rest is what they printed.
  for (const std::string& line : lines_of(fenced_block("console")))
    if (line.rfind("$ ", 0) != 0) output.push_back(line);
  ASSERT_EQ(output.size(), 3u);
  EXPECT_EQ(output[0], "ordinary horizon=" + std::to_string(run->horizon));
  EXPECT_EQ(output[2], "101");

  std::smatch report;
  // Splits "path:line:column: message". The digit groups make the stoul calls below succeed on
  // ordinary positions.
  ASSERT_TRUE(std::regex_match(output[1], report, std::regex("([^:]+):(\\d+):(\\d+): (.*)")));
  EXPECT_EQ(report[4], orv_support::bounds_message(ordinary.transfers.size(), 2589));
  // The position is within the call that reports a variant's missing transfer.
  const std::vector<std::string> source = lines_of(read_source(report[1]));
  const std::size_t line = std::stoul(report[2]);
  // Checked before indexing, because a line of 0 would wrap around in line - 1.
  ASSERT_TRUE(line >= 1 && line <= source.size());
  const std::size_t call = source[line - 1].find("fatal(orv_exchange::bounds_message(");
  ASSERT_NE(call, std::string::npos) << source[line - 1];
  const std::size_t column = std::stoul(report[3]);
  // The column counts from 1 and call from 0. With call at 4, columns 5 to 10 are accepted, the
  // six characters of "fatal(".
  EXPECT_TRUE(column > call && column <= call + std::string("fatal(").size()) << column;
}

TEST(SnapshotFormatPage, ReadErrorsAreTheReaders) {
  const auto rows = table_rows("| situation | file | error |");
  // A renamed header or missing page would give no rows, and the loop would then pass without
  // testing anything.
  ASSERT_GT(rows.size(), 10u);
  for (const auto& cells : rows) {
    ASSERT_EQ(cells.size(), 3u);
    SCOPED_TRACE(cells[0]);
    const auto result = read_snapshot_bytes(code(cells[1]));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().render(), code(cells[2]));
  }
}

TEST(SnapshotFormatPage, SchedulerErrorsAreTheSchedulers) {
  const auto rows = table_rows("| # | rule | example transfer | error after `schedule phase: ` |");
  ASSERT_GT(rows.size(), 10u);
  for (const auto& cells : rows) {
    ASSERT_EQ(cells.size(), 4u);
    SCOPED_TRACE(cells[2]);
    // The table shows a bare transfer, so it is wrapped in a phase 5 on 7 tiles. It has to decode
    // without error, which shows that the error below comes from the scheduler and not from the
    // reader.
    const auto snapshot = read_snapshot_bytes(
        R"({"schema_version": 1, "tile_count": 7, "phases": [{"phase": 5, "transfers": [)" +
        code(cells[2]) + "]}]}");
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().render();
    const auto run = schedule_exchange_problem(snapshot->tile_count, snapshot->phases.at(0));
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().render(), code(cells[3]));
  }
}

}  // namespace
}  // namespace orv_codegen::exchange
