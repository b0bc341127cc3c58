// Maps a storage method to the project's encoder for it.
#include <stdexcept>

#include "encoders/encode_member.h"
#include "support/archive_writer.h"

namespace tavo::testing {

Bytes PackWith(std::uint8_t method, std::span<const std::uint8_t> data) {
  std::optional<Bytes> packed = encode::EncodeForMethod(method, data);
  if (!packed) throw std::invalid_argument("no encoder for this method");
  return *packed;
}

}  // namespace tavo::testing
