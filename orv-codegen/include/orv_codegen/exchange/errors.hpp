/*
 * Carries every failure of the exchange scheduler as one comparable value: a kind plus payload
 * fields, of which a given kind uses at most one. Errors are built through the named factories,
 * which set the kind and then fill the matching field, while an exchange-model error converts
 * implicitly through the public constructor. The payload fields sit side by side and not in a
 * union, so each accessor can be called for any kind and yields a default where that kind carries
 * nothing. A reader therefore has to look at kind() before it interprets a payload.
 */
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "orv_exchange/error.hpp"

namespace orv_codegen::exchange {

enum class AmpRole : std::uint8_t {
  Left,
  TransposedLeft,
  TransposedRight,
  Output,
  TransposedOutput
};

struct BlockOrder {
  enum class Kind : std::uint8_t { Matrix, TransposedMatrix };
  Kind kind = Kind::Matrix;
  std::uint16_t row_block = 0;
  std::uint16_t column_block = 0;
  friend bool operator==(const BlockOrder&, const BlockOrder&) = default;
};

struct StorageError {
  enum class Kind : std::uint8_t {
    WrongShard,
    InvalidView,
    MatrixRank,
    AmpBlock,
    BlockMajorBlock,
    Overflow
  };
  Kind kind = Kind::WrongShard;
  AmpRole role = AmpRole::Left;  // AmpBlock
  BlockOrder order;              // BlockMajorBlock
  friend bool operator==(const StorageError&, const StorageError&) = default;
};

// The one error type of the exchange scheduler.
class ExchangeLoweringError {
 public:
  enum class Kind : std::uint8_t {
    Exchange,
    Storage,
    UnplacedShard,
    InvalidDestination,
    UnalignedPayload,
    SizeMismatch,
    Overflow,
    IncompatibleRepeatRows,
    DiagnosticTile,
    InvalidSnapshot,
    Invariant,
  };

  // Wraps an exchange-model error as Exchange.
  ExchangeLoweringError(orv_exchange::ExchangeError error)  // NOLINT: implicit by design
      : kind_(Kind::Exchange), exchange_(error) {}

  static ExchangeLoweringError storage(StorageError error) {
    ExchangeLoweringError e(Kind::Storage);
    e.storage_ = error;
    return e;
  }
  static ExchangeLoweringError unplaced_shard() {
    return ExchangeLoweringError(Kind::UnplacedShard);
  }
  static ExchangeLoweringError invalid_destination() {
    return ExchangeLoweringError(Kind::InvalidDestination);
  }
  static ExchangeLoweringError unaligned_payload() {
    return ExchangeLoweringError(Kind::UnalignedPayload);
  }
  static ExchangeLoweringError size_mismatch() { return ExchangeLoweringError(Kind::SizeMismatch); }
  static ExchangeLoweringError overflow() { return ExchangeLoweringError(Kind::Overflow); }
  static ExchangeLoweringError incompatible_repeat_rows() {
    return ExchangeLoweringError(Kind::IncompatibleRepeatRows);
  }
  static ExchangeLoweringError diagnostic_tile(std::uint16_t tile) {
    ExchangeLoweringError e(Kind::DiagnosticTile);
    e.tile_ = tile;
    return e;
  }
  static ExchangeLoweringError invalid_snapshot(std::string message) {
    ExchangeLoweringError e(Kind::InvalidSnapshot);
    e.text_ = std::move(message);
    return e;
  }
  static ExchangeLoweringError invariant(std::string message) {
    ExchangeLoweringError e(Kind::Invariant);
    e.text_ = std::move(message);
    return e;
  }

  Kind kind() const { return kind_; }
  // Meaningful only when kind() is Exchange; for the other kinds it returns the value that the
  // private constructor put there.
  const orv_exchange::ExchangeError& exchange_error() const { return exchange_; }
  const StorageError& storage_error() const { return storage_; }
  std::uint16_t tile() const { return tile_; }
  const std::string& text() const { return text_; }

  std::string render() const;
  void render_to(std::string& out) const;

  // Compares all payload fields, including those the kind does not use. This works because each
  // factory leaves its unused fields at the same defaults; one that set a stray field would make
  // otherwise equal errors differ.
  friend bool operator==(const ExchangeLoweringError&, const ExchangeLoweringError&) = default;

 private:
  // Seeds exchange_ with one fixed value, so errors of the same kind still compare equal. Being
  // private, it keeps callers from creating a kind without its payload.
  explicit ExchangeLoweringError(Kind kind)
      : kind_(kind), exchange_(orv_exchange::ExchangeError::host_packet()) {}

  Kind kind_;
  orv_exchange::ExchangeError exchange_;
  StorageError storage_;
  // Set only by diagnostic_tile. Zero is also a real tile index, so it cannot serve as a sign that
  // no tile was given.
  std::uint16_t tile_ = 0;
  std::string text_;
};

std::string render(AmpRole role);
std::string render(const BlockOrder& order);
std::string render(const StorageError& error);

}  // namespace orv_codegen::exchange
