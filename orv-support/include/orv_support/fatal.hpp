#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "orv_support/source_position.hpp"

namespace orv_support {

// Writes "<file>:<line>:<column>: <message>" as one line on standard error and
// exits with status 101. The file is shown relative to the project root.
[[noreturn]] void fatal(std::string_view message, const char* file = __builtin_FILE(),
                        int line = __builtin_LINE(), int column = ORV_BUILTIN_COLUMN());

// The file part of a report position, relative to the project root.
std::string_view report_path(const char* file);

// Stops the process with MESSAGE when CONDITION does not hold.
inline void check(bool condition, std::string_view message, const char* file = __builtin_FILE(),
                  int line = __builtin_LINE(), int column = ORV_BUILTIN_COLUMN()) {
  if (!condition) fatal(message, file, line, column);
}

// "index out of bounds: the len is {} but the index is {}"
std::string bounds_message(std::size_t len, std::size_t index);

[[noreturn]] void fatal_bounds(std::size_t len, std::size_t index, const char* file, int line,
                               int column);

// Bounds-checked element access: stops the process when INDEX is not below the size.
template <class Container>
decltype(auto) at(Container& container, std::size_t index, const char* file = __builtin_FILE(),
                  int line = __builtin_LINE(), int column = ORV_BUILTIN_COLUMN()) {
  if (index >= container.size()) fatal_bounds(container.size(), index, file, line, column);
  return container[index];
}

}  // namespace orv_support
