#pragma once

#include <cstdint>
#include <vector>

#include "orv_exchange/error.hpp"
#include "orv_exchange/words.hpp"

namespace orv_exchange::fixture {

inline ExchangeError schedule(const char* text) { return ExchangeError::schedule(text); }

// A row holding WORDS, zero-filled to nine words.
inline ExchangeRow row_of(std::vector<std::uint32_t> words) {
  ExchangeRow row{};
  for (std::size_t i = 0; i < words.size(); ++i) row[i] = words[i];
  return row;
}

}  // namespace orv_exchange::fixture
