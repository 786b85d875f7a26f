#pragma once

// Working state of the list schedule "full-duplex": its ready queue and what the queue's
// entries are computed from.

#include <cstdint>
#include <queue>
#include <span>
#include <vector>

#include "orv_codegen/exchange/validation.hpp"
#include "ready_heap.hpp"

namespace orv_codegen::exchange {

// One entry of the list schedule's ready queue.
struct ReadyTransfer {
  std::uint64_t load = 0;
  std::uint64_t destination_count = 0;
  std::uint64_t index = 0;
  std::uint32_t earliest = 0;
  std::uint32_t items = 0;
  std::uint16_t source = 0;
  friend bool operator==(const ReadyTransfer&, const ReadyTransfer&) = default;
};

// True when A is taken before B: smaller earliest, larger load, more destinations,
// more items, smaller source, smaller index.
inline bool ready_before(const ReadyTransfer& a, const ReadyTransfer& b) {
  if (a.earliest != b.earliest) return a.earliest < b.earliest;
  if (a.load != b.load) return a.load > b.load;
  if (a.destination_count != b.destination_count) return a.destination_count > b.destination_count;
  if (a.items != b.items) return a.items > b.items;
  if (a.source != b.source) return a.source < b.source;
  return a.index < b.index;
}

// Priority-queue comparator whose top is the entry taken first.
struct ReadyTransferOrder {
  bool operator()(const ReadyTransfer& a, const ReadyTransfer& b) const {
    return ready_before(b, a);
  }
};

// Heap comparator: true when A is taken before B.
struct ReadyTransferFirst {
  bool operator()(const ReadyTransfer& a, const ReadyTransfer& b) const {
    return ready_before(a, b);
  }
};

// Working state of one run of the list schedule "full-duplex".
struct TransferScheduler {
  std::vector<std::uint64_t> tile_loads;
  std::vector<std::vector<std::uint64_t>> successors;
  std::vector<std::uint64_t> indegrees;
  std::vector<std::uint32_t> earliest;
  ReadyHeap<ReadyTransfer, ReadyTransferFirst> ready;
  std::span<const PendingTransfer> pending;
  bool has_multicast = false;

  // Sum of the current tile loads over the tiles of transfer INDEX.
  std::uint64_t load_of(std::uint64_t index) const;
  // The entry of transfer INDEX, taken ready at EARLIEST, with its current load.
  ReadyTransfer entry(std::uint64_t index, std::uint32_t earliest) const;
};

}  // namespace orv_codegen::exchange
