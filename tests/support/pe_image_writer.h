// PE images for the tests of signed self-extractors: the headers of a
// minimal image, and a certificate table appended behind whatever follows
// the image, as signing appends one. The table's content is no real
// signature: the readers look at its place and its entry header only.
#pragma once

#include <cstdint>

#include "support/archive_writer.h"

namespace tavo::testing {

struct PeLayout {
  bool plus = true;                   // PE32+ (64-bit) or PE32
  std::uint32_t peOffset = 0x80;      // where the MZ header points: "PE\0\0"
  std::uint32_t directoryCount = 16;  // data directory entries the optional header declares
  // The optional header's declared size; 0: the whole header with its 16
  // entries.
  std::uint16_t optionalSize = 0;
};

// The image's headers, with an empty security directory, followed by a
// stub block stamped with the image's length (kPeImageSize), so that the
// tool finds an archive appended to it as a tavo-sfx's.
inline constexpr std::size_t kPeImageSize = 1024;
Bytes PeImage(const PeLayout& layout = {});

// Where data directory entry 4 of `image` lies; the table's offset and size
// there.
std::size_t SecurityDirectoryAt(const Bytes& image);
void SetSecurityDirectory(Bytes& image, std::uint32_t offset, std::uint32_t size);

// What signing appends to `file`: zeros up to an 8-byte boundary, then a
// table of one entry, its 8-byte header (length, revision 2.0, PKCS #7
// signed data) and `body` bytes that read as anything but trailing
// records, padded to 8 bytes; entry 4 of the headers points at it.
Bytes SignedLikeAuthenticode(Bytes file, std::size_t body = 420);

}  // namespace tavo::testing
