/*
 * Maps a storage method number to the encoder that packs a member's data for it, and lists the
 * numbers a caller can try.
 */
#include "encoders/encode_member.h"

#include "encoders/lz_huffman_encoder.h"
#include "encoders/lzw_encoder.h"
#include "encoders/lzw_reuse_encoder.h"
#include "encoders/run_length_encoder.h"

namespace tavo::encode {

namespace {
// Keep in step with the switch in EncodeForMethod: a number listed here without a case there would
// give nullopt.
constexpr std::uint8_t kMethods[] = {2, 3, 8, 9, 10, 11};
}  // namespace

std::span<const std::uint8_t> EncodableMethods() { return kMethods; }

std::optional<std::vector<std::uint8_t>> EncodeForMethod(std::uint8_t method, std::span<const std::uint8_t> data) {
  switch (method) {
    case 2:
      return std::vector<std::uint8_t>(data.begin(), data.end());
    case 3:
      return EncodeRunLength(data);
    case 8:
      return EncodeLzwRleMember(data, 13);
    case 9:
      return EncodeLzw(data, 13, false);
    case 10:
      return EncodeLzwReuse(data);
    case 11:
      return EncodeLzHuffman(data);
    default:
      return std::nullopt;
  }
}

}  // namespace tavo::encode
