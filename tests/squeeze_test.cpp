#include "decoders/squeeze.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "encoders/bit_writer.h"
#include "encoders/run_length_encoder.h"
#include "encoders/squeeze_encoder.h"
#include "support/corpus.h"
#include "support/decode_harness.h"
#include "support/same_bytes.h"

namespace tavo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Ending = SqueezeEnding;
using testing::Corpus;
using testing::DecodeOutcome;
using testing::Fixed;
using testing::MakeCorpus;
using testing::Random;
using testing::SizeSource;

// ---- Driving the decoder ---------------------------------------------------

struct Decoded {
  DecodeOutcome outcome;
  Ending ending = Ending::NotYet;
  bool waitedWithoutCause = false;  // CallAgain with room and input left
};

// Decodes `stream` in a fresh work area full of 0xA5 (as the pump gives
// it), in the blocks and rooms given, and keeps why the stream ended.
Decoded Decode(std::span<const std::uint8_t> stream, std::uint32_t limit, const SizeSource& blocks,
           const SizeSource& rooms) {
  testing::TestWorkArea area;
  SqueezeState& state = area.as<SqueezeState>();
  Decoded run;
  const testing::DecoderUnderTest decoder{
      [&] { SqueezeInit(state, limit); },
      [&](DecoderCall& call) {
        const std::size_t presented = call.input.size();
        const std::size_t room = call.output.size();
        const DecodeResult r = SqueezeDecode(call, state);
        if (r == DecodeResult::CallAgain && call.written != room && call.consumed != presented)
          run.waitedWithoutCause = true;
        return r;
      }};
  run.outcome = testing::DecodeInSteps(decoder, stream, blocks, rooms);
  run.ending = state.ending;
  return run;
}

// In one block and one call.
Decoded DecodeAtOnce(std::span<const std::uint8_t> stream, std::uint32_t limit, std::size_t room = std::size_t{1} << 16) {
  return Decode(stream, limit, Fixed(std::max<std::size_t>(stream.size(), 1)), Fixed(room));
}

void ExpectSound(const Decoded& run) {
  EXPECT_FALSE(run.outcome.contractBroken);
  EXPECT_FALSE(run.outcome.refused);
  EXPECT_FALSE(run.waitedWithoutCause);
  EXPECT_TRUE(run.outcome.ended);
}

// ---- Hand-built streams ----------------------------------------------------

constexpr int Leaf(unsigned symbol) { return ~static_cast<int>(symbol); }
constexpr int kEnd = Leaf(kSqueezeEndSymbol);

void Put16(Bytes& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// A stream by hand: the node count, the nodes (children as the stream holds
// them: a node index, or Leaf(symbol)), then the code bits in the order the
// decoder walks them ('0' and '1'; blanks only part them), first bit lowest
// in each byte, the last byte padded with zero bits.
Bytes Squeezed(const std::vector<std::array<int, 2>>& nodes, std::string_view bits) {
  Bytes out;
  Put16(out, static_cast<unsigned>(nodes.size()));
  for (const auto& node : nodes)
    for (int child : node) Put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(child)));
  encode::BitWriter w;
  for (char c : bits)
    if (c == '0' || c == '1') w.Put(c == '1', 1);
  const Bytes codes = w.Finish();
  out.insert(out.end(), codes.begin(), codes.end());
  return out;
}

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A comb of 256 nodes: node i holds byte i and node i + 1, the last node
// byte 255 and the end. Byte i's code is i ones and a zero; the end's is
// 256 ones.
std::vector<std::array<int, 2>> Comb256() {
  std::vector<std::array<int, 2>> nodes;
  for (int i = 0; i < 255; ++i) nodes.push_back({Leaf(static_cast<unsigned>(i)), i + 1});
  nodes.push_back({Leaf(255), kEnd});
  return nodes;
}

std::string CombCode(unsigned symbol) { return std::string(symbol, '1') + (symbol < 256 ? "0" : "") + " "; }

