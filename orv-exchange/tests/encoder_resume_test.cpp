// Resumed encodings against whole ones, on random tile schedules.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "exchange_fixture.hpp"
#include "orv_exchange/encoder.hpp"
#include "orv_exchange/tile_schedule.hpp"
#include "orv_exchange/words.hpp"

namespace orv_exchange {
namespace {

using Words = std::vector<std::uint32_t>;

// One word for each kind that xpic() tells apart, in the order Source, Teardown, PairedSource,
// PairedTeardown.
constexpr std::uint32_t kXpicWords[] = {0x64000123, 0x64000640, 0x64002123, 0x64002640};
// The first word has bit 18 clear and becomes a Pointer; the other two have it set and become
// PairedFormat.
constexpr std::uint32_t kPicWords[] = {0x60000010, 0x60040001, 0x60040000};

using Kind = ReceiveControlKind;
using fixture::Random;

// Derives the kind from the word itself, so that the two cannot disagree. 0x64002640 has bit 13
// set and 0x640 = 1600 in its low 13 bits, which makes it a PairedTeardown.
ReceiveControlEvent xpic(std::uint32_t cycle, std::uint32_t word) {
  const bool paired = ((word >> 13) & 1u) != 0;
  const bool teardown = (word & 0x1fffu) == 1600;
  return {cycle, word,
          paired ? (teardown ? Kind::PairedTeardown : Kind::PairedSource)
                 : (teardown ? Kind::Teardown : Kind::Source)};
}

ReceiveControlEvent pic(std::uint32_t cycle, std::uint32_t word) {
  return {cycle, word, ((word >> 18) & 1u) != 0 ? Kind::PairedFormat : Kind::Pointer};
}

// One extended SEND is enough for the rest, because add_send asks for at most 300 items: 100 items
// become 64 and 36.
ExchangeRow sender_row(std::uint32_t items, std::uint32_t address_field) {
  ExchangeRow row{};
  std::size_t i = 0;
  row[i++] = kRowEntry;
  std::uint32_t first = std::min(items, 64u);
  row[i++] = send_word(first, address_field, 1);
  if (items > first) row[i++] = extended_send_word(items - first, 1);
  row[i] = kRowReturn;
  return row;
}

// One control of each family per cycle at most, as the tile schedule keeps them.
bool family_free(const std::vector<ReceiveControlEvent>& events, std::uint32_t cycle,
                 bool is_xpic) {
  // An XPIC and a PIC control may share a cycle; that is how pairs come about.
  return std::none_of(events.begin(), events.end(), [&](const ReceiveControlEvent& e) {
    return e.cycle == cycle && is_xpic_kind(e.kind) == is_xpic;
  });
}

// Drops the control when its family is already taken on CYCLE, so a schedule may hold fewer
// controls than were drawn. The list stays sorted by cycle, and the indices of controls at or
// before CYCLE do not move, which resume points rely on.
void add_event(std::vector<ReceiveControlEvent>& events, Random& random, std::uint32_t cycle) {
  const bool is_xpic = random.below(2) == 0;
  if (!family_free(events, cycle, is_xpic)) return;
  const ReceiveControlEvent e =
      is_xpic ? xpic(cycle, kXpicWords[random.below(4)]) : pic(cycle, kPicWords[random.below(3)]);
  // Behind older events of its cycle.
  events.insert(std::upper_bound(events.begin(), events.end(), e,
                                 [](const ReceiveControlEvent& a, const ReceiveControlEvent& b) {
                                   return a.cycle < b.cycle;
                                 }),
                e);
}

// Intervals are half open, so a send from 20 fits right behind one that ends at 20.
bool fits(const std::vector<ScheduledSend>& sends, std::uint32_t start, std::uint32_t end) {
  return std::none_of(sends.begin(), sends.end(), [&](const ScheduledSend& s) {
    return start < s.payload_end && s.payload_start < end;
  });
}

// Mostly 1 to 12 items, and in about one of four draws up to 300, so that extended SENDs occur
// too. A send that would overlap an older one is dropped. Sends stay in the order of adding, not
// of payload.
void add_send(std::vector<ScheduledSend>& sends, Random& random, std::uint32_t start) {
  const std::uint32_t items = random.below(4) == 0 ? 1 + random.below(300) : 1 + random.below(12);
  if (!fits(sends, start, start + items)) return;
  sends.push_back({sender_row(items, random.below(0x40)), start, start + items});
}

// Sends and controls packed closely, so that controls fall inside sends and
// pairs meet odd word counts.
TileProgramSchedule random_schedule(Random& random) {
  TileProgramSchedule s;
  // Up to 39 controls and 5 sends share as few as 20 cycles. Cycle 0 can be drawn as well, so some
  // schedules fail to encode, which the tests want.
  const std::uint32_t span = 20 + random.below(400);
  for (std::uint32_t n = random.below(6); n > 0; --n) add_send(s.sends, random, random.below(span));
  for (std::uint32_t n = random.below(40); n > 0; --n)
    add_event(s.receive_events, random, random.below(span));
  // The horizon covers the last payload and the last control, with up to 7 idle cycles behind
  // them.
  std::uint32_t end = 0;
  for (const ScheduledSend& send : s.sends) end = std::max(end, send.payload_end);
  for (const ReceiveControlEvent& e : s.receive_events) end = std::max(end, e.cycle);
  s.horizon = end + random.below(8);
  return s;
}

// The pointers refer into S.sends, so S must outlive the result and its sends must not change
// meanwhile.
std::vector<const ScheduledSend*> payload_order(const TileProgramSchedule& s) {
  std::vector<const ScheduledSend*> ordered;
  for (const ScheduledSend& send : s.sends) ordered.push_back(&send);
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
    return a->payload_start < b->payload_start;
  });
  return ordered;
}

