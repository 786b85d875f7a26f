/*
 * Describes a tile's plan program in readable form and declares the functions that decode and
 * check one. Decoding takes a span of words to a PlanProgramDiagnostic, whose instructions each
 * pair a variant kind with its place in the program and its cycles. validate_tile_program also
 * takes a TileProgramSchedule to compare with, and the render overloads turn control values into
 * text.
 */
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "orv_exchange/error.hpp"
#include "orv_exchange/support.hpp"
#include "orv_exchange/tile_schedule.hpp"

namespace orv_exchange::diagnostic {

enum class IncomingControlStream : std::uint8_t { Pic = 0, Xpic = 1 };

// A receive control value as it reaches a tile.
struct IncomingControl {
  IncomingControlStream stream = IncomingControlStream::Pic;
  std::uint32_t value = 0;
  // Compares stream first and then value, in declaration order, so {Pic, 9} sorts before {Xpic,
  // 1}. Swapping the fields would change that order.
  friend auto operator<=>(const IncomingControl&, const IncomingControl&) = default;
};

enum class SendForm : std::uint8_t { Plain = 0, Extended = 1, SingleControl = 2, Sendpicp = 3 };

// Has no fields, so two delays are equal by themselves; the cycles in DecodedPlanInstruction tell
// them apart.
struct Delay {
  friend bool operator==(const Delay&, const Delay&) = default;
};
struct ControlEvent {
  IncomingControl control;
  friend bool operator==(const ControlEvent&, const ControlEvent&) = default;
};
struct SendInstruction {
  std::vector<IncomingControl> controls;
  std::uint32_t size = 0;
  std::uint32_t operand = 0;
  // An empty control differs from a control of 0, also when two instructions are compared.
  std::optional<std::uint8_t> control;
  SendForm form = SendForm::Plain;
  friend bool operator==(const SendInstruction&, const SendInstruction&) = default;
};
struct RowEntry {
  std::uint8_t operand = 0;
  friend bool operator==(const RowEntry&, const RowEntry&) = default;
};
struct RowReturn {
  friend bool operator==(const RowReturn&, const RowReturn&) = default;
};
// Keeps the raw word, so two unknown instructions are equal only if their words match.
struct Unknown {
  std::uint32_t word = 0;
  friend bool operator==(const Unknown&, const Unknown&) = default;
};

// Variants in order: Delay, ControlEvent, SendInstruction, RowEntry, RowReturn, Unknown.
using DecodedInstructionKind =
    std::variant<Delay, ControlEvent, SendInstruction, RowEntry, RowReturn, Unknown>;

// Equality covers address, index and cycles as well as kind, so the same instruction at two places
// compares unequal. A default-constructed one holds a Delay, the variant's first alternative.
struct DecodedPlanInstruction {
  DecodedInstructionKind kind;
  std::optional<std::uint32_t> byte_address;
  std::uint32_t word_index = 0;
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
  friend bool operator==(const DecodedPlanInstruction&, const DecodedPlanInstruction&) = default;
};

struct PlanProgramDiagnostic {
  std::vector<DecodedPlanInstruction> instructions;
  std::uint32_t end_cycle = 0;
  std::uint32_t word_count = 0;
};

// Renderings used by the debug event.
std::string render(IncomingControlStream stream);
std::string render(const IncomingControl& control);
std::string render(const std::pair<std::uint32_t, IncomingControl>& entry);
std::string render(std::span<const std::pair<std::uint32_t, IncomingControl>> entries);

// Passing std::nullopt for base_address is not the same as passing 0, which is a real base.
Result<PlanProgramDiagnostic, ExchangeError> diagnose_plan_program(
    std::span<const std::uint32_t> words, std::optional<std::uint32_t> base_address);

// Decodes WORDS and checks them against SCHEDULE.
Result<PlanProgramDiagnostic, ExchangeError> validate_tile_program(
    std::uint64_t tile, const TileProgramSchedule& schedule, std::span<const std::uint32_t> words);

}  // namespace orv_exchange::diagnostic