// A = 0, B = 10, end = 11.
const std::vector<std::array<int, 2>> kAbEnd = {{Leaf('A'), 1}, {Leaf('B'), kEnd}};
// A = 00, 0x90 = 01, 5 = 10, B = 110, end = 111.
const std::vector<std::array<int, 2>> kRunTree = {{1, 2}, {Leaf('A'), Leaf(0x90)}, {Leaf(5), 3}, {Leaf('B'), kEnd}};
// A = 00, 0x90 = 01, 0 = 10, 3 = 110, end = 111.
const std::vector<std::array<int, 2>> kEscapeTree = {{1, 2}, {Leaf('A'), Leaf(0x90)}, {Leaf(0), 3}, {Leaf(3), kEnd}};

struct Case {
  const char* name;
  Bytes stream;
  std::uint32_t limit;
  Bytes expected;
  Ending ending;
};

TEST(SqueezeDecoder, HandBuiltStreams) {
  const std::vector<Case> cases = {
      // The node count 0: an empty stream, whatever follows.
      {"N = 0", {0x00, 0x00}, kSqueezeNoLimit, {}, Ending::EmptyTree},
      {"N = 0 with bytes behind it", {0x00, 0x00, 0xFF, 0x12}, kSqueezeNoLimit, {}, Ending::EmptyTree},
      // One node: a byte and the end, one bit each.
      {"N = 1, one byte leaf", Squeezed({{Leaf('A'), kEnd}}, "0 0 0 1"), kSqueezeNoLimit, Text("AAA"), Ending::EndCode},
      // One node whose leaves are both the end: an empty member.
      {"N = 1, only the end", Squeezed({{kEnd, kEnd}}, "1"), kSqueezeNoLimit, {}, Ending::EndCode},
      // The largest table; codes up to 256 bits, far past the table lookup,
      // so the walk goes on from the nodes the table leaves it on.
      {"N = 256", Squeezed(Comb256(), CombCode(0) + CombCode(1) + CombCode(200) + CombCode(255) + CombCode(256)),
       kSqueezeNoLimit, {0, 1, 200, 255}, Ending::EndCode},
      // A child naming node N, one past the table: damage, nothing written.
      {"child index N", Squeezed({{1, 2}, {Leaf('A'), kEnd}}, "00 1"), kSqueezeNoLimit, {}, Ending::Damaged},
      // The same in the last child of the table, after sound ones.
      {"child index N, last", Squeezed({{Leaf('A'), 1}, {kEnd, 2}}, "0 0"), kSqueezeNoLimit, {}, Ending::Damaged},
      // A node count above 256, also one with the top bit set.
      {"N = 257", Squeezed(std::vector<std::array<int, 2>>(257, {kEnd, kEnd}), "1"), kSqueezeNoLimit, {},
       Ending::Damaged},
      {"N = 0x8001", {0x01, 0x80, 0xFE, 0xFF, 0xFE, 0xFF}, kSqueezeNoLimit, {}, Ending::Damaged},
      // Leaves above the end symbol: the first past it, and the lowest.
      {"leaf 257", Squeezed({{Leaf('A'), Leaf(257)}}, "0 0"), kSqueezeNoLimit, {}, Ending::Damaged},
      {"leaf 32767", Squeezed({{-32768, kEnd}}, "1"), kSqueezeNoLimit, {}, Ending::Damaged},
      // The header cut short: in the count, and inside a node.
      {"count cut short", {0x01}, kSqueezeNoLimit, {}, Ending::Damaged},
      {"node cut short", {0x01, 0x00, 0xBE, 0xFF, 0xFE}, kSqueezeNoLimit, {}, Ending::Damaged},
      // ABABA and the end code's first bit fill the last byte: the partial
      // end code is dropped.
      {"ends inside the end code", Squeezed(kAbEnd, "0 10 0 10 0 1"), kSqueezeNoLimit, Text("ABABA"),
       Ending::InputRanOut},
      // No end code at all: the codes fill the last byte exactly.
      {"no end code", Squeezed(kAbEnd, "0 10 0 10 0 0"), kSqueezeNoLimit, Text("ABABAA"), Ending::InputRanOut},
      // A, 0x90 5, B: a run of five A, then B. A limit of 3 stops inside
      // the run; the rest is dropped.
      {"run past the limit", Squeezed(kRunTree, "00 01 10 110 111"), 3, Text("AAA"), Ending::ReachedLimit},
      {"run within no limit", Squeezed(kRunTree, "00 01 10 110 111"), kSqueezeNoLimit, Text("AAAAAB"),
       Ending::EndCode},
      // The limit reached with the last byte: the end code is not needed.
      {"limit at the last byte", Squeezed(kRunTree, "00 01 10 110 111"), 6, Text("AAAAAB"), Ending::ReachedLimit},
      // A limit of 0: the header is read, nothing is written.
      {"limit 0", Squeezed(kAbEnd, "0 0 11"), 0, {}, Ending::ReachedLimit},
      {"limit 0, damaged header", {0x02, 0x01}, 0, {}, Ending::Damaged},
      // The run stage: 0x90 0 is one 0x90 and leaves A the run byte, so
      // 0x90 3 adds two more A.
      {"escaped 0x90 then a run", Squeezed(kEscapeTree, "00 01 10 01 110 111"), kSqueezeNoLimit,
       {'A', 0x90, 'A', 'A'}, Ending::EndCode},
      // A 0x90 just before the end code has no count: dropped.
      {"0x90 before the end", Squeezed(kEscapeTree, "00 01 111"), kSqueezeNoLimit, Text("A"), Ending::EndCode},
      // A child leading back to the root: 68 ones walk round and round,
      // then a zero is A; nine bytes of codes, enough for the table, whose
      // all-ones entry names node 0. No end code can be reached.
      {"loop to the root", Squeezed({{Leaf('A'), 0}}, std::string(68, '1') + "0 0 10"), kSqueezeNoLimit,
       Text("AAA"), Ending::InputRanOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded whole = DecodeAtOnce(c.stream, c.limit);
    ExpectSound(whole);
    EXPECT_PRED_FORMAT2(testing::SameBytes, whole.outcome.output, c.expected);
    EXPECT_EQ(whole.ending, c.ending);
    // Byte by byte and in small blocks, with rooms down to one byte: every
    // child split from its partner, every code across blocks, a run cut by
    // the room.
    for (std::size_t block : {1u, 2u, 3u, 7u}) {
      for (std::size_t room : {1u, 2u, 3u, 501u}) {
        const Decoded split = Decode(c.stream, c.limit, Fixed(block), Fixed(room));
        ExpectSound(split);
        EXPECT_EQ(split.outcome, whole.outcome) << block << " " << room;
        EXPECT_EQ(split.ending, c.ending) << block << " " << room;
      }
    }
  }
}

TEST(SqueezeDecoder, NoInputAtAllIsADamagedHeader) {
  // Guards against waiting for a count that will never come.
  testing::TestWorkArea area;
  SqueezeState& state = area.as<SqueezeState>();
  SqueezeInit(state, 100);
  std::uint8_t room[16];
  DecoderCall call{{}, room, true, 0, 0};
  EXPECT_EQ(SqueezeDecode(call, state), DecodeResult::StreamEnded);
  EXPECT_EQ(call.written, 0u);
  EXPECT_EQ(state.ending, Ending::Damaged);
}

TEST(SqueezeDecoder, DamageStopsAtTheBadChild) {
  // The bytes after the bad child are not taken: the first node is sound,
  // the second's 1-child names node 2 of 2.
  const Bytes stream = Squeezed({{Leaf('A'), 1}, {kEnd, 2}}, "0 0 0");
  const Decoded run = DecodeAtOnce(stream, kSqueezeNoLimit);
  EXPECT_EQ(run.ending, Ending::Damaged);
  EXPECT_EQ(run.outcome.consumedTotal, 2u + 8u);
}

// ---- Round trips through the encoder ---------------------------------------

std::vector<Bytes> Samples() {
  std::vector<Bytes> samples;
  samples.push_back({});
  samples.push_back({0x90});
  samples.push_back({'x'});
  Bytes runs;  // runs of every length around the count's limits, 0x90 among them
  for (unsigned len : {1u, 2u, 3u, 4u, 254u, 255u, 256u, 257u, 510u, 511u, 1000u}) {
    runs.insert(runs.end(), len, static_cast<std::uint8_t>(len * 7));
    runs.insert(runs.end(), len % 4, 0x90);
  }
  samples.push_back(runs);
  samples.push_back(MakeCorpus(Corpus::Text, 20000, 1));
  samples.push_back(MakeCorpus(Corpus::Binary, 8000, 2));
  samples.push_back(MakeCorpus(Corpus::Table, 8000, 3));
  samples.push_back(MakeCorpus(Corpus::Runs, 8000, 4));
  samples.push_back(MakeCorpus(Corpus::Noise, 5000, 5));  // every byte: a table of 256 nodes
  samples.push_back(MakeCorpus(Corpus::Mixed, 60000, 6));
  return samples;
}

TEST(SqueezeRoundTrip, EncodedDataComesBackAtAnySplit) {
  for (const Bytes& data : Samples()) {
    SCOPED_TRACE(data.size());
    const Bytes stream = encode::EncodeSqueeze(data);
    const auto limit = static_cast<std::uint32_t>(data.size());
    const Decoded whole = DecodeAtOnce(stream, kSqueezeNoLimit, data.size() + 1);
    ExpectSound(whole);
    ASSERT_PRED_FORMAT2(testing::SameBytes, whole.outcome.output, data);
    EXPECT_EQ(whole.ending, Ending::EndCode);
    // With the expanded size as the limit, as the pump starts it.
    const Decoded limited = DecodeAtOnce(stream, limit, data.size() + 1);
    ASSERT_PRED_FORMAT2(testing::SameBytes, limited.outcome.output, data);
    for (std::size_t block = 1; block <= 64; ++block) {
      const Decoded split = Decode(stream, limit, Fixed(block), Fixed(kMinRoom));
      ExpectSound(split);
      ASSERT_EQ(split.outcome, whole.outcome) << block;
    }
    for (std::size_t room : {1u, 2u, 3u, 255u, 256u, 257u, 501u, 777u, 4096u}) {
      for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        const Decoded split = Decode(stream, limit, Random(seed, 1, 3000), Fixed(room));
        ExpectSound(split);
        ASSERT_EQ(split.outcome, whole.outcome) << room << " " << seed;
      }
    }
  }
}

