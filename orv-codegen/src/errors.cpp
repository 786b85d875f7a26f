// Rendering of the scheduler's errors.
#include "orv_codegen/exchange/errors.hpp"

#include "orv_support/escape.hpp"

namespace orv_codegen::exchange {

namespace {

// Appends error values as nested text, an inner value inside its outer name, such as
// Storage(AmpBlock { role: Left }). The append helpers and render_to add to the caller's string
// without clearing it, so nested parts go straight into one buffer. The render functions start
// from an empty string and return it. Where an error has a kind, that kind decides which other
// fields are read.
void append_role(std::string& out, AmpRole role) {
  switch (role) {
    case AmpRole::Left: out += "Left"; return;
    case AmpRole::TransposedLeft: out += "TransposedLeft"; return;
    case AmpRole::TransposedRight: out += "TransposedRight"; return;
    case AmpRole::Output: out += "Output"; return;
    case AmpRole::TransposedOutput: out += "TransposedOutput"; return;
  }
}

// A kind other than Matrix prints as TransposedMatrix. A Matrix order with blocks 4 and 8 gives
// Matrix { row_block: 4, column_block: 8 }.
void append_order(std::string& out, const BlockOrder& order) {
  out += order.kind == BlockOrder::Kind::Matrix ? "Matrix" : "TransposedMatrix";
  out += " { row_block: ";
  out += std::to_string(order.row_block);
  out += ", column_block: ";
  out += std::to_string(order.column_block);
  out += " }";
}

// The role is read only for AmpBlock and the order only for BlockMajorBlock. There is no default
// case, so a new kind appends nothing until it gets its own case here.
void append_storage(std::string& out, const StorageError& error) {
  switch (error.kind) {
    case StorageError::Kind::WrongShard: out += "WrongShard"; return;
    case StorageError::Kind::InvalidView: out += "InvalidView"; return;
    case StorageError::Kind::MatrixRank: out += "MatrixRank"; return;
    case StorageError::Kind::AmpBlock:
      out += "AmpBlock { role: ";
      append_role(out, error.role);
      out += " }";
      return;
    case StorageError::Kind::BlockMajorBlock:
      out += "BlockMajorBlock { order: ";
      append_order(out, error.order);
      out += " }";
      return;
    case StorageError::Kind::Overflow: out += "Overflow"; return;
  }
}

}  // namespace

std::string render(AmpRole role) {
  std::string out;
  append_role(out, role);
  return out;
}

std::string render(const BlockOrder& order) {
  std::string out;
  append_order(out, order);
  return out;
}

std::string render(const StorageError& error) {
  std::string out;
  append_storage(out, error);
  return out;
}

// The wrapping kinds write their name and the opening parenthesis first, then the payload, so the
// order of the appends is the order of the text.
void ExchangeLoweringError::render_to(std::string& out) const {
  switch (kind_) {
    case Kind::Exchange:
      out += "Exchange(";
      exchange_.render_to(out);
      out += ")";
      return;
    case Kind::Storage:
      out += "Storage(";
      append_storage(out, storage_);
      out += ")";
      return;
    case Kind::UnplacedShard: out += "UnplacedShard"; return;
    case Kind::InvalidDestination: out += "InvalidDestination"; return;
    case Kind::UnalignedPayload: out += "UnalignedPayload"; return;
    case Kind::SizeMismatch: out += "SizeMismatch"; return;
    case Kind::Overflow: out += "Overflow"; return;
    case Kind::IncompatibleRepeatRows: out += "IncompatibleRepeatRows"; return;
    case Kind::DiagnosticTile:
      out += "DiagnosticTile(";
      out += std::to_string(tile_);
      out += ")";
      return;
    // This kind and Invariant share text_, which is passed through the quoting helper instead of
    // being appended raw.
    case Kind::InvalidSnapshot:
      out += "InvalidSnapshot(";
      orv_support::append_quoted_literal(out, text_);
      out += ")";
      return;
    case Kind::Invariant:
      out += "Invariant(";
      orv_support::append_quoted_literal(out, text_);
      out += ")";
      return;
  }
}

std::string ExchangeLoweringError::render() const {
  std::string out;
  render_to(out);
  return out;
}

}  // namespace orv_codegen::exchange
