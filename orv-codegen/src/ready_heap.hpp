#pragma once

// A WAYS-ary heap for the ready queues of the list schedules. Its top is the entry that
// BEFORE puts first; with a total order every heap over the same entries has the same
// top. replace_top swaps the top for a new entry in one sift, where a pop and a push
// would take two.

#include <cstddef>
#include <utility>
#include <vector>

namespace orv_codegen::exchange {

template <class T, class Before, std::size_t Ways = 2>
class ReadyHeap {
 public:
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  const T& top() const { return items_.front(); }
  void reserve(std::size_t count) { items_.reserve(count); }

  void push(T value) {
    items_.push_back(value);
    sift_up(items_.size() - 1, std::move(value));
  }

  void pop() {
    T last = std::move(items_.back());
    items_.pop_back();
    if (!items_.empty()) sift_down(std::move(last));
  }

  void replace_top(T value) { sift_down(std::move(value)); }

 private:
  static constexpr std::size_t kWays = Ways;

  // Fills the hole at the root with VALUE: the hole first goes down along the earlier
  // child to the bottom, then VALUE rises from there to its place. A refreshed entry
  // usually belongs near the bottom, so this takes fewer comparisons than stopping on
  // the way down.
  void sift_down(T value) {
    const std::size_t count = items_.size();
    std::size_t hole = 0;
    while (true) {
      const std::size_t first = hole * kWays + 1;
      if (first >= count) break;
      const std::size_t end = first + kWays < count ? first + kWays : count;
      std::size_t best = first;
      for (std::size_t child = first + 1; child < end; ++child) {
        if (before_(items_[child], items_[best])) best = child;
      }
      items_[hole] = std::move(items_[best]);
      hole = best;
    }
    sift_up(hole, std::move(value));
  }

  void sift_up(std::size_t hole, T value) {
    while (hole > 0) {
      const std::size_t parent = (hole - 1) / kWays;
      if (!before_(value, items_[parent])) break;
      items_[hole] = std::move(items_[parent]);
      hole = parent;
    }
    items_[hole] = std::move(value);
  }

  std::vector<T> items_;
  [[no_unique_address]] Before before_;
};

}  // namespace orv_codegen::exchange
