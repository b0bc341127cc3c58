// Whole runs of the extractor over arbitrary archives on the in-memory
// machine: the header reader, its resynchronisation, trailing records,
// member extraction and the pump must never crash, hang, write anywhere
// but directly inside the destination, leave a file that no header vouches
// for, replace a file unbidden, or end with 0 after a failure.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "archive/member_header.h"
#include "expand/crc16.h"
#include "driver/report.h"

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
  // What any valid header anywhere in the archive promises for each name:
  // a file is only ever published once its size and CRC match a header's.
  std::set<std::tuple<std::string, std::uint32_t, std::uint16_t>> promised;
  std::uint32_t largestPromised = 0;
  for (std::size_t at = 0; at + tavo::kHeaderSize <= archive.size(); ++at) {
    tavo::MemberHeader header;
    std::memcpy(header.raw, archive.data() + at, tavo::kHeaderSize);
    if (!tavo::HeaderIsValid(header) || header.method() == tavo::MethodEnd) continue;
    char name[tavo::kNameFieldSize + 1];
    header.CopyName(name);
    std::string key = name;  // the machine's file names are case-blind
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    promised.insert({key, header.expandedSize(), header.crc()});
    if (header.expandedSize() > largestPromised) largestPromised = header.expandedSize();
  }
  // Nor does a member that fails ever hold more than a header promised.
  if (dos.largestStaged > largestPromised) std::abort();
  const std::vector<std::uint8_t> before = {1, 2, 3};
  for (const auto& [path, file] : dos.files) {
    if (path == tavo::testing::kOwnPath) continue;
    if (path.rfind("OUT\\", 0) != 0) std::abort();
    std::string name = path.substr(4);
    if (name.empty() || name.find_first_of("\\/:") != std::string::npos || name == "." || name == "..") std::abort();
    if (flags & 4 && name == "A" && file.data == before) continue;
    // Only "y" or /W replaces a file that was there.
    if (flags & 4 && name == "A" && !(flags & 2) && !(flags & 16)) std::abort();
    const auto length = static_cast<std::uint32_t>(file.data.size());
    if (promised.count({name, length, tavo::Crc16Update(0, file.data)}) == 0) std::abort();
  }
  // Each record and message prints once: the console never outgrows the
  // archive by more than the fixed texts of its headers.
  if (dos.console.size() > 200 + 64 * size) std::abort();
  // A run that ends with 0 printed no failure (unless the text came from
  // the archive itself, in a comment).
  if (exit == 0) {
    const std::string console = dos.ConsoleText();
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (const char* failure : {tavo::kMsgBadHeader, tavo::kMsgCrcMismatch, tavo::kMsgNotExtracted,
                                tavo::kMsgNotSupported, tavo::kMsgTooManyBits, tavo::kMsgWriteError,
                                tavo::kMsgReadError, tavo::kMsgCouldNotOpen, tavo::kMsgNoMemory, tavo::kMsgDiskError})
      if (console.find(failure) != std::string::npos && input.find(failure) == std::string::npos) std::abort();
  }
  return 0;
}
