#include "pack_member.h"

#include "encoders/encode_member.h"
#include "encoders/lzw_encoder.h"

namespace tavo::tool {

PackedMember PackMember(std::span<const std::uint8_t> data, const PackOptions& options) {
  PackedMember best;
  bool found = false;
  for (std::uint8_t method : options.methods) {
    if (method == 2) {
      // Stored data is never copied: the caller writes the input itself.
      if (!found || data.size() < best.size) {
        best = PackedMember{2, {}, data.size()};
        found = true;
      }
      continue;
    }
    std::vector<std::uint8_t> packed;
    if (method == 8) {
      packed = encode::EncodeLzwRleMember(data, options.lzwBits);
    } else if (auto encoded = encode::EncodeForMethod(method, data)) {
      packed = std::move(*encoded);
    } else {
      continue;
    }
    if (!found || packed.size() < best.size) {
      best.method = method;
      best.size = packed.size();
      best.packed = std::move(packed);
      found = true;
    }
  }
  return best;
}

}  // namespace tavo::tool
