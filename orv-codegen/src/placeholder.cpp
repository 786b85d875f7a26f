// Component root; the scheduler's sources live beside this file.
#include "orv_codegen/placed_row.hpp"
