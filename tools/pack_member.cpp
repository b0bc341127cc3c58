/*
 * Lets the choice of method run an encoder callback for the candidates, then turns its answer into
 * a PackedMember.
 */
#include "pack_member.h"

#include "encoders/encode_member.h"
#include "encoders/lzw_encoder.h"
#include "encoders/method_choice.h"

namespace tavo::tool {

PackedMember PackMember(std::span<const std::uint8_t> data, const PackOptions& options) {
  encode::MethodChoice choice = encode::ChooseMethod(
      data, options.methods, [&options](std::uint8_t method, std::span<const std::uint8_t> input) {
        if (method == 8) return std::optional(encode::EncodeLzwRleMember(input, options.lzwBits));
        return encode::EncodeForMethod(method, input);
      });
  // A choice of 0 leaves the defaults: method 2, no packed data, size 0.
  if (choice.method == 0) return PackedMember{};
  return PackedMember{choice.method, std::move(choice.packed), choice.size};
}

}  // namespace tavo::tool
