// The encoder: turns one tile's schedule of sends and receive controls into its exchange
// program. Controls outside sends become event words (or a SENDPICP for a same-cycle pair)
// with delay words between them; controls inside a send ride on its send words.
#include "orv_exchange/encoder.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "orv_exchange/row_timing.hpp"
#include "orv_exchange/tile_schedule.hpp"
#include "orv_exchange/words.hpp"

namespace orv_exchange {
namespace {

// Where encoded words go: a word list, or a count of words where the words
// themselves are not needed. size() is the word index of the next word.
struct WordList {
  std::vector<std::uint32_t>& words;
  std::uint64_t base = 0;
  void push_back(std::uint32_t w) { words.push_back(w); }
  std::uint64_t size() const { return base + words.size(); }
};

struct WordCount {
  std::uint64_t n = 0;
  void push_back(std::uint32_t) { ++n; }
  std::uint64_t size() const { return n; }
};

// Receives the resume points of one encoding; POINTS may be null.
struct ResumeRecorder {
  std::vector<EncoderResume>* points = nullptr;
  std::uint32_t send = 0;         // payload position of the next send
  std::uint32_t first_event = 0;  // event position of the span's first event
};

// Items of one SEND, one-control SEND or SENDPICP (6-bit size field), and of one
// extended-size SEND (12-bit size field).
constexpr std::uint32_t kMaxShortSend = 64;
constexpr std::uint32_t kMaxExtendedSend = 4096;
// Largest advance of a PIC event word (7-bit delay field) and of an XPIC event word (12 bits).
constexpr std::uint32_t kMaxPicAdvance = 128;
constexpr std::uint32_t kMaxXpicAdvance = 4096;
// A SEND word's opcode, address field and send control: all but its size field (bits 21-26).
constexpr std::uint32_t kSendAllButSize = 0x781fffffu;

bool odd(std::uint64_t n) { return (n & 1u) != 0; }

// Greedy delay words for CYCLES cycles.
template <class Words>
void append_delays(Words& words, std::uint32_t& current, std::uint32_t cycles) {
  while (cycles > 0) {
    std::uint32_t n = std::min(cycles, kMaxDelayAdvance);
    words.push_back(delay_word(n));
    current += n;
    cycles -= n;
  }
}

// Number of events in the group at POS: a same-cycle pair or a single event.
std::size_t group_length(std::span<const ReceiveControlEvent> events, std::size_t pos) {
  return pos + 1 < events.size() && events[pos + 1].cycle == events[pos].cycle ? 2 : 1;
}

struct ControlPair {
  std::uint32_t xpic_word;
  std::uint32_t pic_word;
};

// The XPIC and PIC control of a same-cycle pair.
Result<ControlPair, ExchangeError> control_pair(const ReceiveControlEvent& a,
                                                const ReceiveControlEvent& b) {
  bool a_xpic = is_xpic_kind(a.kind);
  bool b_xpic = is_xpic_kind(b.kind);
  if (a_xpic && b_xpic) return schedule_error("SENDPICP PIC control");
  if (!a_xpic && !b_xpic) return schedule_error("SENDPICP XPIC control");
  if (a.cycle != b.cycle) return schedule_error("SENDPICP event time");
  return a_xpic ? ControlPair{a.word, b.word} : ControlPair{b.word, a.word};
}

// Emits a single receive control as its event word, with delay words in
// front only for the part of the wait that its delay field cannot hold.
template <class Words>
Result<void, ExchangeError> append_event_word(Words& words, std::uint32_t& current,
                                              const ReceiveControlEvent& event) {
  std::uint32_t c = event.cycle;
  if (c < current) return schedule_error("receive event order");
  if (c == current) return schedule_error("receive control issue interval");
  bool pic = is_pic_event(event.word);
  if (!pic && !is_xpic_event(event.word)) return schedule_error("receive timed event");
  std::uint32_t m = pic ? kMaxPicAdvance : kMaxXpicAdvance;
  if (c - current > m) append_delays(words, current, c - m - current);
  // The delays above leave 1 to m cycles, so the next three errors cannot happen; they stay
  // error values so that a fault shows as a refused schedule, never as a wrong word.
  if (c == current) return schedule_error("zero event advance");
  std::uint32_t d = c - current - 1;
  // The event word with its delay field replaced: bits 19-25 of a PIC word, 14-25 of an XPIC.
  if (pic) {
    if (d > 127) return schedule_error("PIC delay advance overflow");
    words.push_back((event.word & 0x6007ffffu) | (d << 19));
  } else {
    if (d > 4095) return schedule_error("XPIC delay advance overflow");
    words.push_back((event.word & 0x64003fffu) | (d << 14));
  }
  current = c;
  return {};
}

// Delay words for a wait of G cycles in front of a SENDPICP, split so that the
// SENDPICP starts at an even word index.
template <class Words>
Result<void, ExchangeError> append_aligned_delays(Words& words, std::uint32_t& current,
                                                  std::uint32_t g) {
  if (g == 0) {
    if (odd(words.size())) return schedule_error("SENDPICP instruction alignment");
    return {};
  }
  std::uint32_t k = g / kMaxDelayAdvance + (g % kMaxDelayAdvance != 0 ? 1 : 0);
  if (odd(words.size() + k)) ++k;
  if (k > g) return schedule_error("SENDPICP instruction alignment");
  std::uint32_t left = g;
  for (std::uint32_t j = 0; j < k; ++j) {
    std::uint32_t later = k - 1 - j;
    std::uint32_t n = std::min(left - later, kMaxDelayAdvance);
    words.push_back(delay_word(n));
    current += n;
    left -= n;
  }
  return {};
}

template <class Words>
Result<void, ExchangeError> append_receive_pair(Words& words, std::uint32_t& current,
                                                std::span<const ReceiveControlEvent> events,
                                                std::size_t pos, std::uint32_t target,
                                                bool align_sendpicp) {
  const ReceiveControlEvent& first = events[pos];
  std::uint32_t c = first.cycle;
  if (c == 0) return schedule_error("receive control at phase entry");
  std::uint32_t i = c - 1;
  if (i < current) return schedule_error("plan delay order");
  std::uint32_t g = i - current;
  if (align_sendpicp) {
    ORV_TRY(append_aligned_delays(words, current, g));
  } else {
    append_delays(words, current, g);
  }
  std::uint32_t limit = target;
  if (pos + 2 < events.size()) {
    std::uint32_t next = events[pos + 2].cycle;
    limit = next == 0 ? 0 : next - 1;
  }
  if (limit < current) return schedule_error("receive control order");
  if (limit == current) return schedule_error("empty SENDPICP interval");
  std::uint32_t size = std::min(limit - current, kMaxShortSend);
  ORV_TRY_ASSIGN(ControlPair pair, control_pair(first, events[pos + 1]));
  words.push_back(sendpicp_first_word(size, 0, kControlOnlySend, pair.pic_word));
  words.push_back(sendpicp_payload_word(pair.xpic_word, pair.pic_word));
  current += size;
  return {};
}

// Encodes the payload of one send whose receive controls IN_SEND (cycles from
// the payload start to the payload end) ride on its send words.
template <class Words>
class SendEncoder {
 public:
  SendEncoder(Words& words, std::uint32_t& current) : words_(words), current_(current) {}

