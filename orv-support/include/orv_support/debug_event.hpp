#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orv_support::debug {

// A field value: an unsigned number, or a value's textual rendering.
using FieldValue = std::variant<std::uint64_t, std::string>;

struct Field {
  std::string name;
  FieldValue value;
};

// One structured debug event.
struct Event {
  std::string_view target;
  std::string_view file;
  std::uint32_t line = 0;
  std::string_view message;
  std::vector<Field> fields;
};

using Consumer = std::function<void(const Event&)>;

// True when a consumer is installed; events are only built then.
bool enabled();

// Installs CONSUMER (an empty function removes it) and returns the previous one.
Consumer set_consumer(Consumer consumer);

// Hands EVENT to the installed consumer, if any.
void emit(const Event& event);

// Installs a consumer for the lifetime of the guard.
class ScopedConsumer {
 public:
  explicit ScopedConsumer(Consumer consumer) : previous_(set_consumer(std::move(consumer))) {}
  ~ScopedConsumer() { set_consumer(std::move(previous_)); }
  ScopedConsumer(const ScopedConsumer&) = delete;
  ScopedConsumer& operator=(const ScopedConsumer&) = delete;

 private:
  Consumer previous_;
};

}  // namespace orv_support::debug
