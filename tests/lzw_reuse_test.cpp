#include "decoders/lzw_reuse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "encoders/bit_writer.h"
#include "encoders/lzw_reuse_encoder.h"
#include "support/corpus.h"
#include "support/decode_harness.h"
#include "support/same_bytes.h"

namespace tavo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Field = LzwReuseState::Field;
using testing::DecodeInSteps;
using testing::DecodeWhole;
using testing::Fixed;
using testing::LzwReuseDecoder;
using testing::Random;
using testing::TestWorkArea;
using encode::LzwReuseSymbolWriter;

Bytes Text(std::size_t size, std::uint32_t seed) { return testing::MakeCorpus(testing::Corpus::Text, size, seed); }

// Text, then runs (of 0x90 too), then noise, and again: the history turns
// code-heavy and back, and 200 KB fills the dictionary many times over.
Bytes Mixed(std::size_t size) {
  Bytes out;
  std::uint32_t seed = 7;
  while (out.size() < size) {
    const std::pair<testing::Corpus, std::size_t> pieces[] = {{testing::Corpus::Text, 6000 + seed % 9000},
                                                              {testing::Corpus::Runs, 300 + seed % 400},
                                                              {testing::Corpus::Noise, 2500 + seed % 3000}};
    for (const auto& [kind, n] : pieces) {
      const Bytes piece = testing::MakeCorpus(kind, n, seed);
      out.insert(out.end(), piece.begin(), piece.end());
    }
    seed = seed * 31 + 11;
  }
  out.resize(size);
  return out;
}

