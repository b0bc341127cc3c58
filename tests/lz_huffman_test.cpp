#include "decoders/lz_huffman.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoders/bit_writer.h"
#include "encoders/lz_huffman_encoder.h"
#include "support/corpus.h"
#include "support/decode_harness.h"
#include "support/same_bytes.h"
#include "support/lz_huffman_data.h"

namespace tavo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::DecodeInSteps;
using testing::DecodeWhole;
using testing::Fixed;
using testing::Random;
using testing::Corpus;
using testing::MakeCorpus;

// The decoder in an aligned work area full of 0xA5, as the pump sees it.
struct Decoder {
  testing::TestWorkArea area;
  LzHuffmanState& state() { return area.as<LzHuffmanState>(); }
  testing::DecoderUnderTest dut = testing::LzHuffmanDecoder(area);
  // One call on `input` with `room` bytes of room.
  DecodeResult Call(const Bytes& input, std::size_t room, bool lastInput, Bytes& out, DecoderCall& call) {
    out.assign(room, 0);
    call = DecoderCall{};
    call.input = input;
    call.output = out;
    call.lastInput = lastInput;
    DecodeResult r = LzHuffmanDecode(call, state());
    out.resize(call.written);
    return r;
  }
};

// ---- Hand-built streams ----------------------------------------------------

// Words of the distance's high part as listed for the format: the value of
// each word with its first stream bit as bit 0, and its length. Kept apart
// from the decoder's own tables on purpose.
struct DistanceWord {
  unsigned value, length;
};
DistanceWord HighPartWord(unsigned h) {
  static const unsigned k4[] = {2, 4, 12};
  static const unsigned k5[] = {1, 6, 10, 14, 17, 22, 26, 30};
  static const unsigned k6[] = {5, 9, 13, 21, 25, 29, 37, 41, 45, 53, 57, 61};
  static const unsigned k7[] = {3,  7,  11, 19, 23, 27, 35, 39,  43,  51,  55,  59,
                                67, 71, 75, 83, 87, 91, 99, 103, 107, 115, 119, 123};
  if (h == 0) return {0, 3};
  if (h < 4) return {k4[h - 1], 4};
  if (h < 12) return {k5[h - 4], 5};
  if (h < 24) return {k6[h - 12], 6};
  if (h < 48) return {k7[h - 24], 7};
  return {15 + 16 * (h - 48), 8};
}

// Writes a node list and coded items, and keeps the output they stand for
// (over the 8192 spaces before a member) as the expected result.
class HandStream {
 public:
  HandStream(const std::vector<std::uint16_t>& entries, unsigned width) : history_(8192, ' ') {
    const auto n = static_cast<unsigned>(entries.size());
    bits_.Put(n, 16);
    bits_.Put(width, 8);
    for (std::uint16_t e : entries) bits_.Put(e, width);
    // Each symbol's code, by a walk over every path from the root pair.
    std::vector<std::pair<unsigned, std::string>> todo{{n - 2, ""}};
    while (!todo.empty()) {
      auto [pair, path] = todo.back();
      todo.pop_back();
      for (unsigned b = 0; b < 2; ++b) {
        const unsigned e = entries[pair + b];
        std::string p = path + char('0' + b);
        if (e >= n) codes_.emplace(e - n, p);
        else todo.push_back({e, p});
      }
    }
  }
  HandStream& Symbol(unsigned s) {
    for (char c : codes_.at(s)) bits_.Put(c == '1', 1);
    return *this;
  }
  HandStream& Literal(std::uint8_t c) {
    history_.push_back(c);
    return Symbol(c);
  }
  HandStream& Literals(const std::string& text) {
    for (char c : text) Literal(static_cast<std::uint8_t>(c));
    return *this;
  }
  // A match: its symbol, then its distance with the low-bit count of its
  // position.
  HandStream& Match(unsigned length, unsigned distance) {
    Symbol(length + 254);
    const unsigned n = testing::LzLowBitsAfter(written());
    const unsigned d = distance - 1;
    const DistanceWord w = HighPartWord(d >> n);
    bits_.Put(w.value, w.length);
    bits_.Put(d & ((1u << n) - 1), n);
    return Copy(length, distance);
  }
  // Only the expected output of a match whose bits were written by hand.
  HandStream& Copy(unsigned length, unsigned distance) {
    for (unsigned i = 0; i < length; ++i) history_.push_back(history_[history_.size() - distance]);
    return *this;
  }
  HandStream& End() { return Symbol(256); }
  HandStream& Bits(std::uint32_t value, unsigned width) {
    bits_.Put(value, width);
    return *this;
  }
  std::size_t BitCount() const { return bits_.BitCount(); }
  const std::string& CodeOf(unsigned s) const { return codes_.at(s); }
  std::size_t written() const { return history_.size() - 8192; }
  Bytes expected() const { return Bytes(history_.begin() + 8192, history_.end()); }
  Bytes bytes() { return BitWriterCopy(); }

