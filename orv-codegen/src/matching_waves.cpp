// Improvement strategy "matching-waves".
#include "orv_codegen/exchange/matching_waves.hpp"

#include <algorithm>
#include <limits>

#include "orv_support/fatal.hpp"
#include "transfer_tiles.hpp"

namespace orv_codegen::exchange {

using orv_support::at;

namespace {

std::uint16_t destination_of(const PendingTransfer& p) { return at(p.destinations, 0).first; }

// Groups the READY transfers by source into BUCKETS, emptied first for the previous
// SENDERS; SENDERS then lists the sources in the order they first appear.
void build_buckets(const std::vector<std::uint64_t>& ready,
                   const std::vector<PendingTransfer>& pending,
                   std::vector<std::vector<std::uint64_t>>& buckets,
                   std::vector<std::uint16_t>& senders) {
  for (const std::uint16_t s : senders) buckets[s].clear();
  senders.clear();
  for (const std::uint64_t t : ready) {
    std::vector<std::uint64_t>& bucket = at(buckets, at(pending, t).source);
    if (bucket.empty()) senders.push_back(at(pending, t).source);
    bucket.push_back(t);
  }
}

// Each bucket: smaller position, larger receiver load, more items, smaller index.
void order_buckets(std::span<const std::uint16_t> senders,
                   std::vector<std::vector<std::uint64_t>>& buckets,
                   const std::vector<PendingTransfer>& pending,
                   const std::vector<std::uint64_t>& position,
                   const std::vector<std::uint64_t>& receiver_load) {
  for (const std::uint16_t s : senders) {
    std::vector<std::uint64_t>& bucket = buckets[s];
    if (bucket.size() < 2) continue;
    std::sort(bucket.begin(), bucket.end(), [&](std::uint64_t a, std::uint64_t b) {
      if (position[a] != position[b]) return position[a] < position[b];
      const std::uint64_t load_a = receiver_load[destination_of(pending[a])];
      const std::uint64_t load_b = receiver_load[destination_of(pending[b])];
      if (load_a != load_b) return load_a > load_b;
      if (pending[a].items() != pending[b].items()) return pending[a].items() > pending[b].items();
      return a < b;
    });
  }
}

// The senders: smaller first position in the bucket, larger sender load, smaller tile.
void order_senders(std::vector<std::uint16_t>& senders,
                   const std::vector<std::vector<std::uint64_t>>& buckets,
                   const std::vector<std::uint64_t>& position,
                   const std::vector<std::uint64_t>& sender_load) {
  // The first bucket entry holds the bucket's smallest position.
  std::sort(senders.begin(), senders.end(), [&](std::uint16_t a, std::uint16_t b) {
    const std::uint64_t first_a = position[buckets[a].front()];
    const std::uint64_t first_b = position[buckets[b].front()];
    if (first_a != first_b) return first_a < first_b;
    if (sender_load[a] != sender_load[b]) return sender_load[a] > sender_load[b];
    return a < b;
  });
}

// One wave's buckets laid out flat, one slot per sender tile in wave order: slot i holds
// the entries [begin[i], begin[i + 1]), each a transfer and its destination tile.
struct FlatBuckets {
  std::vector<std::uint32_t> begin;
  std::vector<std::uint16_t> receiver;
  std::vector<std::uint64_t> transfer;
};

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// The matching over slots: the matched entry of each slot, the slot holding each receiver
// tile (kNone when free; kept all free between waves) and each slot's layer.
struct FlatMatching {
  std::vector<std::uint32_t> sender_entry;
  std::vector<std::uint32_t> receiver_slot;
  std::vector<std::uint64_t> layer;
  std::vector<std::uint32_t> queue;
};

bool augment_flat(std::uint32_t slot, const FlatBuckets& buckets, FlatMatching& m) {
  const std::uint32_t end = buckets.begin[slot + 1];
  for (std::uint32_t e = buckets.begin[slot]; e < end; ++e) {
    const std::uint16_t receiver = buckets.receiver[e];
    const std::uint32_t holder = m.receiver_slot[receiver];
    if (holder == kNone ||
        (m.layer[holder] == m.layer[slot] + 1 && augment_flat(holder, buckets, m))) {
      m.sender_entry[slot] = e;
      m.receiver_slot[receiver] = slot;
      return true;
    }
  }
  m.layer[slot] = kUnreachableLayer;
  return false;
}

// The first phase: every slot is unmatched at layer 0 and every receiver free, so the
// layering only learns whether any bucket has an entry, and no search can go past a
// receiver held at layer 0: each slot in turn takes the first free receiver of its bucket.
// Returns the number of slots matched.
std::uint32_t match_first_phase(std::uint32_t slots, const FlatBuckets& buckets, FlatMatching& m) {
  std::uint32_t matched = 0;
  for (std::uint32_t s = 0; s < slots; ++s) {
    m.layer[s] = kUnreachableLayer;
    const std::uint32_t end = buckets.begin[s + 1];
    for (std::uint32_t e = buckets.begin[s]; e < end; ++e) {
      if (m.receiver_slot[buckets.receiver[e]] == kNone) {
        m.sender_entry[s] = e;
        m.receiver_slot[buckets.receiver[e]] = s;
        m.layer[s] = 0;
        ++matched;
        break;
      }
    }
  }
  return matched;
}

// The layering of a later phase, from the unmatched slots; whether it reached a free
// receiver.
bool layer_flat(std::uint32_t slots, const FlatBuckets& buckets, FlatMatching& m) {
  m.queue.clear();
  for (std::uint32_t s = 0; s < slots; ++s) {
    if (m.sender_entry[s] != kNone) {
      m.layer[s] = kUnreachableLayer;
    } else {
      m.layer[s] = 0;
      m.queue.push_back(s);
    }
  }
  bool free_receiver = false;
  for (std::size_t head = 0; head < m.queue.size(); ++head) {
    const std::uint32_t slot = m.queue[head];
    const std::uint32_t end = buckets.begin[slot + 1];
    for (std::uint32_t e = buckets.begin[slot]; e < end; ++e) {
      const std::uint32_t holder = m.receiver_slot[buckets.receiver[e]];
      if (holder == kNone) {
        free_receiver = true;
      } else if (m.layer[holder] == kUnreachableLayer) {
        m.layer[holder] = m.layer[slot] + 1;
        m.queue.push_back(holder);
      }
    }
  }
  return free_receiver;
}

// Searches from every unmatched slot; whether any search succeeded.
bool augment_unmatched(std::uint32_t slots, const FlatBuckets& buckets, FlatMatching& m) {
  bool augmented = false;
  for (std::uint32_t s = 0; s < slots; ++s) {
    if (m.sender_entry[s] != kNone) continue;
    if (augment_flat(s, buckets, m)) augmented = true;
  }
  return augmented;
}

// Layered phases over SLOTS slots; the matching starts empty. Given the number of distinct
// receivers in the buckets, a matching that holds them all after the first phase is final
// at once, its layers left as they are: no later layering could reach a free receiver.
void match_flat(std::uint32_t slots, const FlatBuckets& buckets, FlatMatching& m,
                std::optional<std::uint32_t> receivers = std::nullopt) {
  // Without any entry the first phase matches nothing and leaves every slot at layer 0.
  if (buckets.begin[slots] == buckets.begin[0]) {
    for (std::uint32_t s = 0; s < slots; ++s) m.layer[s] = 0;
    return;
  }
  const std::uint32_t matched = match_first_phase(slots, buckets, m);
  if (receivers && matched == *receivers) return;
  // At least one slot matched; the later phases run in full.
  while (true) {
    const bool free_receiver = layer_flat(slots, buckets, m);
    if (slots == 0 || !free_receiver) return;
    if (!augment_unmatched(slots, buckets, m)) return;
  }
}

// Lays out the buckets of SENDERS, in their order, into FLAT.
void flatten_buckets(std::span<const std::uint16_t> senders,
                     const std::vector<std::vector<std::uint64_t>>& buckets,
                     const std::vector<PendingTransfer>& pending, FlatBuckets& flat) {
  flat.begin.assign(1, 0);
  flat.receiver.clear();
  flat.transfer.clear();
  for (const std::uint16_t s : senders) {
    for (const std::uint64_t t : at(buckets, s)) {
      flat.receiver.push_back(destination_of(at(pending, t)));
      flat.transfer.push_back(t);
    }
    flat.begin.push_back(static_cast<std::uint32_t>(flat.transfer.size()));
  }
}

}  // namespace

bool matching_waves_eligible(const std::vector<PendingTransfer>& pending,
                             std::uint16_t tile_count) {
  std::vector<std::uint64_t> sends(tile_count, 0);
  std::vector<std::uint64_t> receives(tile_count, 0);
  for (const PendingTransfer& p : pending) {
    if (p.destinations.size() != 1) return false;
    ++at(sends, p.source);
    ++at(receives, destination_of(p));
  }
  const auto nonzero = [](const std::vector<std::uint64_t>& counts) {
    return static_cast<std::uint64_t>(
        std::count_if(counts.begin(), counts.end(), [](std::uint64_t c) { return c != 0; }));
  };
  const std::uint64_t k = std::max<std::uint64_t>(1, std::min(nonzero(sends), nonzero(receives)));
  std::uint64_t largest = 0;
  for (std::uint16_t tile = 0; tile < tile_count; ++tile) {
    largest = std::max({largest, sends[tile], receives[tile]});
  }
  const std::uint64_t n = pending.size();
  const std::uint64_t share = n / k + (n % k != 0 ? 1 : 0);
  return largest <= 2 * share;
}

bool augment_ready_matching(std::uint64_t sender, const std::vector<PendingTransfer>& pending,
                            const std::vector<std::vector<std::uint64_t>>& buckets,
                            std::vector<std::optional<std::uint64_t>>& sender_match,
                            std::vector<std::optional<std::uint64_t>>& receiver_match,
                            std::vector<std::uint64_t>& layer) {
  for (const std::uint64_t t : at(buckets, sender)) {
    const std::uint16_t receiver = destination_of(at(pending, t));
    const std::optional<std::uint64_t> holder = at(receiver_match, receiver);
    if (!holder ||
        (at(layer, *holder) == at(layer, sender) + 1 &&
         augment_ready_matching(*holder, pending, buckets, sender_match, receiver_match, layer))) {
      at(sender_match, sender) = t;
      at(receiver_match, receiver) = sender;
      return true;
    }
  }
  at(layer, sender) = kUnreachableLayer;
  return false;
}

void match_ready_senders(std::span<const std::uint16_t> senders,
                         const std::vector<PendingTransfer>& pending,
                         const std::vector<std::vector<std::uint64_t>>& buckets,
                         ReadyMatching& matching) {
  FlatBuckets flat;
  flatten_buckets(senders, buckets, pending, flat);
  const auto slots = static_cast<std::uint32_t>(senders.size());
  FlatMatching m;
  m.sender_entry.assign(slots, kNone);
  m.receiver_slot.assign(matching.receiver_match.size(), kNone);
  for (const std::uint16_t r : flat.receiver) static_cast<void>(at(m.receiver_slot, r));
  m.layer.assign(slots, kUnreachableLayer);
  match_flat(slots, flat, m);
  for (std::uint32_t s = 0; s < slots; ++s) {
    const std::uint16_t tile = senders[s];
    at(matching.layer, tile) = m.layer[s];
    if (m.sender_entry[s] == kNone) continue;
    at(matching.sender_match, tile) = flat.transfer[m.sender_entry[s]];
    at(matching.receiver_match, flat.receiver[m.sender_entry[s]]) = tile;
  }
}

namespace {

// What every wave reads of each transfer: its baseline position, tiles and item count.
struct WaveTransfers {
  explicit WaveTransfers(std::uint64_t n) : position(n, 0), source(n), destination(n), items(n) {}

