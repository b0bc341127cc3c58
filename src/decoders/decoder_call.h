// The call between the block pump and a decoder.
//
// A decoder is a resumable state machine. Each call presents some compressed
// bytes and some room; the decoder consumes bytes only from the front of the
// input, writes only within the room, reports both counts and keeps
// everything it needs to go on, down to the bit, in its own state block.
//
// What the pump guarantees:
//   - the decoder's start routine ran once, before the first call, on the
//     state block that every call receives;
//   - bytes not reported consumed are presented again, unchanged, at the front
//     of the next call (so a decoder may hold its place among bytes it has
//     examined but not yet consumed);
//   - a new block is presented only after a call consumed all of the current
//     one without finishing; the old block's bytes are then gone;
//   - `lastInput` is true when no compressed bytes follow those presented,
//     and stays true for every later (empty) call;
//   - the pump gives 501 to 4096 bytes of room (tests may give other sizes
//     where a decoder allows them).
//
// What a decoder owes the pump:
//   - `CallAgain` only when the room is used up, every presented byte is
//     consumed, or its next piece of output does not fit the room left;
//   - `StreamEnded` only when its stream has ended and all output is written;
//     once given `lastInput` with all input consumed it must reach
//     `StreamEnded` as soon as its pending output is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

namespace tavo {

enum class DecodeResult : std::uint8_t {
  CallAgain = 0,    // call again with more input or more room
  StreamEnded = 1,  // the member's stream has ended; all output is written
};

struct DecoderCall {
  std::span<const std::uint8_t> input;  // the bytes presented
  std::span<std::uint8_t> output;       // the room
  bool lastInput = false;               // no compressed bytes follow `input`
  std::size_t consumed = 0;             // out: bytes taken from the front of `input`
  std::size_t written = 0;              // out: bytes written from the front of `output`
};

// The pump's bounds on the room of every call.
inline constexpr std::size_t kMinRoom = 501;
inline constexpr std::size_t kMaxRoom = 4096;

// The work area holds the state block of the decoder in use; its size is the
// largest state block (the method-10 decoder's).
inline constexpr std::size_t kWorkAreaSize = 40214;
inline constexpr std::size_t kWorkAreaParagraphs = (kWorkAreaSize + 15) / 16;  // 2514
inline constexpr std::size_t kWorkAreaAlignment = 16;

// Views the start of the work area as a decoder's state block. State blocks
// are trivially copyable structs, so the block may hold whatever bytes it held.
template <class State>
State& StateIn(std::span<std::uint8_t> workArea) {
  static_assert(sizeof(State) <= kWorkAreaSize, "state block must fit the work area");
  static_assert(alignof(State) <= kWorkAreaAlignment);
  return *std::launder(reinterpret_cast<State*>(workArea.data()));
}

}  // namespace tavo