Bytes Hex(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// ---------------------------------------------------------------------------
// Hand-made streams of the method's description.

struct WorkedCase {
  const char* name;
  Bytes stream;
  Bytes expected;
};

const std::vector<WorkedCase>& WorkedCases() {
  static const std::vector<WorkedCase> cases = {
      // kind bit 1, then the 1-bit value 0: the end code
      {"end only", Hex({0x01}), {}},
      // literal 0x41, then the end code in 1 bit
      {"one literal", Hex({0x82, 0x02}), Hex({0x41})},
      // two literals, entry 1 in 1 bit, the end code in 2 bits
      {"entry one", Hex({0x82, 0x08, 0x1D}), Hex({0x41, 0x42, 0x41, 0x42})},
      // literals 0x41 0x90 0x05 form a repeat
      {"repeat", Hex({0x82, 0x40, 0x2A, 0x08}), Bytes(5, 0x41)},
      {"empty", {}, {}},
  };
  return cases;
}

TEST(LzwReuseWorked, DecodeAsDescribed) {
  for (const auto& c : WorkedCases()) {
    SCOPED_TRACE(c.name);
    TestWorkArea wa;
    auto whole = DecodeWhole(LzwReuseDecoder(wa), c.stream);
    EXPECT_TRUE(whole.ended);
    EXPECT_EQ(whole.output, c.expected);
    EXPECT_EQ(whole.consumedTotal, c.stream.size());
    for (std::size_t room : {1, 2, 3, 501}) {
      auto stepped = DecodeInSteps(LzwReuseDecoder(wa), c.stream, Fixed(1), Fixed(room));
      EXPECT_FALSE(stepped.contractBroken);
      EXPECT_TRUE(stepped.ended);
      EXPECT_EQ(stepped.output, c.expected) << "room " << room;
    }
  }
}

TEST(LzwReuseWorked, EndCodeInTheMiddleConsumesEverything) {
  // "entry one" followed by bytes that are never looked at.
  Bytes stream = Hex({0x82, 0x08, 0x1D, 0xFF, 0x13, 0x00, 0x77, 0x01, 0x02, 0x03, 0x04, 0x05});
  for (bool lastInput : {false, true}) {
    TestWorkArea wa;
    auto& s = wa.as<LzwReuseState>();
    LzwReuseInit(s);
    Bytes room(64);
    DecoderCall call{stream, room, lastInput, 0, 0};
    EXPECT_EQ(LzwReuseDecode(call, s), DecodeResult::StreamEnded);
    EXPECT_EQ(call.consumed, stream.size());
    EXPECT_EQ(Bytes(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(call.written)),
              Hex({0x41, 0x42, 0x41, 0x42}));
  }
}

TEST(LzwReuseWorked, PartlyUsedByteIsNotReportedConsumed) {
  // 0x82: kind bit 0 and seven bits of the literal; the call stops inside
  // the literal with the first byte consumed. 0x02 then holds the literal's
  // last bit and the end code's kind bit: a call with room 1 writes the
  // literal, keeps the byte and remembers two of its bits used.
  TestWorkArea wa;
  auto& s = wa.as<LzwReuseState>();
  LzwReuseInit(s);
  Bytes in = Hex({0x82, 0x02});
  Bytes room(1);
  DecoderCall first{std::span(in).first(1), room, false, 0, 0};
  EXPECT_EQ(LzwReuseDecode(first, s), DecodeResult::CallAgain);
  EXPECT_EQ(first.consumed, 1u);
  EXPECT_EQ(first.written, 0u);
  DecoderCall second{std::span(in).subspan(1), room, true, 0, 0};
  EXPECT_EQ(LzwReuseDecode(second, s), DecodeResult::CallAgain);
  EXPECT_EQ(second.consumed, 0u);
  EXPECT_EQ(second.written, 1u);
  EXPECT_EQ(room[0], 0x41);
  EXPECT_EQ(s.Load(Field::bitPosition), 1u);
  DecoderCall third{std::span(in).subspan(1), room, true, 0, 0};
  EXPECT_EQ(LzwReuseDecode(third, s), DecodeResult::StreamEnded);
  EXPECT_EQ(third.consumed, 1u);
  EXPECT_EQ(third.written, 0u);
}

TEST(LzwReuseLayout, FieldsAreLittleEndianAtTheirOffsets) {
  // codeLimit sits in bytes 1 and 2 of the block, low byte first.
  TestWorkArea wa;
  auto& s = wa.as<LzwReuseState>();
  s.Store(Field::codeLimit, 0x1234);
  EXPECT_EQ(s.fields[1], 0x34);
  EXPECT_EQ(s.fields[2], 0x12);
  EXPECT_EQ(s.Load(Field::codeLimit), 0x1234u);
}

TEST(LzwReuseLayout, OverwrittenBlockEndsTheMember) {
  struct Case {
    Field field;
    std::uint16_t value;
  };
  for (const Case& c : {Case{Field::resumePoint, 7}, Case{Field::codeWidth, 14}, Case{Field::codeWidth, 0},
                        Case{Field::highestEntry, 7936}, Case{Field::searchPosition, 0},
                        Case{Field::stackDepth, 7937}, Case{Field::historyPosition, 500}}) {
    TestWorkArea wa;
    auto& s = wa.as<LzwReuseState>();
    LzwReuseInit(s);
    s.Store(c.field, c.value);
    const Bytes stream = Hex({0x82, 0x08, 0x1D});
    Bytes room(64);
    DecoderCall call{stream, room, true, 0, 0};
    EXPECT_EQ(LzwReuseDecode(call, s), DecodeResult::StreamEnded) << static_cast<int>(c.field);
    EXPECT_EQ(call.written, 0u);
    EXPECT_EQ(call.consumed, stream.size());
  }
}

// ---------------------------------------------------------------------------
// Widths and modes, watched symbol by symbol: every symbol below emits one
// byte, so a call with one byte of room decodes exactly one symbol and makes
// its update.

struct SymbolStep {
  unsigned width, limit, flagged, highest, historyCount;
};

std::vector<SymbolStep> StepBySymbol(const Bytes& stream, std::size_t symbols) {
  std::vector<SymbolStep> steps;
  TestWorkArea wa;
  auto& s = wa.as<LzwReuseState>();
  LzwReuseInit(s);
  std::size_t pos = 0;
  Bytes room(1);
  for (std::size_t i = 0; i < symbols; ++i) {
    DecoderCall call{std::span(stream).subspan(pos), room, true, 0, 0};
    EXPECT_EQ(LzwReuseDecode(call, s), DecodeResult::CallAgain);
    EXPECT_EQ(call.written, 1u);
    pos += call.consumed;
    steps.push_back({s.Load(Field::codeWidth), s.Load(Field::codeLimit), s.Load(Field::flaggedMode),
                     s.Load(Field::highestEntry), s.Load(Field::historyCount)});
  }
  return steps;
}

TEST(LzwReuseWidth, GrowsAsEntriesAreMade) {
  LzwReuseSymbolWriter writer;
  const std::size_t n = 4200;
  for (std::size_t i = 0; i < n; ++i) writer.PutLiteral(static_cast<std::uint8_t>('a' + i % 20));
  writer.PutEnd();
  const auto steps = StepBySymbol(writer.Finish(), n);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned highest = static_cast<unsigned>(i);  // no update after the first symbol
    ASSERT_EQ(steps[i].highest, highest);
    // 1 bit until entry 2, 2 bits until entry 4, ... 13 bits from 4096.
    const unsigned width = highest < 2 ? 1 : static_cast<unsigned>(std::bit_width(highest));
    ASSERT_EQ(steps[i].width, width) << "after symbol " << i + 1;
    ASSERT_EQ(steps[i].limit, 1u << width);
  }
}