  std::vector<std::uint64_t> position;
  // Every transfer holds a position of its own (see set_positions).
  bool positions_distinct = false;
  std::vector<std::uint16_t> source;
  std::vector<std::uint16_t> destination;
  std::vector<std::uint32_t> items;
};

// The order under construction: the loads left per tile, the indegrees left, the placed
// marks (a byte per transfer) and the ready list, the unplaced transfers whose predecessors
// are all placed, kept in position order.
struct WaveProgress {
  WaveProgress(std::uint16_t tile_count, const DependencyGraph& graph, std::uint64_t n)
      : sender_load(tile_count, 0),
        receiver_load(tile_count, 0),
        indegree(graph.indegrees),
        placed(n, 0) {
    order.reserve(n);
  }

  std::vector<std::uint64_t> sender_load;
  std::vector<std::uint64_t> receiver_load;
  std::vector<std::uint64_t> indegree;
  std::vector<std::uint8_t> placed;
  std::vector<std::uint64_t> order;
  std::vector<std::uint64_t> ready;
};

// The working storage of a wave, reused from wave to wave. SLOT_OF is kNone for every tile
// and the matching's receivers all free between waves; RECEIVER_WAVE marks the receivers
// seen in wave number WAVE.
struct WaveStorage {
  explicit WaveStorage(std::uint16_t tile_count)
      : buckets(tile_count), slot_of(tile_count, kNone), receiver_wave(tile_count, 0) {
    matching.receiver_slot.assign(tile_count, kNone);
  }

