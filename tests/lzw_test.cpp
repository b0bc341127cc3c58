#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "decoders/lzw.h"
#include "encoders/lzw_encoder.h"
#include "support/corpus.h"
#include "support/decode_harness.h"
#include "support/lzw_reference.h"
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
using testing::TestWorkArea;

constexpr std::uint16_t kClear = 256;

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Every test runs over both forms of the decoding loop (a build uses one of
// them: the WebAssembly build the one by groups); this is the one the
// running test has.
LzwLoop loop = kLzwLoop;
DecodeResult loopUnderTest(DecoderCall& call, LzwState& state) { return LzwDecodeWith(call, state, loop); }

class LzwLoopTest : public ::testing::TestWithParam<LzwLoop> {
 protected:
  void SetUp() override { loop = GetParam(); }
};
class LzwDecoder : public LzwLoopTest {};
class LzwSplit : public LzwLoopTest {};

std::string LoopName(const ::testing::TestParamInfo<LzwLoop>& info) {
  return info.param == LzwLoop::ByCode ? "ByCode" : "ByGroup";
}
const auto kLoops = ::testing::Values(LzwLoop::ByCode, LzwLoop::ByGroup);
INSTANTIATE_TEST_SUITE_P(Loops, LzwDecoder, kLoops, LoopName);
INSTANTIATE_TEST_SUITE_P(Loops, LzwSplit, kLoops, LoopName);

// An LZW decoder over its own (unzeroed) work area.
class Lzw {
 public:
  Lzw(unsigned widthLimit, bool runLength) : widthLimit_(widthLimit), runLength_(runLength) {}
  DecoderUnderTest Decoder() {
    return {[this] { LzwInit(State(), area_.window(), static_cast<std::uint16_t>(widthLimit_), runLength_ ? 1 : 0); },
            [this](DecoderCall& call) { return loopUnderTest(call, State()); }};
  }
  LzwState& State() { return area_.as<LzwState>(); }
  LzwWindow& Window() { return area_.window(); }

 private:
  TestWorkArea area_;
  unsigned widthLimit_;
  bool runLength_;
};

// Method 8 as the pump starts it: the width byte is the stream's first byte.
DecoderUnderTest Method8(TestWorkArea& area) {
  return {[&area] { LzwRleInit(area.as<LzwState>(), area.window()); },
          [&area](DecoderCall& call) { return loopUnderTest(call, area.as<LzwState>()); }};
}

Bytes Codes(unsigned widthLimit, std::initializer_list<std::uint16_t> codes) {
  encode::LzwCodeWriter writer(widthLimit);
  for (std::uint16_t c : codes) writer.Put(c);
  return writer.Finish();
}

// ---------------------------------------------------------------------------
// Hand-built streams for the format's corners.

struct EdgeCase {
  const char* name;
  unsigned widthLimit;
  bool runLength;
  Bytes stream;
  Bytes expected;
};

TEST_P(LzwDecoder, EdgeCases) {
  const std::vector<EdgeCase> cases = {
      {"empty input", 13, false, {}, {}},
      {"a single byte holds no code", 13, false, {0x41}, {}},
      {"two bytes hold one 9-bit code", 13, false, {0x41, 0x00}, Text("A")},
      // A, B, clear at bits 0, 9, 18 of a 9-byte group; the clear skips the
      // other five bytes (filled with junk that must not be read), C and D
      // start the next group.
      {"clear in the middle of a group",
       13,
       false,
       {0x41, 0x84, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x43, 0x88, 0x00},
       Text("ABCD")},
      // A, then 257: the code being defined by this very step.
      {"code equal to the next free code", 13, false, {0x41, 0x02, 0x02}, Text("AAA")},
      {"clear as the first code", 13, false, Codes(13, {kClear, 'Q', 'R', 257}), Text("QRQR")},
      {"first code not a literal ends the stream", 13, false, Codes(13, {257, 'A'}), {}},
      {"first code after a clear not a literal", 13, false, Codes(13, {'A', 'B', kClear, 257, 'C'}), Text("AB")},
      {"code above the next free code ends the stream", 13, false, Codes(13, {'A', 'B', 259, 'C'}), Text("AB")},
      {"width limit 8 adds no entries", 8, false, Codes(8, {'A', 'B', 'A'}), Text("ABA")},
      {"width limit 8: a code past 256 is bad", 8, false, Codes(8, {'A', 'B', 257, 'C'}), Text("AB")},
      {"width limit 0", 0, false, Codes(0, {'x', kClear, 'y'}), Text("xy")},
      // Method 8: the run-length stage sees the LZW output, whatever codes
      // the escapes and counts come from.
      {"run: escape and count in separate codes", 13, true, Codes(13, {'A', 0x90, 0x05}), Text("AAAAA")},
      {"run: count of 1 adds nothing", 13, true, Codes(13, {'A', 0x90, 0x01, 'B'}), Text("AB")},
      {"run: escaped 0x90 leaves the run byte", 13, true, Codes(13, {'A', 0x90, 0x00, 0x90, 0x03}),
       Bytes{'A', 0x90, 'A', 'A'}},
      // 'A' 0x90, then entry 258 = (0x90, 0x03) as one code: the escape's
      // count comes from inside a longer string.
      {"run: count inside a dictionary string", 13, true, Codes(13, {'A', 0x90, 0x03, 258, 'Z'}),
       Text("AAA" "AA" "Z")},
      {"run: trailing escape is dropped", 13, true, Codes(13, {'A', 0x90}), Text("A")},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Lzw lzw(c.widthLimit, c.runLength);
    const DecodeOutcome whole = DecodeWhole(lzw.Decoder(), c.stream);
    EXPECT_FALSE(whole.contractBroken);
    EXPECT_TRUE(whole.ended);
    EXPECT_EQ(whole.output, c.expected);
    // The same with the smallest pieces of input and room.
    const DecodeOutcome tiny = DecodeInSteps(lzw.Decoder(), c.stream, Fixed(1), Fixed(1));
    EXPECT_FALSE(tiny.contractBroken);
    EXPECT_EQ(tiny, whole);
  }
}

// Literal codes 0, 1, 2, ... (mod 256) and the bytes they stand for.
void PutLiterals(encode::LzwCodeWriter& writer, Bytes& expected, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    writer.Put(static_cast<std::uint16_t>(i & 0xFF));
    expected.push_back(static_cast<std::uint8_t>(i));
  }
}