// Unassigned codes stand for one byte 0xFF and count as codes: a stream of
// literals and unassigned codes drives the history wherever wanted. Puts the
// highest code that fits when it is unassigned, else the literal 'a'; gives
// whether it was a code.
bool PutUnassignedOr(LzwReuseSymbolWriter& writer, bool wantCode, Bytes& expected) {
  unsigned code = writer.flaggedMode() ? (1u << writer.width()) - 1 : (1u << writer.width()) - 257;
  if (code > kLzwReuseMaxEntry) code = kLzwReuseMaxEntry;
  if (wantCode && code > writer.highestEntry()) {
    writer.PutCode(code);
    expected.push_back(0xFF);
    return true;
  }
  writer.PutLiteral('a');
  expected.push_back('a');
  return false;
}

TEST(LzwReuseMode, SwitchesAt375CodesAndBackAt374) {
  LzwReuseSymbolWriter writer;
  Bytes expected;
  std::vector<bool> isCode;
  // Half codes until the width is 13, so that no growth hides the switch;
  // then codes only, then literals only.
  for (int i = 0; i < 4200; ++i) isCode.push_back(PutUnassignedOr(writer, i % 2 == 1, expected));
  for (int i = 0; i < 300; ++i) isCode.push_back(PutUnassignedOr(writer, true, expected));
  for (int i = 0; i < 300; ++i) isCode.push_back(PutUnassignedOr(writer, false, expected));
  writer.PutEnd();
  const auto steps = StepBySymbol(writer.Finish(), isCode.size());

  unsigned switches = 0;
  for (std::size_t i = 1; i < steps.size(); ++i) {
    // The codes among the last 500 recorded symbols (the first is not recorded).
    unsigned codes = 0;
    for (std::size_t j = i >= 500 ? i - 499 : 1; j <= i; ++j) codes += isCode[j];
    ASSERT_EQ(steps[i].historyCount, codes);
    ASSERT_EQ(steps[i].flagged, codes < 375 ? 1u : 0u) << "after symbol " << i + 1;
    if (steps[i].flagged != steps[i - 1].flagged) {
      ++switches;
      EXPECT_EQ(codes, steps[i].flagged ? 374u : 375u);
      EXPECT_EQ(steps[i].width, 13u);
      EXPECT_EQ(steps[i].width, steps[i - 1].width);
      EXPECT_EQ(steps[i].limit, steps[i].flagged ? 8192u : 7936u);
    }
  }
  EXPECT_EQ(switches, 2u);
}

TEST(LzwReuseMode, PlainValues) {
  // Into plain mode with literals 'a' and unassigned codes, then raw 13-bit
  // plain values: 257 is entry 1 ("aa"), 0 is the literal 0xFF, 255 the
  // literal 0x00, 256 the end.
  LzwReuseSymbolWriter writer;
  Bytes expected;
  writer.PutLiteral('a');
  writer.PutLiteral('a');
  expected.assign(2, 'a');
  for (int i = 0; i < 4200; ++i) PutUnassignedOr(writer, i % 2 == 1, expected);
  for (int i = 0; i < 400; ++i) ASSERT_TRUE(PutUnassignedOr(writer, true, expected));
  ASSERT_FALSE(writer.flaggedMode());
  ASSERT_EQ(writer.width(), 13u);
  for (unsigned v : {257u, 0u, 255u, 256u}) writer.PutBits(v, 13);
  expected.insert(expected.end(), {'a', 'a', 0xFF, 0x00});
  TestWorkArea wa;
  auto whole = DecodeWhole(LzwReuseDecoder(wa), writer.Finish());
  EXPECT_TRUE(whole.ended);
  EXPECT_PRED_FORMAT2(testing::SameBytes, whole.output, expected);
}

