#include "../src/ready_heap.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <queue>
#include <random>
#include <vector>

#include "../src/packed_repair_key.hpp"
#include "../src/transfer_scheduler.hpp"
#include "orv_codegen/exchange/critical_neighborhood.hpp"

namespace orv_codegen::exchange {
namespace {

struct RepairKeyFirst {
  bool operator()(const RepairKey& a, const RepairKey& b) const { return b < a; }
};

struct RepairKeyLess {
  bool operator()(const RepairKey& a, const RepairKey& b) const { return a < b; }
};

// Keys drawn from small ranges above BASE so that most comparisons go down to the later
// fields; the id (last field) keeps them unique.
ReadyTransfer random_entry(std::mt19937_64& random, std::uint64_t id, std::uint32_t base) {
  const auto pick = [&](std::uint64_t bound) { return random() % bound; };
  return ReadyTransfer{.load = pick(3),
                       .destination_count = pick(2),
                       .index = id,
                       .earliest = base + static_cast<std::uint32_t>(pick(4)),
                       .items = static_cast<std::uint32_t>(pick(2)),
                       .source = static_cast<std::uint16_t>(pick(3))};
}

RepairKey random_key(std::mt19937_64& random, std::uint64_t id, std::uint32_t base) {
  const auto pick = [&](std::uint64_t bound) { return random() % bound; };
  return RepairKey{.ready_cycle = base + static_cast<std::uint32_t>(pick(4)),
                   .bucket = pick(2),
                   .contiguous_receives = pick(2),
                   .in_neighborhood = pick(2) == 1,
                   .tile_load = pick(3),
                   .position = pick(3),
                   .transfer = id};
}

// Runs one random sequence of pushes, pops and top refreshes (lazy updates) on the queue
// and on a std::priority_queue that pops and pushes; the tops must agree at every step.
// With RISING the keys' first field grows with the steps, as ready cycles do, so that
// most entries join the sorted run and some still go into the heap.
template <class T, class First, class Less, class MakeKey, class IdOf>
void expect_same_tops(std::uint64_t seed, bool rising, MakeKey make_key, IdOf id_of) {
  std::mt19937_64 random(seed);
  ReadyHeap<T, First, 4> heap;
  std::priority_queue<T, std::vector<T>, Less> reference;
  std::uint64_t next_id = 0;
  for (int step = 0; step < 4000; ++step) {
    const std::uint32_t base = rising ? static_cast<std::uint32_t>(step / 16) : 0;
    const std::uint64_t action = reference.empty() ? 0 : random() % 8;
    if (action < 3) {
      const T key = make_key(random, next_id++, base);
      heap.push(key);
      reference.push(key);
    } else if (action < 5) {
      heap.pop();
      reference.pop();
    } else {
      // The refreshed key belongs to the same entry: its id stays.
      const T fresh = make_key(random, id_of(reference.top()), base);
      heap.replace_top(fresh);
      reference.pop();
      reference.push(fresh);
    }
    ASSERT_EQ(heap.size(), reference.size()) << "seed " << seed << " step " << step;
    if (!reference.empty()) {
      ASSERT_EQ(heap.top(), reference.top()) << "seed " << seed << " step " << step;
    }
  }
}

class ReadyHeapAgainstPriorityQueue : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(ReadyHeapAgainstPriorityQueue, ReadyTransfersComeOutInTheSameOrder) {
  for (const bool rising : {false, true}) {
    expect_same_tops<ReadyTransfer, ReadyTransferFirst, ReadyTransferOrder>(
        GetParam(), rising, random_entry, [](const ReadyTransfer& e) { return e.index; });
  }
}

TEST_P(ReadyHeapAgainstPriorityQueue, RepairKeysComeOutInTheSameOrder) {
  for (const bool rising : {false, true}) {
    expect_same_tops<RepairKey, RepairKeyFirst, RepairKeyLess>(
        GetParam(), rising, random_key, [](const RepairKey& k) { return k.transfer; });
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReadyHeapAgainstPriorityQueue,
                         ::testing::Range<std::uint64_t>(1, 21),
                         ::testing::PrintToStringParamName());

// Packed keys order and compare equal as the keys do, up to the packing bounds.
TEST_P(ReadyHeapAgainstPriorityQueue, PackedRepairKeysOrderAsTheKeys) {
  std::mt19937_64 random(GetParam());
  const auto pick = [&](std::initializer_list<std::uint64_t> values) {
    return *(values.begin() + random() % values.size());
  };
  const auto key = [&] {
    return RepairKey{.ready_cycle = static_cast<std::uint32_t>(pick({0, 1, 0xffffffffu})),
                     .bucket = pick({0, 1, kPackedIndexLimit - 1}),
                     .contiguous_receives = pick({0, 1, kPackedReceivesLimit - 1}),
                     .in_neighborhood = pick({0, 1}) == 1,
                     .tile_load = pick({0, 1, kPackedLoadLimit - 1}),
                     .position = pick({0, 1, kPackedIndexLimit - 1}),
                     .transfer = pick({0, 1, kPackedIndexLimit - 1})};
  };
  for (int i = 0; i < 2000; ++i) {
    const RepairKey a = key();
    const RepairKey b = key();
    EXPECT_EQ(PackedRepairKeyFirst{}(pack_repair_key(a), pack_repair_key(b)), b < a);
    EXPECT_EQ(pack_repair_key(a) == pack_repair_key(b), a == b);
    EXPECT_EQ(packed_transfer(pack_repair_key(a)), a.transfer);
  }
}

TEST(ReadyHeap, DrainsInOrderAfterRefreshes) {
  // Worked case: ids 0..4 at earliest 5, 1, 4, 2, 3; refreshing the top (id 1) to
  // earliest 6 sends it last.
  ReadyHeap<ReadyTransfer, ReadyTransferFirst> heap;
  const std::uint32_t earliest[] = {5, 1, 4, 2, 3};
  for (std::uint64_t id = 0; id < 5; ++id)
    heap.push(ReadyTransfer{.index = id, .earliest = earliest[id]});
  ASSERT_EQ(heap.top().index, 1u);
  heap.replace_top(ReadyTransfer{.index = 1, .earliest = 6});
  std::vector<std::uint64_t> drained;
  while (!heap.empty()) {
    drained.push_back(heap.top().index);
    heap.pop();
  }
  EXPECT_EQ(drained, (std::vector<std::uint64_t>{3, 4, 2, 0, 1}));
}

}  // namespace
}  // namespace orv_codegen::exchange
