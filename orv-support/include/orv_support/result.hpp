/*
 * Carries the outcome of a fallible call as either a value or an error. A function returns a plain
 * value or `unexpected(...)`, and its caller tests `has_value()` before reading the matching side.
 * `ORV_TRY` and `ORV_TRY_ASSIGN` make that test and return the error early, so the enclosing
 * function must return a Result whose error type can be built from the one passed on.
 */
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "orv_support/fatal.hpp"

namespace orv_support {

// The error side of a Result, as returned by `unexpected`.
template <class E>
struct Unexpected {
  E error;
};

// Decaying drops references and const, so the wrapper holds its own object. A string literal
// becomes a `const char*`, which a Result with a std::string error still accepts.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return Unexpected<std::decay_t<E>>{std::forward<E>(error)};
}

// Either a value or an error, with an `expected`-like interface.
template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(const T& value) : state_(std::in_place_index<0>, value) {}
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class G>
  requires std::is_constructible_v<E, G> Result(Unexpected<G> error)
      : state_(std::in_place_index<1>, E(std::move(error.error))) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // Unlike `value()`, this goes straight to std::get: on an error result it throws
  // std::bad_variant_access and reports no position.
  T& operator*() & { return std::get<0>(state_); }
  const T& operator*() const& { return std::get<0>(state_); }
  T&& operator*() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }

  // The default arguments are evaluated at the call, so the report names the caller's line.
  T& value(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
           int column = ORV_BUILTIN_COLUMN()) & {
    if (!has_value()) fatal("called `value` on an error result", file, line, column);
    return std::get<0>(state_);
  }
  const T& value(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                 int column = ORV_BUILTIN_COLUMN()) const& {
    if (!has_value()) fatal("called `value` on an error result", file, line, column);
    return std::get<0>(state_);
  }
  T&& value(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
            int column = ORV_BUILTIN_COLUMN()) && {
    if (!has_value()) fatal("called `value` on an error result", file, line, column);
    return std::get<0>(std::move(state_));
  }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

// A fallible operation without a value.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class G>
  requires std::is_constructible_v<E, G> Result(Unexpected<G> error)
      : error_(E(std::move(error.error))) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void operator*() const {}

  void value(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
             int column = ORV_BUILTIN_COLUMN()) const {
    if (!has_value()) fatal("called `value` on an error result", file, line, column);
  }

  // Call this only when `has_value()` is false: dereferencing an empty optional is undefined.
  E& error() & { return *error_; }
  const E& error() const& { return *error_; }
  E&& error() && { return *std::move(error_); }

 private:
  // Empty means success, which lets a function end with `return {};`.
  std::optional<E> error_;
};

}  // namespace orv_support

#define ORV_CONCAT_INNER(a, b) a##b
// The extra level expands `__LINE__` before `##` pastes it; pasting directly would give the same
// name on every line.
#define ORV_CONCAT(a, b) ORV_CONCAT_INNER(a, b)

// Returns the error of EXPR from the enclosing function.
#define ORV_TRY(expr)                                                      \
  do {                                                                     \
    auto orv_try_result = (expr);                                          \
    if (!orv_try_result.has_value())                                       \
      return ::orv_support::unexpected(std::move(orv_try_result).error()); \
  } while (0)

// Declares or assigns LHS from the value of EXPR, or returns its error.
#define ORV_TRY_ASSIGN(lhs, expr) ORV_TRY_ASSIGN_IMPL(ORV_CONCAT(orv_try_, __LINE__), lhs, expr)
// Expands to several statements in the caller's scope, so a variable declared in LHS stays
// visible. It therefore needs braces under an `if`, and two uses in one scope cannot share a line,
// since the temporary is named by line.
#define ORV_TRY_ASSIGN_IMPL(tmp, lhs, expr)                                       \
  auto tmp = (expr);                                                              \
  if (!tmp.has_value()) return ::orv_support::unexpected(std::move(tmp).error()); \
  lhs = std::move(*tmp)