  Result<void, ExchangeError> encode(const ScheduledSend& send,
                                     std::span<const ReceiveControlEvent> in_send) {
    ORV_TRY(scan_row(send.row));
    if (in_send.empty()) {
      emit_chunk(std::min(remaining_, kMaxShortSend));
    } else {
      ORV_TRY(encode_controls(send, in_send));
    }
    while (remaining_ > 0) emit_chunk(std::min(remaining_, kMaxExtendedSend));
    if (current_ != send.payload_end) return schedule_error("sender payload horizon");
    return {};
  }

 private:
  Result<void, ExchangeError> scan_row(const ExchangeRow& row) {
    std::uint64_t total = 0;
    bool found = false;
    for (std::uint32_t w : row) {
      if (is_send(w)) {
        if (found) return schedule_error("multiple initial sends");
        found = true;
        send_word_ = w;
        total += short_send_size(w);
      } else if (is_extended_send(w)) {
        total += extended_send_size(w);
      }
    }
    // Nine words of at most 4096 items cannot pass u32; an error value all the same.
    if (total > std::numeric_limits<std::uint32_t>::max())
      return schedule_error("sender payload overflow");
    if (!found) return schedule_error("sender payload");
    remaining_ = static_cast<std::uint32_t>(total);
    control_ = send_control(send_word_);
    return {};
  }

  // One send word of SIZE items: the initial SEND first, then extended-size SENDs.
  void emit_chunk(std::uint32_t size) {
    if (!initial_emitted_) {
      // The row's SEND with its size field (bits 21-26) set to SIZE.
      words_.push_back((send_word_ & kSendAllButSize) | ((size - 1) << 21));
      initial_emitted_ = true;
    } else {
      words_.push_back(extended_send_word(size, control_));
    }
    advance(size);
  }

  void advance(std::uint32_t size) {
    current_ += size;
    items_sent_ += size;
    remaining_ -= size;
  }

