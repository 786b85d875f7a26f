#pragma once

// Walks over the tiles of one transfer: its source, its pair partner and its destinations.

#include <cstdint>

#include "orv_codegen/exchange/validation.hpp"

namespace orv_codegen::exchange {

// Calls VISIT with every tile of P: source, pair partner (paired only), then destinations.
template <class Visit>
void for_each_transfer_tile(const PendingTransfer& p, Visit&& visit) {
  visit(p.source);
  if (p.paired && p.partner) visit(*p.partner);
  for (const auto& destination : p.destinations) visit(destination.first);
}

}  // namespace orv_codegen::exchange
