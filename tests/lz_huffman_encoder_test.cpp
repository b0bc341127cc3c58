// The method-11 encoder: its parse reaches every feature of the format,
// what it writes decodes to the data, and it refuses items no stream can
// carry.
#include "encoders/lz_huffman_encoder.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <vector>

#include "decoders/lz_huffman.h"
#include "platform/bytes.h"
#include "support/corpus.h"
#include "support/decode_harness.h"
#include "support/lz_huffman_data.h"
#include "support/same_bytes.h"

namespace tavo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Corpus;
using testing::DecodeWhole;
using testing::MakeCorpus;
using testing::SameBytes;

// The decoder in an aligned work area full of 0xA5, as the pump sees it.
struct Decoder {
  // Must stay declared before dut: members initialize in order, and dut is built from this area.
  testing::TestWorkArea area;
  testing::DecoderUnderTest dut = testing::LzHuffmanDecoder(area);
};

TEST(LzHuffmanEncoder, ParseUsesEveryFeature) {
  const Bytes data = testing::LzEveryFeature();
  const auto items = encode::ParseLz(data);
  std::set<unsigned> lengths, lowCounts;
  bool intoSpaces = false, distance1 = false, distance8192 = false;
  std::size_t written = 0;
  // `written` is the position where the current item starts. The checks on a match therefore need
  // its value before the item's own bytes are added: a match at 3 bytes written takes 0 low bits,
  // one at 4 takes 1.
  for (const auto& item : items) {
    if (item.length != 0) {
      lengths.insert(item.length);
      lowCounts.insert(testing::LzLowBitsAfter(written));
      // A distance beyond the bytes written so far reads the spaces that stand before the data:
      // distance 10 after 4 bytes starts 6 spaces back.
      intoSpaces |= item.value > written;
      distance1 |= item.value == 1;
      distance8192 |= item.value == 8192;
      EXPECT_LE(item.value, encode::LzMaxDistance(written));
    }
    written += item.length == 0 ? 1 : item.length;
  }
  EXPECT_EQ(written, data.size());
  for (unsigned l = 3; l <= 255; ++l) EXPECT_TRUE(lengths.count(l)) << l;
  EXPECT_EQ(lowCounts, (std::set<unsigned>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(intoSpaces);
  EXPECT_TRUE(distance1);
  EXPECT_TRUE(distance8192);
  Decoder d;
  EXPECT_PRED_FORMAT2(SameBytes, DecodeWhole(d.dut, encode::EncodeLzItems(items)).output, data);
}

TEST(LzHuffmanEncoder, RoundTrips) {
  Bytes everything = testing::LzEveryFeature();
  // Appending all 256 byte values asks for up to 510 symbols: 256 literals, 253 lengths and the
  // end.
  for (unsigned b = 0; b < 256; ++b) everything.push_back(static_cast<std::uint8_t>(b));  // all literals too
  const Bytes big = [] {
    Bytes b = MakeCorpus(Corpus::Text, 80000, 1);
    for (const Bytes& part : {MakeCorpus(Corpus::Binary, 50000, 2), MakeCorpus(Corpus::Noise, 30000, 3),
                              MakeCorpus(Corpus::Runs, 40000, 4)})
      b.insert(b.end(), part.begin(), part.end());
    return b;
  }();
  struct Case {
    const char* what;
    Bytes data;
    encode::LzHuffmanOptions options;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"one byte", {'x'}, {}},
      {"one space", {' '}, {}},
      {"text", MakeCorpus(Corpus::Text, 30000, 5), {}},
      {"binary", MakeCorpus(Corpus::Binary, 30000, 6), {}},
      {"long runs", MakeCorpus(Corpus::Runs, 30000, 7), {}},
      {"random", MakeCorpus(Corpus::Noise, 30000, 1), {}},
      {"every literal and every length", everything, {}},
      {"literals only", MakeCorpus(Corpus::Text, 5000, 8), {.maxMatch = 255, .literalsOnly = true}},
      {"short matches", MakeCorpus(Corpus::Runs, 5000, 9), {.maxMatch = 3}},
      {"200 KB", big, {}},
  };
  for (const Case& c : cases) {
    const Bytes stream = encode::EncodeLzHuffman(c.data, c.options);
    // The stream opens with its entry count, 16 bits with the low byte first. A tree of k leaves
    // takes 2(k - 1) entries, so two is the least, for two leaves, and 629 has room for 315
    // leaves. The case with every literal and every length has to fit that too.
    const unsigned nodes = Le16(stream.data());
    EXPECT_GE(nodes, 2u) << c.what;
    EXPECT_LE(nodes, 629u) << c.what;
    Decoder d;
    const auto got = DecodeWhole(d.dut, stream);
    EXPECT_TRUE(got.ended) << c.what;
    EXPECT_PRED_FORMAT2(SameBytes, got.output, c.data) << c.what;
  }
}

TEST(LzHuffmanEncoder, RefusesItemsNoStreamCarries) {
  using encode::LzItem;
  // Items are {length, value}: length 0 makes the value a literal byte, any other length makes it
  // a distance. The last four break the ranges: lengths 3 to 255, literals up to 255, distances
  // from 1.
  const std::vector<std::vector<LzItem>> cases = {
      {{3, 65}},                          // reach at the start is 64
      {{0, 'a'}, {0, 'b'}, {0, 'c'}, {0, 'd'}, {3, 129}},  // reach after 4 bytes is 128
      {{2, 1}},
      {{256, 1}},
      {{0, 256}},
      {{3, 0}},
  };
  for (const auto& items : cases) EXPECT_THROW(encode::EncodeLzItems(items), std::invalid_argument);
  // The same limits met exactly: 64 at the start, then 3 + 1 = 4 bytes written, where the reach
  // becomes 128.
  EXPECT_NO_THROW(encode::EncodeLzItems(std::vector<LzItem>{{3, 64}, {0, 'x'}, {3, 128}}));
}

}  // namespace
}  // namespace tavo
