// The phase program builder against a plain one that trials and stages on whole copies of
// the tile schedules, on random transfers: the same offsets, timings, errors and schedules.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "exchange_fixture.hpp"
#include "orv_exchange/phase_builder.hpp"
#include "orv_exchange/row_timing.hpp"
#include "orv_exchange/topology.hpp"

namespace orv_exchange {
namespace {

using Tiles = std::vector<std::uint16_t>;
using fixture::Random;
// Largest cycle a schedule can hold. Offsets stop here with an error instead of wrapping to a
// small cycle that would look free.
constexpr std::uint32_t kLast = std::numeric_limits<std::uint32_t>::max();

// Saturates at the last cycle, so that the cycle after kLast is never mistaken for cycle 0.
std::uint32_t next_cycle(std::uint32_t c) { return c == kLast ? c : c + 1; }

// Returns the bare error wrapper, which converts to a Result of whatever value type the caller
// returns.
Unexpected<ExchangeError> fail(const char* text) {
  return unexpected(ExchangeError::schedule(text));
}

// Every step on whole copies of the tile schedules, scanning whole lists.
struct PlainBuilder {
  // Indexed by tile number. Only append writes it, and only once nothing can fail any more; the
  // search and the timing work on the committed state.
  std::vector<TileProgramSchedule> tiles;

  // Times the transfer against the committed receive states without changing them. The order of
  // the checks decides which error a doubly wrong call reports, and the test compares errors too.
  // A repeated receiver passes here, both windows being timed against the same state; append is
  // what refuses it.
  Result<PhaseTransferTiming, ExchangeError> timing_at(std::uint16_t s, const Tiles& receivers,
                                                       const AssembledExchange& x, std::uint32_t o,
                                                       std::uint32_t n) const {
    if (receivers.size() != x.receive_rows.size()) return fail("receiver row count");
    if (s >= tiles.size()) return unexpected(ExchangeError::tile(s));
    ORV_TRY_ASSIGN(const SenderRowTiming st, sender_row_timing(x.sender_row, o));
    PhaseTransferTiming t;
    t.payload_start = st.payload_start;
    t.payload_end = st.payload_end;
    t.sender_horizon = t.horizon = st.horizon;
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      const std::uint16_t r = receivers[i];
      if (r == s) return unexpected(ExchangeError::duplicate_tile());
      if (r >= tiles.size()) return unexpected(ExchangeError::tile(r));
      // The row is read at offset 0 and moved to O by the window function, which also takes the
      // tile's receive state into account.
      ORV_TRY_ASSIGN(ReceiveRowTiming rt, receive_row_timing(x.receive_rows[i], 0));
      ORV_TRY_ASSIGN(const ScheduledReceiverWindow w,
                     scheduled_receive_window(std::move(rt), o, n, tiles[r].receive_state));
      t.receive_starts.push_back(w.receive_start);
      t.receive_ends.push_back(w.receive_end);
      t.receive_horizons.push_back(w.horizon);
      // The transfer lasts until its slowest tile is done, so the horizon starts at the sender's
      // and grows with each receiver.
      t.horizon = std::max(t.horizon, w.horizon);
    }
    return t;
  }

  // Says whether a window collides with what its tile already does. Two control events may share a
  // cycle only if one is of the XPIC kinds and the other is not, apart from the handover below.
  static bool clashes(const ScheduledReceiverWindow& w, const TileProgramSchedule& tile) {
    // The new stream takes the mux on the very cycle the old one gives it up. Its source may then
    // share that cycle with the old teardown, as with a mux end of 103 and a source at 103.
    const bool continues = tile.receive_state && w.mux_start == tile.receive_state->mux_end;
    for (const ReceiveControlEvent& e : w.events) {
      for (const ReceiveControlEvent& old : tile.receive_events) {
        if (old.cycle != e.cycle || is_xpic_kind(old.kind) != is_xpic_kind(e.kind)) continue;
        if (continues && e.kind == ReceiveControlKind::Source &&
            old.kind == ReceiveControlKind::Teardown) {
          continue;
        }
        return true;
      }
      // A send bars control events from the first two cycles of its payload: one starting at 200
      // rules out 200 and 201.
      for (const ScheduledSend& send : tile.sends) {
        if (e.cycle == send.payload_start || e.cycle == next_cycle(send.payload_start)) return true;
      }
    }
    return false;
  }