TEST(LzwReuseDamage, UnassignedCodeEmitsFFAndBecomesAPrefix) {
  // 'A', then code 1 before entry 1 exists (0xFF); entry 1 := 'A' 0xFF; then
  // code 1 again, and entry 2 := (unassigned code 1, now entry 1) + 'A'.
  // Code 2 then reads "A\xFF" and 'A'.
  LzwReuseSymbolWriter writer;
  writer.PutLiteral('A');
  writer.PutCode(1);
  writer.PutCode(1);
  writer.PutCode(2);
  writer.PutEnd();
  TestWorkArea wa;
  auto whole = DecodeWhole(LzwReuseDecoder(wa), writer.Finish());
  EXPECT_TRUE(whole.ended);
  EXPECT_EQ(whole.output, Hex({'A', 0xFF, 'A', 0xFF, 'A', 0xFF, 'A'}));
}

// ---------------------------------------------------------------------------
// A full dictionary set up by hand: entries 1..7935 assigned, width 13.

void SetUpFullDictionary(LzwReuseState& s) {
  LzwReuseInit(s);
  s.Store(Field::highestEntry, kLzwReuseMaxEntry);
  s.Store(Field::codeWidth, 13);
  s.Store(Field::codeLimit, 8192);
  s.Store(Field::previousCode, static_cast<std::uint16_t>(~'q'));
  for (unsigned k = 1; k <= kLzwReuseMaxEntry; ++k) {
    s.prefixTable[k] = static_cast<std::int16_t>(~'p');
    s.suffixTable[k] = 'z';
    s.ageTable[k] = 10;
  }
}

// Flagged 13-bit codes and literals, then the end code.
Bytes FlaggedSymbols(std::initializer_list<int> symbols, bool end = true) {
  encode::BitWriter bits;
  for (int v : symbols) {
    if (v < 0) {
      bits.Put(0, 1);
      bits.Put(static_cast<std::uint32_t>(~v), 8);
    } else {
      bits.Put(1, 1);
      bits.Put(static_cast<std::uint32_t>(v), 13);
    }
  }
  if (end) bits.Put(1, 14);
  return bits.Finish();
}

// Decodes `stream` with a work area already set up (no init), in steps.
testing::DecodeOutcome DecodePrepared(TestWorkArea& wa, const Bytes& stream, std::size_t block, std::size_t room,
                                      void (*setUp)(LzwReuseState&)) {
  testing::DecoderUnderTest d{[&wa, setUp] { setUp(wa.as<LzwReuseState>()); },
                              [&wa](DecoderCall& c) { return LzwReuseDecode(c, wa.as<LzwReuseState>()); }};
  return DecodeInSteps(d, stream, Fixed(block), Fixed(room));
}

void SetUpLongestChain(LzwReuseState& s) {
  SetUpFullDictionary(s);
  // Entry k extends entry k-1; entry 1 extends the literal 'p'.
  for (unsigned k = 2; k <= kLzwReuseMaxEntry; ++k) {
    s.prefixTable[k] = static_cast<std::int16_t>(k - 1);
    s.suffixTable[k] = static_cast<std::uint8_t>('a' + k % 26);
  }
}

TEST(LzwReuseChain, LongestStringFillsTheStackExactly) {
  const Bytes stream = FlaggedSymbols({7935});
  Bytes expected = {'p', 'z'};
  for (unsigned k = 2; k <= kLzwReuseMaxEntry; ++k) expected.push_back(static_cast<std::uint8_t>('a' + k % 26));
  ASSERT_EQ(expected.size(), kLzwReuseStackSize);
  for (auto [block, room] : {std::pair<std::size_t, std::size_t>{100, 1 << 20}, {1, 7}, {3, 4096}}) {
    TestWorkArea wa;
    auto out = DecodePrepared(wa, stream, block, room, SetUpLongestChain);
    EXPECT_TRUE(out.ended);
    EXPECT_PRED_FORMAT2(testing::SameBytes, out.output, expected) << "block " << block << " room " << room;
  }
}