 private:
  Bytes BitWriterCopy() {
    encode::BitWriter copy = bits_;
    return copy.Finish();
  }
  encode::BitWriter bits_;
  std::map<unsigned, std::string> codes_;
  Bytes history_;
};

// Eight leaves, every code 3 bits: leaf i of `symbols` has the code whose
// first bit is i's bit 2, then bit 1, then bit 0. N = 14, width 10.
std::vector<std::uint16_t> EightLeaves(const std::array<unsigned, 8>& symbols) {
  std::vector<std::uint16_t> e(14);
  for (unsigned i = 0; i < 8; ++i) e[i] = static_cast<std::uint16_t>(14 + symbols[i]);
  e[8] = 0, e[9] = 2, e[10] = 4, e[11] = 6, e[12] = 8, e[13] = 10;
  return e;
}
const std::array<unsigned, 8> kAbcd = {'a', 'b', 'c', 'd', 256, 257, 314, 509};  // ends, L 3, 60, 255

// A comb: codes 1, 01, 001, ... so the last leaves sit 300 and more bits
// deep. `n` entries; entry 0 is left over (a leaf) when n is odd.
std::vector<std::uint16_t> Comb(unsigned n, const std::vector<unsigned>& leaves) {
  std::vector<std::uint16_t> e(n, static_cast<std::uint16_t>(n));
  std::size_t next = 0;
  for (unsigned pair = n - 2;; pair -= 2) {
    e[pair + 1] = static_cast<std::uint16_t>(n + leaves.at(next++));
    if (pair < 2) {
      e[pair] = static_cast<std::uint16_t>(n + leaves.at(next++));
      break;
    }
    e[pair] = static_cast<std::uint16_t>(pair - 2);
  }
  return e;
}

TEST(LzHuffmanDecoder, NoInputAtAllEndsAtOnce) {
  // Guards against waiting for a header that will never come.
  Decoder d;
  LzHuffmanInit(d.state());
  Bytes out;
  DecoderCall call;
  EXPECT_EQ(d.Call({}, 4096, true, out, call), DecodeResult::StreamEnded);
  EXPECT_EQ(call.consumed, 0u);
  EXPECT_EQ(call.written, 0u);
}

TEST(LzHuffmanDecoder, LiteralThatFillsTheRoomSuspends) {
  // 300 literals with 256 bytes of room: the 256th literal uses the last
  // byte; the call must stop there (not write past the room, not decode
  // the next symbol) and the next call goes on with the 257th.
  HandStream s(EightLeaves(kAbcd), 10);
  for (int i = 0; i < 300; ++i) s.Literal("abcd"[i % 4 == 3 ? 3 : i % 3]);
  s.End();
  Decoder d;
  LzHuffmanInit(d.state());
  Bytes out, all;
  DecoderCall call;
  const Bytes stream = s.bytes();
  ASSERT_EQ(d.Call(stream, 256, true, out, call), DecodeResult::CallAgain);
  EXPECT_EQ(call.written, 256u);
  EXPECT_EQ(d.state().phase, LzHuffmanPhase::NewSymbol);
  all = out;
  const Bytes rest(stream.begin() + static_cast<std::ptrdiff_t>(call.consumed), stream.end());
  ASSERT_EQ(d.Call(rest, 256, true, out, call), DecodeResult::StreamEnded);
  all.insert(all.end(), out.begin(), out.end());
  EXPECT_EQ(all, s.expected());
}

