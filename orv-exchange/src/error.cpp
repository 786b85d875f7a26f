/*
 * Turns an exchange error into one line of text, chosen by its kind; render() starts from an empty
 * string and hands it to render_to(), which appends and so keeps what a caller already wrote.
 */
#include "orv_exchange/error.hpp"

#include "orv_exchange/support.hpp"

namespace orv_exchange {

void ExchangeError::render_to(std::string& out) const {
  switch (kind_) {
    case Kind::Tile: out += "Tile(" + std::to_string(value_) + ")"; return;
    case Kind::DuplicateTile: out += "DuplicateTile"; return;
    case Kind::Count: out += "Count(" + std::to_string(value_) + ")"; return;
    case Kind::ReceiverSet: out += "ReceiverSet"; return;
    case Kind::Schedule:
      out += "Schedule(";
      append_quoted_literal(out, text_);
      out += ")";
      return;
    case Kind::PlanOffsetRange:
      // With value_ 70 and maximum_ 64 this appends "PlanOffsetRange { cycles: 70, maximum: 64 }".
      out += "PlanOffsetRange { cycles: " + std::to_string(value_) +
             ", maximum: " + std::to_string(maximum_) + " }";
      return;
    case Kind::Address: out += "Address(" + std::to_string(value_) + ")"; return;
    case Kind::HostPacket: out += "HostPacket"; return;
  }
}

std::string ExchangeError::render() const {
  std::string out;
  render_to(out);
  return out;
}

}  // namespace orv_exchange
