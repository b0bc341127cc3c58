// The LZW encoder of methods 8 and 9: what it writes decodes to the data,
// at every width limit, and method 8's member begins with the width byte.
#include "encoders/lzw_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoders/lzw.h"
#include "support/corpus.h"
#include "support/decode_harness.h"
#include "support/same_bytes.h"

namespace tavo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Corpus;
using testing::DecodeOutcome;
using testing::DecodeWhole;
using testing::MakeCorpus;
using testing::SameBytes;
using testing::TestWorkArea;

// The stream carries neither the width limit nor the run-length choice, so both must be the values
// the encoder was given. The state lives inside area and the lambdas hold it by reference, which
// works because DecodeWhole finishes before area goes out of scope.
DecodeOutcome Decode(const Bytes& stream, unsigned widthLimit, bool runLength) {
  TestWorkArea area;
  LzwState& state = area.as<LzwState>();
  return DecodeWhole({[&] { LzwInit(state, area.window(), static_cast<std::uint16_t>(widthLimit), runLength ? 1 : 0); },
                      [&](DecoderCall& call) { return LzwDecode(call, state); }},
                     stream);
}

struct Sample {
  const char* name;
  Bytes data;
};

// Built once on the first call and shared by the tests, so references into it stay valid. The
// order matters: WidthLimitsBelow9AreLiteralOnly picks its sample by index 3.
const std::vector<Sample>& Samples() {
  // The 70000 equal bytes exceed 65535, so a 16-bit position or count would wrap; without
  // run-length packing they also make codes that name the entry still being built.
  static const std::vector<Sample> samples = {
      {"empty", {}},
      {"one byte", {0x90}},
      {"text", MakeCorpus(Corpus::Text, 12000, 1)},
      {"runs and escapes", MakeCorpus(Corpus::Runs, 20000, 2)},
      {"random", MakeCorpus(Corpus::Noise, 20000, 3)},
      {"same byte", Bytes(70000, 'A')},
      {"mixed 200 KB", MakeCorpus(Corpus::Mixed, 200 << 10, testing::kBenchSeed)},
  };
  return samples;
}

TEST(LzwEncoder, BothMethodsAllWidthLimits) {
  for (const Sample& sample : Samples()) {
    for (bool runLength : {false, true}) {
      for (unsigned widthLimit = 9; widthLimit <= 13; ++widthLimit) {
        SCOPED_TRACE(std::string(sample.name) + (runLength ? " method 8 limit " : " method 9 limit ") +
                     std::to_string(widthLimit));
        const DecodeOutcome out = Decode(encode::EncodeLzw(sample.data, widthLimit, runLength), widthLimit, runLength);
        // Checked apart from the output, since matching bytes alone would not show that the
        // decoder saw the end.
        EXPECT_TRUE(out.ended);
        EXPECT_FALSE(out.contractBroken);
        EXPECT_PRED_FORMAT2(SameBytes, out.output, sample.data);
      }
    }
  }
}

TEST(LzwEncoder, WidthLimitsBelow9AreLiteralOnly) {
  const Bytes& data = Samples()[3].data;  // runs and escapes
  // Codes beyond the 256 byte values need at least 9 bits, so limits 0 to 8 leave none for
  // strings.
  for (unsigned widthLimit = 0; widthLimit < 9; ++widthLimit) {
    SCOPED_TRACE(widthLimit);
    const DecodeOutcome out = Decode(encode::EncodeLzw(data, widthLimit, true), widthLimit, true);
    EXPECT_TRUE(out.ended);
    EXPECT_PRED_FORMAT2(SameBytes, out.output, data);
  }
}

TEST(LzwEncoder, MemberStartsWithTheWidthByte) {
  const Bytes data = {'A', 'B', 'A', 'B', 'A', 'B', 'A', 'B', 'A', 'B', 'A', 'B'};
  const Bytes member = encode::EncodeLzwRleMember(data, 11);
  // Fatal on failure, because member[0] and begin() + 1 below need at least one byte.
  ASSERT_FALSE(member.empty());
  EXPECT_EQ(member[0], 11);
  // Past the width byte, the member must equal the bare stream that Decode takes.
  EXPECT_EQ(Bytes(member.begin() + 1, member.end()), encode::EncodeLzw(data, 11, true));
}

}  // namespace
}  // namespace tavo