void SetUpCycle(LzwReuseState& s) {
  SetUpLongestChain(s);
  s.prefixTable[1] = 7935;  // a chain without end
  s.Store(Field::previousCode, 0);  // no update before the bad code
}

void SetUpUnassignedPrefix(LzwReuseState& s) {
  SetUpFullDictionary(s);
  s.Store(Field::highestEntry, 5000);
  s.prefixTable[10] = 6000;  // names an entry not yet assigned
  s.prefixTable[11] = 8000;  // names no entry at all
  s.Store(Field::previousCode, 0);
}

TEST(LzwReuseChain, BrokenChainsEndTheStream) {
  struct Case {
    const char* name;
    void (*setUp)(LzwReuseState&);
    int code;
  };
  for (const Case& c : {Case{"cycle", SetUpCycle, 7935}, Case{"cycle from the middle", SetUpCycle, 4000},
                        Case{"unassigned prefix", SetUpUnassignedPrefix, 10},
                        Case{"prefix beyond the table", SetUpUnassignedPrefix, 11}}) {
    SCOPED_TRACE(c.name);
    // A literal first, then the bad code, then more that is never reached.
    const Bytes stream = FlaggedSymbols({~'x', c.code, ~'y', ~'y'});
    for (std::size_t block : {1, 1000}) {
      TestWorkArea wa;
      auto out = DecodePrepared(wa, stream, block, 4096, c.setUp);
      EXPECT_FALSE(out.contractBroken);
      EXPECT_TRUE(out.ended);
      EXPECT_EQ(out.output, Hex({'x'}));
      // Every byte presented with the bad code counts as consumed.
      if (block >= stream.size()) {
        EXPECT_EQ(out.consumedTotal, stream.size());
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The reuse search, after one literal decoded in a full dictionary.

struct SearchCase {
  const char* name;
  unsigned searchPosition;
  std::vector<std::pair<unsigned, std::uint8_t>> ages;  // the others are 10
  unsigned reused;
  unsigned stop;
};

TEST(LzwReuseSearch, PicksTheOldestEntryFromWhereItStopped) {
  const std::vector<SearchCase> cases = {
      // Right after init the search starts at entry 2, not 1.
      {"starts after the last stop", 1, {{1, 1}, {2, 1}}, 2, 2},
      // No age reaches 0: one full round, the first of the lowest ages.
      {"full round", 1, {{5000, 7}, {6000, 7}}, 5000, 1},
      {"wraps after 7935", 7935, {{1, 1}}, 1, 1},
      // An age of 0 is the lowest but wraps to 255; the search stops at the
      // next age that reaches 0.
      {"age zero", 200, {{300, 0}, {400, 1}}, 300, 400},
      {"age zero, then one close by", 200, {{203, 0}, {205, 1}}, 203, 205},
      {"age one, then zero close by", 200, {{203, 1}, {205, 0}}, 203, 203},
      {"stop near the end of the table", 7930, {{7934, 1}}, 7934, 7934},
      {"round ends on its start", 7931, {{7931, 3}, {7935, 5}}, 7931, 7931},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestWorkArea wa;
    auto& s = wa.as<LzwReuseState>();
    SetUpFullDictionary(s);
    s.Store(Field::searchPosition, static_cast<std::uint16_t>(c.searchPosition));
    for (auto [entry, age] : c.ages) s.ageTable[entry] = age;
    std::vector<std::uint8_t> before(s.ageTable, s.ageTable + kLzwReuseTableSize);

    const Bytes stream = FlaggedSymbols({~'k'}, false);  // 9 bits, then padding
    Bytes room(16);
    DecoderCall call{stream, room, false, 0, 0};
    ASSERT_EQ(LzwReuseDecode(call, s), DecodeResult::CallAgain);
    ASSERT_EQ(call.written, 1u);

    EXPECT_EQ(s.Load(Field::searchPosition), c.stop);
    EXPECT_EQ(s.prefixTable[c.reused], static_cast<std::int16_t>(~'q'));
    EXPECT_EQ(s.suffixTable[c.reused], 'k');
    EXPECT_EQ(s.ageTable[c.reused], 2);
    // Every entry visited is one younger, wrapping from 0 to 255.
    unsigned visited = 0;
    for (unsigned k = 1; k <= kLzwReuseMaxEntry; ++k) {
      if (k == c.reused) continue;
      if (s.ageTable[k] != before[k]) {
        ++visited;
        EXPECT_EQ(s.ageTable[k], static_cast<std::uint8_t>(before[k] - 1)) << "entry " << k;
      }
    }
    const unsigned expectedVisits = (c.stop + kLzwReuseMaxEntry - c.searchPosition - 1) % kLzwReuseMaxEntry + 1;
    EXPECT_EQ(visited + 1, expectedVisits);
  }
}

// The search as the format describes it, one entry at a time: from just
// after the last stop, the first entry of the lowest age (taken before
// lowering) among those visited; every visited age is lowered by one; it
// stops at the first age that becomes 0, or back at its start.
unsigned SearchOneByOne(std::uint8_t* age, unsigned& searchPosition) {
  unsigned smallest = 257, candidate = 0, p = searchPosition;
  for (;;) {
    p = p == kLzwReuseMaxEntry ? 1 : p + 1;
    if (age[p] < smallest) {
      smallest = age[p];
      candidate = p;
    }
    --age[p];
    if (age[p] == 0 || p == searchPosition) break;
  }
  searchPosition = p;
  return candidate;
}

// Runs `rounds` searches in a row both ways on copies of the block's ages
// and stop; each must pick the same entry, stop at the same place and leave
// the same ages (the decoder then sets the reused entry's age to 2).
void ExpectSameSearches(const LzwReuseState& from, unsigned rounds, const std::string& where) {
  TestWorkArea wa;
  auto& s = wa.as<LzwReuseState>();
  std::memcpy(&s, &from, sizeof s);
  std::vector<std::uint8_t> age(s.ageTable, s.ageTable + kLzwReuseTableSize);
  unsigned position = s.Load(Field::searchPosition);
  for (unsigned i = 0; i < rounds; ++i) {
    const unsigned expected = SearchOneByOne(age.data(), position);
    const unsigned got = LzwReuseSearch(s);
    ASSERT_EQ(got, expected) << where << ", search " << i;
    ASSERT_EQ(s.Load(Field::searchPosition), position) << where << ", search " << i;
    ASSERT_TRUE(std::equal(age.begin() + 1, age.end(), s.ageTable + 1)) << where << ", search " << i;
    age[got] = s.ageTable[got] = 2;
  }
}

TEST(LzwReuseSearch, SameEntryAsTheSearchOneByOneOnLongStreams) {
  // The ages that long streams leave behind, taken between calls whenever
  // the dictionary is full, each followed by a run of searches.
  for (std::uint32_t seed : {1u, 2u}) {
    const Bytes data = Mixed(600000 + 100000 * seed);
    const Bytes stream = encode::EncodeLzwReuse(data);
    TestWorkArea wa;
    auto& s = wa.as<LzwReuseState>();
    LzwReuseInit(s);
    const testing::SizeSource rooms = Random(seed, 1, 1200);
    Bytes room(1200), output;
    std::size_t pos = 0, checked = 0;
    for (std::size_t call_index = 0;; ++call_index) {
      DecoderCall call{std::span(stream).subspan(pos), std::span(room).first(rooms(call_index)), true, 0, 0};
      const DecodeResult r = LzwReuseDecode(call, s);
      pos += call.consumed;
      output.insert(output.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(call.written));
      if (r == DecodeResult::StreamEnded) break;
      if (s.Load(Field::highestEntry) == kLzwReuseMaxEntry) {
        ExpectSameSearches(s, 40, "seed " + std::to_string(seed) + ", call " + std::to_string(call_index));
        if (HasFatalFailure()) return;
        ++checked;
      }
    }
    EXPECT_PRED_FORMAT2(testing::SameBytes, output, data);
    EXPECT_GT(checked, 500u);
  }
  // Tables that streams rarely make: ages near and at 0 everywhere, none
  // below 2 (a full round), every start near both ends of the table.
  std::uint32_t x = 99;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  const std::vector<std::vector<std::uint8_t>> palettes = {
      {0, 1, 2, 3, 4, 255}, {2, 3, 4, 5}, {0, 2, 4}, {1, 2}, {0, 255, 254}, {7}};
  for (const auto& palette : palettes) {
    for (unsigned density : {1u, 50u, 2000u}) {
      TestWorkArea wa;
      auto& s = wa.as<LzwReuseState>();
      SetUpFullDictionary(s);
      for (unsigned k = 1; k <= kLzwReuseMaxEntry; ++k)
        s.ageTable[k] = next() % density == 0 ? palette[next() % palette.size()] : static_cast<std::uint8_t>(2 + next() % 3);
      for (unsigned start : {1u, 2u, 7u, 8u, 9u, 100u, 7920u, 7926u, 7927u, 7928u, 7929u, 7934u, 7935u}) {
        s.Store(Field::searchPosition, static_cast<std::uint16_t>(start));
        ExpectSameSearches(s, 30, "palette of " + std::to_string(palette.size()) + ", density " +
                                      std::to_string(density) + ", start " + std::to_string(start));
        if (HasFatalFailure()) return;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Split invariance: any input split, any room, the same bytes.

TEST(LzwReuseSplit, SmallStreamsEverySplitAndRoom) {
  std::vector<Bytes> streams;
  for (const auto& c : WorkedCases()) streams.push_back(c.stream);
  // Text of a few KB reaches 12-bit codes (values spread over three bytes)
  // and runs longer than small rooms; 0x90 runs make escapes across strings.
  Bytes data = Text(5000, 9);
  data.insert(data.end(), 700, 'r');
  data.insert(data.end(), 40, 0x90);
  Bytes tail = Text(2000, 10);
  data.insert(data.end(), tail.begin(), tail.end());
  streams.push_back(encode::EncodeLzwReuse(data));
  streams.push_back(encode::EncodeLzwReuse(testing::MakeCorpus(testing::Corpus::Noise, 1500, 5)));

  for (const Bytes& stream : streams) {
    TestWorkArea wa;
    const auto whole = DecodeWhole(LzwReuseDecoder(wa), stream);
    ASSERT_TRUE(whole.ended);
    for (std::size_t block = 1; block <= 64; ++block) {
      for (std::size_t room : {1, 2, 3, 7, 64, 501, 4096}) {
        auto out = DecodeInSteps(LzwReuseDecoder(wa), stream, Fixed(block), Fixed(room));
        ASSERT_FALSE(out.contractBroken);
        ASSERT_EQ(out, whole) << "block " << block << " room " << room << " size " << stream.size();
        ASSERT_EQ(out.consumedTotal, stream.size());
      }
    }
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
      auto out = DecodeInSteps(LzwReuseDecoder(wa), stream, Random(seed, 1, 200), Random(seed * 7, 1, 5000));
      ASSERT_EQ(out, whole) << "seed " << seed;
    }
  }
}

TEST(LzwReuseSplit, LargeStreamRandomSplits) {
  const Bytes data = Mixed(200000);
  const Bytes stream = encode::EncodeLzwReuse(data);
  TestWorkArea wa;
  struct Split {
    testing::SizeSource block, room;
  };
  const std::vector<Split> splits = {
      {Random(1, 1, 16), Random(2, 1, 4096)},   {Random(3, 1, 3000), Fixed(1)},
      {Random(4, 50, 40000), Fixed(7)},          {Fixed(32768), Random(5, 501, 4096)},
      {Random(6, 1, 9), Random(7, 1, 64)},
  };
  for (const auto& split : splits) {
    auto out = DecodeInSteps(LzwReuseDecoder(wa), stream, split.block, split.room);
    EXPECT_FALSE(out.contractBroken);
    EXPECT_TRUE(out.ended);
    EXPECT_PRED_FORMAT2(testing::SameBytes, out.output, data);
  }
}

}  // namespace
}  // namespace tavo