// After a clear the k-th code (from 1) makes entry 255 + k out of codes k - 1
// and k; with the literal codes of PutLiterals, literal k is the byte k - 1,
// so entry e is the pair of bytes e - 257, e - 256.
Bytes Pair(unsigned entry) {
  return {static_cast<std::uint8_t>(entry - 257), static_cast<std::uint8_t>(entry - 256)};
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

TEST_P(LzwDecoder, WidthGrowsToTenAtCode512) {
  encode::LzwCodeWriter writer(13);
  Bytes expected;
  PutLiterals(writer, expected, 256);  // entries 256..511: the next code is 10 bits
  ASSERT_EQ(writer.Width(), 10u);
  writer.Put(511);
  Append(expected, Pair(511));
  writer.Put('z');
  expected.push_back('z');
  const Bytes stream = writer.Finish();
  // 32 full 9-bit groups, then a short group of two 10-bit codes.
  ASSERT_EQ(stream.size(), 32u * 9 + 3);
  EXPECT_EQ(stream[288], 0xFF);         // 511, low 8 bits
  EXPECT_EQ(stream[289], 0x01 | 0xE8);  // 511's top 2 bits (0b01), then 'z' (0x7A) << 2
  Lzw lzw(13, false);
  const DecodeOutcome out = DecodeWhole(lzw.Decoder(), stream);
  EXPECT_TRUE(out.ended);
  EXPECT_EQ(out.output, expected);
}

TEST_P(LzwDecoder, WidthLimit13FillsTheTableThenClears) {
  encode::LzwCodeWriter writer(13);
  Bytes expected;
  PutLiterals(writer, expected, 8192 - 256);  // entries 256..8191
  ASSERT_EQ(writer.NextFreeCode(), 8192u);
  ASSERT_EQ(writer.Width(), 13u);
  // A full table: codes still decode, no entry is made, the width stays 13.
  PutLiterals(writer, expected, 20);
  writer.Put(8191);
  Append(expected, Pair(8191));
  writer.Put(4000);
  Append(expected, Pair(4000));
  ASSERT_EQ(writer.Width(), 13u);
  writer.Put(kClear);
  ASSERT_EQ(writer.Width(), 9u);
  writer.Put('a');
  writer.Put('b');
  writer.Put(257);  // "ab" again: the table starts afresh
  for (char ch : std::string_view("abab")) expected.push_back(static_cast<std::uint8_t>(ch));
  const Bytes stream = writer.Finish();
  Lzw lzw(13, false);
  const DecodeOutcome whole = DecodeWhole(lzw.Decoder(), stream);
  EXPECT_TRUE(whole.ended);
  EXPECT_EQ(whole.output, expected);
  EXPECT_EQ(DecodeInSteps(lzw.Decoder(), stream, Random(7, 1, 40), Random(8, 501, 4096)), whole);
}

TEST_P(LzwDecoder, WidthLimit9GrowsTo10AndStopsAddingEntries) {
  struct Tail {
    const char* name;
    std::vector<std::uint16_t> codes;
    Bytes expected;  // after the 256 literals
  };
  const std::vector<Tail> tails = {
      {"codes at 10 bits, then a clear", {'x', 511, kClear, 'y'}, {'x', 254, 255, 'y'}},
      // 512 equals nextFreeCode: the last string and its own first byte.
      {"512 is the code being defined", {511, 512, 'q'}, {254, 255, 254, 255, 254, 'q'}},
      // No entry was made for the first 512, so the second one is bad.
      {"512 twice", {512, 512, 'q'}, {255, 255}},
      {"a code above 512 is bad", {'x', 600, 'y'}, {'x'}},
  };
  for (const Tail& t : tails) {
    SCOPED_TRACE(t.name);
    encode::LzwCodeWriter writer(9);
    Bytes expected;
    PutLiterals(writer, expected, 256);
    ASSERT_EQ(writer.NextFreeCode(), 512u);
    ASSERT_EQ(writer.Width(), 10u);
    for (std::uint16_t c : t.codes) writer.Put(c);
    Append(expected, t.expected);
    const Bytes stream = writer.Finish();
    Lzw lzw(9, false);
    const DecodeOutcome whole = DecodeWhole(lzw.Decoder(), stream);
    EXPECT_TRUE(whole.ended);
    EXPECT_EQ(whole.output, expected);
  }
}

// The longest string a well-formed stream can hold: every code is the one
// being defined, so the k-th string is k bytes, up to 7937 at code 8191.
TEST_P(LzwDecoder, LongestChainFitsTheStack) {
  encode::LzwCodeWriter writer(13);
  writer.Put('A');
  for (unsigned code = 257; code < 8192; ++code) writer.Put(static_cast<std::uint16_t>(code));
  writer.Put(8191);  // once more with the table full
  const Bytes stream = writer.Finish();
  Lzw lzw(13, false);
  const DecodeOutcome out = DecodeInSteps(lzw.Decoder(), stream, Fixed(32768), Fixed(4096));
  EXPECT_TRUE(out.ended);
  const std::size_t longest = 8191 - 255;  // code 8191 is the 7936th code
  EXPECT_EQ(out.output.size(), longest * (longest + 1) / 2 + longest);
  EXPECT_TRUE(std::all_of(out.output.begin(), out.output.end(), [](std::uint8_t b) { return b == 'A'; }));
}

// A table that is never cleared, as other packers write it: strings made
// early come back after the window has slid far past them, and are then
// written from their chains; used once more, from the window again. Long
// strings and pairs alike, under any split.
TEST_P(LzwDecoder, EntriesOlderThanTheWindowComeFromTheirChains) {
  encode::LzwCodeWriter writer(13);
  Bytes expected;
  // 'A', then 257..400, each the code being defined: code k is k - 255 A's.
  writer.Put('A');
  expected.push_back('A');
  for (unsigned code = 257; code <= 400; ++code) {
    writer.Put(static_cast<std::uint16_t>(code));
    expected.insert(expected.end(), code - 255, 'A');
  }
  // Literals 0, 1, ...: entry 401 is 145 A's and 0, 402 is 0 1; they fill
  // the table, then run on 300,000 bytes more, several windows' worth.
  PutLiterals(writer, expected, 8192 - 401);
  ASSERT_EQ(writer.NextFreeCode(), 8192u);
  PutLiterals(writer, expected, 300000);
  ASSERT_GT(300000u, 4 * kLzwWindowKeep);
  Bytes a45(45, 'A');
  Bytes a145(145, 'A');
  Bytes a145z = a145;
  a145z.push_back(0);
  const std::vector<std::pair<std::uint16_t, Bytes>> late = {
      {400, a145}, {401, a145z}, {402, {0, 1}}, {300, a45}, {400, a145}, {300, a45}};
  for (const auto& [code, bytes] : late) {
    writer.Put(code);
    Append(expected, bytes);
  }
  const Bytes stream = writer.Finish();
  Lzw lzw(13, false);
  const DecodeOutcome whole = DecodeWhole(lzw.Decoder(), stream);
  EXPECT_TRUE(whole.ended);
  ASSERT_PRED_FORMAT2(testing::SameBytes, whole.output, expected);
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    const DecodeOutcome split = DecodeInSteps(lzw.Decoder(), stream, Random(seed, 1, 3000), Random(seed, 501, 4096));
    EXPECT_FALSE(split.contractBroken);
    EXPECT_EQ(split, whole) << seed;
  }
}

