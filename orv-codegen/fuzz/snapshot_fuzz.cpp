// Arbitrary bytes into the snapshot decoder, from memory and through a file
// descriptor; both must agree, and an error must point into the input.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orv_codegen/exchange/snapshot_json.hpp"

using orv_codegen::exchange::read_snapshot_bytes;
using orv_codegen::exchange::read_snapshot_fd;

namespace {

// Traps instead of using assert, which NDEBUG would remove, so a broken condition stops every
// build.
void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto from_bytes = read_snapshot_bytes(bytes);

  if (!from_bytes.has_value()) {
    const auto& error = from_bytes.error();
    const auto line_feeds =
        static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    // Lines count from 1, so input with n line feeds has n + 1 lines: for two line feeds, 1 to 3
    // are accepted.
    require(error.line >= 1 && error.line <= line_feeds + 1);
    require(error.column <= size);
    require(!error.message.empty());
    require(error.render().size() > error.message.size());
  }

  const int fd = ::memfd_create("snapshot", 0);
  require(fd >= 0);
  // A short write would give the two readers different input, so the full size is required.
  require(::write(fd, data, size) == static_cast<ssize_t>(size));
  // The write left the offset at the end; without the rewind the reader would see empty input.
  require(::lseek(fd, 0, SEEK_SET) == 0);
  const auto from_fd = read_snapshot_fd(fd);
  ::close(fd);
  require(from_fd.has_value() == from_bytes.has_value());
  if (from_bytes.has_value()) {
    // Dereferencing from_fd is valid here because the check above showed that both results hold a
    // value.
    require(*from_fd == *from_bytes);
  } else {
    require(from_fd.error() == from_bytes.error());
  }
  return 0;
}
