#pragma once

// Column of the calling expression, for report positions taken in default
// arguments next to __builtin_FILE() and __builtin_LINE().
#if defined(__clang__)
#define ORV_BUILTIN_COLUMN() __builtin_COLUMN()
#else
// g++ 12 has no __builtin_COLUMN; its source_location carries the column.
#include <source_location>
#define ORV_BUILTIN_COLUMN() static_cast<int>(std::source_location::current().column())
#endif
