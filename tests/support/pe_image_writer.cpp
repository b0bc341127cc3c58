/*
 * Builds small PE files in memory, writing multi-byte fields low byte first. PeImage lays out
 * headers and a stub block; a caller may append an archive, and SignedLikeAuthenticode then adds a
 * certificate table and records its place in the headers. That last step finds the directory entry
 * by reading the header offset and magic back from the bytes, so it needs an image whose headers
 * PeImage wrote in full.
 */
#include "support/pe_image_writer.h"

#include <algorithm>

#include "archive/stub_block.h"
#include "platform/bytes.h"

namespace tavo::testing {

namespace {

constexpr std::size_t kStubBlockAt = 0x200;

void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b.at(at) = static_cast<std::uint8_t>(v);
  b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

Bytes PeImage(const PeLayout& layout) {
  Bytes image(kPeImageSize, 0);
  image[0] = 'M';
  image[1] = 'Z';
  Put32(image, 0x3C, layout.peOffset);
  const std::size_t pe = layout.peOffset;
  // 24 bytes are the signature and file header, 240 the larger optional header. The default 0x80
  // ends at 392, below 512; an offset above 248 leaves just the MZ header and its pointer, without
  // a stub block.
  if (pe + 24 + 240 > kStubBlockAt) return image;  // a pointer that leads nowhere useful
  image[pe] = 'P';
  image[pe + 1] = 'E';
  Put16(image, pe + 4, layout.plus ? 0x8664 : 0x14C);  // x86-64 or i386
  const std::uint16_t fullSize = layout.plus ? 240 : 224;
  // A chosen size changes this field alone; the directory entries keep their places.
  Put16(image, pe + 20, layout.optionalSize != 0 ? layout.optionalSize : fullSize);
  const std::size_t optional = pe + 24;
  Put16(image, optional, layout.plus ? 0x20B : 0x10B);
  Put32(image, optional + (layout.plus ? 108 : 92), layout.directoryCount);
  // The stub block, stamped with the image's length.
  std::copy(std::begin(kStubTag), std::end(kStubTag), image.begin() + kStubBlockAt);
  Put32(image, kStubBlockAt + kStubArchiveStartOffset, static_cast<std::uint32_t>(kPeImageSize));
  return image;
}

std::size_t SecurityDirectoryAt(const Bytes& image) {
  const std::size_t optional = Le32(image.data() + 0x3C) + 24;
  const bool plus = Le16(image.data() + optional) == 0x20B;
  // Entries are 8 bytes each, so entry 4 starts 32 bytes in: with the default offset, 128 + 24 +
  // 112 + 32 = 296 for PE32+.
  return optional + (plus ? 112 : 96) + 4 * 8;
}

void SetSecurityDirectory(Bytes& image, std::uint32_t offset, std::uint32_t size) {
  const std::size_t at = SecurityDirectoryAt(image);
  Put32(image, at, offset);
  Put32(image, at + 4, size);
}

Bytes SignedLikeAuthenticode(Bytes file, std::size_t body) {
  file.resize((file.size() + 7) / 8 * 8, 0);
  const std::size_t table = file.size();
  const std::size_t length = 8 + body;
  // The default body of 420 gives a length of 428, kept in the entry header, and a padded size of
  // 432, kept in the directory.
  const std::size_t padded = (length + 7) / 8 * 8;
  file.resize(table + padded, 0);
  Put32(file, table, static_cast<std::uint32_t>(length));
  Put16(file, table + 4, 0x0200);
  Put16(file, table + 6, 0x0002);
  // Every byte value, a trailing record's marker among them.
  for (std::size_t i = 0; i < body; ++i) file[table + 8 + i] = static_cast<std::uint8_t>(i * 37 + 11);
  SetSecurityDirectory(file, static_cast<std::uint32_t>(table), static_cast<std::uint32_t>(padded));
  return file;
}

}  // namespace tavo::testing
