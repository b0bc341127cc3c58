// A member's packed data for a storage method, from the project's encoders.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavo::encode {

// The methods that have an encoder, in the order a packer tries them.
std::span<const std::uint8_t> EncodableMethods();

// The packed data of `data` for `method` (for method 8 it begins with the
// width byte), or nothing when the method has no encoder.
std::optional<std::vector<std::uint8_t>> EncodeForMethod(std::uint8_t method, std::span<const std::uint8_t> data);

}  // namespace tavo::encode
