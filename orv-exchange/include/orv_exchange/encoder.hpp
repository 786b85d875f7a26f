#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "orv_exchange/error.hpp"
#include "orv_exchange/row_timing.hpp"
#include "orv_exchange/support.hpp"
#include "orv_exchange/tile_schedule.hpp"

namespace orv_exchange {

// The tile's encoded exchange program: its sends and receive controls as words whose timing
// reproduces every payload interval and control cycle of SCHEDULE, ending at its horizon
// with the row return. TileProgramSchedule::finish calls this.
Result<std::vector<std::uint32_t>, ExchangeError> encode_tile_program(
    const TileProgramSchedule& schedule);

// Appends the receive controls EVENTS (sorted by cycle, at most two per
// cycle) and the waits between them to WORDS, advancing CURRENT_CYCLE to TARGET.
Result<void, ExchangeError> append_receive_events(std::vector<std::uint32_t>& words,
                                                  std::uint32_t& current_cycle,
                                                  std::span<const ReceiveControlEvent> events,
                                                  std::uint32_t target, bool align_sendpicp);

// A point at which a tile's encoding can be resumed: the encoder's state in
// front of the send at payload position `send` and the event at position
// `event`, with `words` words emitted. It holds for every schedule that agrees
// with the encoded one on all sends starting at or before `key` and on all
// events at or before `key`; the default point is the start of every encoding.
struct EncoderResume {
  std::uint32_t key = 0;
  std::uint32_t current = 0;
  std::uint32_t send = 0;
  std::uint32_t event = 0;
  std::uint64_t words = 0;
  friend bool operator==(const EncoderResume&, const EncoderResume&) = default;
};

// Encodes a tile's sends and receive controls from FROM to the end, where
// SENDS (in payload order, not overlapping) and EVENTS (sorted by cycle, at
// most one XPIC and one PIC control per cycle) are the schedule's from FROM's
// positions on. Words go to WORDS, the row return excepted; the word index
// counts from FROM's `words`. Every resume point passed is appended to RESUME
// when it is not null.
Result<void, ExchangeError> encode_tile_words(std::vector<std::uint32_t>& words,
                                              const EncoderResume& from,
                                              std::span<const ScheduledSend* const> sends,
                                              std::span<const ReceiveControlEvent> events,
                                              std::uint32_t horizon,
                                              std::vector<EncoderResume>* resume);

// The same encoding, counting the words instead: the word count at the end.
Result<std::uint64_t, ExchangeError> count_tile_words(const EncoderResume& from,
                                                      std::span<const ScheduledSend* const> sends,
                                                      std::span<const ReceiveControlEvent> events,
                                                      std::uint32_t horizon,
                                                      std::vector<EncoderResume>* resume);

}  // namespace orv_exchange
