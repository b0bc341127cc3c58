#include "archive/pe_image.h"

#include <cstddef>
#include <span>

#include "platform/bytes.h"

namespace tavo {

namespace {

// The fields as the PE format places them.
constexpr std::uint32_t kPeOffsetField = 0x3C;         // in the MZ header: where "PE\0\0" stands
constexpr std::uint32_t kPeSignature = 0x00004550;     // "PE\0\0"
constexpr std::uint32_t kCoffHeaderSize = 20;          // behind the signature
constexpr std::uint32_t kOptionalHeaderSizeField = 16; // in the COFF header
constexpr std::uint32_t kOptionalHeaderAt = 4 + kCoffHeaderSize;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
// Within the optional header: the count of data directory entries and the
// entries themselves (8 bytes each: address, size), for PE32 and PE32+.
constexpr std::uint32_t kPe32DirectoryCount = 92;
constexpr std::uint32_t kPe32PlusDirectoryCount = 108;
constexpr std::uint32_t kDirectoryEntrySize = 8;
constexpr std::uint32_t kSecurityEntry = 4;
// All of it, from the signature to the end of entry 4 of a PE32+ header,
// which places the entries last.
constexpr std::uint32_t kHeadersRead =
    kOptionalHeaderAt + kPe32PlusDirectoryCount + 4 + (kSecurityEntry + 1) * kDirectoryEntrySize;

// A certificate entry's header: its length (header included, padding not),
// its revision and its type.
constexpr std::uint32_t kEntryHeaderSize = 8;
constexpr std::uint32_t kTableAlignment = 8;

// Reads `into.size()` bytes at `position`; false when fewer came or the
// read failed.
bool ReadAt(Dos& dos, Handle handle, std::uint32_t position, std::span<std::uint8_t> into) {
  if (dos.Seek(handle, SeekFrom::Start, position) != position) return false;
  const CountResult r = dos.Read(handle, into);
  return r.error == 0 && r.count == into.size();
}

constexpr bool KnownRevision(std::uint16_t revision) { return revision == 0x0100 || revision == 0x0200; }
// X.509, PKCS #7 signed data, reserved, terminal-server protocol stack.
constexpr bool KnownType(std::uint16_t type) { return type >= 1 && type <= 4; }

}  // namespace

CertificateTable FindCertificateTable(Dos& dos, Handle handle, std::uint32_t headersEnd) {
  std::uint8_t mz[kPeOffsetField + 4];
  if (!ReadAt(dos, handle, 0, mz) || mz[0] != 'M' || mz[1] != 'Z') return {};
  const std::uint32_t pe = Le32(mz + kPeOffsetField);
  std::uint8_t headers[kHeadersRead];
  // A PE32 header is shorter than a PE32+ one; what is read must be there
  // in either case, so the PE32+ length bounds both.
  if (pe > headersEnd || headersEnd - pe < kHeadersRead || !ReadAt(dos, handle, pe, headers)) return {};
  if (Le32(headers) != kPeSignature) return {};
  const std::uint8_t* optional = headers + kOptionalHeaderAt;
  const std::uint16_t optionalSize = Le16(headers + 4 + kOptionalHeaderSizeField);
  std::uint32_t countAt = 0;
  switch (Le16(optional)) {
    case kPe32Magic:
      countAt = kPe32DirectoryCount;
      break;
    case kPe32PlusMagic:
      countAt = kPe32PlusDirectoryCount;
      break;
    default:
      return {};
  }
  const std::uint32_t entryAt = countAt + 4 + kSecurityEntry * kDirectoryEntrySize;
  if (Le32(optional + countAt) <= kSecurityEntry || optionalSize < entryAt + kDirectoryEntrySize) return {};
  return {Le32(optional + entryAt), Le32(optional + entryAt + 4)};
}

std::uint32_t ArchiveDataEnd(Dos& dos, Handle handle, std::uint32_t archiveStart) {
  const CertificateTable table = FindCertificateTable(dos, handle, archiveStart);
  const std::uint64_t end = std::uint64_t{table.offset} + table.size;
  if (table.offset <= archiveStart || table.offset % kTableAlignment != 0 || table.size % kTableAlignment != 0 ||
      end >= kLastPosition) {
    return kLastPosition;
  }
  // The table's last byte is there, and nothing behind it.
  std::uint8_t byte[1];
  if (!ReadAt(dos, handle, static_cast<std::uint32_t>(end - 1), byte)) return kLastPosition;
  if (dos.Seek(handle, SeekFrom::Start, static_cast<std::uint32_t>(end)) != end) return kLastPosition;
  const CountResult beyond = dos.Read(handle, byte);
  if (beyond.error != 0 || beyond.count != 0) return kLastPosition;
  std::uint8_t entry[kEntryHeaderSize];
  if (!ReadAt(dos, handle, table.offset, entry)) return kLastPosition;
  const std::uint32_t length = Le32(entry);
  if (length < kEntryHeaderSize || length > table.size || !KnownRevision(Le16(entry + 4)) ||
      !KnownType(Le16(entry + 6))) {
    return kLastPosition;
  }
  return table.offset;
}

}  // namespace tavo