TEST(LzHuffmanDecoder, MatchWaitsUntilTheRoomExceedsItsLength) {
  // 45 literals, then a match of 255 with 300 bytes of room: exactly 255
  // bytes are left, which is not enough (a match needs room above its
  // length). The call returns with the 45 literals, none of the match and
  // no distance bits read; the next call writes the match whole.
  HandStream s(EightLeaves(kAbcd), 10);
  for (int i = 0; i < 45; ++i) s.Literal("abc"[i % 3]);
  s.Match(255, 7).Literal('d').End();
  Decoder d;
  LzHuffmanInit(d.state());
  Bytes out, all;
  DecoderCall call;
  const Bytes stream = s.bytes();
  ASSERT_EQ(d.Call(stream, 300, false, out, call), DecodeResult::CallAgain);
  EXPECT_EQ(call.written, 45u);
  EXPECT_EQ(d.state().phase, LzHuffmanPhase::MatchNeedsRoom);
  EXPECT_EQ(d.state().pendingValue, 255);
  all = out;
  const Bytes rest(stream.begin() + static_cast<std::ptrdiff_t>(call.consumed), stream.end());
  ASSERT_EQ(d.Call(rest, 300, true, out, call), DecodeResult::StreamEnded);
  EXPECT_EQ(call.written, 256u);
  all.insert(all.end(), out.begin(), out.end());
  EXPECT_EQ(all, s.expected());
}

TEST(LzHuffmanDecoder, EveryCallTakesTheItemsItsRoomHolds) {
  // All the input at hand and rooms of 1 to 300 bytes: each call writes the
  // items in order while they fit (a literal while any room is left, a match
  // only while the room exceeds its length) and stops at the first that does
  // not, however little room it had.
  HandStream s(EightLeaves(kAbcd), 10);
  std::vector<unsigned> items;  // bytes each item writes
  const unsigned lengths[] = {3, 60, 255};
  for (unsigned i = 0; i < 600; ++i) {
    if (i % 3 == 1) {
      const unsigned length = lengths[(i / 3) % 3];
      s.Match(length, 1 + (i * 7) % 500);
      items.push_back(length);
    } else {
      s.Literal(static_cast<std::uint8_t>("abcd"[i % 4]));
      items.push_back(1);
    }
  }
  s.End();
  const Bytes stream = s.bytes();
  const testing::SizeSource rooms = Random(5, 1, 300);
  Decoder d;
  LzHuffmanInit(d.state());
  Bytes out, all;
  DecoderCall call;
  std::size_t pos = 0, next = 0;
  for (std::size_t k = 0;; ++k) {
    ASSERT_LT(k, 10000u);
    const std::size_t room = rooms(k);
    std::size_t expected = 0;
    while (next < items.size() && (items[next] == 1 ? expected < room : expected + items[next] < room))
      expected += items[next++];
    const Bytes rest(stream.begin() + static_cast<std::ptrdiff_t>(pos), stream.end());
    const DecodeResult r = d.Call(rest, room, true, out, call);
    ASSERT_EQ(call.written, expected) << "call " << k << ", room " << room;
    pos += call.consumed;
    all.insert(all.end(), out.begin(), out.end());
    if (r == DecodeResult::StreamEnded) break;
  }
  EXPECT_EQ(next, items.size());
  EXPECT_EQ(all, s.expected());
}

TEST(LzHuffmanDecoder, PositionCountStopsAt65535) {
  // positionCount starts at 60 and adds every byte written; it must stop at
  // 65535 (not wrap to a small value, which would shrink the low-bit count
  // and misread every later distance).
  struct Case {
    std::size_t literals;
    std::uint16_t positionCount;
  };
  for (const Case c : {Case{0, 60}, Case{65474, 65534}, Case{65475, 65535}, Case{70000, 65535}}) {
    HandStream s(EightLeaves(kAbcd), 10);
    for (std::size_t i = 0; i < c.literals; ++i) s.Literal("abcd"[(i * 7 + i / 5) % 4]);
    s.End();
    Decoder d;
    const auto got = DecodeInSteps(d.dut, s.bytes(), Fixed(4096), Fixed(4096));
    ASSERT_TRUE(got.ended);
    EXPECT_EQ(got.output.size(), c.literals);
    EXPECT_EQ(d.state().positionCount, c.positionCount) << c.literals;
  }
  // Past the stop, distances still take 7 low bits: an 8192-byte reach.
  HandStream s(EightLeaves(kAbcd), 10);
  for (std::size_t i = 0; i < 66000; ++i) s.Literal("abcd"[(i * 7 + i / 5) % 4]);
  s.Match(255, 8192).Match(60, 8191).Match(3, 1).End();
  Decoder d;
  const auto got = DecodeInSteps(d.dut, s.bytes(), Random(7, 1, 5000), Random(8, 256, 4096));
  EXPECT_TRUE(got.ended);
  EXPECT_EQ(got.output, s.expected());
}

