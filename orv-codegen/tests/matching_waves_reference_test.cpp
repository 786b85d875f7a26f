// The wave matching and order checked against a plain reference over random phases.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>

#include "../src/transfer_tiles.hpp"
#include "orv_codegen/exchange/matching_waves.hpp"
#include "orv_support/fatal.hpp"
#include "test_support.hpp"

namespace orv_codegen::exchange {
namespace {

using orv_support::at;

// The reference: buckets of transfer indices, destinations read from the transfers, a
// double-ended queue, and the augmenting search of the library.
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

// The matched transfers: smaller position, more items, smaller source, smaller
// destination, smaller index.
void order_matched(std::vector<std::uint64_t>& matched, const std::vector<PendingTransfer>& pending,
                   const std::vector<std::uint64_t>& position) {
  std::sort(matched.begin(), matched.end(), [&](std::uint64_t a, std::uint64_t b) {
    if (position[a] != position[b]) return position[a] < position[b];
    const PendingTransfer& pa = pending[a];
    const PendingTransfer& pb = pending[b];
    if (pa.items() != pb.items()) return pa.items() > pb.items();
    if (pa.source != pb.source) return pa.source < pb.source;
    if (destination_of(pa) != destination_of(pb)) return destination_of(pa) < destination_of(pb);
    return a < b;
  });
}

void reference_match(std::span<const std::uint16_t> senders,
                     const std::vector<PendingTransfer>& pending,
                     const std::vector<std::vector<std::uint64_t>>& buckets,
                     ReadyMatching& matching) {
  std::deque<std::uint64_t> queue;
  while (true) {
    for (const std::uint16_t s : senders) {
      if (at(matching.sender_match, s)) {
        at(matching.layer, s) = kUnreachableLayer;
      } else {
        at(matching.layer, s) = 0;
        queue.push_back(s);
      }
    }
    bool free_receiver = false;
    while (!queue.empty()) {
      const std::uint64_t tile = queue.front();
      queue.pop_front();
      for (const std::uint64_t t : at(buckets, tile)) {
        const std::optional<std::uint64_t> holder =
            at(matching.receiver_match, destination_of(at(pending, t)));
        if (!holder) {
          free_receiver = true;
        } else if (at(matching.layer, *holder) == kUnreachableLayer) {
          at(matching.layer, *holder) = at(matching.layer, tile) + 1;
          queue.push_back(*holder);
        }
      }
    }
    if (senders.empty() || !free_receiver) return;
    bool augmented = false;
    for (const std::uint16_t s : senders) {
      if (at(matching.sender_match, s)) continue;
      if (augment_ready_matching(s, pending, buckets, matching.sender_match,
                                 matching.receiver_match, matching.layer)) {
        augmented = true;
      }
    }
    if (!augmented) return;
  }
}

std::optional<std::vector<std::uint64_t>> reference_order(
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

  std::vector<std::uint64_t> sender_load(tile_count, 0);
  std::vector<std::uint64_t> receiver_load(tile_count, 0);
  for (const PendingTransfer& p : pending) {
    // Error value: validation rules out both, and without an item count there is no
    // order to build, so the strategy gives up.
    if (p.words == 0 || (p.paired && p.words % 2 != 0)) return std::nullopt;
    at(sender_load, p.source) += p.items();
    at(receiver_load, destination_of(p)) += p.items();
  }
  std::vector<std::uint64_t> indegree = graph.indegrees;
  std::vector<bool> placed(n, false);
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
  std::vector<std::uint64_t> matched;
  std::vector<std::uint64_t> released;
  ReadyMatching matching;

  while (order.size() < n) {
    build_buckets(ready, pending, buckets, senders);
    if (!positions_distinct) {
      order_buckets(senders, buckets, pending, position, receiver_load);
      order_senders(senders, buckets, position, sender_load);
    }

    matching.sender_match.assign(tile_count, std::nullopt);
    matching.receiver_match.assign(tile_count, std::nullopt);
    matching.layer.assign(tile_count, kUnreachableLayer);
    reference_match(senders, pending, buckets, matching);

    matched.clear();
    for (const std::optional<std::uint64_t>& t : matching.sender_match) {
      if (t) matched.push_back(*t);
    }
    // Nothing ready while transfers remain: a dependency cycle, which memory
    // dependencies never form; the strategy gives up.
    if (matched.empty()) return std::nullopt;
    order_matched(matched, pending, position);

    released.clear();
    for (const std::uint64_t t : matched) {
      const PendingTransfer& p = pending[t];
      placed[t] = true;
      order.push_back(t);
      lower_load(sender_load[p.source], p.items());
      lower_load(receiver_load[destination_of(p)], p.items());
      for (const std::uint64_t s : at(graph.successors, t)) {
        if (--at(indegree, s) == 0) released.push_back(s);
      }
    }
    std::erase_if(ready, [&](std::uint64_t t) { return placed[t]; });
    std::sort(released.begin(), released.end(), by_position);
    const auto middle = static_cast<std::ptrdiff_t>(ready.size());
    ready.insert(ready.end(), released.begin(), released.end());
    std::inplace_merge(ready.begin(), ready.begin() + middle, ready.end(), by_position);
  }
  return order;
}

struct RandomPhase {
  std::vector<PendingTransfer> pending;
  DependencyGraph graph;
  std::vector<std::uint64_t> baseline;
  std::uint16_t tile_count = 0;
};

RandomPhase random_phase(std::mt19937_64& rng) {
  RandomPhase phase;
  phase.tile_count = static_cast<std::uint16_t>(2 + rng() % 10);
  const std::uint64_t n = rng() % 40;
  // A few tiles send most: one-tile gathers and scatters as well as spread phases.
  const std::uint64_t hot = rng() % 3;
  for (std::uint64_t t = 0; t < n; ++t) {
    auto source = static_cast<std::uint16_t>(rng() % phase.tile_count);
    auto destination = static_cast<std::uint16_t>(rng() % phase.tile_count);
    if (hot == 1 && rng() % 4 != 0) destination = 0;
    if (hot == 2 && rng() % 4 != 0) source = 0;
    PendingTransfer p =
        testing::transfer(source, {{destination, 0}}, static_cast<std::uint32_t>(1 + rng() % 8));
    if (rng() % 5 == 0) {
      p.paired = true;
      p.words *= 2;
    }
    phase.pending.push_back(p);
  }
  DependencySet pairs;
  for (std::uint64_t a = 0; a < n; ++a) {
    for (std::uint64_t b = a + 1; b < n; ++b) {
      if (rng() % 12 == 0) pairs.insert({a, b});
    }
  }
  phase.graph = dependency_graph(pairs, n);
  phase.baseline = testing::identity_order(n);
  std::shuffle(phase.baseline.begin(), phase.baseline.end(), rng);
  // Now and then a baseline with repeated positions, which the orderings must break.
  if (n > 1 && rng() % 4 == 0) phase.baseline[rng() % n] = phase.baseline[rng() % n];
  return phase;
}

TEST(MatchingWavesReference, OrdersAgreeOnRandomPhases) {
  std::mt19937_64 rng(1407);
  for (int round = 0; round < 3000; ++round) {
    const RandomPhase phase = random_phase(rng);
    ASSERT_EQ(matching_waves_order(phase.pending, phase.tile_count, phase.graph, phase.baseline),
              reference_order(phase.pending, phase.tile_count, phase.graph, phase.baseline))
        << "round " << round;
  }
}

TEST(MatchingWavesReference, MatchingsAndLayersAgreeOnRandomBuckets) {
  std::mt19937_64 rng(2107);
  for (int round = 0; round < 3000; ++round) {
    const RandomPhase phase = random_phase(rng);
    const std::uint16_t tiles = phase.tile_count;
    // Random buckets over random senders in a random order, empty buckets included.
    std::vector<std::vector<std::uint64_t>> buckets(tiles);
    for (std::uint64_t t = 0; t < phase.pending.size(); ++t) {
      if (rng() % 3 != 0) buckets[phase.pending[t].source].push_back(t);
    }
    for (auto& bucket : buckets) std::shuffle(bucket.begin(), bucket.end(), rng);
    std::vector<std::uint16_t> senders;
    for (std::uint16_t tile = 0; tile < tiles; ++tile) {
      if (!buckets[tile].empty() || rng() % 8 == 0) senders.push_back(tile);
    }
    std::shuffle(senders.begin(), senders.end(), rng);

    const ReadyMatching empty{std::vector<std::optional<std::uint64_t>>(tiles),
                              std::vector<std::optional<std::uint64_t>>(tiles),
                              std::vector<std::uint64_t>(tiles, kUnreachableLayer)};
    ReadyMatching matching = empty;
    ReadyMatching expected = empty;
    match_ready_senders(senders, phase.pending, buckets, matching);
    reference_match(senders, phase.pending, buckets, expected);
    ASSERT_EQ(matching.sender_match, expected.sender_match) << "round " << round;
    ASSERT_EQ(matching.receiver_match, expected.receiver_match) << "round " << round;
    ASSERT_EQ(matching.layer, expected.layer) << "round " << round;
  }
}

}  // namespace
}  // namespace orv_codegen::exchange