  // Send words covering a gap of G cycles; for a following pair the chunks are
  // split so that its SENDPICP starts at an even word index.
  Result<void, ExchangeError> cover_gap(std::uint32_t g, bool pair) {
    std::uint32_t first = std::min(g, initial_emitted_ ? kMaxExtendedSend : kMaxShortSend);
    std::uint32_t rest = g - first;
    std::uint32_t count = 1 + rest / kMaxExtendedSend + (rest % kMaxExtendedSend != 0 ? 1 : 0);
    auto chunk = [&](std::uint32_t j) {
      return j == 0 ? first : std::min(rest - (j - 1) * kMaxExtendedSend, kMaxExtendedSend);
    };
    std::uint32_t split = count;  // index of the chunk split into 1 and size - 1
    if (pair && odd(words_.size() + count)) {
      for (std::uint32_t j = count; j-- > 0;) {
        if (chunk(j) >= 2) {
          split = j;
          break;
        }
      }
      if (split == count) return schedule_error("SENDPICP instruction alignment");
    }
    for (std::uint32_t j = 0; j < count; ++j) {
      std::uint32_t size = chunk(j);
      if (j == split) {
        emit_chunk(1);
        --size;
      }
      emit_chunk(size);
    }
    return {};
  }

  Result<void, ExchangeError> encode_controls(const ScheduledSend& send,
                                              std::span<const ReceiveControlEvent> events) {
    for (std::size_t pos = 0; pos < events.size();) {
      std::size_t len = group_length(events, pos);
      bool pair = len == 2;
      std::uint32_t c = events[pos].cycle;
      if (c == 0) return schedule_error("send control at phase entry");
      std::uint32_t i = c - 1;
      if (i < current_) return schedule_error("send control order");
      if (i - current_ >= remaining_) return schedule_error("send control beyond payload");
      if (i == current_) {
        if (!initial_emitted_) return schedule_error("unencodable initial send control");
        if (pair && odd(words_.size())) return schedule_error("SENDPICP instruction alignment");
      } else {
        ORV_TRY(cover_gap(i - current_, pair));
      }

      std::size_t next = pos + len;
      bool has_next = next < events.size();
      std::uint32_t limit = send.payload_end;
      if (has_next) limit = events[next].cycle == 0 ? 0 : events[next].cycle - 1;
      if (limit < current_) return schedule_error("send control order");
      std::uint32_t a = limit - current_;
      if (has_next && group_length(events, next) == 2 && a >= 2 && odd(words_.size() + len)) --a;
      a = std::min(a, remaining_);
      // Ruled out by the order checks above (an error value, as the other encoder guards).
      if (a == 0) return schedule_error("empty receive-control continuation");
      std::uint32_t size = std::min(a, kMaxShortSend);

      if (!pair) {
        const ReceiveControlEvent& e = events[pos];
        words_.push_back(one_control_send_word(size, e.word, is_xpic_kind(e.kind)));
      } else {
        std::uint64_t source = std::uint64_t{send_address_field(send_word_)} + items_sent_;
        if (source > std::numeric_limits<std::uint32_t>::max())
          return schedule_error("SENDPICP source overflow");
        if (source > 0x3ffff) return schedule_error("SENDPICP operand");
        ORV_TRY_ASSIGN(ControlPair controls, control_pair(events[pos], events[pos + 1]));
        words_.push_back(sendpicp_first_word(size, static_cast<std::uint32_t>(source), control_,
                                             controls.pic_word));
        words_.push_back(sendpicp_payload_word(controls.xpic_word, controls.pic_word));
      }
      advance(size);
      pos = next;
    }
    return {};
  }

