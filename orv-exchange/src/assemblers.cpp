// Row assemblers: the sender row and the receive rows of one transfer, built as if it
// started at cycle 0.
#include "orv_exchange/assemblers.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "orv_exchange/encoder.hpp"
#include "orv_exchange/row_timing.hpp"
#include "orv_exchange/support.hpp"

namespace orv_exchange {

namespace {

// Largest item count of one transfer.
constexpr std::uint32_t kMaxCount = 4148;
// Smallest item count of a paired transfer.
constexpr std::uint32_t kMinPairedCount = 64;
// The cycle at which a point-to-point transfer's data reaches the receiver's mux.
constexpr std::int32_t kPointMuxCycle = 112;
// Pointer placeholder of a multicast receive row (byte address 0x50000).
constexpr std::uint32_t kMulticastPointer = 0x14000;
// Bound of a multicast's start and receive cycles: the 12-bit delay field of the source
// event has to hold the receive cycle.
constexpr std::uint32_t kMaxStartCycle = 4096;

// The controls of a paired receive row, each with delay field 0. A paired format control
// with value 0 ends the format; value 1 or 2 (the send direction) starts it.
constexpr std::uint32_t kPairedSourceBase = kXpicEventBase | kPairedXpicBit;
constexpr std::uint32_t kPairedTeardown = kPairedSourceBase | kTeardownTile;
constexpr std::uint32_t kPairedFormat = kPicEventBase | kPairedFormatBit;
constexpr std::uint32_t kPointerToZero = kPicEventBase;  // patched to the receive address
static_assert(kPairedSourceBase == 0x64002000 && kPairedTeardown == 0x64002640 &&
              kPairedFormat == 0x60040000);

// Membership of u16 tile numbers; no iteration order is ever observed.
using TileSet = std::unordered_set<std::uint16_t>;

// Writes WORDS (at most nine) into a zero-filled row.
ExchangeRow to_row(const std::vector<std::uint32_t>& words) {
  ExchangeRow row{};
  std::copy(words.begin(), words.end(), row.begin());
  return row;
}

// The receive row of an ordinary transfer: source delay T, sender id S, COUNT items,
// receiver row field R and pointer placeholder P.
//
// Timed from the row start, the source takes effect at T + 1, the pointer at T + 53 + 2R
// (52 cycles plus two per row behind the source) and the row ends at T + 58 + 2R + COUNT.
// The teardown follows the last item, so COUNT decides the order of the two last controls:
// below 52 the teardown (T + 1 + COUNT) comes before the pointer and the closing delay of
// COUNT + 5 runs from the pointer; at 52 both would fall on T + 53 + 2R, and as two event
// words cannot take effect on one cycle the pointer moves one cycle earlier; above 52 the
// teardown comes after the pointer (T + 1 + COUNT + 2R, hence its delay COUNT - 53). From a
// teardown at T + 1 + COUNT + 2R the closing delay is 57 (the 52 cycles and the same 5).
ExchangeRow ordinary_receive_row(std::uint32_t t, std::uint16_t s, std::uint32_t count,
                                 std::uint32_t r, std::uint32_t p) {
  std::vector<std::uint32_t> words{kRowEntry, xpic_event_word(t, xpic_tile(s))};
  if (count < 52) {
    words.push_back(xpic_event_word(count - 1, kTeardownTile));
    words.push_back(pic_event_word((2 * r + 51 - count) & 0x7fu, p));
    words.push_back(delay_word(count + 5));
  } else if (count == 52) {
    words.push_back(pic_event_word((2 * r + 50) & 0x7fu, p));
    words.push_back(xpic_event_word(0, kTeardownTile));
    words.push_back(delay_word(57));
  } else {
    words.push_back(pic_event_word((2 * r + 51) & 0x7fu, p));
    words.push_back(xpic_event_word(count - 53, kTeardownTile));
    words.push_back(delay_word(57));
  }
  words.push_back(kRowReturn);
  return to_row(words);
}

// The sender row: start cycle START, COUNT items (1 or more), send control CONTROL.
Result<ExchangeRow, ExchangeError> sender_row(std::uint32_t start, std::uint32_t count,
                                              std::uint32_t control) {
  std::vector<std::uint32_t> words{kRowEntry};
  if (start != 0) words.push_back(delay_word(start));
  std::uint32_t first = std::min(count, 64u);
  words.push_back(send_word(first, 0, control));
  if (count > 64) {
    // The extended SEND carries the rest, at most 4096 items. An error value that the count
    // limit (kMaxCount) rules out, kept so that the row builder stands on its own.
    if (count - 64 > 4096) return schedule_error("send instruction operand");
    words.push_back(extended_send_word(count - 64, control));
  }
  if (static_cast<std::uint64_t>(start) + count < 6) words.push_back(delay_word(6 - start - count));
  words.push_back(kRowReturn);
  return to_row(words);
}

// The receive list as the debug event shows it: "[1, 2]".
std::string render_list(std::span<const std::uint16_t> tiles) {
  std::string text = "[";
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (i != 0) text += ", ";
    text += std::to_string(tiles[i]);
  }
  text += "]";
  return text;
}

// The debug event of a successful assembly, raised at LINE of this file.
void emit_assembled(std::uint32_t line, std::string_view message,
                    std::vector<debug::Field> fields) {
  debug::emit(debug::Event{"orv_exchange", orv_support::report_path(__FILE__), line, message,
                           std::move(fields)});
}

// R: the physical id shifted right by 6 (the row field on the K410 table). The PIC delays
// built from it are taken modulo 128; on the K410 table they never wrap.
std::uint32_t row_of_id(std::uint16_t id) { return static_cast<std::uint32_t>(id) >> 6; }

}  // namespace