// The resume points that the whole encoding of S passes.
std::vector<EncoderResume> resume_points(const TileProgramSchedule& s) {
  // The result of the encoding is dropped: a schedule that fails still hands back the points
  // recorded for it, and resuming there has to give the same error.
  std::vector<EncoderResume> points;
  Words words;
  (void)encode_tile_words(words, EncoderResume{}, payload_order(s), s.receive_events, s.horizon,
                          &points);
  return points;
}

// Errors include the alignment errors, and compared minus errors is the number of encodings that
// succeeded.
struct Tally {
  int compared = 0;
  int errors = 0;
  int alignment_errors = 0;
};

// S encoded from FROM, collecting and counting, against its whole encoding.
void expect_resumes_like_whole(const TileProgramSchedule& s, const EncoderResume& from,
                               Tally& tally) {
  const auto whole = s.finish();
  const std::vector<const ScheduledSend*> ordered = payload_order(s);
  // FROM.send counts sends in payload order, so it indexes the sorted list and not S.sends.
  const std::span<const ScheduledSend* const> sends = std::span(ordered).subspan(from.send);
  const std::span<const ReceiveControlEvent> events =
      std::span(s.receive_events).subspan(from.event);
  // The tail starts empty, so its indices lie FROM.words below those of the whole program. The
  // SENDPICP alignment must still come out as in the whole program.
  Words tail;
  const auto resumed = encode_tile_words(tail, from, sends, events, s.horizon, nullptr);
  const auto counted = count_tile_words(from, sends, events, s.horizon, nullptr);
  ++tally.compared;
  // A fatal assertion leaves only this helper, which is why the callers ask HasFatalFailure
  // afterwards.
  ASSERT_EQ(whole.has_value(), resumed.has_value());
  ASSERT_EQ(whole.has_value(), counted.has_value());
  if (!whole.has_value()) {
    ++tally.errors;
    if (whole.error().is_schedule("SENDPICP instruction alignment")) ++tally.alignment_errors;
    // The same error is required, not just some error, from both the encoding and the counting.
    EXPECT_EQ(resumed.error(), whole.error()) << resumed.error().render();
    EXPECT_EQ(counted.error(), whole.error()) << counted.error().render();
    return;
  }
  // The whole program ends with the row return, which the encoding leaves out.
  ASSERT_GE(whole->size(), from.words + 1);
  // The size check above keeps this range from running backwards. A point behind the last encoded
  // word has FROM.words equal to the size less one and expects an empty tail.
  EXPECT_EQ(tail,
            Words(whole->begin() + static_cast<std::ptrdiff_t>(from.words), whole->end() - 1));
  // The count takes in the FROM.words words before the resume point, so it is compared with the
  // whole length and not with that of the tail.
  EXPECT_EQ(*counted, whole->size() - 1);
}