TEST(LzHuffmanDecoder, LowBitCountFollowsThePositionAcrossCalls) {
  // Each match takes the low-bit count of the position where it starts: 0
  // up to 3 bytes written, 1 from 4, ... 7 from 4036. The match sits right
  // before and at each step; a wrong count shifts every later bit, so the
  // literals behind it come out wrong. The longest reach of each count
  // also reads back into the spaces before the member.
  struct Case {
    std::size_t before;  // bytes written before the match
    unsigned distance;
  };
  const Case cases[] = {{0, 64},     {3, 64},     {4, 128},    {67, 128},   {68, 256},  {195, 256},
                        {196, 512},  {451, 300},  {452, 1024}, {963, 999},  {964, 2048}, {1987, 2047},
                        {1988, 4096}, {4035, 4000}, {4036, 8192}, {5000, 8192}, {2, 1},    {4036, 1}};
  for (const Case c : cases) {
    HandStream s(EightLeaves(kAbcd), 10);
    for (std::size_t i = 0; i < c.before; ++i) s.Literal("abcd"[(i * i + i / 3) % 4]);
    s.Match(60, c.distance).Literals("abcdcba").Match(3, c.distance).Literals("dd").End();
    Decoder d;
    const auto whole = DecodeWhole(d.dut, s.bytes());
    EXPECT_TRUE(whole.ended);
    EXPECT_EQ(whole.output, s.expected()) << c.before << " " << c.distance;
    const auto split = DecodeInSteps(d.dut, s.bytes(), Random(1, 1, 40), Random(2, 256, 700));
    EXPECT_EQ(split.output, s.expected()) << c.before << " " << c.distance;
  }
}

TEST(LzHuffmanDecoder, Distance8192RightAfterASuspension) {
  // 8192 literals fill two calls of 4096 exactly, so the third call starts
  // with matches whose sources are all in the window: distance 8192 is its
  // oldest byte. An off-by-one in the window's shift or index shows here.
  HandStream s(EightLeaves(kAbcd), 10);
  for (std::size_t i = 0; i < 8192; ++i) s.Literal("abcd"[(i * 7 + i / 5 + i / 64) % 4]);
  s.Match(255, 8192).Match(255, 8192).Match(60, 4000).End();
  for (std::size_t block : {std::size_t{1} << 20, std::size_t{7}}) {
    Decoder d;
    const auto got = DecodeInSteps(d.dut, s.bytes(), Fixed(block), Fixed(4096));
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(got.output, s.expected()) << block;
  }
}

TEST(LzHuffmanDecoder, EveryHighPartDecodes) {
  // One match for each of the 64 high parts, with varied low bits, over
  // enough output that each names a different place. A wrong word in the
  // prefix code copies from the wrong place or misaligns the rest.
  HandStream s(EightLeaves(kAbcd), 10);
  std::uint32_t x = 12345;
  for (int i = 0; i < 4100; ++i) {
    x = x * 1103515245u + 12345u;
    s.Literal("abcd"[(x >> 16) % 4]);
  }
  for (unsigned h = 0; h < 64; ++h) s.Match(60, h * 128 + (h * 37) % 128 + 1).Literal('a');
  s.End();
  Decoder d;
  const auto got = DecodeInSteps(d.dut, s.bytes(), Random(3, 1, 300), Random(4, 256, 4096));
  EXPECT_TRUE(got.ended);
  EXPECT_EQ(got.output, s.expected());
}

