// The trailing-record walk over arbitrary bytes behind a sound archive: the
// comments, records passed over, damage and resynchronisation must never
// crash, hang or read the same record twice.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/archive_writer.h"
#include "support/memory_dos.h"
#include "support/sfx_run.h"

using tavo::testing::ArchiveWriter;
using tavo::testing::MemoryDos;

namespace {

// The console of the three members alone, with `paragraphs` of memory.
std::size_t BareConsoleSize(std::uint16_t paragraphs) {
  ArchiveWriter archive;
  archive.Stored("A", "a").Stored("B", "b").Stored("C", "c").End();
  MemoryDos dos;
  dos.interactiveConsole = false;
  dos.freeParagraphs = paragraphs;
  tavo::testing::RunSfx(dos, archive.bytes());
  return dos.console.size();
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  ArchiveWriter archive;
  archive.Stored("A", "a").Stored("B", "b").Stored("C", "c").End();
  archive.Raw(std::span<const std::uint8_t>(data + 1, size - 1));
  MemoryDos dos;
  dos.interactiveConsole = false;
  // Small input buffers make long comments print in several chunks.
  const auto paragraphs = static_cast<std::uint16_t>(2514 + 878 + (data[0] & 0x0F) * 64);
  dos.freeParagraphs = paragraphs;
  const std::uint8_t exit = tavo::testing::RunSfx(dos, archive.bytes());
  if (exit != 0 && exit != 1 && exit != 7) std::abort();
  // A damaged record is reported and fails the run (unless the warning's
  // text came from a comment).
  const std::string warning = "Warning!  Encountered bad archive header!";
  const std::string console = dos.ConsoleText();
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (exit == 0 && console.find(warning) != std::string::npos && input.find("Warning!") == std::string::npos)
    std::abort();
  // Every member is still extracted: the records never disturb the members.
  for (const char* name : {"A", "B", "C"})
    if (dos.Find(name) == nullptr) std::abort();
  // Each record prints at most once: beyond the members' own lines, the
  // console holds no more than the records' text (each comment's line
  // break fits in its record's header) and a warning and a count of bytes
  // skipped for each damage (the records may hold such texts too, which
  // only loosens the bound).
  if (console.size() > BareConsoleSize(paragraphs) + size + 72 * Count(console, warning)) std::abort();
  return 0;
}
