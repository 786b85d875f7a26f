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

// Layered phases over SLOTS slots; the matching starts empty. Given the number of distinct
// receivers in the buckets, a matching that holds them all after the first phase is final
// at once, its layers left as they are: no later layering could reach a free receiver.
void match_flat(std::uint32_t slots, const FlatBuckets& buckets, FlatMatching& m,
                std::optional<std::uint32_t> receivers = std::nullopt) {
  // The first phase: every slot is unmatched at layer 0 and every receiver free, so the
  // layering only learns whether any bucket has an entry, and no search can go past a
  // receiver held at layer 0: each slot in turn takes the first free receiver of its bucket.
  if (buckets.begin[slots] == buckets.begin[0]) {
    for (std::uint32_t s = 0; s < slots; ++s) m.layer[s] = 0;
    return;
  }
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
  if (receivers && matched == *receivers) return;
  // At least one slot matched; the later phases run in full.
  while (true) {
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
    if (slots == 0 || !free_receiver) return;
    bool augmented = false;
    for (std::uint32_t s = 0; s < slots; ++s) {
      if (m.sender_entry[s] != kNone) continue;
      if (augment_flat(s, buckets, m)) augmented = true;
    }
    if (!augmented) return;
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

std::optional<std::vector<std::uint64_t>> matching_waves_order(
    const std::vector<PendingTransfer>& pending, std::uint16_t tile_count,
    const DependencyGraph& graph, std::span<const std::uint64_t> baseline_order) {
  const std::uint64_t n = pending.size();
  std::vector<std::uint64_t> position(n, 0);
  for (std::uint64_t i = 0; i < baseline_order.size(); ++i) at(position, baseline_order[i]) = i;
  // A baseline order that holds every transfer once gives distinct positions, and then
  // the bucket and sender orderings are decided by position alone: buckets filled from a
  // ready list kept in position order come out sorted, and so do their senders.
  std::vector<bool> seen(n, false);
  bool positions_distinct = baseline_order.size() == n;
  for (const std::uint64_t t : baseline_order) {
    if (!positions_distinct) break;
    positions_distinct = !seen[t];
    seen[t] = true;
  }
  const auto by_position = [&](std::uint64_t a, std::uint64_t b) {
    return position[a] != position[b] ? position[a] < position[b] : a < b;
  };

  // Each transfer's tiles and item count, read in every wave.
  std::vector<std::uint16_t> source(n);
  std::vector<std::uint16_t> destination(n);
  std::vector<std::uint32_t> items(n);
  std::vector<std::uint64_t> sender_load(tile_count, 0);
  std::vector<std::uint64_t> receiver_load(tile_count, 0);
  for (std::uint64_t t = 0; t < n; ++t) {
    const PendingTransfer& p = pending[t];
    // Error value: validation rules out both, and without an item count there is no
    // order to build, so the strategy gives up.
    if (p.words == 0 || (p.paired && p.words % 2 != 0)) return std::nullopt;
    source[t] = p.source;
    destination[t] = destination_of(p);
    items[t] = p.items();
    at(sender_load, p.source) += p.items();
    at(receiver_load, destination[t]) += p.items();
  }
  std::vector<std::uint64_t> indegree = graph.indegrees;
  std::vector<std::uint8_t> placed(n, 0);
  std::vector<std::uint64_t> order;
  order.reserve(n);

  // Unplaced transfers whose predecessors are all placed.
  std::vector<std::uint64_t> ready;
  for (std::uint64_t t = 0; t < n; ++t) {
    if (at(indegree, t) == 0) ready.push_back(t);
  }
  std::sort(ready.begin(), ready.end(), by_position);
  std::vector<std::vector<std::uint64_t>> buckets(tile_count);
  std::vector<std::uint16_t> senders;
  std::vector<std::uint32_t> slot_of(tile_count, kNone);
  FlatBuckets flat;
  FlatMatching matching;
  matching.receiver_slot.assign(tile_count, kNone);
  std::vector<std::uint64_t> receiver_wave(tile_count, 0);
  std::uint64_t wave = 0;
  std::vector<std::uint64_t> matched;
  std::vector<std::uint64_t> released;

  while (order.size() < n) {
    if (positions_distinct) {
      // Counting sort of the ready list by source, slots in order of first appearance.
      senders.clear();
      flat.begin.assign(1, 0);
      for (const std::uint64_t t : ready) {
        std::uint32_t& slot = slot_of[source[t]];
        if (slot == kNone) {
          slot = static_cast<std::uint32_t>(senders.size());
          senders.push_back(source[t]);
          flat.begin.push_back(0);
        }
        ++flat.begin[slot + 1];
      }
      for (std::size_t s = 1; s < flat.begin.size(); ++s) flat.begin[s] += flat.begin[s - 1];
      flat.receiver.resize(ready.size());
      flat.transfer.resize(ready.size());
      // Fills each slot from its end, so that its begin ends up in place.
      for (auto it = ready.rbegin(); it != ready.rend(); ++it) {
        const std::uint32_t e = --flat.begin[slot_of[source[*it]] + 1];
        flat.receiver[e] = destination[*it];
        flat.transfer[e] = *it;
      }
      // begin[s + 1] now holds the start of slot s.
      for (std::size_t s = 0; s + 1 < flat.begin.size(); ++s) flat.begin[s] = flat.begin[s + 1];
      flat.begin.back() = static_cast<std::uint32_t>(ready.size());
    } else {
      build_buckets(ready, pending, buckets, senders);
      order_buckets(senders, buckets, pending, position, receiver_load);
      order_senders(senders, buckets, position, sender_load);
      flatten_buckets(senders, buckets, pending, flat);
    }
    const auto slots = static_cast<std::uint32_t>(senders.size());
    for (const std::uint16_t s : senders) slot_of[s] = kNone;

    matching.sender_entry.assign(slots, kNone);
    matching.layer.assign(slots, kUnreachableLayer);
    // The distinct receivers of the wave, each marked with the wave's count.
    ++wave;
    std::uint32_t receivers = 0;
    for (const std::uint16_t r : flat.receiver) {
      if (receiver_wave[r] != wave) {
        receiver_wave[r] = wave;
        ++receivers;
      }
    }
    match_flat(slots, flat, matching, receivers);

    matched.clear();
    for (std::uint32_t s = 0; s < slots; ++s) {
      const std::uint32_t e = matching.sender_entry[s];
      if (e == kNone) continue;
      matched.push_back(flat.transfer[e]);
      matching.receiver_slot[flat.receiver[e]] = kNone;
    }
    // Nothing ready while transfers remain: a dependency cycle, which memory
    // dependencies never form; the strategy gives up.
    if (matched.empty()) return std::nullopt;
    // The matched transfers: smaller position, more items, smaller source, smaller
    // destination, smaller index.
    std::sort(matched.begin(), matched.end(), [&](std::uint64_t a, std::uint64_t b) {
      if (position[a] != position[b]) return position[a] < position[b];
      if (items[a] != items[b]) return items[a] > items[b];
      if (source[a] != source[b]) return source[a] < source[b];
      if (destination[a] != destination[b]) return destination[a] < destination[b];
      return a < b;
    });

    released.clear();
    for (const std::uint64_t t : matched) {
      placed[t] = 1;
      order.push_back(t);
      lower_load(sender_load[source[t]], items[t]);
      lower_load(receiver_load[destination[t]], items[t]);
      for (const std::uint64_t s : at(graph.successors, t)) {
        if (--at(indegree, s) == 0) released.push_back(s);
      }
    }
    std::erase_if(ready, [&](std::uint64_t t) { return placed[t] != 0; });
    std::sort(released.begin(), released.end(), by_position);
    const auto middle = static_cast<std::ptrdiff_t>(ready.size());
    ready.insert(ready.end(), released.begin(), released.end());
    std::inplace_merge(ready.begin(), ready.begin() + middle, ready.end(), by_position);
  }
  return order;
}

}  // namespace orv_codegen::exchange
