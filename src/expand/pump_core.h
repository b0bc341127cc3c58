// The loop that drives a decoder over a member's compressed bytes: take a
// block, call the decoder on it with some room, hand on what came out, and go
// round until the decoder says its stream has ended.
//
// The loop owns no input and no output. Its caller's `io` brings them:
//
//   bool NextBlock(PumpBlock& block)
//       the next block of input (empty and `last` once all is read); false
//       stops the loop.
//   std::span<std::uint8_t> Room()
//       the room for the next call (the place to flush a full buffer); an
//       empty span stops the loop.
//   DecodeResult Decode(DecoderCall& call)
//       one call of the decoder.
//   bool Copy(std::span<const std::uint8_t> bytes)
//       the copy step's output: a block of stored data, straight from where it
//       was read; false stops the loop.
//   bool Produced(const DecoderCall& call, std::span<const std::uint8_t> bytes)
//       after every step: the counts of the call and the bytes it produced,
//       in place (CRC, progress, checks); false stops the loop.
//
// Bytes of a block that a call leaves unconsumed are presented again at the
// front of the next call, and a new block is asked for only once the current
// one is used up, as the decoders expect.
#pragma once

#include <cstdint>
#include <span>

#include "decoders/decoder_call.h"

namespace tavo {

struct PumpBlock {
  std::span<const std::uint8_t> bytes;
  bool last = false;  // no compressed bytes of the member follow
};

// How each block is passed on.
enum class PumpStep : std::uint8_t {
  Decode,  // through the decoder, into the room
  Copy,    // as it is: stored data
};

enum class PumpEnd : std::uint8_t {
  StreamEnded,  // the decoder, or the last stored block, ended the stream
  Stopped,      // `io` stopped the loop; it knows why
  Refused,      // the decoder refused its stream's header
};

template <class Io>
PumpEnd RunPump(Io& io, PumpStep step) {
  for (;;) {
    PumpBlock block;
    if (!io.NextBlock(block)) return PumpEnd::Stopped;
    std::span<const std::uint8_t> left = block.bytes;
    for (;;) {
      DecoderCall call;
      call.input = left;
      call.lastInput = block.last;
      DecodeResult result;
      std::span<const std::uint8_t> produced;
      if (step == PumpStep::Copy) {
        if (!io.Copy(left)) return PumpEnd::Stopped;
        produced = left;
        call.consumed = left.size();
        call.written = left.size();
        result = block.last ? DecodeResult::StreamEnded : DecodeResult::CallAgain;
      } else {
        call.output = io.Room();
        if (call.output.empty()) return PumpEnd::Stopped;
        result = io.Decode(call);
        if (result == DecodeResult::Refused) return PumpEnd::Refused;
        produced = call.output.first(call.written);
      }
      if (!io.Produced(call, produced)) return PumpEnd::Stopped;
      if (result == DecodeResult::StreamEnded) return PumpEnd::StreamEnded;
      left = left.subspan(call.consumed);
      if (left.empty()) break;
    }
  }
}

}  // namespace tavo
