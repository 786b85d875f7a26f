/*
 * Builds the one-line report and ends the process; failed bounds checks take the same path through
 * `fatal`.
 */
#include "orv_support/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef QUARNEL_SOURCE_ROOT
#define QUARNEL_SOURCE_ROOT ""
#endif

namespace orv_support {

std::string_view report_path(const char* file) {
  std::string_view path(file);
  std::string_view root(QUARNEL_SOURCE_ROOT);
  // Removes exactly the root's characters, so a root without a trailing slash leaves the slash in
  // front; an empty root leaves the path whole.
  if (!root.empty() && path.substr(0, root.size()) == root) path.remove_prefix(root.size());
  return path;
}

void fatal(std::string_view message, const char* file, int line, int column) {
  std::string report(report_path(file));
  report += ':';
  report += std::to_string(line);
  report += ':';
  report += std::to_string(column);
  report += ": ";
  report += message;
  report += '\n';
  // std::_Exit runs no destructors or exit handlers and need not flush streams, so pending
  // standard output is written here, ahead of the report.
  std::fflush(stdout);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

std::string bounds_message(std::size_t len, std::size_t index) {
  return "index out of bounds: the len is " + std::to_string(len) + " but the index is " +
         std::to_string(index);
}

void fatal_bounds(std::size_t len, std::size_t index, const char* file, int line, int column) {
  fatal(bounds_message(len, index), file, line, column);
}

}  // namespace orv_support
