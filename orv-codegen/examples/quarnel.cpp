// quarnel: schedules one phase of a schedule snapshot in four fixed variants
// and prints the horizon of each.
//
//   quarnel <snapshot.json> <phase position>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orv_codegen/exchange/schedule.hpp"
#include "orv_codegen/exchange/snapshot_json.hpp"
#include "orv_exchange/support.hpp"
#include "orv_support/utf8.hpp"
#include "quarnel/command_line.hpp"
#include "quarnel/variants.hpp"

namespace {

using orv_exchange::fatal;

// Reopens a closed standard input, output or error on the null device.
void ensure_standard_streams() {
  // open takes the lowest free descriptor, so going upwards from 0 makes it return FD itself.
  // Without this the snapshot file could land on a standard descriptor.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // abort and not fatal, since standard error may itself be the closed stream.
    if (open("/dev/null", O_RDWR) != fd) std::abort();
  }
}

// The checked argument at INDEX, or null when there is none.
const char* argument(int argc, char** argv, int index) {
  if (index >= argc) return nullptr;
  if (!orv_support::is_valid_utf8(argv[index])) {
    fatal("argument " + std::to_string(index) + " is not valid UTF-8");
  }
  return argv[index];
}

// Writes LINE to standard output at once, all of it.
void write_line(std::string_view line) {
  while (!line.empty()) {
    ssize_t written = write(STDOUT_FILENO, line.data(), line.size());
    if (written < 0) {
      // An interrupted call wrote nothing, so the same bytes are tried again.
      if (errno == EINTR) continue;
      fatal("write horizon: " + orv_codegen::quarnel::render_os_error(errno));
    }
    // A zero count would leave LINE as it is and repeat the loop for ever.
    if (written == 0) {
      fatal("write horizon: Error { kind: WriteZero, message: \"failed to write whole buffer\" }");
    }
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

int open_read_only(const char* path) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  namespace exchange = orv_codegen::exchange;
  namespace quarnel = orv_codegen::quarnel;

  ensure_standard_streams();
  // With the signal ignored, writing to a closed pipe fails with EPIPE, which write_line reports,
  // instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);

  argument(argc, argv, 0);
  const char* path = argument(argc, argv, 1);
  // A report names a line and column of this file, and the docs test holds them against the
  // README's table, so moving a fatal call means changing that table too.
  if (path == nullptr) fatal("schedule path");
  const char* phase_text = argument(argc, argv, 2);
  if (phase_text == nullptr) fatal("phase");
  auto position = quarnel::parse_phase_position(phase_text);
  if (!position) fatal("phase number: " + position.error().render());

  int fd = open_read_only(path);
  if (fd < 0) fatal("open schedule: " + quarnel::render_os_error(errno));
  auto snapshot = exchange::read_snapshot_fd(fd);
  // Closed before the result is looked at, so both outcomes release the descriptor.
  close(fd);
  if (!snapshot) fatal("read schedule: " + snapshot.error().render());

  const exchange::ExchangeScheduleProblem base =
      quarnel::base_problem(orv_exchange::at(snapshot->phases, *position));

  for (const quarnel::ScheduleVariant& variant : quarnel::schedule_variants()) {
    // A fresh copy for each variant, or one variant's swaps and marks would carry over into the
    // next.
    exchange::ExchangeScheduleProblem problem = base;
    if (auto outside = quarnel::apply_variant(problem, variant)) {
      fatal(orv_exchange::bounds_message(problem.transfers.size(), *outside));
    }
    auto run = exchange::schedule_exchange_problem(snapshot->tile_count, problem);
    if (!run) fatal("schedule phase: " + run.error().render());
    write_line(std::string(variant.name) + " horizon=" + std::to_string(run->horizon) + "\n");
  }
  return 0;
}