// Near-valid streams of random codes: literals, defined entries, the code
// being defined, now and then a clear or a code just past it. Whatever the
// chains, decoding must end without leaving the tables (ASan watches), give
// what decoding by the chains alone gives, and the same however it is split.
TEST_P(LzwDecoder, RandomCodeStreamsEndCleanly) {
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    std::uint32_t x = seed * 0x9E3779B9u;
    auto next = [&x] {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      return x;
    };
    const unsigned widthLimit = 9 + seed % 5;
    encode::LzwCodeWriter writer(widthLimit);
    const unsigned count = 200 + next() % 3000;
    writer.Put(static_cast<std::uint16_t>(next() & 0xFF));
    for (unsigned i = 0; i < count; ++i) {
      const unsigned pick = next() % 100;
      const unsigned nfc = writer.NextFreeCode();
      const unsigned top = (1u << writer.Width()) - 1;
      unsigned code;
      if (pick < 30) code = next() & 0xFF;
      else if (pick < 85) code = 257 + next() % std::max(1u, nfc - 257);
      else if (pick < 97) code = nfc;
      else if (pick < 99) code = kClear;
      else code = seed % 2 ? std::min(top, nfc + 1 + next() % 4) : nfc;  // bad only on odd seeds
      if (code == kClear || code > top) code = pick < 99 ? kClear : top;
      writer.Put(static_cast<std::uint16_t>(code));
    }
    const Bytes stream = writer.Finish();
    for (bool runLength : {false, true}) {
      Lzw lzw(widthLimit, runLength);
      const DecodeOutcome whole = DecodeInSteps(lzw.Decoder(), stream, Fixed(stream.size() + 1), Fixed(4096),
                                                std::size_t{16} << 20);
      EXPECT_FALSE(whole.contractBroken);
      EXPECT_TRUE(whole.ended);
      // The work area's fill is what a run before any literal repeats.
      EXPECT_PRED_FORMAT2(testing::SameBytes, whole.output,
                          testing::ReferenceLzw(stream, widthLimit, runLength, std::size_t{16} << 20, 0xA5));
      const DecodeOutcome split = DecodeInSteps(lzw.Decoder(), stream, Random(seed, 1, 30), Random(seed, 501, 4096),
                                                std::size_t{16} << 20);
      EXPECT_FALSE(split.contractBroken);
      EXPECT_EQ(split, whole);
    }
  }
}

