/*
 * Declares the free functions that turn one transfer into exchange rows, for a single receiver,
 * several receivers or a paired sender, and report failure through the returned Result.
 */
#pragma once

#include <cstdint>
#include <span>

#include "orv_exchange/error.hpp"
#include "orv_exchange/rows.hpp"
#include "orv_exchange/support.hpp"
#include "orv_exchange/topology.hpp"

namespace orv_exchange {

// The rows of one transfer on TOPOLOGY, built as if it started at cycle 0. The Topology
// methods of the same names call these.

Result<PointToPointExchange, ExchangeError> assemble_point_to_point(const Topology& topology,
                                                                    std::uint16_t sender_logical,
                                                                    std::uint16_t receiver_logical,
                                                                    std::uint32_t count);

// The receivers are a view of the caller's array, which must stay alive during the call. Of these
// functions, only this one takes a schedule_offset.
Result<AssembledExchange, ExchangeError> assemble_multicast(
    const Topology& topology, std::uint16_t sender_logical,
    std::span<const std::uint16_t> receiver_logical, std::uint32_t count,
    std::uint32_t schedule_offset);

Result<AssembledExchange, ExchangeError> assemble_paired_multicast(
    const Topology& topology, std::uint16_t sender_logical,
    std::span<const std::uint16_t> receiver_logical, std::uint32_t count);

// Yields one row, not a whole AssembledExchange. The caller supplies paired_latency, which is
// signed, and the tile parameters lack the _logical suffix used above.
Result<ExchangeRow, ExchangeError> assemble_paired_receiver_row(const Topology& topology,
                                                                std::uint16_t sender,
                                                                std::uint16_t receiver,
                                                                std::uint32_t count,
                                                                std::int32_t paired_latency);

}  // namespace orv_exchange
