/*
 * Keeps one process-wide consumer in a function-local static, built on first use, which
 * `set_consumer` replaces and `emit` calls in place; without one, events are dropped.
 */
#include "orv_support/debug_event.hpp"

namespace orv_support::debug {

namespace {

Consumer& installed() {
  static Consumer consumer;
  return consumer;
}

}  // namespace

bool enabled() { return static_cast<bool>(installed()); }

Consumer set_consumer(Consumer consumer) {
  Consumer previous = std::move(installed());
  installed() = std::move(consumer);
  return previous;
}

void emit(const Event& event) {
  if (const auto& consumer = installed()) consumer(event);
}

}  // namespace orv_support::debug