TEST(SqueezeRoundTrip, EveryBlockSizeAndEveryRoomSize) {
  const Bytes data = MakeCorpus(Corpus::Mixed, 6000, 9);
  const Bytes stream = encode::EncodeSqueeze(data);
  const auto limit = static_cast<std::uint32_t>(data.size());
  for (std::size_t block = 1; block <= stream.size(); ++block) {
    const Decoded split = Decode(stream, limit, Fixed(block), Random(static_cast<std::uint32_t>(block), 1, 600));
    ExpectSound(split);
    ASSERT_PRED_FORMAT2(testing::SameBytes, split.outcome.output, data) << block;
  }
  for (std::size_t room = 1; room <= kMaxRoom; room += room < 600 ? 1 : 97) {
    const Decoded split = Decode(stream, limit, Random(static_cast<std::uint32_t>(room), 1, 200), Fixed(room));
    ExpectSound(split);
    ASSERT_PRED_FORMAT2(testing::SameBytes, split.outcome.output, data) << room;
  }
}

TEST(SqueezeRoundTrip, MemberCutInsideTheEndCode) {
  // Cut anywhere from the byte that holds the end code's first bit to the
  // last: what is left of the end code is a prefix of it, and no other code
  // is, so the data comes back whole and nothing more.
  for (const Bytes& data : Samples()) {
    SCOPED_TRACE(data.size());
    const encode::SqueezeEncoding enc = encode::EncodeSqueezeCoded(encode::EncodeRunLength(data));
    ASSERT_EQ((enc.endCodeBit + enc.endCodeLength + 7) / 8, enc.bytes.size());
    for (std::size_t cut = (enc.endCodeBit + 7) / 8; cut < enc.bytes.size(); ++cut) {
      const std::span<const std::uint8_t> stream(enc.bytes.data(), cut);
      const Decoded whole = DecodeAtOnce(stream, kSqueezeNoLimit, data.size() + 1);
      ExpectSound(whole);
      ASSERT_PRED_FORMAT2(testing::SameBytes, whole.outcome.output, data) << cut;
      EXPECT_EQ(whole.ending, Ending::InputRanOut);
      const Decoded split = Decode(stream, kSqueezeNoLimit, Fixed(1), Fixed(3));
      ExpectSound(split);
      ASSERT_EQ(split.outcome, whole.outcome) << cut;
    }
  }
}

