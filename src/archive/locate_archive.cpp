#include "archive/locate_archive.h"

#include <cstring>
#include <span>

#include "archive/stub_block.h"
#include "platform/bytes.h"

namespace tavo {

namespace {

constexpr std::uint16_t kChunk = 32768;
constexpr std::size_t kTagSize = sizeof kStubTag;

// Reads up to `into.size()` bytes at `position`; gives the count, 0 after a
// failure (with `error` set).
std::uint16_t ReadAt(Dos& dos, Handle handle, std::uint32_t position, std::span<std::uint8_t> into,
                     std::uint16_t& error) {
  if (dos.Seek(handle, SeekFrom::Start, position) != position) return 0;
  CountResult r = dos.Read(handle, into);
  if (r.error != 0) {
    error = r.error;
    return 0;
  }
  return r.count;
}

bool ReadHeaderAt(Dos& dos, Handle handle, std::uint32_t position, MemberHeader& header, std::uint16_t& error,
                  HeaderLengths lengths) {
  ClearHeader(header);
  ReadAt(dos, handle, position, std::span<std::uint8_t>(header.raw, kHeaderSize), error);
  return error == 0 && HeaderIsValid(header, lengths);
}

// Where an archive's first header was expected and its marker stands, but
// the header is bad: the archive is damaged at its start, and an archive
// found behind it by scanning is the rest of it.
struct DamagedStart {
  ArchiveKind kind = ArchiveKind::NotFound;
  std::uint32_t start = 0;

