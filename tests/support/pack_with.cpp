// Maps a storage method to the project's encoder for it.
#include <stdexcept>

#include "encoders/encode_member.h"
#include "support/archive_writer.h"

namespace tavo::testing {

// A method with no encoder throws, so a test cannot go on with empty data.
Bytes PackWith(std::uint8_t method, std::span<const std::uint8_t> data) {
  std::optional<Bytes> packed = encode::EncodeForMethod(method, data);
  if (!packed) throw std::invalid_argument("no encoder for this method");
  return *packed;
}

// The packed data holds all `actual` bytes while expandedSize says `promised`: with 10 and 4, six
// bytes come out beyond the promise.
MemberSpec OutgrowingMember(std::string name, std::size_t actual, std::uint32_t promised) {
  MemberSpec spec;
  spec.name = std::move(name);
  spec.method = 3;
  spec.expanded = Bytes(actual, 'z');
  spec.packed = PackWith(3, spec.expanded);
  spec.expandedSize = promised;
  return spec;
}

}  // namespace tavo::testing