  Words& words_;
  std::uint32_t& current_;
  std::uint32_t send_word_ = 0;
  std::uint32_t control_ = 0;
  std::uint32_t remaining_ = 0;
  std::uint32_t items_sent_ = 0;
  bool initial_emitted_ = false;
};

// The receive controls EVENTS and the waits between them up to TARGET. Before
// every group but the first, the state is a resume point.
template <class Words>
Result<void, ExchangeError> append_event_groups(Words& words, std::uint32_t& current_cycle,
                                                std::span<const ReceiveControlEvent> events,
                                                std::uint32_t target, bool align_sendpicp,
                                                const ResumeRecorder& recorder) {
  for (std::size_t pos = 0; pos < events.size();) {
    if (recorder.points && pos > 0) {
      recorder.points->push_back({events[pos].cycle, current_cycle, recorder.send,
                                  recorder.first_event + static_cast<std::uint32_t>(pos),
                                  words.size()});
    }
    std::size_t len = group_length(events, pos);
    if (len == 1) {
      ORV_TRY(append_event_word(words, current_cycle, events[pos]));
    } else {
      ORV_TRY(append_receive_pair(words, current_cycle, events, pos, target, align_sendpicp));
    }
    pos += len;
  }
  if (target < current_cycle) return schedule_error("plan delay order");
  append_delays(words, current_cycle, target - current_cycle);
  return {};
}

// Steps 3 and 4 of a tile's encoding, from the resume point FROM: SENDS (in
// payload order) and EVENTS (sorted and checked) are the schedule's from
// FROM's positions on.
template <class Words>
Result<void, ExchangeError> encode_from(Words& words, const EncoderResume& from,
                                        std::span<const ScheduledSend* const> sends,
                                        std::span<const ReceiveControlEvent> events,
                                        std::uint32_t horizon, std::vector<EncoderResume>* resume) {
  std::uint32_t current = from.current;
  std::size_t p = 0;
  for (std::size_t k = 0; k < sends.size(); ++k) {
    const ScheduledSend* send = sends[k];
    const auto send_position = static_cast<std::uint32_t>(from.send + k);
    std::size_t a = p;
    while (a < events.size() && events[a].cycle < send->payload_start) ++a;
    const ResumeRecorder recorder{resume, send_position,
                                  from.event + static_cast<std::uint32_t>(p)};
    ORV_TRY(append_event_groups(words, current, events.subspan(p, a - p), send->payload_start, true,
                                recorder));
    std::size_t b = a;
    while (b < events.size() && events[b].cycle <= send->payload_end) ++b;
    p = b;
    SendEncoder<Words> encoder(words, current);
    ORV_TRY(encoder.encode(*send, events.subspan(a, b - a)));
    if (resume) {
      resume->push_back({send->payload_end, current, send_position + 1,
                         from.event + static_cast<std::uint32_t>(b), words.size()});
    }
  }
  const ResumeRecorder recorder{resume, static_cast<std::uint32_t>(from.send + sends.size()),
                                from.event + static_cast<std::uint32_t>(p)};
  return append_event_groups(words, current, events.subspan(p), horizon, true, recorder);
}

}  // namespace

Result<void, ExchangeError> append_receive_events(std::vector<std::uint32_t>& words,
                                                  std::uint32_t& current_cycle,
                                                  std::span<const ReceiveControlEvent> events,
                                                  std::uint32_t target, bool align_sendpicp) {
  WordList list{words};
  return append_event_groups(list, current_cycle, events, target, align_sendpicp, ResumeRecorder{});
}

Result<void, ExchangeError> encode_tile_words(std::vector<std::uint32_t>& words,
                                              const EncoderResume& from,
                                              std::span<const ScheduledSend* const> sends,
                                              std::span<const ReceiveControlEvent> events,
                                              std::uint32_t horizon,
                                              std::vector<EncoderResume>* resume) {
  WordList list{words, from.words};
  return encode_from(list, from, sends, events, horizon, resume);
}

Result<std::uint64_t, ExchangeError> count_tile_words(const EncoderResume& from,
                                                      std::span<const ScheduledSend* const> sends,
                                                      std::span<const ReceiveControlEvent> events,
                                                      std::uint32_t horizon,
                                                      std::vector<EncoderResume>* resume) {
  WordCount count{from.words};
  ORV_TRY(encode_from(count, from, sends, events, horizon, resume));
  return count.n;
}

Result<std::vector<std::uint32_t>, ExchangeError> encode_tile_program(
    const TileProgramSchedule& schedule) {
  const std::vector<ScheduledSend>& sends = schedule.sends;
  const std::vector<ReceiveControlEvent>& receive_events = schedule.receive_events;
  auto by_start = [](const ScheduledSend* a, const ScheduledSend* b) {
    return a->payload_start < b->payload_start;
  };
  std::vector<const ScheduledSend*> ordered;
  ordered.reserve(sends.size());
  for (const ScheduledSend& send : sends) ordered.push_back(&send);
  if (!std::is_sorted(ordered.begin(), ordered.end(), by_start))
    std::stable_sort(ordered.begin(), ordered.end(), by_start);
  for (std::size_t k = 1; k < ordered.size(); ++k) {
    if (ordered[k - 1]->payload_end > ordered[k]->payload_start)
      return schedule_error("overlapping outgoing messages");
  }

  auto by_cycle = [](const ReceiveControlEvent& a, const ReceiveControlEvent& b) {
    return a.cycle < b.cycle;
  };
  std::span<const ReceiveControlEvent> events = receive_events;
  std::vector<ReceiveControlEvent> sorted_events;
  if (!std::is_sorted(receive_events.begin(), receive_events.end(), by_cycle)) {
    sorted_events = receive_events;
    std::stable_sort(sorted_events.begin(), sorted_events.end(), by_cycle);
    events = sorted_events;
  }
  ORV_TRY(validate_receive_events(events));

  std::vector<std::uint32_t> words;
  words.reserve(4 * sends.size() + events.size() + 4);
  ORV_TRY(encode_tile_words(words, EncoderResume{}, ordered, events, schedule.horizon, nullptr));
  words.push_back(kRowReturn);
  return words;
}

}  // namespace orv_exchange
