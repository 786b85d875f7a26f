/*
 * Plain carrier that keeps a list of words with one value.
 */
#pragma once

#include <cstdint>
#include <vector>

namespace orv_codegen {

struct PlacedExchangeRow {
  std::vector<std::uint32_t> words;
  std::uint32_t value = 0;
};

}  // namespace orv_codegen