TEST(LzHuffmanDecoder, DistanceCodeWordsInStreamOrder) {
  // The stream-order bits of some high parts, written out bit by bit: 0 is
  // 000, 1 is 0100, 2 is 0010, 4 is 10000, 24 is 1100000, 48 is 11110000.
  // After 195 bytes a distance has 2 low bits, here 00: distance 4h + 1.
  struct Case {
    const char* word;
    unsigned high;
  };
  for (const Case c : {Case{"000", 0}, Case{"0100", 1}, Case{"0010", 2}, Case{"10000", 4}, Case{"1100000", 24},
                       Case{"11110000", 48}}) {
    HandStream s(EightLeaves(kAbcd), 10);
    for (unsigned i = 0; i < 195; ++i) s.Literal("abcd"[(i * i * 7 + i / 3) % 4]);
    s.Symbol(314);  // a match of 60
    for (const char* p = c.word; *p; ++p) s.Bits(*p == '1', 1);
    s.Bits(0, 2).Copy(60, 4 * c.high + 1).Literal('d').End();
    Decoder d;
    EXPECT_EQ(DecodeWhole(d.dut, s.bytes()).output, s.expected()) << c.word;
  }
}

TEST(LzHuffmanDecoder, StreamCutInsideASymbolKeepsTheCompleteOnes) {
  // The input stops, with lastInput, one or two bits into a symbol and
  // before the end symbol: every complete symbol is written, and the cut
  // one must not be completed with made-up zero bits (code 000 is 'a').
  for (unsigned cutBits : {1u, 2u}) {
    HandStream s(EightLeaves(kAbcd), 10);
    s.Literals("dcb");
    while ((s.BitCount() + cutBits) % 8 != 0) s.Literal('b');
    s.Bits(0, cutBits);  // the first bits of 'a'
    Decoder d;
    const auto got = DecodeWhole(d.dut, s.bytes());
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(got.output, s.expected());
  }
  // Also right after a match, and with the stream cut inside the node list.
  // The match must end where the zero bits that fill its last byte are too
  // few for a symbol of their own.
  HandStream s(EightLeaves(kAbcd), 10);
  s.Literals("dcb");
  for (;;) {
    HandStream t = s;
    if (t.Match(3, 2).BitCount() % 8 == 0 || t.BitCount() % 8 >= 6) break;
    s.Literal('b');
  }
  s.Match(3, 2);
  Decoder d;
  EXPECT_EQ(DecodeWhole(d.dut, s.bytes()).output, s.expected());
  Bytes header = s.bytes();
  header.resize(10);
  const auto cut = DecodeWhole(d.dut, header);
  EXPECT_TRUE(cut.ended);
  EXPECT_TRUE(cut.output.empty());
}

TEST(LzHuffmanDecoder, PaddedBitsNeverStartAnotherSymbol) {
  // The input ends right after a match symbol, with lastInput: a zero byte
  // stands in for the missing distance (h = 0, no low bits: distance 1) and
  // the match is copied. The padding must end the stream there. Guards
  // against copying for ever when code 000 is a match, and against zero
  // padding turning into literals when code 000 is one.
  const std::array<unsigned, 8> matchFirst = {257, 'b', 'c', 'd', 256, 'a', 314, 509};
  const std::array<unsigned, 8> literalFirst = {'z', 'b', 'c', 'd', 256, 257, 314, 509};
  for (const auto& leaves : {matchFirst, literalFirst}) {
    HandStream s(EightLeaves(leaves), 10);
    s.Literals("bcd");
    while ((s.BitCount() + 3) % 8 != 0) s.Literal('b');
    s.Symbol(257);  // ends on a byte boundary: nothing of the distance is sent
    Bytes expected = s.expected();
    for (int i = 0; i < 3; ++i) expected.push_back(expected.back());
    Decoder d;
    const auto got = DecodeInSteps(d.dut, s.bytes(), Fixed(1 << 20), Fixed(4096), 1 << 16);
    EXPECT_TRUE(got.ended);
    EXPECT_FALSE(got.contractBroken);
    EXPECT_EQ(got.output, expected);
  }
}

