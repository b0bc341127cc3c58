// Members' directories from arbitrary type-2 records: the judgement of a
// record's data on its own, and whole runs of the extractor on the
// in-memory machine with directories asked for, which must never make a
// file or a directory anywhere but inside the destination, go through a
// link, or print a walk's warning that a run without directories does not.
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <span>
#include <string>

#include "driver/report.h"
#include "reader/member_path.h"
#include "reader/reader.h"

#include "support/memory_dos.h"
#include "support/sfx_run.h"

using tavo::testing::MemoryDos;

namespace {

// A directory judged Inside is a clean path of safe components, and its
// text, read and judged again, stays as it is.
void CheckReading(const std::uint8_t* data, std::size_t size) {
  char read[tavo::kMemberDirectoryMax + 2];
  const tavo::MemberDirectory d = tavo::ReadMemberDirectory(std::span<const std::uint8_t>(data, size), read);
  const tavo::DirectoryPath directory = tavo::JudgeMemberDirectory(std::span<const char>(read, d.length), d.fits);
  if (directory.verdict != tavo::PathVerdict::Inside) {
    if (directory.text[0] != '\0' || directory.length != 0) std::abort();
    return;
  }
  if (directory.length == 0 || directory.length > tavo::kMemberDirectoryMax) std::abort();
  if (std::strlen(directory.text) != directory.length || directory.text[directory.length - 1] != '\\') std::abort();
  tavo::Components components(directory);
  while (const char* component = components.Next())
    if (!tavo::MemberNameIsSafe(component)) std::abort();
  char again[tavo::kMemberDirectoryMax + 2];
  const tavo::MemberDirectory twice = tavo::ReadMemberDirectory(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(directory.text), directory.length), again);
  const tavo::DirectoryPath same = tavo::JudgeMemberDirectory(std::span<const char>(again, twice.length), twice.fits);
  if (same.verdict != tavo::PathVerdict::Inside || std::strcmp(same.text, directory.text) != 0) std::abort();
}

std::size_t Count(const std::string& text, const char* part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A machine with a destination, a link inside it and a directory the link
// leads to.
void SetUp(MemoryDos& dos) {
  dos.interactiveConsole = false;
  dos.AddDirectory("OUT");
  dos.AddDirectory("OUT\\DOCS");
  dos.AddDirectory("ELSEWHERE");
  dos.AddLink("OUT\\LINK", "ELSEWHERE");
  dos.AddLink("OUT\\DOCS\\LINK", "ELSEWHERE");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  CheckReading(data + 1, size - 1);
  const tavo::testing::Bytes archive(data + 1, data + size);
  const bool overwrite = (data[0] & 1) != 0;
  MemoryDos dos;
  SetUp(dos);
  tavo::testing::InstallProgram(dos, archive);
  const std::set<std::string> before = dos.directories;
  const std::uint8_t exit = tavo::testing::RunProgram(dos, overwrite ? "OUT /W" : "OUT", tavo::stub_option::kDirectories);
  if (exit != 0 && exit != 1 && exit != 2 && exit != 7) std::abort();
  // Inside the destination, by clean paths, never through the links.
  const auto inside = [](const std::string& path) {
    if (path.rfind("OUT\\", 0) != 0) return false;
    std::size_t start = 4;
    for (;;) {
      const std::size_t end = path.find('\\', start);
      const std::string component = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!tavo::MemberNameIsSafe(component.c_str())) return false;
      if (end == std::string::npos) return true;
      start = end + 1;
    }
  };
  // Nothing below either link (names are compared as the machine does,
  // without regard to case).
  const auto throughLink = [](std::string path) {
    for (char& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return path.rfind("OUT\\LINK\\", 0) == 0 || path.rfind("OUT\\DOCS\\LINK\\", 0) == 0 || path == "OUT\\LINK" ||
           path == "OUT\\DOCS\\LINK";
  };
  for (const auto& [path, file] : dos.files) {
    if (path == tavo::testing::kOwnPath) continue;
    if (!inside(path) || throughLink(path)) std::abort();
  }
  for (const std::string& directory : dos.directories) {
    if (before.count(directory) != 0) continue;
    if (!inside(directory) || throughLink(directory)) std::abort();
  }
  // The walk for the directories is silent: a run without them warns as
  // often.
  MemoryDos flat;
  SetUp(flat);
  tavo::testing::InstallProgram(flat, archive);
  tavo::testing::RunProgram(flat, "OUT /W", 0);
  if (Count(dos.ConsoleText(), tavo::kMsgBadHeader) != Count(flat.ConsoleText(), tavo::kMsgBadHeader)) std::abort();
  return 0;
}
