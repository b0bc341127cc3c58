// Whole runs of the extractor over arbitrary archives on the in-memory
// machine: the header reader, its resynchronisation, trailing records,
// member extraction and the pump must never crash, hang or write anywhere
// but directly inside the destination.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/memory_dos.h"
#include "support/sfx_run.h"

using tavo::testing::MemoryDos;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const std::uint8_t memory = data[1];
  MemoryDos dos;
  dos.interactiveConsole = (flags & 1) != 0;
  dos.freeParagraphs = static_cast<std::uint16_t>(2514 + 878 + memory * 64);
  dos.QueueKeys((flags & 2) ? "yny" : "n");
  dos.AddDirectory("OUT");
  if (flags & 4) dos.AddFile("OUT\\A", {1, 2, 3});
  if (flags & 8) dos.writeLimit = 4096;
  tavo::testing::Bytes archive(data + 2, data + size);
  std::uint8_t exit = tavo::testing::RunSfx(dos, archive, (flags & 16) ? "OUT /W" : "OUT");
  if (exit != 0 && exit != 1 && exit != 2 && exit != 7) std::abort();
  for (const auto& [path, file] : dos.files) {
    if (path == tavo::testing::kOwnPath) continue;
    if (path.rfind("OUT\\", 0) != 0) std::abort();
    std::string name = path.substr(4);
    if (name.empty() || name.find_first_of("\\/:") != std::string::npos || name == "." || name == "..") std::abort();
  }
  return 0;
}