Result<PointToPointExchange, ExchangeError> assemble_point_to_point(const Topology& topology,
                                                                    std::uint16_t sender_logical,
                                                                    std::uint16_t receiver_logical,
                                                                    std::uint32_t count) {
  const std::vector<std::uint16_t>& tile_ids = topology.tile_ids();
  if (count == 0 || count > kMaxCount) return unexpected(ExchangeError::count(count));
  if (sender_logical == receiver_logical) return unexpected(ExchangeError::duplicate_tile());
  if (sender_logical >= tile_ids.size()) return unexpected(ExchangeError::tile(sender_logical));
  if (receiver_logical >= tile_ids.size()) {
    return unexpected(ExchangeError::tile(receiver_logical));
  }
  std::uint16_t s = tile_ids[sender_logical];
  std::uint16_t r = tile_ids[receiver_logical];
  std::int32_t h = time_to_mux(s, r);
  if (h >= kPointMuxCycle + 1) return schedule_error("sender delay");

  PointToPointExchange exchange;
  ORV_TRY_ASSIGN(exchange.sender_row, sender_row(static_cast<std::uint32_t>(kPointMuxCycle - h),
                                                 count, direction(s, r)));
  // The sender's id is filled in by finalize_point_receiver.
  ExchangeRow receive = ordinary_receive_row(kPointMuxCycle, 0, count, row_of_id(r), 0);
  exchange.receiver_row.patch_index = 1;
  std::copy(receive.begin(), receive.begin() + 8, exchange.receiver_row.row_words.begin());

  if (debug::enabled()) {
    emit_assembled(__LINE__, "assembled point-to-point exchange",
                   {{"sender_logical", std::uint64_t{sender_logical}},
                    {"receiver_logical", std::uint64_t{receiver_logical}},
                    {"count", std::uint64_t{count}}});
  }
  return exchange;
}

