// The archive locator over arbitrary files on the in-memory machine: it must
// never crash or hang, and whatever it reports must check out.
#include <cstdint>
#include <cstdlib>

#include "archive/locate_archive.h"
#include "support/memory_dos.h"

using tavo::ArchiveKind;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavo::testing::MemoryDos dos;
  dos.AddFile("IN.BIN", std::vector<std::uint8_t>(data, data + size));
  const tavo::HandleResult opened = dos.Open("IN.BIN");
  if (opened.handle == tavo::kNoHandle) std::abort();
  const tavo::ArchiveLocation found = tavo::LocateArchive(dos, opened.handle);
  if (found.error != 0) std::abort();  // the in-memory file never fails a read
  if (found.kind == ArchiveKind::NotFound) {
    if (found.start != 0) std::abort();
  } else {
    std::uint16_t error = 0;
    if (found.start >= size) std::abort();
    // A bad header is only reported where an archive had to start and its
    // marker stands (damage the walk passes over); a scan finds only good ones.
    if (!tavo::ValidHeaderAt(dos, opened.handle, found.start, error) &&
        (found.kind == ArchiveKind::Scanned || data[found.start] != 0x1A))
      std::abort();
    if (found.kind == ArchiveKind::Plain && found.start != 0) std::abort();
  }
  // A file with a valid header at offset 0 is always taken as plain.
  std::uint16_t error = 0;
  if (tavo::ValidHeaderAt(dos, opened.handle, 0, error) && found.kind != ArchiveKind::Plain) std::abort();
  dos.Close(opened.handle);
  return 0;
}
