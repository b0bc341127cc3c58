// Finds where the archive starts in a file that may be a plain archive, a
// self-extractor built from tavo-sfx, an MS-DOS self-extractor, or an
// archive behind other bytes. Reads only through the service interface and
// keeps everything on the stack.
#pragma once

#include <cstdint>

#include "archive/member_header.h"
#include "platform/dos.h"

namespace tavo {

enum class ArchiveKind : std::uint8_t {
  NotFound,       // no archive: nothing below checked out
  Plain,          // a valid header at offset 0
  TavoSfx,        // the offset stamped into a tavo-sfx stub block
  DosExecutable,  // an MZ image with the archive behind its declared length
  Scanned,        // the first plausible member header found by scanning
};

struct ArchiveLocation {
  ArchiveKind kind = ArchiveKind::NotFound;
  std::uint32_t start = 0;  // file position of the first member header
  std::uint16_t error = 0;  // a DOS error code when a read failed
};

// The image length an MZ header declares: pages of 512 bytes, the last one
// holding `lastPageBytes` (0: a full page). 0 when the fields make no sense.
std::uint32_t MzImageLength(std::uint16_t lastPageBytes, std::uint16_t pages);

// True when the header at `position` is valid (a member or the end marker),
// read as `lengths` says. The handle's position afterwards is unspecified.
bool ValidHeaderAt(Dos& dos, Handle handle, std::uint32_t position, std::uint16_t& error,
                   HeaderLengths lengths = HeaderLengths::Uniform);

// Tries, in this order: a plain archive, a tavo-sfx stub block, an MZ
// executable, and a scan, with headers read as `lengths` says. The handle
// must be open on the file; its position afterwards is unspecified.
ArchiveLocation LocateArchive(Dos& dos, Handle handle, HeaderLengths lengths = HeaderLengths::Uniform);

const char* ArchiveKindName(ArchiveKind kind);

}  // namespace tavo
