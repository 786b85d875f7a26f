#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "orv_exchange/words.hpp"

namespace orv_exchange {

// Receive row of a point-to-point transfer, still without the sender's id.
struct PointReceiverRow {
  std::uint32_t patch_index = 1;
  std::array<std::uint32_t, 8> row_words{};
};

// The rows of one transfer: one receive row per receiver, in receiver order,
// and the sender's row.
struct AssembledExchange {
  std::vector<ExchangeRow> receive_rows;
  ExchangeRow sender_row{};
};

struct PointToPointExchange {
  ExchangeRow sender_row{};
  PointReceiverRow receiver_row;
};

}  // namespace orv_exchange