TEST(SqueezeRoundTrip, OutputStopsAtTheLimit) {
  // Data whose last run goes past the expanded size, as writers leave it:
  // the output is the first `limit` bytes, in one call or in many.
  Bytes data = Text("head");
  data.insert(data.end(), 600, 'Z');
  data.insert(data.end(), 100, 0x90);
  const Bytes stream = encode::EncodeSqueeze(data);
  for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{5}, std::size_t{300},
                            std::size_t{604}, std::size_t{650}, data.size() - 1, data.size()}) {
    SCOPED_TRACE(limit);
    const Bytes expected(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(limit));
    const Decoded whole = DecodeAtOnce(stream, static_cast<std::uint32_t>(limit), data.size() + 1);
    ExpectSound(whole);
    ASSERT_PRED_FORMAT2(testing::SameBytes, whole.outcome.output, expected);
    EXPECT_EQ(whole.ending, Ending::ReachedLimit);
    for (std::size_t room : {1u, 2u, 7u, 501u}) {
      const Decoded split = Decode(stream, static_cast<std::uint32_t>(limit), Fixed(1), Fixed(room));
      ExpectSound(split);
      ASSERT_EQ(split.outcome, whole.outcome) << room;
    }
  }
}

// ---- The code lengths ------------------------------------------------------

