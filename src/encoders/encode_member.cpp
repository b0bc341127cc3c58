/*
 * Turns a member's data into packed data by looking the method up in one constant table of
 * function pointers. Callers either get the bytes whole by method number, or take a row and go
 * through measuring and then writing, with a plan carrying what the first pass learned to the
 * second. Which function pointers a row leaves null decides the path taken. A compile-time check
 * ties the rows to the table of methods, so changing one without the other stops the build.
 */
#include "encoders/encode_member.h"

#include <array>

#include "encoders/lz_huffman_encoder.h"
#include "encoders/lzw_encoder.h"
#include "encoders/lzw_reuse_encoder.h"
#include "encoders/run_length_encoder.h"
#include "encoders/squeeze_encoder.h"
#include "expand/methods.h"

namespace tavo::encode {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Data = std::span<const std::uint8_t>;

using Progress = EncodeProgress;

// The options are left at their defaults here and in WriteLzHuffman alike. They must stay equal,
// because writing parses the data again and needs the same items that were counted for the tree.
std::uint64_t MeasureLzHuffman(Data data, const EncoderSettings&, EncoderPlan& plan, const Progress& progress) {
  plan.lzHuffmanMeasured = true;
  return plan.lzHuffman.Measure(data, {}, progress);
}

// A measured plan is only good for the same data: a symbol it counted zero times generally has no
// code in the tree. Without one, a local plan is measured first, so `progress` runs through the
// data again for the write.
void WriteLzHuffman(Data data, const EncoderSettings&, const EncoderPlan* plan, ByteOutput& out,
                    const Progress& progress) {
  if (plan != nullptr && plan->lzHuffmanMeasured) {
    plan->lzHuffman.Write(data, {}, out, progress);
    return;
  }
  LzHuffmanPlan own;
  own.Measure(data, {}, progress);
  own.Write(data, {}, out, progress);
}

// One row per method that the table of methods marks as written by create.
constexpr MethodEncoder kEncoders[] = {
    {2, [](Data data, const EncoderSettings&) { return Bytes(data.begin(), data.end()); }, Trial::AsIs,
     [](Data data, const EncoderSettings&, const EncoderPlan*, ByteOutput& out, const Progress&) { out.Write(data); }},
    {3, [](Data data, const EncoderSettings&) { return EncodeRunLength(data); }, Trial::Full,
     [](Data data, const EncoderSettings&, const EncoderPlan*, ByteOutput& out, const Progress& p) {
       PutRunLength(data, out, p);
     }},
    // Squeezed data is made whole: its tree is written before its codes.
    {4, [](Data data, const EncoderSettings&) { return EncodeSqueeze(data); }, Trial::Full},
    {8, [](Data data, const EncoderSettings& s) { return EncodeLzwRleMember(data, s.lzwBits); }, Trial::Sampled,
     [](Data data, const EncoderSettings& s, const EncoderPlan*, ByteOutput& out, const Progress& p) {
       PutLzwRleMember(data, s.lzwBits, out, p);
     }},
    {9, [](Data data, const EncoderSettings&) { return EncodeLzw(data, 13, false); }, Trial::Sampled,
     [](Data data, const EncoderSettings&, const EncoderPlan*, ByteOutput& out, const Progress& p) {
       PutLzw(data, 13, false, out, p);
     }},
    {10, [](Data data, const EncoderSettings&) { return EncodeLzwReuse(data); }, Trial::Sampled,
     [](Data data, const EncoderSettings&, const EncoderPlan*, ByteOutput& out, const Progress& p) {
       PutLzwReuse(data, out, p);
     }},
    {11, [](Data data, const EncoderSettings&) { return EncodeLzHuffman(data); }, Trial::Reference, WriteLzHuffman,
     MeasureLzHuffman},
};

// The encoder rows and the table of methods agree: each row is a method
// marked written, each method marked written has a row, in the same order;
// the data stored as it is is the data the pump copies; one reference at
// most.
constexpr bool AgreesWithTheMethods() {
  std::size_t row = 0;
  std::size_t references = 0;
  for (const StorageMethod& m : kStorageMethods) {
    if (!m.writtenByCreate) continue;
    // The bound is tested first, so a marked method beyond the last row gives false instead of an
    // index past the array.
    if (row == std::size(kEncoders) || kEncoders[row].method != m.number) return false;
    if ((kEncoders[row].trial == Trial::AsIs) != MethodIsCopied(m.number)) return false;
    references += kEncoders[row].trial == Trial::Reference;
    ++row;
  }
  // Catches rows left over: if only six methods were marked, `row` would end at 6 against seven
  // rows.
  return row == std::size(kEncoders) && references <= 1;
}
static_assert(AgreesWithTheMethods(), "the encoder table must match the methods marked writtenByCreate");

// Taken from the rows, so the order is theirs: 2, 3, 4, 8, 9, 10, 11. Static storage keeps the
// span handed out valid.
constexpr auto kNumbers = [] {
  std::array<std::uint8_t, std::size(kEncoders)> numbers{};
  for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = kEncoders[i].method;
  return numbers;
}();

}  // namespace

std::span<const MethodEncoder> MethodEncoders() { return kEncoders; }

const MethodEncoder* EncoderFor(std::uint8_t method) {
  for (const MethodEncoder& e : kEncoders)
    if (e.method == method) return &e;
  return nullptr;
}

std::span<const std::uint8_t> EncodableMethods() { return kNumbers; }

// An empty result and no result differ: method 2 with empty data gives an empty vector, an
// unlisted number gives nullopt.
std::optional<std::vector<std::uint8_t>> EncodeForMethod(std::uint8_t method, std::span<const std::uint8_t> data,
                                                         const EncoderSettings& settings) {
  const MethodEncoder* encoder = EncoderFor(method);
  if (encoder == nullptr) return std::nullopt;
  return encoder->encode(data, settings);
}

}  // namespace tavo::encode

namespace tavo::encode {

std::uint64_t MeasureWith(const MethodEncoder& encoder, std::span<const std::uint8_t> data,
                          const EncoderSettings& settings, EncoderPlan& plan, const EncodeProgress& progress) {
  if (encoder.trial == Trial::AsIs) return data.size();
  // Must come before the `write` test: method 11 has both, and only `measure` fills the plan.
  if (encoder.measure != nullptr) return encoder.measure(data, settings, plan, progress);
  if (encoder.write != nullptr) {
    CountingOutput counted;
    encoder.write(data, settings, &plan, counted, progress);
    return counted.count();
  }
  // Reached by method 4, which has neither pointer. The bytes are dropped after counting, so
  // WriteWith encodes them again.
  return encoder.encode(data, settings).size();
}

void WriteWith(const MethodEncoder& encoder, std::span<const std::uint8_t> data, const EncoderSettings& settings,
               const EncoderPlan* plan, ByteOutput& out, const EncodeProgress& progress) {
  if (encoder.write != nullptr) {
    encoder.write(data, settings, plan, out, progress);
    return;
  }
  out.Write(encoder.encode(data, settings));
}

}  // namespace tavo::encode