// Arbitrary bytes, in a work area full of leftovers from earlier streams.
TEST_P(LzwDecoder, ArbitraryBytesEndCleanly) {
  Lzw lzw(13, true);
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    Bytes junk(1 + seed * 7);
    std::uint32_t x = seed;
    for (auto& b : junk) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(x >> 24);
    }
    junk[0] = static_cast<std::uint8_t>(seed);  // a literal first code now and then
    junk[1] &= 0xFE;
    const DecodeOutcome out = DecodeInSteps(lzw.Decoder(), junk, Random(seed, 1, 20), Random(seed, 501, 4096),
                                            std::size_t{16} << 20);
    EXPECT_FALSE(out.contractBroken) << seed;
    EXPECT_TRUE(out.ended) << seed;
    EXPECT_PRED_FORMAT2(testing::SameBytes, out.output,
                        testing::ReferenceLzw(junk, 13, true, std::size_t{16} << 20, 0xA5))
        << seed;
  }
}

// Input that stops inside a group, then an empty last block: the bytes held
// in carryBytes are a short final group. With one byte of room per call, the
// codes read from it wait across calls although no input is left.
TEST_P(LzwDecoder, EmptyLastBlockEndsAGroupHeldInCarry) {
  const Bytes stream = Codes(13, {'w', 'x', 'y', 'z', 'q'});  // 5 codes: 6 bytes
  const Bytes cut(stream.begin(), stream.begin() + 5);     // 40 bits: 4 whole codes
  for (std::size_t room : {1u, 501u}) {
    SCOPED_TRACE(room);
    Lzw lzw(13, false);
    LzwInit(lzw.State(), lzw.Window(), 13, 0);
    std::vector<std::uint8_t> buffer(room);
    DecoderCall first{cut, buffer, false};
    ASSERT_EQ(loopUnderTest(first, lzw.State()), DecodeResult::CallAgain);
    EXPECT_EQ(first.consumed, cut.size());
    EXPECT_EQ(first.written, 0u);
    Bytes output;
    DecodeResult r = DecodeResult::CallAgain;
    for (int calls = 0; calls < 10 && r == DecodeResult::CallAgain; ++calls) {
      DecoderCall next{{}, buffer, true};
      r = loopUnderTest(next, lzw.State());
      EXPECT_EQ(next.consumed, 0u);
      output.insert(output.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(next.written));
    }
    EXPECT_EQ(r, DecodeResult::StreamEnded);
    EXPECT_EQ(output, Text("wxyz"));
  }
}