Result<AssembledExchange, ExchangeError> assemble_multicast(
    const Topology& topology, std::uint16_t sender_logical,
    std::span<const std::uint16_t> receiver_logical, std::uint32_t count,
    std::uint32_t schedule_offset) {
  const std::vector<std::uint16_t>& tile_ids = topology.tile_ids();
  if (count == 0 || count > kMaxCount) return unexpected(ExchangeError::count(count));
  if (sender_logical >= tile_ids.size()) return unexpected(ExchangeError::tile(sender_logical));
  if (receiver_logical.empty()) return unexpected(ExchangeError::receiver_set());
  TileSet seen{sender_logical};
  for (std::uint16_t receiver : receiver_logical) {
    if (receiver >= tile_ids.size() || !seen.insert(receiver).second) {
      return unexpected(ExchangeError::receiver_set());
    }
  }

  std::uint16_t s = tile_ids[sender_logical];
  std::vector<std::int32_t> latencies;
  latencies.reserve(receiver_logical.size());
  for (std::uint16_t receiver : receiver_logical) {
    latencies.push_back(time_to_mux(s, tile_ids[receiver]));
  }
  std::int64_t lowest = *std::min_element(latencies.begin(), latencies.end());
  std::uint64_t start = static_cast<std::uint64_t>(std::max<std::int64_t>(0, -lowest)) +
                        std::uint64_t{schedule_offset};
  if (start > std::numeric_limits<std::uint32_t>::max() || start >= kMaxStartCycle) {
    return schedule_error("multicast start cycle");
  }

  std::uint32_t control =
      receiver_logical.size() == 1 ? direction(s, tile_ids[receiver_logical[0]]) : kBothDirections;
  AssembledExchange exchange;
  ORV_TRY_ASSIGN(exchange.sender_row,
                 sender_row(static_cast<std::uint32_t>(start), count, control));
  exchange.receive_rows.reserve(receiver_logical.size());
  for (std::size_t i = 0; i < receiver_logical.size(); ++i) {
    std::int64_t t = std::int64_t{latencies[i]} + static_cast<std::int64_t>(start);
    if (t >= kMaxStartCycle) return schedule_error("multicast receive cycle");
    exchange.receive_rows.push_back(ordinary_receive_row(static_cast<std::uint32_t>(t), s, count,
                                                         row_of_id(tile_ids[receiver_logical[i]]),
                                                         kMulticastPointer));
  }

  if (debug::enabled()) {
    emit_assembled(__LINE__, "assembled multicast exchange",
                   {{"sender_logical", std::uint64_t{sender_logical}},
                    {"receiver_logical", render_list(receiver_logical)},
                    {"count", std::uint64_t{count}},
                    {"schedule_offset", std::uint64_t{schedule_offset}}});
  }
  return exchange;
}

Result<AssembledExchange, ExchangeError> assemble_paired_multicast(
    const Topology& topology, std::uint16_t sender_logical,
    std::span<const std::uint16_t> receiver_logical, std::uint32_t count) {
  if (count > kMaxCount || count < kMinPairedCount) return unexpected(ExchangeError::count(count));
  if (receiver_logical.empty() || receiver_logical.size() % 2 != 0) {
    return unexpected(ExchangeError::receiver_set());
  }
  TileSet receivers;
  for (std::uint16_t receiver : receiver_logical) {
    if (!receivers.insert(receiver).second) return unexpected(ExchangeError::receiver_set());
  }
  if (receivers.contains(sender_logical)) return unexpected(ExchangeError::receiver_set());
  if (sender_logical >= topology.tile_count()) {
    return unexpected(ExchangeError::tile(sender_logical));
  }
  auto sender_partner = topology.paired_logical(sender_logical);
  if (!sender_partner.has_value()) return unexpected(ExchangeError::tile(sender_logical));
  if (receivers.contains(*sender_partner)) return unexpected(ExchangeError::receiver_set());
  for (std::uint16_t receiver : receiver_logical) {
    auto partner = topology.paired_logical(receiver);  // Tile also when out of range
    if (!partner.has_value() || !receivers.contains(*partner)) {
      return unexpected(ExchangeError::receiver_set());
    }
  }

  ORV_TRY_ASSIGN(AssembledExchange exchange,
                 assemble_multicast(topology, sender_logical, receiver_logical, count, 0));

  std::uint16_t s = topology.tile_ids()[sender_logical];
  // Error values that the checks above rule out: every receiver is a tile, and the control
  // lies in 1 to 7 on a row with a SEND.
  ORV_TRY_ASSIGN(std::vector<std::uint32_t> ids, topology.physical_ids(receiver_logical));
  std::uint8_t control = receiver_logical.size() == 2
                             ? static_cast<std::uint8_t>(kPairedSendBit | direction(s, ids[0]))
                             : static_cast<std::uint8_t>(kPairedSendBit | kBothDirections);
  ORV_TRY(set_sender_control(exchange.sender_row, control));

  std::int32_t latency = std::numeric_limits<std::int32_t>::max();
  for (std::uint32_t id : ids) {
    auto r = static_cast<std::uint16_t>(id);
    std::uint16_t partner = pair_partner_id(r);
    latency = std::min(latency, std::max(time_to_mux(s, r), time_to_mux(s, partner)));
  }

  std::vector<ExchangeRow> rows;
  rows.reserve(receiver_logical.size());
  for (std::uint16_t receiver : receiver_logical) {
    ORV_TRY_ASSIGN(ExchangeRow row, assemble_paired_receiver_row(topology, sender_logical, receiver,
                                                                 count, latency));
    rows.push_back(row);
  }
  exchange.receive_rows = std::move(rows);
  return exchange;
}

