/*
 * Sets up what a self-extractor finds when it starts and hands it to StartUp, whose result is the
 * exit status. InstallProgram places the program file; RunProgram and RunWithWords build the
 * command tail, the environment block and the stub block. StartUp gets pointers into local
 * strings, which live until it returns. The archive start given to a run must match the installed
 * file, as the default kStubLength does.
 */
#include "support/sfx_run.h"

#include <cstring>

#include "driver/start_up.h"

namespace tavo::testing {

void InstallProgram(MemoryDos& dos, const Bytes& archive, bool underFallbackName) {
  Bytes program(kStubLength, 'X');
  program.insert(program.end(), archive.begin(), archive.end());
  if (!underFallbackName) dos.AddDirectory("C:\\APPS");
  dos.AddFile(underFallbackName ? "TAVO-201.EXE" : kOwnPath, std::move(program));
}

std::uint8_t RunProgram(Dos& dos, const std::string& tail, std::uint8_t options, const std::string& ownPath,
                        std::uint32_t archiveStart) {
  std::string commandTail = tail + "\r";
  // The length is explicit because the block holds zero bytes. An empty string ends the variables,
  // then a 16-bit count of 1 precedes the program's own path, as DOS lays it out.
  std::string environment("PATH=C:\\DOS\0COMSPEC=C:\\COMMAND.COM\0\0\x01\x00", 38);
  environment += ownPath;
  environment.push_back('\0');
  StubBlock stub{};
  std::memcpy(stub.tag, kStubTag, sizeof stub.tag);
  stub.archiveStart = archiveStart;
  // Twelve characters and the terminating zero.
  std::memcpy(stub.fallbackName, "TAVO-201.EXE", 13);
  stub.understood = options;
  stub.options = options;
  ProgramStart start;
  start.commandTail = reinterpret_cast<const std::uint8_t*>(commandTail.c_str());
  start.environment = reinterpret_cast<const std::uint8_t*>(environment.data());
  return StartUp(dos, start, stub);
}

// The words go over twice: joined by spaces in the tail, so -d and out become "-d out" and a CR,
// and as separate pointers, which keep a word containing a space whole. The pointers refer to the
// caller's strings.
std::uint8_t RunWithWords(Dos& dos, const std::vector<std::string>& words, std::uint8_t options,
                          const std::string& ownPath, std::uint32_t archiveStart) {
  std::string commandTail;
  for (const std::string& word : words) commandTail += (commandTail.empty() ? "" : " ") + word;
  commandTail += "\r";
  std::string environment("PATH=C:\\DOS\0\0\x01\x00", 15);
  environment += ownPath;
  environment.push_back('\0');
  StubBlock stub{};
  std::memcpy(stub.tag, kStubTag, sizeof stub.tag);
  stub.archiveStart = archiveStart;
  std::memcpy(stub.fallbackName, "TAVO-201.EXE", 13);
  stub.understood = options;
  stub.options = options;
  std::vector<const char*> pointers;
  for (const std::string& word : words) pointers.push_back(word.c_str());
  ProgramStart start;
  start.commandTail = reinterpret_cast<const std::uint8_t*>(commandTail.c_str());
  start.environment = reinterpret_cast<const std::uint8_t*>(environment.data());
  start.words = pointers.data();
  start.wordCount = static_cast<int>(pointers.size());
  return StartUp(dos, start, stub);
}

// Translates byte by byte: 0xB0 0xB0 8 8 0xDB becomes "..<<#". A CR without an LF behind it, even
// as the last byte, is kept as it is.
std::string Readable(const std::vector<std::uint8_t>& console) {
  std::string out;
  for (std::size_t i = 0; i < console.size(); ++i) {
    std::uint8_t c = console[i];
    if (c == '\r' && i + 1 < console.size() && console[i + 1] == '\n') {
      out += '\n';
      ++i;
    } else if (c == 0xB0) {
      out += '.';
    } else if (c == 0xDB) {
      out += '#';
    } else if (c == 8) {
      out += '<';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace tavo::testing
