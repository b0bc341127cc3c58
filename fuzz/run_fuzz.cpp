// Whole runs of the extractor over arbitrary archives on the in-memory
// machine: the header reader, its resynchronisation, trailing records,
// member extraction and the pump must never crash, hang or write anywhere
// but directly inside the destination.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "archive/member_header.h"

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
  // The largest expanded size that any valid header anywhere in the
  // archive gives each name: no file may hold more than its header promised.
  std::map<std::string, std::uint32_t> promised;
  for (std::size_t at = 0; at + tavo::kHeaderSize <= archive.size(); ++at) {
    tavo::MemberHeader header;
    std::memcpy(header.raw, archive.data() + at, tavo::kHeaderSize);
    if (!tavo::HeaderIsValid(header) || header.method() == tavo::MethodEnd) continue;
    char name[tavo::kNameFieldSize + 1];
    header.CopyName(name);
    std::string key = name;  // the machine's file names are case-blind
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::uint32_t& most = promised[key];
    if (header.expandedSize() > most) most = header.expandedSize();
  }
  for (const auto& [path, file] : dos.files) {
    if (path == tavo::testing::kOwnPath) continue;
    if (path.rfind("OUT\\", 0) != 0) std::abort();
    std::string name = path.substr(4);
    if (name.empty() || name.find_first_of("\\/:") != std::string::npos || name == "." || name == "..") std::abort();
    if (!(flags & 4 && name == "A" && file.data.size() == 3)) {
      auto it = promised.find(name);
      if (it == promised.end() || file.data.size() > it->second) std::abort();
    }
  }
  return 0;
}