Result<ExchangeRow, ExchangeError> assemble_paired_receiver_row(const Topology& topology,
                                                                std::uint16_t sender,
                                                                std::uint16_t receiver,
                                                                std::uint32_t count,
                                                                std::int32_t paired_latency) {
  const std::vector<std::uint16_t>& tile_ids = topology.tile_ids();
  if (sender >= tile_ids.size()) return unexpected(ExchangeError::tile(sender));
  if (receiver >= tile_ids.size()) return unexpected(ExchangeError::tile(receiver));
  std::uint16_t s = tile_ids[sender];
  std::uint16_t r = tile_ids[receiver];
  std::int32_t a = time_to_mux(s, r);
  std::int32_t b = time_to_mux(s, pair_partner_id(r));
  // In 64 bits: 1 - L and the cycles below cannot wrap.
  std::int64_t pc =
      std::int64_t{std::max(a, b)} + std::max<std::int64_t>(0, 1 - std::int64_t{paired_latency});
  if (pc < 0) return schedule_error("paired source timing");

  struct Timed {
    std::int64_t cycle;
    std::uint32_t word;
    ReceiveControlKind kind;
  };
  using Kind = ReceiveControlKind;
  std::vector<Timed> timed;
  // Only the nearer tile of the pair switches its mux; a receiver whose pair bit is set takes
  // its data from the sender's pair partner.
  if (a < b) {
    std::uint32_t source = kPairedSourceBase | (xpic_tile(s) ^ (r & kPairIdBit));
    timed.push_back({pc, source, Kind::PairedSource});
    timed.push_back({pc + count, kPairedTeardown, Kind::PairedTeardown});
  }
  // The format starts 51 cycles plus two per row after the source; the pointer follows it.
  std::int64_t q = pc + 51 + 2 * std::int64_t{row_of_id(r)};
  timed.push_back({q, kPairedFormat | direction(s, r), Kind::PairedFormat});
  timed.push_back({q + 2, kPointerToZero, Kind::Pointer});
  timed.push_back({q + count, kPairedFormat | kPairedFormatEnd, Kind::PairedFormat});
  std::stable_sort(timed.begin(), timed.end(),
                   [](const Timed& x, const Timed& y) { return x.cycle < y.cycle; });
  for (std::size_t i = 1; i < timed.size(); ++i) {
    if (timed[i].cycle == timed[i - 1].cycle) {
      return schedule_error("paired receive coincident controls");
    }
  }
  std::int64_t end = timed.back().cycle + 7;
  if (end > std::numeric_limits<std::uint32_t>::max()) {
    // Also covers event cycles beyond u32, which only an extreme latency or count can give.
    return schedule_error("paired receive horizon overflow");
  }

  std::vector<ReceiveControlEvent> events;
  events.reserve(timed.size());
  for (const Timed& event : timed) {
    events.push_back({static_cast<std::uint32_t>(event.cycle), event.word, event.kind});
  }
  ORV_TRY(validate_receive_events(events));

  // The list starts with the row entry; no SENDPICP alignment applies here.
  std::vector<std::uint32_t> words{kRowEntry};
  std::uint32_t current = 0;
  ORV_TRY(append_receive_events(words, current, events, static_cast<std::uint32_t>(end), false));
  words.push_back(kRowReturn);
  if (words.size() > 9) return schedule_error("paired receive row capacity");
  return to_row(words);
}

}  // namespace orv_exchange