  // Searches for a fixed point: each rule can only push the offset later, and passes repeat until
  // one leaves it alone. A trial on copies then has the last word, since some failures show only
  // when the words are encoded.
  Result<std::uint32_t, ExchangeError> earliest(std::uint16_t s, const Tiles& partners,
                                                const Tiles& receivers, const AssembledExchange& x,
                                                std::uint32_t n, std::uint32_t start) const {
    if (receivers.size() != x.receive_rows.size()) return fail("receiver row count");
    if (s >= tiles.size()) return unexpected(ExchangeError::tile(s));
    ORV_TRY_ASSIGN(const SenderRowTiming z, sender_row_timing(x.sender_row, 0));
    std::uint32_t o = start;
    // Moving for a receiver or partner can put the payload onto a send it had cleared, so a pass
    // that moved anything starts again with the sender's rules.
    for (;;) {
      const std::uint32_t pass = o;
      for (bool moved = true; moved;) {
        moved = false;
        // Summed in 64 bits, and again after each move, so that the 32-bit sums below cannot wrap.
        if (std::uint64_t{o} + z.payload_end > kLast) return fail("send offset overflow");
        for (const ScheduledSend& send : tiles[s].sends) {
          // Both payloads are half-open ranges, so one may start on the cycle where the other
          // ends.
          if (o + z.payload_start < send.payload_end && send.payload_start < o + z.payload_end) {
            if (send.payload_end < z.payload_start) return fail("send offset order");
            // Puts the payload, not the row, at the end of the send in the way: a send ending at
            // 200 and a payload 10 cycles into the row give 190. The list is then scanned again
            // from its start.
            o = send.payload_end - z.payload_start;
            moved = true;
            break;
          }
        }
        if (moved) continue;
        // The rule of clashes seen from the sending side. With an event at 10, a payload at 9
        // moves to 10 and then to 11.
        const std::uint32_t p = o + z.payload_start;
        for (const ReceiveControlEvent& e : tiles[s].receive_events) {
          if (e.cycle == p || e.cycle == next_cycle(p)) {
            if (o == kLast) return fail("send offset overflow");
            ++o;
            moved = true;
            break;
          }
        }
      }
      // A partner has no row of its own in the transfer, so the whole row waits until the
      // partner's tile has finished.
      for (const std::uint16_t t : partners) {
        if (t >= tiles.size()) return unexpected(ExchangeError::tile(t));
        o = std::max(o, tiles[t].horizon);
      }
      for (std::size_t i = 0; i < receivers.size(); ++i) {
        const std::uint16_t r = receivers[i];
        if (r >= tiles.size()) return unexpected(ExchangeError::tile(r));
        ORV_TRY_ASSIGN(const ReceiveRowTiming rt, receive_row_timing(x.receive_rows[i], 0));
        // Only a tile that has received before sets these bounds; a first stream goes straight to
        // the clash test.
        if (const auto& state = tiles[r].receive_state) {
          const auto source = rt.source ? rt.source : rt.format_start;
          if (!source) return fail("receive source timing");
          // The source may not precede the release of the mux: a mux end of 103 and a source 1
          // cycle into the row need offset 102.
          if (state->mux_end > *source) o = std::max(o, state->mux_end - *source);
          // Without a pointer event the stream can only go on from the address where the last one
          // stopped.
          if (rt.pointer_address != state->address && !rt.pointer) {
            return fail("receive pointer event");
          }
          // Holds even where the addresses match and the stream merely continues.
          if (rt.pointer && state->receive_end > *rt.pointer) {
            o = std::max(o, state->receive_end - *rt.pointer);
          }
        }
        // The window is built anew at each offset, because its events and whether it continues the
        // old stream both depend on it.
        for (;;) {
          ORV_TRY_ASSIGN(const ScheduledReceiverWindow w,
                         scheduled_receive_window(rt, o, n, tiles[r].receive_state));
          if (!clashes(w, tiles[r])) break;
          if (o == kLast) return fail("receive offset overflow");
          ++o;
        }
      }
      // Only an offset that passed all the rules in one go reaches the trial.
      if (o != pass) continue;
      Result<void, ExchangeError> trial = [&]() -> Result<void, ExchangeError> {
        TileProgramSchedule copy = tiles[s];
        ORV_TRY(copy.append_sender_at(x.sender_row, o));
        ORV_TRY(copy.finish());
        for (std::size_t i = 0; i < receivers.size(); ++i) {
          // Each receiver gets a fresh copy, so a repeated receiver, or the sender among them, is
          // not seen as a conflict here.
          TileProgramSchedule receiver = tiles[receivers[i]];
          ORV_TRY(receiver.append_receiver_at(x.receive_rows[i], o, n));
          ORV_TRY(receiver.finish());
        }
        return {};
      }();
      if (trial.has_value()) return o;
      // Word alignment depends on how many words come before, so one cycle later may succeed. Any
      // other error is final.
      if (!trial.error().is_schedule("SENDPICP instruction alignment")) {
        return unexpected(trial.error());
      }
      if (o == kLast) return fail("receive offset overflow");
      ++o;
    }
  }