TEST(EncoderResumeTest, EveryResumePointGivesTheWholeEncoding) {
  Tally tally;
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Random random(seed);
    const TileProgramSchedule s = random_schedule(random);
    // The default resume point covers the start, so a schedule without any recorded points is
    // still compared once.
    expect_resumes_like_whole(s, EncoderResume{}, tally);
    for (const EncoderResume& point : resume_points(s)) {
      expect_resumes_like_whole(s, point, tally);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
  // The table of cases reaches the failures, alignment among them.
  EXPECT_GT(tally.errors, 0);
  EXPECT_GT(tally.alignment_errors, 0);
  EXPECT_GT(tally.compared - tally.errors, 0);
}

// What a placement does to a tile: sends and controls added, and a control
// removed, after CYCLE; a later horizon.
TileProgramSchedule changed_after(const TileProgramSchedule& base, std::uint32_t cycle,
                                  Random& random) {
  TileProgramSchedule s = base;
  // Only controls behind CYCLE are candidates, so the erased one cannot shift the index of an
  // unchanged control.
  if (random.below(3) == 0) {
    std::vector<std::size_t> later;
    for (std::size_t i = 0; i < s.receive_events.size(); ++i) {
      if (s.receive_events[i].cycle > cycle) later.push_back(i);
    }
    if (!later.empty()) {
      s.receive_events.erase(s.receive_events.begin() +
                             static_cast<std::ptrdiff_t>(later[random.below(later.size())]));
    }
  }
  if (random.below(2) == 0) add_send(s.sends, random, cycle + 1 + random.below(40));
  // Often right behind the unchanged part.
  if (random.below(2) == 0) add_event(s.receive_events, random, cycle + 1);
  for (std::uint32_t n = random.below(4); n > 0; --n) {
    add_event(s.receive_events, random, cycle + 1 + random.below(60));
  }
  // Starts from the old horizon, so erasing the last control does not pull the horizon in.
  std::uint32_t end = s.horizon;
  for (const ScheduledSend& send : s.sends) end = std::max(end, send.payload_end);
  for (const ReceiveControlEvent& e : s.receive_events) end = std::max(end, e.cycle);
  s.horizon = end + random.below(4);
  return s;
}

// Points are taken from the base schedule but used on the changed one. A point with a key up to
// CYCLE must still fit, since changed_after leaves everything up to CYCLE alone.
TEST(EncoderResumeTest, ResumePointsHoldForChangesAfterTheirKey) {
  Tally tally;
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Random random(seed);
    const TileProgramSchedule base = random_schedule(random);
    const std::vector<EncoderResume> points = resume_points(base);
    for (int change = 0; change < 4; ++change) {
      // Any cycle, or one just before a send's end or on a control.
      std::uint32_t cycle = random.below(base.horizon + 1);
      if (const std::uint32_t near = random.below(4); near == 1 && !base.sends.empty()) {
        // The last cycle of a payload. Changes then start at the payload's end at the earliest,
        // where a new send may follow without a gap. Sends have at least one item, so the
        // subtraction cannot wrap.
        cycle = base.sends[random.below(base.sends.size())].payload_end - 1;
      } else if (near == 2 && !base.receive_events.empty()) {
        cycle = base.receive_events[random.below(base.receive_events.size())].cycle;
      }
      const TileProgramSchedule changed = changed_after(base, cycle, random);
      expect_resumes_like_whole(changed, EncoderResume{}, tally);
      for (const EncoderResume& point : points) {
        // Leaving at the first key beyond CYCLE counts on the points coming in rising key order;
        // in another order, usable points would go untested.
        if (point.key > cycle) break;
        expect_resumes_like_whole(changed, point, tally);
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
  // Keeps the test from passing without having met a misaligned pair.
  EXPECT_GT(tally.alignment_errors, 0);
  EXPECT_GT(tally.compared - tally.errors, 0);
}

}  // namespace
}  // namespace orv_exchange
