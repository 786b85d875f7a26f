#pragma once

#include <cstdint>

namespace orv_codegen::low {

// Identifier of a shard; a transfer's position in its phase here.
using LowShardId = std::uint32_t;

}  // namespace orv_codegen::low
