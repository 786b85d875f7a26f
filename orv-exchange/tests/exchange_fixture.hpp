#pragma once

// Test support shared by the exchange model's tests.

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "orv_exchange/error.hpp"
#include "orv_exchange/row_timing.hpp"
#include "orv_exchange/topology.hpp"
#include "orv_exchange/words.hpp"

namespace orv_exchange::fixture {

using Kind = ReceiveControlKind;

inline ExchangeError schedule(const char* text) { return ExchangeError::schedule(text); }

// A row holding WORDS, zero-filled to nine words.
inline ExchangeRow row_of(std::vector<std::uint32_t> words) {
  ExchangeRow row{};
  for (std::size_t i = 0; i < words.size(); ++i) row[i] = words[i];
  return row;
}

// A sender row whose payload of COUNT items (1 to 4160) starts START cycles into the row,
// with send control CONTROL; at least six cycles long. Written out word by word rather than
// taken from the assemblers, so that a fault there does not hide in the fixture.
inline ExchangeRow send_row(std::uint32_t start, std::uint32_t count, std::uint32_t control = 1) {
  ExchangeRow row{};
  std::size_t i = 0;
  row[i++] = kRowEntry;
  if (start > 0) row[i++] = delay_word(start);
  row[i++] = send_word(std::min<std::uint32_t>(count, 64), 0, control);
  if (count > 64) row[i++] = extended_send_word(count - 64, control);
  if (start + count < 6) row[i++] = delay_word(6 - start - count);
  row[i++] = kRowReturn;
  return row;
}

// The first N tiles of the K410 table.
inline Topology k410_prefix(std::size_t n) {
  const Topology k410 = Topology::k410();
  return *Topology::create(
      std::vector<std::uint16_t>(k410.tile_ids().begin(), k410.tile_ids().begin() + n));
}

// Seeded draws for the randomized tests: below(n) is uniform in [0, n).
class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  std::uint32_t below(std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(engine_);
  }

 private:
  std::mt19937 engine_;
};

}  // namespace orv_exchange::fixture