  Result<PhaseTransferTiming, ExchangeError> append(std::uint16_t s, const Tiles& partners,
                                                    const Tiles& receivers,
                                                    const AssembledExchange& x, std::uint32_t o,
                                                    std::uint32_t n) {
    // Also proves the sender and receiver numbers in range before the tiles are indexed below.
    ORV_TRY_ASSIGN(PhaseTransferTiming t, timing_at(s, receivers, x, o, n));
    std::vector<std::pair<std::uint16_t, TileProgramSchedule>> staged;
    const auto is_staged = [&](std::uint16_t tile) {
      return std::any_of(staged.begin(), staged.end(),
                         [&](const auto& e) { return e.first == tile; });
    };
    TileProgramSchedule sender = tiles[s];
    ORV_TRY(sender.append_sender_at(x.sender_row, o));
    staged.emplace_back(s, std::move(sender));
    for (const std::uint16_t p : partners) {
      if (p == s || std::find(receivers.begin(), receivers.end(), p) != receivers.end() ||
          is_staged(p)) {
        return unexpected(ExchangeError::duplicate_tile());
      }
      if (p >= tiles.size()) return unexpected(ExchangeError::tile(p));
      TileProgramSchedule copy = tiles[p];
      // The partner gets no event and no send, only a later horizon, which keeps it occupied until
      // the sender's row ends.
      copy.horizon = std::max(copy.horizon, t.sender_horizon);
      staged.emplace_back(p, std::move(copy));
    }
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      const std::uint16_t r = receivers[i];
      // Catches the repeated receiver that timing_at lets through.
      if (r == s || is_staged(r)) return unexpected(ExchangeError::duplicate_tile());
      if (r >= tiles.size()) return unexpected(ExchangeError::tile(r));
      TileProgramSchedule copy = tiles[r];
      ORV_TRY(copy.append_receiver_at(x.receive_rows[i], o, n));
      staged.emplace_back(r, std::move(copy));
    }
    // The last step, after everything that can fail, so an error leaves all tiles as they were.
    for (auto& [tile, schedule] : staged) tiles[tile] = std::move(schedule);
    return t;
  }
};

template <class T>
void expect_same(const Result<T, ExchangeError>& got, const Result<T, ExchangeError>& want) {
  // Must be fatal, as the branches below read the value or the error of both sides. It leaves only
  // this helper, so callers have to test for a fatal failure themselves.
  ASSERT_EQ(got.has_value(), want.has_value())
      << (got.has_value() ? want.error().render() : got.error().render());
  if (got.has_value()) {
    EXPECT_EQ(*got, *want);
  } else {
    EXPECT_EQ(got.error(), want.error()) << got.error().render() << " vs " << want.error().render();
  }
}

// Receivers and receive rows run in parallel: row i belongs to receiver i.
struct Transfer {
  std::uint16_t sender = 0;
  Tiles partners;
  Tiles receivers;
  AssembledExchange exchange;
  std::uint32_t count = 0;
};