// The depth of each leaf of a stream's tree, by a walk from the root; the
// largest of them.
unsigned DeepestLeaf(const Bytes& stream) {
  const unsigned n = stream[0] | stream[1] << 8;
  unsigned deepest = 0;
  std::vector<std::pair<unsigned, unsigned>> todo{{0, 0}};  // node, depth
  while (!todo.empty()) {
    const auto [node, depth] = todo.back();
    todo.pop_back();
    EXPECT_LE(depth, n) << "a loop in the tree";
    if (depth > n) break;
    for (unsigned bit = 0; bit < 2; ++bit) {
      const std::size_t at = 2 + 4 * node + 2 * bit;
      const auto child = static_cast<std::int16_t>(stream[at] | stream[at + 1] << 8);
      if (child < 0) deepest = std::max(deepest, depth + 1);
      else todo.push_back({static_cast<unsigned>(child), depth + 1});
    }
  }
  return deepest;
}

TEST(SqueezeEncoder, CodesStayWithinSixteenBits) {
  // Counts that grow as the Fibonacci numbers, beside the end's count of 1,
  // give a Huffman tree one level deeper per symbol, 22 deep here; the
  // stream must keep to 16, and still decode. No 0x90 is among the bytes,
  // so the run stage passes them as they are.
  Bytes coded;
  std::uint64_t a = 1, b = 2;
  for (unsigned s = 0; s < 22; ++s) {
    coded.insert(coded.end(), a, static_cast<std::uint8_t>(s));
    const std::uint64_t next = a + b;
    a = b;
    b = next;
  }
  const encode::SqueezeEncoding enc = encode::EncodeSqueezeCoded(coded);
  EXPECT_EQ(DeepestLeaf(enc.bytes), encode::kSqueezeMaxCodeLength);
  const Decoded run = DecodeAtOnce(enc.bytes, kSqueezeNoLimit, coded.size() + 1);
  ExpectSound(run);
  EXPECT_PRED_FORMAT2(testing::SameBytes, run.outcome.output, coded);
  EXPECT_EQ(run.ending, Ending::EndCode);
}

