/*
 * Checks the run-length decoder on hand-written streams, on a run cut off by a full output buffer,
 * and on data encoded and decoded again. In these streams 0x90 is an escape: a following 0x00
 * stands for a literal 0x90, and any other count N brings the run to N bytes including the one
 * already written, so it adds N - 1. Most tests decode a stream whole first, then again in small
 * pieces of input and room, and require the same outcome. One RleState serves all decodes within a
 * case, and its run byte carries over from one to the next.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoders/run_length.h"
#include "encoders/run_length_encoder.h"
#include "support/corpus.h"
#include "support/decode_harness.h"
#include "support/same_bytes.h"

namespace tavo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::DecodeInSteps;
using testing::DecodeOutcome;
using testing::DecodeWhole;
using testing::DecoderUnderTest;
using testing::Fixed;
using testing::Random;

// Both lambdas hold a reference to the caller's state, so that state has to outlive the returned
// object.
DecoderUnderTest Rle(RleState& state) {
  return {[&state] { RleInit(state); }, [&state](DecoderCall& call) { return RleDecode(call, state); }};
}

struct Case {
  const char* name;
  Bytes stream;
  Bytes expected;
};

TEST(RunLengthDecoder, ByteStrings) {
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"run of five", {0x41, 0x90, 0x05}, Bytes(5, 0x41)},
      {"count 1 adds nothing", {0x41, 0x90, 0x01}, {0x41}},
      {"escaped 0x90", {0x41, 0x90, 0x00}, {0x41, 0x90}},
      {"escaped 0x90 is not the run byte", {0x41, 0x90, 0x00, 0x90, 0x03}, {0x41, 0x90, 0x41, 0x41}},
      {"trailing escape dropped", {0x41, 0x42, 0x90}, {0x41, 0x42}},
      {"runs continue the same byte", {0x07, 0x90, 0xFF, 0x90, 0x03}, Bytes(255 + 2, 0x07)},
      // Literals that go across a word at a time: the run byte is the last
      // of them, wherever the escape falls.
      {"run right after eight literals", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0x90, 0x03},
       {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'H', 'H'}},
      {"run inside the ninth word byte", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 0x90, 0x02, 'J', 'K', 'L', 'M', 'N', 'O', 'P'},
       {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'}},
      {"escaped 0x90 after eight literals", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0x90, 0x00, 0x90, 0x02},
       {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0x90, 'H'}},
      {"longest run", {0x00, 0x90, 0xFF, 0x01}, [] {
         // 255 in total: the literal 0x00 and the 254 that count 0xFF adds.
         Bytes b(255, 0x00);
         b.push_back(0x01);
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RleState state;
    const DecodeOutcome whole = DecodeWhole(Rle(state), c.stream);
    EXPECT_TRUE(whole.ended);
    EXPECT_FALSE(whole.contractBroken);
    EXPECT_EQ(whole.output, c.expected);
    // Every split of input and room down to single bytes: an escape and its
    // count in different blocks, a run longer than the room.
    for (std::size_t room : {1u, 2u, 3u, 501u}) {
      // Reusing the state is harmless here, since no case opens with a run that would repeat a
      // byte left by the previous decode.
      const DecodeOutcome split = DecodeInSteps(Rle(state), c.stream, Fixed(1), Fixed(room));
      EXPECT_FALSE(split.contractBroken);
      EXPECT_EQ(split, whole) << room;
    }
  }
}

TEST(RunLengthDecoder, RunLongerThanTheRoomFinishesFirstInTheNextCall) {
  RleState state;
  // The stream starts with a literal, so this value never reaches the output.
  state.runByte = 0;
  RleInit(state);
  const Bytes in = {0x41, 0x90, 0xC8, 0x42};  // 200 x 'A', then 'B'
  std::uint8_t room[64];
  DecoderCall call{in, room, true, 0, 0};
  ASSERT_EQ(RleDecode(call, state), DecodeResult::CallAgain);
  EXPECT_EQ(call.consumed, 3u);  // the count is taken, the rest of the run waits
  EXPECT_EQ(call.written, 64u);
  std::size_t total = call.written;
  for (;;) {
    // Nothing past the count has been consumed, so each call is offered the same last byte. After
    // the first 64 bytes, 136 of the run remain: two calls write 64 each, and the last writes 8
    // and the 'B'.
    DecoderCall next{std::span(in).subspan(3), room, true, 0, 0};
    const DecodeResult r = RleDecode(next, state);
    total += next.written;
    if (r == DecodeResult::StreamEnded) {
      EXPECT_EQ(next.consumed, 1u);
      EXPECT_EQ(room[next.written - 1], 0x42);
      break;
    }
    // These also stop the loop if a call makes no progress.
    ASSERT_EQ(next.consumed, 0u);  // no new byte before the run is done
    ASSERT_EQ(next.written, 64u);
  }
  EXPECT_EQ(total, 201u);
}

TEST(RunLengthDecoder, RunByteOutlivesTheMember) {
  RleState state;
  // Leaves 0x33 as the run byte; count 4 below then adds three, as if that literal had just been
  // written.
  DecodeWhole(Rle(state), Bytes{0x33});
  // A run before any literal repeats what the last member left.
  EXPECT_EQ(DecodeWhole(Rle(state), Bytes{0x90, 0x04}).output, Bytes(3, 0x33));
}

TEST(RunLengthRoundTrip, VariedDataAnySplit) {
  std::vector<Bytes> samples;
  samples.push_back({});
  samples.push_back({0x90});
  Bytes runs;
  // Lengths on both sides of what full counts cover: one reaches 255 bytes, and a second adds 254
  // more, to 509.
  for (unsigned len : {1u, 2u, 3u, 4u, 254u, 255u, 256u, 257u, 509u, 510u, 511u, 1000u}) {
    // The product wraps to a byte; none of these values is 0x90, and neighbouring runs differ even
    // where no 0x90 separates them.
    runs.insert(runs.end(), len, static_cast<std::uint8_t>(len * 7));
    // Zero to three bytes that each need escaping.
    runs.insert(runs.end(), len % 4, 0x90);
  }
  samples.push_back(runs);
  samples.push_back(testing::MakeCorpus(testing::Corpus::Runs, 30000, 5));  // escapes, short and long runs
  for (const Bytes& data : samples) {
    SCOPED_TRACE(data.size());
    const Bytes stream = encode::EncodeRunLength(data);
    RleState state;
    const DecodeOutcome whole = DecodeWhole(Rle(state), stream);
    ASSERT_TRUE(whole.ended);
    ASSERT_PRED_FORMAT2(testing::SameBytes, whole.output, data);
    for (std::size_t block = 1; block <= 64; ++block) {
      ASSERT_EQ(DecodeInSteps(Rle(state), stream, Fixed(block), Fixed(501)), whole) << block;
    }
    for (std::size_t room : {1u, 501u, 502u, 777u, 4096u}) {
      for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        const DecodeOutcome out = DecodeInSteps(Rle(state), stream, Random(seed, 1, 5000), Fixed(room));
        ASSERT_FALSE(out.contractBroken);
        ASSERT_EQ(out, whole) << room << " " << seed;
      }
    }
  }
}

}  // namespace
}  // namespace tavo
