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

// One row per method that the table of methods marks as written by create.
constexpr MethodEncoder kEncoders[] = {
    {2, [](Data data, const EncoderSettings&) { return Bytes(data.begin(), data.end()); }, Trial::AsIs},
    {3, [](Data data, const EncoderSettings&) { return EncodeRunLength(data); }, Trial::Full},
    {4, [](Data data, const EncoderSettings&) { return EncodeSqueeze(data); }, Trial::Full},
    {8, [](Data data, const EncoderSettings& s) { return EncodeLzwRleMember(data, s.lzwBits); }, Trial::Sampled},
    {9, [](Data data, const EncoderSettings&) { return EncodeLzw(data, 13, false); }, Trial::Sampled},
    {10, [](Data data, const EncoderSettings&) { return EncodeLzwReuse(data); }, Trial::Sampled},
    {11, [](Data data, const EncoderSettings&) { return EncodeLzHuffman(data); }, Trial::Reference},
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
    if (row == std::size(kEncoders) || kEncoders[row].method != m.number) return false;
    if ((kEncoders[row].trial == Trial::AsIs) != MethodIsCopied(m.number)) return false;
    references += kEncoders[row].trial == Trial::Reference;
    ++row;
  }
  return row == std::size(kEncoders) && references <= 1;
}
static_assert(AgreesWithTheMethods(), "the encoder table must match the methods marked writtenByCreate");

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

std::optional<std::vector<std::uint8_t>> EncodeForMethod(std::uint8_t method, std::span<const std::uint8_t> data,
                                                         const EncoderSettings& settings) {
  const MethodEncoder* encoder = EncoderFor(method);
  if (encoder == nullptr) return std::nullopt;
  return encoder->encode(data, settings);
}

}  // namespace tavo::encode
