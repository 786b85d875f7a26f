#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orv_codegen/exchange/snapshot.hpp"
#include "orv_support/result.hpp"

namespace orv_codegen::exchange {

// An error of the JSON reader: message, line (from 1) and column.
struct JsonError {
  std::string message;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  // Error("<message as a quoted, escaped literal>", line: L, column: C)
  std::string render() const;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

// Decodes one snapshot from the open file descriptor FD, read through an
// 8192-byte buffer, followed by the end-of-input test.
orv_support::Result<ExchangeScheduleSnapshot, JsonError> read_snapshot_fd(int fd);

// The same over bytes in memory.
orv_support::Result<ExchangeScheduleSnapshot, JsonError> read_snapshot_bytes(
    std::string_view bytes);

}  // namespace orv_codegen::exchange