  void Note(ArchiveKind where, std::uint32_t position, const MemberHeader& header) {
    if (kind == ArchiveKind::NotFound && header.marker() == kHeaderMarker) {
      kind = where;
      start = position;
    }
  }
};

// A scan meets many 0x1A bytes in code and data; only a header that looks
// like a member's and is followed, behind its data, by another valid header
// (a member or the end marker) is taken for the start of an archive.
bool PlausibleArchiveAt(Dos& dos, Handle handle, std::uint32_t position, std::uint16_t& error,
                        HeaderLengths lengths) {
  MemberHeader header;
  if (!ReadHeaderAt(dos, handle, position, header, error, lengths)) return false;
  if (header.method() == MethodEnd) return false;
  char name[kNameFieldSize + 1];
  const std::uint16_t length = header.CopyName(name);
  if (length == 0 || length > kNameFieldSize - 1) return false;
  for (std::uint16_t i = 0; i < length; ++i) {
    const auto c = static_cast<std::uint8_t>(name[i]);
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  const std::uint64_t next =
      static_cast<std::uint64_t>(position) + HeaderLength(header, lengths) + header.compressedSize();
  if (next > 0xFFFFFFFFu) return false;
  return ReadHeaderAt(dos, handle, static_cast<std::uint32_t>(next), header, error, lengths);
}

// Looks for the tagged stub block of a tavo-sfx image and checks the offset
// stamped into it.
bool FindStubOffset(Dos& dos, Handle handle, std::uint32_t& start, std::uint16_t& error, DamagedStart& damaged,
                    HeaderLengths lengths) {
  // Each chunk keeps the last bytes of the one before, so that a tag split
  // between two reads is still seen.
  std::uint8_t buffer[kChunk];
  std::uint32_t base = 0;  // file position of buffer[0]
  std::uint16_t kept = 0;
  for (;;) {
    const std::uint16_t n =
        ReadAt(dos, handle, base + kept, std::span<std::uint8_t>(buffer + kept, kChunk - kept), error);
    if (n == 0) return false;
    const std::uint16_t filled = static_cast<std::uint16_t>(kept + n);
    const std::span<const std::uint8_t> filledPart(buffer, filled);
    for (std::size_t i = FindStubTag(filledPart); i < filled; i = FindStubTag(filledPart, i + 1)) {
      const std::uint32_t tagAt = base + static_cast<std::uint32_t>(i);
      // The stub may have been built for pointers of another width than
      // this program's: both places of the field are tried.
      for (const std::size_t fieldOffset : kStubArchiveStartOffsets) {
        std::uint8_t field[4];
        if (ReadAt(dos, handle, tagAt + static_cast<std::uint32_t>(fieldOffset), field, error) != 4) {
          if (error != 0) return false;
          continue;
        }
        const std::uint32_t candidate = Le32(field);
        MemberHeader header;
        if (candidate > tagAt && ReadHeaderAt(dos, handle, candidate, header, error, lengths)) {
          start = candidate;
          return true;
        }
        if (error != 0) return false;
        if (candidate > tagAt) damaged.Note(ArchiveKind::TavoSfx, candidate, header);
      }
    }
    if (filled < kTagSize) {
      kept = filled;
      continue;
    }
    kept = static_cast<std::uint16_t>(kTagSize - 1);
    for (std::uint16_t k = 0; k < kept; ++k) buffer[k] = buffer[filled - kept + k];
    base += filled - kept;
  }
}

bool ScanForArchive(Dos& dos, Handle handle, std::uint32_t& start, std::uint16_t& error, HeaderLengths lengths) {
  std::uint8_t buffer[kChunk];
  std::uint32_t base = 0;
  for (;;) {
    const std::uint16_t n = ReadAt(dos, handle, base, buffer, error);
    if (n == 0) return false;
    for (std::uint16_t i = 0; i < n; ++i) {
      const void* marker = std::memchr(buffer + i, kHeaderMarker, n - i);
      if (marker == nullptr) break;
      i = static_cast<std::uint16_t>(static_cast<const std::uint8_t*>(marker) - buffer);
      if (PlausibleArchiveAt(dos, handle, base + i, error, lengths)) {
        start = base + i;
        return true;
      }
      if (error != 0) return false;
    }
    base += n;
  }
}

}  // namespace

std::uint32_t MzImageLength(std::uint16_t lastPageBytes, std::uint16_t pages) {
  if (pages == 0 || lastPageBytes >= 512) return 0;
  const std::uint32_t full = static_cast<std::uint32_t>(pages) * 512;
  return lastPageBytes == 0 ? full : full - (512 - lastPageBytes);
}

bool ValidHeaderAt(Dos& dos, Handle handle, std::uint32_t position, std::uint16_t& error, HeaderLengths lengths) {
  MemberHeader header;
  return ReadHeaderAt(dos, handle, position, header, error, lengths);
}

ArchiveLocation LocateArchive(Dos& dos, Handle handle, HeaderLengths lengths) {
  ArchiveLocation found;
  std::uint16_t& error = found.error;
  DamagedStart damaged;
  MemberHeader header;
  // A file that is nothing but the end marker is an empty plain archive.
  if (ReadHeaderAt(dos, handle, 0, header, error, lengths)) {
    found.kind = ArchiveKind::Plain;
    return found;
  }
  if (error != 0) return found;
  damaged.Note(ArchiveKind::Plain, 0, header);

  if (FindStubOffset(dos, handle, found.start, error, damaged, lengths)) {
    found.kind = ArchiveKind::TavoSfx;
    return found;
  }
  if (error != 0) return found;

  std::uint8_t mz[6];
  if (ReadAt(dos, handle, 0, mz, error) == sizeof mz && mz[0] == 'M' && mz[1] == 'Z') {
    const std::uint32_t length = MzImageLength(Le16(mz + 2), Le16(mz + 4));
    if (length != 0 && ReadHeaderAt(dos, handle, length, header, error, lengths)) {
      found.kind = ArchiveKind::DosExecutable;
      found.start = length;
      return found;
    }
    if (length != 0 && error == 0) damaged.Note(ArchiveKind::DosExecutable, length, header);
  }
  if (error != 0) return found;

  if (ScanForArchive(dos, handle, found.start, error, lengths)) {
    found.kind = ArchiveKind::Scanned;
    // The archive starts where it was expected, with a bad first header;
    // the walk from there passes over the damage and reports it, as the
    // extractor's walk does.
    if (damaged.kind != ArchiveKind::NotFound && damaged.start < found.start) {
      found.kind = damaged.kind;
      found.start = damaged.start;
    }
    return found;
  }
  found.start = 0;
  return found;
}

const char* ArchiveKindName(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::Plain:
      return "plain";
    case ArchiveKind::TavoSfx:
      return "tavo-sfx";
    case ArchiveKind::DosExecutable:
      return "dos-sfx";
    case ArchiveKind::Scanned:
      return "scanned";
    case ArchiveKind::NotFound:
      break;
  }
  return "none";
}

}  // namespace tavo