TEST(LzHuffmanDecoder, NodeListEndingWithTheInput) {
  // N = 4, width 10: the list is exactly 5 bytes, so the first 8 bytes end
  // on the list's last bit. Without lastInput the call consumes them all and
  // waits in the walk; with it, the stream ends with nothing written.
  const std::vector<std::uint16_t> tree = {4 + 'x', 4 + 256, 0, 4 + 'y'};
  HandStream s(tree, 10);
  s.Literals("xyyx").End();
  const Bytes stream = s.bytes();
  const Bytes head(stream.begin(), stream.begin() + 8);
  for (bool last : {false, true}) {
    Decoder d;
    LzHuffmanInit(d.state());
    Bytes out;
    DecoderCall call;
    EXPECT_EQ(d.Call(head, 4096, last, out, call), last ? DecodeResult::StreamEnded : DecodeResult::CallAgain);
    EXPECT_EQ(call.consumed, 8u);
    EXPECT_EQ(call.written, 0u);
    if (!last) {
      EXPECT_EQ(d.state().phase, LzHuffmanPhase::SymbolWalk);
    }
  }
  Decoder d;
  EXPECT_EQ(DecodeInSteps(d.dut, stream, Fixed(8), Fixed(256)).output, s.expected());
}

TEST(LzHuffmanDecoder, MalformedHeadersAndTreesEndTheStream) {
  // Streams no encoder makes: each must end at once (so the CRC check
  // reports the member) without reading or writing outside the tables, also
  // under ASan.
  auto header = [](unsigned n, unsigned width, const std::vector<std::uint16_t>& entries) {
    encode::BitWriter w;
    w.Put(n, 16);
    w.Put(width, 8);
    for (std::uint16_t e : entries) w.Put(e, width == 0 ? 0 : std::min(width, 16u));
    // Then one bits, which decode where a path of ones leads to a leaf, and
    // zero bits, which go round a loop for ever.
    w.Put(0xFF, 8);
    for (int i = 0; i < 64; ++i) w.Put(0, 8);
    return w.Finish();
  };
  struct Case {
    const char* what;
    Bytes stream;
  };
  const Case cases[] = {
      {"no entries", header(0, 10, {})},
      {"one entry", header(1, 10, {1 + 'a'})},
      {"630 entries", header(630, 11, std::vector<std::uint16_t>(630, 630 + 'a'))},
      {"width 0", header(4, 0, {})},
      {"width 17", header(4, 17, {})},
      {"inner entry N - 1", header(4, 10, {4 + 'a', 3, 4 + 256, 0})},
      {"leaf 510", header(4, 10, {4 + 'a', 4 + 510, 0, 4 + 256})},
  };
  for (const Case& c : cases) {
    Decoder d;
    const auto got = DecodeInSteps(d.dut, c.stream, Random(5, 1, 9), Fixed(4096), 1 << 16, 1 << 16);
    EXPECT_TRUE(got.ended) << c.what;
    EXPECT_FALSE(got.contractBroken) << c.what;
    EXPECT_TRUE(got.output.empty()) << c.what;
  }
}

