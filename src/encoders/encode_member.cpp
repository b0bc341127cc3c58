#include "encoders/encode_member.h"

namespace tavo::encode {

namespace {
constexpr std::uint8_t kMethods[] = {2};
}  // namespace

std::span<const std::uint8_t> EncodableMethods() { return kMethods; }

std::optional<std::vector<std::uint8_t>> EncodeForMethod(std::uint8_t method, std::span<const std::uint8_t> data) {
  switch (method) {
    case 2:
      return std::vector<std::uint8_t>(data.begin(), data.end());
    default:
      return std::nullopt;
  }
}

}  // namespace tavo::encode