// Point-to-point, multicast and paired transfers among TILES tiles, at mostly contiguous
// receive addresses so that streams often continue each other; now and then a repeated
// receiver or the sender among the receivers.
Transfer random_transfer(const Topology& topology, std::uint16_t tiles, Random& random,
                         std::vector<std::uint32_t>& next_address) {
  Transfer t;
  t.sender = static_cast<std::uint16_t>(random.below(tiles));
  const std::uint32_t route = random.below(3);
  if (route == 0) {
    t.count = 1 + random.below(120);
    auto receiver = static_cast<std::uint16_t>(random.below(tiles));
    if (receiver == t.sender) receiver = static_cast<std::uint16_t>((receiver + 1) % tiles);
    t.receivers = {receiver};
    PointToPointExchange p2p = *topology.point_to_point(t.sender, receiver, t.count);
    t.exchange.sender_row = p2p.sender_row;
    t.exchange.receive_rows = {
        *finalize_point_receiver(p2p.receiver_row, topology.tile_ids()[t.sender])};
  } else if (route == 1) {
    t.count = 1 + random.below(200);
    for (std::uint16_t r = 0; r < tiles; ++r) {
      if (r != t.sender && random.below(4) == 0) t.receivers.push_back(r);
    }
    // Keeps the multicast from having no receiver when no tile was drawn.
    if (t.receivers.empty())
      t.receivers.push_back(static_cast<std::uint16_t>((t.sender + 1) % tiles));
    t.exchange = *topology.multicast(t.sender, t.receivers, t.count, 0);
  } else {
    t.count = 64 + random.below(100);
    auto pair = static_cast<std::uint16_t>(2 * random.below(tiles / 2));
    // Keeps the receiving pair apart from the sender's own. For sender 11 and pair 10 of 12 tiles,
    // the pair wraps round to 0.
    if (pair / 2 == t.sender / 2) pair = static_cast<std::uint16_t>((pair + 2) % tiles);
    // Tiles pair up as even and odd neighbours, so 4 has partner 5 and 5 has partner 4.
    t.partners = {static_cast<std::uint16_t>(t.sender ^ 1)};
    t.receivers = {pair, static_cast<std::uint16_t>(pair + 1)};
    t.exchange = *topology.paired_multicast(t.sender, t.receivers, t.count);
  }
  (void)patch_sender_address(t.exchange.sender_row, 0);
  for (std::size_t i = 0; i < t.receivers.size() && route != 0; ++i) {
    std::uint32_t& address = next_address[t.receivers[i]];
    // The gap breaks the run of addresses, so that this stream needs its pointer event.
    if (random.below(3) == 0) address += 0x40;
    (void)patch_receiver_address(t.exchange.receive_rows[i], address);
    address += t.count * (route == 2 ? 8 : 4);
  }
  // Done after the rows are built: the row count still fits and only the tile list is wrong, which
  // leads to the duplicate errors.
  if (random.below(25) == 0 && t.receivers.size() > 1) {
    t.receivers[1] = t.receivers[0];
  } else if (random.below(25) == 0) {
    t.receivers.back() = t.sender;
  }
  return t;
}

TEST(PhaseBuilderReferenceTest, MatchesPlainBuilderStepByStep) {
  constexpr std::uint16_t kTiles = 12;
  const Topology topology = fixture::k410_prefix(kTiles);
  int commits = 0;
  int errors = 0;
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Random random(seed);
    PhaseProgramBuilder builder(kTiles);
    PlainBuilder plain{std::vector<TileProgramSchedule>(kTiles)};
    std::vector<std::uint32_t> next_address(kTiles, 0);
    for (int step = 0; step < 60; ++step) {
      const Transfer t = random_transfer(topology, kTiles, random, next_address);
      // The extra 50 cycles let starts fall past the end and keep the range from being empty while
      // nothing is committed.
      const std::uint32_t start =
          random.below(3) == 0 ? builder.event_cycles() : random.below(builder.event_cycles() + 50);
      const auto offset = builder.earliest_transfer_offset(t.sender, t.partners, t.receivers,
                                                           t.exchange, t.count, start);
      expect_same(offset,
                  plain.earliest(t.sender, t.partners, t.receivers, t.exchange, t.count, start));
      if (testing::Test::HasFatalFailure()) return;
      // Mostly at the offset found; sometimes anywhere, which the commit may refuse or
      // which leaves a tile that no longer encodes.
      std::uint32_t at = offset.has_value() ? *offset : start;
      if (random.below(6) == 0) at = random.below(builder.event_cycles() + 50);
      expect_same(builder.transfer_timing_at(t.sender, t.receivers, t.exchange, at, t.count),
                  plain.timing_at(t.sender, t.receivers, t.exchange, at, t.count));
      const auto committed =
          builder.append_transfer_at(t.sender, t.partners, t.receivers, t.exchange, at, t.count);
      expect_same(committed,
                  plain.append(t.sender, t.partners, t.receivers, t.exchange, at, t.count));
      if (testing::Test::HasFatalFailure()) return;
      committed.has_value() ? ++commits : ++errors;
      // Compared after refused commits as well, which shows that a failed append changes no tile.
      for (std::uint16_t tile = 0; tile < kTiles; ++tile) {
        ASSERT_EQ(builder.tile_schedule(tile), plain.tiles[tile]) << "tile " << tile;
      }
    }
  }
  // Guards the test itself: agreement would mean little if the draws never led to a commit, or
  // never to an error.
  EXPECT_GT(commits, 0);
  EXPECT_GT(errors, 0);
}

}  // namespace
}  // namespace orv_exchange
