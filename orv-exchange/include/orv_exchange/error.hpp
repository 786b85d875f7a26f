#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orv_exchange/support.hpp"

namespace orv_exchange {

// The one error type of the exchange model.
class ExchangeError {
 public:
  enum class Kind : std::uint8_t {
    Tile,
    DuplicateTile,
    Count,
    ReceiverSet,
    Schedule,
    PlanOffsetRange,
    Address,
    HostPacket,
  };

  static ExchangeError tile(std::uint16_t logical) { return {Kind::Tile, logical}; }
  static ExchangeError duplicate_tile() { return {Kind::DuplicateTile, 0}; }
  static ExchangeError count(std::uint32_t count) { return {Kind::Count, count}; }
  static ExchangeError receiver_set() { return {Kind::ReceiverSet, 0}; }
  // TEXT must be a fixed, static message.
  static ExchangeError schedule(std::string_view text) {
    ExchangeError error{Kind::Schedule, 0};
    error.text_ = text;
    return error;
  }
  static ExchangeError plan_offset_range(std::uint32_t cycles, std::uint32_t maximum) {
    ExchangeError error{Kind::PlanOffsetRange, cycles};
    error.maximum_ = maximum;
    return error;
  }
  static ExchangeError address(std::uint32_t address) { return {Kind::Address, address}; }
  static ExchangeError host_packet() { return {Kind::HostPacket, 0}; }

  Kind kind() const { return kind_; }
  // Payload of Tile, Count and Address; `cycles` of PlanOffsetRange.
  std::uint32_t value() const { return value_; }
  std::uint32_t maximum() const { return maximum_; }
  // Text of Schedule; empty for every other variant.
  std::string_view text() const { return text_; }

  bool is_schedule(std::string_view text) const { return kind_ == Kind::Schedule && text_ == text; }

  std::string render() const;
  void render_to(std::string& out) const;

  friend bool operator==(const ExchangeError& a, const ExchangeError& b) {
    return a.kind_ == b.kind_ && a.value_ == b.value_ && a.maximum_ == b.maximum_ &&
           a.text_ == b.text_;
  }

 private:
  ExchangeError(Kind kind, std::uint32_t value) : kind_(kind), value_(value) {}

  Kind kind_;
  std::uint32_t value_ = 0;
  std::uint32_t maximum_ = 0;
  std::string_view text_;
};

// The error side of a Schedule error with the fixed message TEXT.
inline Unexpected<ExchangeError> schedule_error(std::string_view text) {
  return unexpected(ExchangeError::schedule(text));
}

}  // namespace orv_exchange
