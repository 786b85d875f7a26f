#pragma once

#include <compare>
#include <cstdint>
#include <vector>

namespace orv_codegen::exchange {

// The two values of ExchangeMemoryElement::region.
inline constexpr std::uint8_t kLowRegion = 0;   // byte addresses below 0x80000
inline constexpr std::uint8_t kHighRegion = 1;  // byte addresses from 0x80000 up

// One memory granule of a tile: 16 KiB below 0x80000, 32 KiB from there up.
struct ExchangeMemoryElement {
  std::uint8_t region = 0;
  std::uint32_t granule = 0;
  friend auto operator<=>(const ExchangeMemoryElement&, const ExchangeMemoryElement&) = default;
};

// Granules touched by WORDS 32-bit words at ADDRESS, ascending, without duplicates.
std::vector<ExchangeMemoryElement> memory_elements(std::uint32_t address, std::uint32_t words);

}  // namespace orv_codegen::exchange