TEST(LzHuffmanDecoder, TreesWithALoopDecodeAsTheWalkGoes) {
  // Inner entries that lead back to a pair already on the walk: each step
  // still takes one bit, so the leaves that can be reached decode, and bits
  // that only go round end the stream when the input runs out. (Written by
  // hand: HandStream lists codes by walking every path, which a loop never
  // lets end.)
  auto stream = [](const std::vector<std::uint16_t>& entries, std::vector<std::pair<unsigned, unsigned>> items) {
    encode::BitWriter w;
    w.Put(static_cast<std::uint32_t>(entries.size()), 16);
    w.Put(10, 8);
    for (std::uint16_t e : entries) w.Put(e, 10);
    for (auto [value, width] : items) w.Put(value, width);
    return w.Finish();
  };
  {
    // Leaf 'A', leaf end, a pair naming pair 0, a root naming itself (2):
    // 00 is 'A', 01 the end, 1 goes back to the root.
    const std::vector<std::uint16_t> entries = {4 + 'A', 4 + 256, 0, 2};
    const Bytes plain = stream(entries, {{0b00, 2}, {0b00, 2}, {0b10, 2}});  // A, A, end
    const Bytes round = stream(entries, {{0b1, 1}, {0b00, 2}, {0b111, 3}, {0b00, 2}, {0b101, 3}});
    for (const Bytes* s : {&plain, &round}) {
      Decoder d;
      const auto whole = DecodeWhole(d.dut, *s);
      EXPECT_TRUE(whole.ended);
      EXPECT_EQ(whole.output, Bytes({'A', 'A'}));
      for (std::size_t block = 1; block <= s->size(); ++block)
        EXPECT_EQ(DecodeInSteps(d.dut, *s, Fixed(block), Fixed(256)), whole) << block;
    }
  }
  // Eight 1 bits, then zero bits that only go round the loop until the
  // input ends.
  std::vector<std::pair<unsigned, unsigned>> onesThenZeros{{0xFF, 8}};
  for (int i = 0; i < 64; ++i) onesThenZeros.push_back({0, 8});
  struct Case {
    const char* what;
    Bytes stream;
    std::string output;
  };
  const Case cases[] = {
      {"root pair naming itself", stream({0, 2 + 'a'}, onesThenZeros), "aaaaaaaa"},
      {"loop through a lower pair", stream({2, 4 + 'a', 0, 4 + 'b'}, onesThenZeros), "bbbbbbbb"},
      {"loop of three pairs", stream({2, 6 + 'a', 0, 6 + 'b', 0, 6 + 'c'}, onesThenZeros), "cccccccc"},
  };
  for (const Case& c : cases) {
    Decoder d;
    for (std::size_t block : {1u, 3u, 8u, 4096u}) {
      const auto got = DecodeInSteps(d.dut, c.stream, Fixed(block), Fixed(4096), 1 << 16, 1 << 16);
      EXPECT_TRUE(got.ended) << c.what;
      EXPECT_FALSE(got.contractBroken) << c.what;
      EXPECT_EQ(got.consumedTotal, c.stream.size()) << c.what;
      EXPECT_EQ(std::string(got.output.begin(), got.output.end()), c.output) << c.what << " " << block;
    }
  }
}

TEST(LzHuffmanDecoder, UnusualButSoundTrees) {
  // Accepted shapes: a pair reached from two entries (shared, not a loop),
  // the largest list of 629 entries with its first entry unused, 16-bit
  // entries, and codes of over 300 bits (far beyond the fast table).
  {
    // Entries 2 and 3 both name pair 0: codes 00/10 -> 'p', 01/11 -> 256.
    HandStream s({4 + 'p', 4 + 256, 0, 0}, 10);
    s.Bits(0, 1).Bits(0, 1).Bits(1, 1).Bits(0, 1).Bits(0, 1).Bits(1, 1);
    Decoder d;
    EXPECT_EQ(DecodeWhole(d.dut, s.bytes()).output, Bytes({'p', 'p'}));
  }
  std::vector<unsigned> leaves;
  for (unsigned i = 0; i < 315; ++i) leaves.push_back(i < 256 ? 255 - i : i == 256 ? 256 : i);  // lengths 3..60
  for (unsigned width : {11u, 16u}) {
    HandStream s(Comb(629, leaves), width);
    for (unsigned i = 0; i < 256; i += 5) s.Literal(static_cast<std::uint8_t>(i));
    s.Literal(255).Literal(0).Literal(1).Match(60, 50).Match(58, 3).Match(3, 1).Literal(0);
    s.End();
    EXPECT_GT(s.CodeOf(0).size(), 250u);
    Decoder d;
    const auto whole = DecodeWhole(d.dut, s.bytes());
    EXPECT_TRUE(whole.ended);
    EXPECT_EQ(whole.output, s.expected());
    for (std::size_t block : {1u, 2u, 3u, 9u, 64u}) {
      EXPECT_EQ(DecodeInSteps(d.dut, s.bytes(), Fixed(block), Random(block, 256, 1000)).output, s.expected())
          << width << " " << block;
    }
  }
}

