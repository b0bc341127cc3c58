// A member's packed data for a storage method, from the project's encoders:
// one row per method create writes, keyed by the method's number in the
// table of methods (expand/methods.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "encoders/byte_output.h"
#include "encoders/lz_huffman_encoder.h"

namespace tavo::encode {

// What an encoder may be told beyond its input.
struct EncoderSettings {
  unsigned lzwBits = 13;  // method 8's code width limit
};

// How the packer's choice runs a method (see ChooseMethod).
enum class Trial : std::uint8_t {
  AsIs,       // nothing to run: the member's data is the input (stored)
  Full,       // always in full
  Reference,  // always in full; the measure on samples of large members
  Sampled,    // slow: left out of large members its samples show beaten by the reference
};

// What measuring a member's data with a method learned, for writing it:
// method 11 keeps its tree's counts, so that writing parses the data once
// more instead of twice.
struct EncoderPlan {
  LzHuffmanPlan lzHuffman;
  bool lzHuffmanMeasured = false;
};

struct MethodEncoder {
  std::uint8_t method;
  // The packed data (for method 8 it begins with the width byte).
  std::vector<std::uint8_t> (*encode)(std::span<const std::uint8_t> data, const EncoderSettings& settings);
  Trial trial;
  // The same data put out as it is made, holding none of it (nullptr: only
  // `encode` makes it). `plan` is what `measure` left, or null.
  void (*write)(std::span<const std::uint8_t> data, const EncoderSettings& settings, const EncoderPlan* plan,
                ByteOutput& out, const EncodeProgress& progress) = nullptr;
  // Its size, without putting it out (nullptr: `write` into a counting
  // output tells it).
  std::uint64_t (*measure)(std::span<const std::uint8_t> data, const EncoderSettings& settings, EncoderPlan& plan,
                           const EncodeProgress& progress) = nullptr;
};

// The encoders, in the order a packer tries them.
std::span<const MethodEncoder> MethodEncoders();

// The encoder of `method`, or nullptr when it has none.
const MethodEncoder* EncoderFor(std::uint8_t method);

// The methods that have an encoder, in the order a packer tries them.
std::span<const std::uint8_t> EncodableMethods();

// The packed data of `data` for `method` (a copy of the input for data
// stored as it is), or nothing when the method has no encoder.
std::optional<std::vector<std::uint8_t>> EncodeForMethod(std::uint8_t method, std::span<const std::uint8_t> data,
                                                         const EncoderSettings& settings = {});

// The size of the packed data of `data` for `encoder`, as little held as
// the encoder can: measured, written into a counting output, or encoded;
// `plan` keeps what writing it again can use.
std::uint64_t MeasureWith(const MethodEncoder& encoder, std::span<const std::uint8_t> data,
                          const EncoderSettings& settings, EncoderPlan& plan, const EncodeProgress& progress = {});

// Puts the packed data of `data` for `encoder` out (after MeasureWith with
// `plan`, or with none): written as it is made where the encoder can,
// encoded whole where it cannot.
void WriteWith(const MethodEncoder& encoder, std::span<const std::uint8_t> data, const EncoderSettings& settings,
               const EncoderPlan* plan, ByteOutput& out, const EncodeProgress& progress = {});

}  // namespace tavo::encode
