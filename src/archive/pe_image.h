// The one thing the archive readers need of a Windows (PE) image: where a
// signed self-extractor's signature begins. Authenticode puts a certificate
// table at the very end of the file, behind everything the loader maps, so
// behind an appended archive too; read as the archive's trailing records it
// would be damage. The table's start is then the end of the archive's data.
// Reads only through the service interface, bounds-checked, on the stack.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace tavo {

// The certificate table that a PE image's security directory (data
// directory entry 4) names. Unlike every other entry, its address is a file
// offset. Both fields 0 where there is none.
struct CertificateTable {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// The PE image's headers, from the MZ header's pointer to the PE signature
// up to the end of data directory entry 4, must lie before `headersEnd` (an
// image's headers lie in front of what is appended to it). No table where
// the file is no PE image, its headers are cut short or out of place, the
// optional header is neither PE32 nor PE32+ or too short for entry 4, or
// the entry is empty. The handle's position afterwards is unspecified.
CertificateTable FindCertificateTable(Dos& dos, Handle handle, std::uint32_t headersEnd);

// Where the archive's data end in the file open on `handle`, whose archive
// starts at `archiveStart`: at the start of the image's certificate table
// when that table is one signing put there, behind the archive start and
// running exactly to the end of the file (offset + size is the file's
// length), offset and size 8-byte aligned, and beginning with a
// certificate entry of sane length (8 bytes or more, at most the table),
// revision 1.0 or 2.0 and a known type. In every other case (no table, a
// stub signed before the archive was appended, a table that lies) the data
// run to the end of the file: kLastPosition. A read that fails counts as no
// table; the run meets the failure itself. The handle's position
// afterwards is unspecified.
std::uint32_t ArchiveDataEnd(Dos& dos, Handle handle, std::uint32_t archiveStart);

}  // namespace tavo