TEST(LzHuffmanDecoder, DeepCodeThenLongestDistance) {
  // Matches whose codes are 258 to 314 bits deep, each followed by a 15-bit
  // distance (high part 63, 7 low bits), at eight bit offsets. Between them
  // they end their walks at every place in the fast loop's 64-bit buffer, so
  // some leave fewer bits than the distance needs: the buffer must be
  // refilled first, not read past its valid bits.
  std::vector<unsigned> leaves = {'a', 'b', 256};
  for (unsigned c = 0; c < 256; ++c)
    if (c != 'a' && c != 'b') leaves.push_back(c);
  for (unsigned l = 257; l <= 314; ++l) leaves.push_back(l);
  const auto tree = Comb(629, leaves);
  for (unsigned shift = 0; shift < 8; ++shift) {
    HandStream s(tree, 11);
    s.Literal('a').Literal('b').Literal('a');
    for (int i = 0; i < 67; ++i) s.Match(60, 2);  // past 4036 bytes: 7 low bits
    for (unsigned i = 0; i < shift; ++i) s.Literal('a');
    for (unsigned length = 3; length <= 60; ++length) s.Match(length, 8192 - length).Literal('b');
    s.End();
    ASSERT_EQ(s.CodeOf(314).size(), 314u);
    Decoder d;
    EXPECT_EQ(DecodeWhole(d.dut, s.bytes()).output, s.expected()) << shift;
  }
}

// ---- Split invariance ------------------------------------------------------

TEST(LzHuffmanDecoder, AnySplitGivesTheSameOutput) {
  // Cuts after every byte (also inside the header and the node list) and
  // rooms from the decoder's minimum of 256 up: the fast loop hands over to
  // the exact path at every kind of edge, and both must agree.
  HandStream comb(Comb(629, [] {
                    std::vector<unsigned> l;
                    for (unsigned i = 0; i < 315; ++i) l.push_back(i < 257 ? i : i);
                    return l;
                  }()),
                  11);
  // Deep symbols followed by the longest distances of their position (up to
  // 8 + 7 bits), so that a walk that used up most of the fast buffer leaves
  // too few bits for the distance.
  for (unsigned i = 0; i < 1200; ++i) {
    if (i % 7 == 3) {
      comb.Match(3 + i % 58, (64u << testing::LzLowBitsAfter(comb.written())) - (i * 13) % 64);
    } else {
      comb.Literal(static_cast<std::uint8_t>(i * 31));
    }
  }
  comb.End();
  const Bytes mixed = [] {
    Bytes b = MakeCorpus(Corpus::Text, 6000, 1);
    for (const Bytes& part : {MakeCorpus(Corpus::Binary, 3000, 2), MakeCorpus(Corpus::Runs, 3000, 3),
                              MakeCorpus(Corpus::Noise, 1000, 9)})
      b.insert(b.end(), part.begin(), part.end());
    return b;
  }();
  struct Case {
    const char* what;
    Bytes stream;
  };
  const Case cases[] = {
      {"text", encode::EncodeLzHuffman(MakeCorpus(Corpus::Text, 9000, 4))},
      {"mixed", encode::EncodeLzHuffman(mixed)},
      {"every feature", encode::EncodeLzHuffman(testing::LzEveryFeature())},
      {"deep codes", comb.bytes()},
  };
  std::vector<std::size_t> blocks;
  for (std::size_t b = 1; b <= 64; ++b) blocks.push_back(b);
  for (std::size_t b : {100u, 511u, 1000u, 4099u}) blocks.push_back(b);
  const std::size_t rooms[] = {256, 257, 300, 501, 1000, 4096};
  for (const Case& c : cases) {
    Decoder d;
    const auto whole = DecodeWhole(d.dut, c.stream);
    ASSERT_TRUE(whole.ended) << c.what;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const std::size_t room = rooms[i % std::size(rooms)];
      const auto got = DecodeInSteps(d.dut, c.stream, Fixed(blocks[i]), Fixed(room));
      ASSERT_FALSE(got.contractBroken) << c.what;
      ASSERT_EQ(got, whole) << c.what << " block " << blocks[i] << " room " << room;
    }
    for (std::size_t room : rooms) {
      ASSERT_EQ(DecodeInSteps(d.dut, c.stream, Fixed(3), Fixed(room)), whole) << c.what << " room " << room;
    }
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
      const auto got = DecodeInSteps(d.dut, c.stream, Random(seed, 1, 2 + seed * seed * 20), Random(seed, 256, 4096));
      ASSERT_EQ(got, whole) << c.what << " seed " << seed;
    }
  }
}

}  // namespace
}  // namespace tavo
