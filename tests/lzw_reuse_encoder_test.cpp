// The method-10 encoder: what it writes decodes to the data, and on mixed
// data it goes through every feature of the format.
#include "encoders/lzw_reuse_encoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "decoders/lzw_reuse.h"
#include "support/corpus.h"
#include "support/decode_harness.h"
#include "support/same_bytes.h"

namespace tavo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Field = LzwReuseState::Field;
using testing::Corpus;
using testing::DecodeInSteps;
using testing::DecodeWhole;
using testing::Fixed;
using testing::LzwReuseDecoder;
using testing::MakeCorpus;
using testing::SameBytes;
using testing::TestWorkArea;

// ---------------------------------------------------------------------------
// Round trips.

struct RoundTripCase {
  const char* name;
  Bytes data;
};

std::vector<RoundTripCase> RoundTripCases() {
  Bytes runs;
  for (int i = 0; i < 40; ++i) runs.insert(runs.end(), static_cast<std::size_t>(1 + i * 37), static_cast<std::uint8_t>(i * 7));
  runs.insert(runs.end(), 1000, 0x90);
  runs.insert(runs.end(), 600, 0x00);
  Bytes binary;
  for (std::uint32_t i = 0; i < 30000; ++i) binary.push_back(static_cast<std::uint8_t>((i * i) >> (i % 11)));
  return {
      {"empty", {}},
      {"one byte", Bytes{0x5A}},
      {"one escape byte", Bytes{0x90}},
      {"text", MakeCorpus(Corpus::Text, 50000, 1)},
      {"binary", binary},
      {"runs", runs},
      {"noise", MakeCorpus(Corpus::Noise, 40000, 3)},
      {"mixed 200 KB", MakeCorpus(Corpus::Mixed, 200000, 7)},
  };
}

TEST(LzwReuseEncoder, DecodesToTheInput) {
  for (const auto& c : RoundTripCases()) {
    SCOPED_TRACE(c.name);
    const Bytes stream = encode::EncodeLzwReuse(c.data);
    TestWorkArea wa;
    auto whole = DecodeWhole(LzwReuseDecoder(wa), stream);
    EXPECT_TRUE(whole.ended);
    EXPECT_EQ(whole.consumedTotal, stream.size());
    EXPECT_PRED_FORMAT2(SameBytes, whole.output, c.data);
    auto pumped = DecodeInSteps(LzwReuseDecoder(wa), stream, Fixed(32768), Fixed(4096));
    EXPECT_PRED_FORMAT2(SameBytes, pumped.output, c.data);
  }
}

// Decodes with one byte of room and watches the state between calls: evidence that
// a stream went through the features the encoder is meant to exercise.
struct Trace {
  unsigned modeSwitches = 0;
  unsigned widthsSeen = 0;  // bit w-1 set when width w was seen
  bool full = false;
  bool reused = false;
  Bytes output;
};

Trace TraceDecode(const Bytes& stream) {
  Trace t;
  TestWorkArea wa;
  auto& s = wa.as<LzwReuseState>();
  LzwReuseInit(s);
  std::size_t pos = 0;
  Bytes room(1);  // one byte a call: no width goes by unseen
  unsigned mode = 1;
  for (;;) {
    DecoderCall call{std::span(stream).subspan(pos), room, true, 0, 0};
    const DecodeResult r = LzwReuseDecode(call, s);
    pos += call.consumed;
    t.output.insert(t.output.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(call.written));
    if (r == DecodeResult::StreamEnded) return t;
    t.widthsSeen |= 1u << (s.Load(Field::codeWidth) - 1);
    if (s.Load(Field::flaggedMode) != mode) {
      mode = s.Load(Field::flaggedMode);
      ++t.modeSwitches;
    }
    t.full = t.full || s.Load(Field::highestEntry) == kLzwReuseMaxEntry;
    t.reused = t.reused || s.Load(Field::searchPosition) != 1;
  }
}

TEST(LzwReuseEncoder, MixedDataUsesEveryFeature) {
  const Bytes data = MakeCorpus(Corpus::Mixed, 200000, 7);
  const Trace t = TraceDecode(encode::EncodeLzwReuse(data));
  EXPECT_PRED_FORMAT2(SameBytes, t.output, data);
  EXPECT_GE(t.modeSwitches, 2u);  // into plain mode and back
  EXPECT_EQ(t.widthsSeen, 0x1FFFu);  // every width from 1 to 13
  EXPECT_TRUE(t.full);
  EXPECT_TRUE(t.reused);
}

}  // namespace
}  // namespace tavo
