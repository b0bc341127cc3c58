// A member's packed data for a storage method, from the project's encoders:
// one row per method create writes, keyed by the method's number in the
// table of methods (expand/methods.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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

struct MethodEncoder {
  std::uint8_t method;
  // The packed data (for method 8 it begins with the width byte).
  std::vector<std::uint8_t> (*encode)(std::span<const std::uint8_t> data, const EncoderSettings& settings);
  Trial trial;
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

}  // namespace tavo::encode