// ---------------------------------------------------------------------------
// Split invariance, on streams from the encoder.

// Runs around the lengths one escape carries (255) and escape bytes
// between them, for method 8's run-length stage.
Bytes RunsAndEscapes() {
  Bytes runs;
  for (unsigned len : {1u, 2u, 3u, 4u, 254u, 255u, 256u, 257u, 600u, 1000u}) {
    runs.insert(runs.end(), len, static_cast<std::uint8_t>(len));
    runs.insert(runs.end(), len % 5, 0x90);
    runs.insert(runs.end(), len, 0);
  }
  return runs;
}

// Streams that cross every kind of boundary: width growth, a full table and
// clears (limit 9 on mixed data clears often), runs for method 8.
TEST_P(LzwSplit, SameResultForAnySplitAndRoom) {
  struct Stream {
    unsigned widthLimit;
    bool runLength;
    Bytes data;
  };
  const Bytes mixed = testing::MakeCorpus(testing::Corpus::Mixed, 6000, testing::kBenchSeed);
  Bytes runs = RunsAndEscapes();
  runs.resize(4000);
  std::string text;
  for (int i = 0; i < 300; ++i) text += "the quick brown fox " + std::to_string(i % 17) + " jumps\r\n";
  const std::vector<Stream> streams = {
      {13, false, mixed}, {9, false, mixed}, {13, true, runs}, {9, true, mixed}, {12, true, Text(text)}};
  for (const Stream& st : streams) {
    SCOPED_TRACE(std::to_string(st.widthLimit) + (st.runLength ? " rle" : ""));
    const Bytes stream = encode::EncodeLzw(st.data, st.widthLimit, st.runLength);
    Lzw lzw(st.widthLimit, st.runLength);
    const DecodeOutcome whole = DecodeWhole(lzw.Decoder(), stream);
    ASSERT_TRUE(whole.ended);
    ASSERT_PRED_FORMAT2(testing::SameBytes, whole.output, st.data);
    for (std::size_t block = 1; block <= 64; ++block) {
      const DecodeOutcome out = DecodeInSteps(lzw.Decoder(), stream, Fixed(block), Fixed(501));
      ASSERT_FALSE(out.contractBroken) << block;
      ASSERT_EQ(out, whole) << "block " << block;
    }
    for (std::size_t room : {1u, 2u, 501u, 502u, 777u, 4096u}) {
      for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        const DecodeOutcome out = DecodeInSteps(lzw.Decoder(), stream, Random(seed, 1, 300), Fixed(room));
        ASSERT_FALSE(out.contractBroken);
        ASSERT_EQ(out, whole) << "room " << room << " seed " << seed;
      }
    }
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
      const DecodeOutcome out = DecodeInSteps(lzw.Decoder(), stream, Random(seed, 1, 2000), Random(seed, 501, 4096));
      ASSERT_EQ(out, whole) << "seed " << seed;
    }
  }
}

