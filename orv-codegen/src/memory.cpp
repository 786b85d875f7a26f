// Memory granules touched by a block of words.
#include "orv_codegen/exchange/memory.hpp"

namespace orv_codegen::exchange {

namespace {

constexpr std::uint32_t kHighBase = 0x80000;
constexpr std::uint32_t kLowGranule = 0x4000;
constexpr std::uint32_t kHighGranule = 0x8000;
constexpr std::uint64_t kAddressLimit = 0xffffffff;

// Clamp: validated blocks end below 2^32, so it never bites; other callers get the
// granules up to the top of the address space.
std::uint32_t saturate(std::uint64_t value) {
  return static_cast<std::uint32_t>(value < kAddressLimit ? value : kAddressLimit);
}

}  // namespace

std::vector<ExchangeMemoryElement> memory_elements(std::uint32_t address, std::uint32_t words) {
  std::vector<ExchangeMemoryElement> elements;
  const std::uint32_t length = saturate(std::uint64_t{words} * 4);
  const std::uint32_t end = saturate(std::uint64_t{address} + length);
  std::uint32_t cursor = address;
  while (cursor < end) {
    const bool high = cursor >= kHighBase;
    const std::uint32_t base = high ? kHighBase : 0;
    const std::uint32_t size = high ? kHighGranule : kLowGranule;
    const std::uint32_t granule = (cursor - base) / size;
    elements.push_back({high ? kHighRegion : kLowRegion, granule});
    const std::uint32_t next = saturate(std::uint64_t{base} + (std::uint64_t{granule} + 1) * size);
    cursor = next < end ? next : end;
  }
  return elements;
}

}  // namespace orv_codegen::exchange
