#pragma once

// The ready queues of the list schedules: a WAYS-ary heap beside a sorted run. Its top
// is the entry that BEFORE puts first; with a total order every queue over the same
// entries has the same top. An entry that comes after every entry of the run joins the
// run's back in constant time: a lazy update that pushes back the entries it refreshes
// in the order it takes them mostly lands there. The other entries go into the heap,
// and replace_top swaps the top for a new entry in one sift, where a pop and a push
// would take two.

#include <cstddef>
#include <utility>
#include <vector>

namespace orv_codegen::exchange {

template <class T, class Before, std::size_t Ways = 2>
class ReadyHeap {
 public:
  bool empty() const { return heap_.empty() && head_ == run_.size(); }
  std::size_t size() const { return heap_.size() + (run_.size() - head_); }
  const T& top() const { return top_in_run() ? run_[head_] : heap_.front(); }

  void push(T value) {
    if (joins_run(value)) {
      run_.push_back(std::move(value));
      return;
    }
    heap_.push_back(value);
    sift_up(heap_.size() - 1, std::move(value));
  }

  void pop() {
    if (top_in_run()) {
      pop_run();
      return;
    }
    T last = std::move(heap_.back());
    heap_.pop_back();
    if (!heap_.empty()) sift_down(std::move(last));
  }

  void replace_top(T value) {
    if (top_in_run()) {
      pop_run();
      push(std::move(value));
    } else if (joins_run(value)) {
      pop();
      run_.push_back(std::move(value));
    } else {
      sift_down(std::move(value));
    }
  }

 private:
  static constexpr std::size_t kWays = Ways;

  bool top_in_run() const {
    return head_ != run_.size() && (heap_.empty() || before_(run_[head_], heap_.front()));
  }
  bool joins_run(const T& value) const {
    return head_ == run_.size() || before_(run_.back(), value);
  }
  // Takes the run's front; the taken prefix is dropped once it is half the run.
  void pop_run() {
    ++head_;
    if (head_ == run_.size()) {
      run_.clear();
      head_ = 0;
    } else if (head_ >= 64 && 2 * head_ >= run_.size()) {
      run_.erase(run_.begin(), run_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }

  // Fills the hole at the root with VALUE: the hole first goes down along the earlier
  // child to the bottom, then VALUE rises from there to its place. A refreshed entry
  // usually belongs near the bottom, so this takes fewer comparisons than stopping on
  // the way down.
  void sift_down(T value) {
    const std::size_t count = heap_.size();
    std::size_t hole = 0;
    while (true) {
      const std::size_t first = hole * kWays + 1;
      if (first >= count) break;
      const std::size_t end = first + kWays < count ? first + kWays : count;
      std::size_t best = first;
      for (std::size_t child = first + 1; child < end; ++child) {
        if (before_(heap_[child], heap_[best])) best = child;
      }
      heap_[hole] = std::move(heap_[best]);
      hole = best;
    }
    sift_up(hole, std::move(value));
  }

  void sift_up(std::size_t hole, T value) {
    while (hole > 0) {
      const std::size_t parent = (hole - 1) / kWays;
      if (!before_(value, heap_[parent])) break;
      heap_[hole] = std::move(heap_[parent]);
      hole = parent;
    }
    heap_[hole] = std::move(value);
  }

  std::vector<T> heap_;
  std::vector<T> run_;  // ascending under BEFORE from head_ on
  std::size_t head_ = 0;
  [[no_unique_address]] Before before_;
};

}  // namespace orv_codegen::exchange