TEST_P(LzwSplit, WidthByteIsReadAsTheFirstStep) {
  const Bytes data = testing::MakeCorpus(testing::Corpus::Mixed, 5000, testing::kBenchSeed);
  for (unsigned widthLimit : {9u, 11u, 13u}) {
    SCOPED_TRACE(widthLimit);
    const Bytes member = encode::EncodeLzwRleMember(data, widthLimit);
    TestWorkArea area;
    const DecodeOutcome whole = DecodeWhole(Method8(area), member);
    ASSERT_TRUE(whole.ended);
    ASSERT_EQ(whole.output, data);
    for (std::size_t block = 1; block <= 40; ++block) {
      for (std::size_t room : {1u, 501u}) {
        const DecodeOutcome out = DecodeInSteps(Method8(area), member, Fixed(block), Fixed(room));
        ASSERT_FALSE(out.contractBroken);
        ASSERT_EQ(out, whole) << "block " << block << " room " << room;
      }
    }
  }
}

TEST_P(LzwDecoder, RefusesAMissingOrTooWideWidthByte) {
  struct Case {
    Bytes stream;
    bool refused;
    std::uint16_t widthLimit;  // as left in the state
  };
  const std::vector<Case> cases = {
      {{}, true, kLzwNoWidth},
      {{14, 0x41, 0x00}, true, 14},
      {{255}, true, 255},
      {{13}, false, 13},
      {{0}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.widthLimit);
    for (std::size_t block : {1u, 3u}) {
      TestWorkArea area;
      const DecodeOutcome out = DecodeInSteps(Method8(area), c.stream, Fixed(block), Fixed(501));
      EXPECT_EQ(out.refused, c.refused);
      EXPECT_EQ(out.ended, !c.refused);
      EXPECT_TRUE(out.output.empty());
      EXPECT_EQ(area.as<LzwState>().widthLimit, c.widthLimit);
    }
  }
}

// Where an escape and its count fall into different calls.
TEST_P(LzwSplit, RunCutByTheRoom) {
  const Bytes stream = Codes(13, {'A', 0x90, 0xFF, 'B', 0x90, 0x00, 'C', 0x90});
  Bytes expected(255, 'A');
  for (std::uint8_t b : {std::uint8_t{'B'}, std::uint8_t{0x90}, std::uint8_t{'C'}}) expected.push_back(b);
  for (std::size_t room : {1u, 2u, 3u, 100u, 254u, 255u}) {
    Lzw lzw(13, true);
    const DecodeOutcome out = DecodeInSteps(lzw.Decoder(), stream, Fixed(1), Fixed(room));
    EXPECT_TRUE(out.ended);
    EXPECT_EQ(out.output, expected) << room;
  }
}

}  // namespace
}  // namespace tavo