  std::vector<std::vector<std::uint64_t>> buckets;
  std::vector<std::uint16_t> senders;
  std::vector<std::uint32_t> slot_of;
  FlatBuckets flat;
  FlatMatching matching;
  std::vector<std::uint64_t> receiver_wave;
  std::uint64_t wave = 0;
  std::vector<std::uint64_t> matched;
  std::vector<std::uint64_t> released;
};

// Position order, ties broken by index.
auto by_position(const std::vector<std::uint64_t>& position) {
  return [&position](std::uint64_t a, std::uint64_t b) {
    return position[a] != position[b] ? position[a] < position[b] : a < b;
  };
}

// A baseline order that holds every transfer once gives distinct positions, and then
// the bucket and sender orderings are decided by position alone: buckets filled from a
// ready list kept in position order come out sorted, and so do their senders.
void set_positions(std::span<const std::uint64_t> baseline_order, WaveTransfers& transfers) {
  std::vector<std::uint64_t>& position = transfers.position;
  const std::uint64_t n = position.size();
  for (std::uint64_t i = 0; i < baseline_order.size(); ++i) at(position, baseline_order[i]) = i;
  std::vector<bool> seen(n, false);
  bool positions_distinct = baseline_order.size() == n;
  for (const std::uint64_t t : baseline_order) {
    if (!positions_distinct) break;
    positions_distinct = !seen[t];
    seen[t] = true;
  }
  transfers.positions_distinct = positions_distinct;
}

// Each transfer's tiles and item count, and the tiles' loads. False when a transfer has no
// item count.
bool read_transfers(const std::vector<PendingTransfer>& pending, WaveTransfers& transfers,
                    WaveProgress& progress) {
  for (std::uint64_t t = 0; t < pending.size(); ++t) {
    const PendingTransfer& p = pending[t];
    // Error value: validation rules out both, and without an item count there is no
    // order to build, so the strategy gives up.
    if (p.words == 0 || (p.paired && p.words % 2 != 0)) return false;
    transfers.source[t] = p.source;
    transfers.destination[t] = destination_of(p);
    transfers.items[t] = p.items();
    at(progress.sender_load, p.source) += p.items();
    at(progress.receiver_load, transfers.destination[t]) += p.items();
  }
  return true;
}

// The ready list of the first wave: the transfers without predecessors.
void start_ready(const WaveTransfers& transfers, WaveProgress& progress) {
  for (std::uint64_t t = 0; t < transfers.position.size(); ++t) {
    if (at(progress.indegree, t) == 0) progress.ready.push_back(t);
  }
  std::sort(progress.ready.begin(), progress.ready.end(), by_position(transfers.position));
}

// With distinct positions: a counting sort of READY by source into the flat buckets,
// slots in order of first appearance. Leaves SLOT_OF set for the wave's senders.
void bucket_by_source(const std::vector<std::uint64_t>& ready, const WaveTransfers& transfers,
                      WaveStorage& storage) {
  FlatBuckets& flat = storage.flat;
  storage.senders.clear();
  flat.begin.assign(1, 0);
  for (const std::uint64_t t : ready) {
    std::uint32_t& slot = storage.slot_of[transfers.source[t]];
    if (slot == kNone) {
      slot = static_cast<std::uint32_t>(storage.senders.size());
      storage.senders.push_back(transfers.source[t]);
      flat.begin.push_back(0);
    }
    ++flat.begin[slot + 1];
  }
  for (std::size_t s = 1; s < flat.begin.size(); ++s) flat.begin[s] += flat.begin[s - 1];
  flat.receiver.resize(ready.size());
  flat.transfer.resize(ready.size());
  // Fills each slot from its end, so that its begin ends up in place.
  for (auto it = ready.rbegin(); it != ready.rend(); ++it) {
    const std::uint32_t e = --flat.begin[storage.slot_of[transfers.source[*it]] + 1];
    flat.receiver[e] = transfers.destination[*it];
    flat.transfer[e] = *it;
  }
  // begin[s + 1] now holds the start of slot s.
  for (std::size_t s = 0; s + 1 < flat.begin.size(); ++s) flat.begin[s] = flat.begin[s + 1];
  flat.begin.back() = static_cast<std::uint32_t>(ready.size());
}

// The number of distinct receivers of the wave's buckets, each marked with the wave's count.
std::uint32_t count_wave_receivers(WaveStorage& storage) {
  const std::uint64_t wave = ++storage.wave;
  std::uint32_t receivers = 0;
  for (const std::uint16_t r : storage.flat.receiver) {
    if (storage.receiver_wave[r] != wave) {
      storage.receiver_wave[r] = wave;
      ++receivers;
    }
  }
  return receivers;
}

// The matched transfers of the SLOTS slots, in slot order; frees their receivers.
void take_matched(std::uint32_t slots, WaveStorage& storage) {
  storage.matched.clear();
  for (std::uint32_t s = 0; s < slots; ++s) {
    const std::uint32_t e = storage.matching.sender_entry[s];
    if (e == kNone) continue;
    storage.matched.push_back(storage.flat.transfer[e]);
    storage.matching.receiver_slot[storage.flat.receiver[e]] = kNone;
  }
}

// The matched transfers: smaller position, more items, smaller source, smaller
// destination, smaller index.
void sort_matched(std::vector<std::uint64_t>& matched, const WaveTransfers& transfers) {
  const std::vector<std::uint64_t>& position = transfers.position;
  const std::vector<std::uint32_t>& items = transfers.items;
  const std::vector<std::uint16_t>& source = transfers.source;
  const std::vector<std::uint16_t>& destination = transfers.destination;
  std::sort(matched.begin(), matched.end(), [&](std::uint64_t a, std::uint64_t b) {
    if (position[a] != position[b]) return position[a] < position[b];
    if (items[a] != items[b]) return items[a] > items[b];
    if (source[a] != source[b]) return source[a] < source[b];
    if (destination[a] != destination[b]) return destination[a] < destination[b];
    return a < b;
  });
}

// Appends MATCHED to the order and lowers the loads; the successors that have no unplaced
// predecessor left go to RELEASED.
void place_matched(const std::vector<std::uint64_t>& matched, const DependencyGraph& graph,
                   const WaveTransfers& transfers, WaveProgress& progress,
                   std::vector<std::uint64_t>& released) {
  // Held in a local view: growing RELEASED would make the loop reload the vector.
  const std::span<std::uint64_t> indegree(progress.indegree);
  released.clear();
  for (const std::uint64_t t : matched) {
    progress.placed[t] = 1;
    progress.order.push_back(t);
    lower_load(progress.sender_load[transfers.source[t]], transfers.items[t]);
    lower_load(progress.receiver_load[transfers.destination[t]], transfers.items[t]);
    for (const std::uint64_t s : at(graph.successors, t)) {
      if (--at(indegree, s) == 0) released.push_back(s);
    }
  }
}

// Drops the placed transfers from the ready list and merges RELEASED in, sorted.
void merge_released(std::vector<std::uint64_t>& released, const WaveTransfers& transfers,
                    WaveProgress& progress) {
  std::vector<std::uint64_t>& ready = progress.ready;
  const auto before = by_position(transfers.position);
  std::erase_if(ready, [&](std::uint64_t t) { return progress.placed[t] != 0; });
  std::sort(released.begin(), released.end(), before);
  const auto middle = static_cast<std::ptrdiff_t>(ready.size());
  ready.insert(ready.end(), released.begin(), released.end());
  std::inplace_merge(ready.begin(), ready.begin() + middle, ready.end(), before);
}

// One wave: the ready transfers' buckets, their matching, and the matched transfers placed.
// False when nothing matched.
bool run_wave(const std::vector<PendingTransfer>& pending, const DependencyGraph& graph,
              const WaveTransfers& transfers, WaveProgress& progress, WaveStorage& storage) {
  if (transfers.positions_distinct) {
    bucket_by_source(progress.ready, transfers, storage);
  } else {
    build_buckets(progress.ready, pending, storage.buckets, storage.senders);
    order_buckets(storage.senders, storage.buckets, pending, transfers.position,
                  progress.receiver_load);
    order_senders(storage.senders, storage.buckets, transfers.position, progress.sender_load);
    flatten_buckets(storage.senders, storage.buckets, pending, storage.flat);
  }
  const auto slots = static_cast<std::uint32_t>(storage.senders.size());
  for (const std::uint16_t s : storage.senders) storage.slot_of[s] = kNone;

  storage.matching.sender_entry.assign(slots, kNone);
  storage.matching.layer.assign(slots, kUnreachableLayer);
  const std::uint32_t receivers = count_wave_receivers(storage);
  match_flat(slots, storage.flat, storage.matching, receivers);

  take_matched(slots, storage);
  // Nothing ready while transfers remain: a dependency cycle, which memory
  // dependencies never form; the strategy gives up.
  if (storage.matched.empty()) return false;
  sort_matched(storage.matched, transfers);
  place_matched(storage.matched, graph, transfers, progress, storage.released);
  merge_released(storage.released, transfers, progress);
  return true;
}

}  // namespace

std::optional<std::vector<std::uint64_t>> matching_waves_order(
    const std::vector<PendingTransfer>& pending, std::uint16_t tile_count,
    const DependencyGraph& graph, std::span<const std::uint64_t> baseline_order) {
  const std::uint64_t n = pending.size();
  WaveTransfers transfers(n);
  set_positions(baseline_order, transfers);
  WaveProgress progress(tile_count, graph, n);
  if (!read_transfers(pending, transfers, progress)) return std::nullopt;
  start_ready(transfers, progress);
  WaveStorage storage(tile_count);
  while (progress.order.size() < n) {
    if (!run_wave(pending, graph, transfers, progress, storage)) return std::nullopt;
  }
  return std::move(progress.order);
}

}  // namespace orv_codegen::exchange