TEST(SqueezeEncoder, AllByteValuesMakeTheLargestTable) {
  const Bytes stream = encode::EncodeSqueeze(MakeCorpus(Corpus::Noise, 5000, 5));
  EXPECT_EQ(stream[0] | stream[1] << 8, 256);
}

// The least total length of a prefix code for `counts` with codes of at
// most `maxLength` bits, by trying every assignment of lengths.
std::uint64_t BestCost(const std::vector<std::uint64_t>& counts, unsigned maxLength) {
  std::vector<std::size_t> used;
  for (std::size_t s = 0; s < counts.size(); ++s)
    if (counts[s] != 0) used.push_back(s);
  std::uint64_t best = ~std::uint64_t{0};
  std::vector<unsigned> lengths(used.size(), 1);
  std::function<void(std::size_t)> tryFrom = [&](std::size_t i) {
    if (i == used.size()) {
      std::uint64_t kraft = 0, cost = 0;
      for (std::size_t k = 0; k < used.size(); ++k) {
        kraft += std::uint64_t{1} << (maxLength - lengths[k]);
        cost += counts[used[k]] * lengths[k];
      }
      if (kraft <= (std::uint64_t{1} << maxLength)) best = std::min(best, cost);
      return;
    }
    for (unsigned l = 1; l <= maxLength; ++l) {
      lengths[i] = l;
      tryFrom(i + 1);
    }
  };
  tryFrom(0);
  return best;
}

TEST(SqueezeEncoder, CodeLengthsAreTheBestUnderTheCap) {
  struct LengthCase {
    std::vector<std::uint64_t> counts;
    unsigned maxLength;
  };
  const std::vector<LengthCase> cases = {
      {{1, 1}, 1},
      {{3, 0, 1, 1, 0}, 2},                 // symbols that do not occur get no code
      {{1, 2, 4, 8, 16}, 4},                // the cap does not bind
      {{1, 2, 4, 8, 16, 32}, 3},            // the cap binds hard
      {{5, 1, 1, 1, 1, 1, 1, 1}, 3},        // only one way: all three bits
      {{1, 1, 2, 3, 5, 8, 13}, 4},
      {{1, 1, 2, 3, 5, 8, 13}, 5},
      {{100, 1, 1, 1, 1, 1}, 4},
      {{7, 7, 7, 1, 1, 1, 20}, 3},
  };
  for (const LengthCase& c : cases) {
    const std::vector<std::uint8_t> lengths = encode::LimitedCodeLengths(c.counts, c.maxLength);
    ASSERT_EQ(lengths.size(), c.counts.size());
    std::uint64_t kraft = 0, cost = 0;
    for (std::size_t s = 0; s < c.counts.size(); ++s) {
      EXPECT_EQ(lengths[s] == 0, c.counts[s] == 0) << s;
      EXPECT_LE(lengths[s], c.maxLength) << s;
      if (lengths[s] != 0) kraft += std::uint64_t{1} << (c.maxLength - lengths[s]);
      cost += c.counts[s] * lengths[s];
    }
    EXPECT_EQ(kraft, std::uint64_t{1} << c.maxLength) << "a complete code";
    EXPECT_EQ(cost, BestCost(c.counts, c.maxLength));
  }
  EXPECT_EQ(encode::LimitedCodeLengths(std::vector<std::uint64_t>{0, 9, 0}), (std::vector<std::uint8_t>{0, 1, 0}));
  EXPECT_THROW(encode::LimitedCodeLengths(std::vector<std::uint64_t>{1, 1, 1, 1, 1}, 2), std::invalid_argument);
}

}  // namespace
}  // namespace tavo
