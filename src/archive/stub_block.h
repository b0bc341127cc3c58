// The block in the extractor's image that tells it where its archive starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tavo {

// Marks the block in the executable file so that the build can stamp the
// archive start offset (the length of the finished extractor) into it, and
// host tools can read it back from a self-extractor.
inline constexpr char kStubTag[16] = {'t', 'a', 'v', 'o', '-', 's', 't', 'u',
                                      'b', '-', 'b', 'l', 'o', 'c', 'k', '\0'};

// Options a self-extractor may be made with, beyond what the DOS program
// did. A built extractor carries none (so `cat extractor archive` behaves as
// the DOS program did, byte for byte); `tavo sfx` stamps them.
namespace stub_option {
inline constexpr std::uint8_t kDirectories = 0x01;  // members go into the directories their type-2 records name
inline constexpr std::uint8_t kModes = 0x02;        // files get the permission bits their mode records give
inline constexpr std::uint8_t kRun = 0x04;          // a command runs once every member was extracted
inline constexpr std::uint8_t kTemporary = 0x08;    // the files go to a private directory, removed after the command
}  // namespace stub_option

struct StubBlock {
  char tag[16];
  // The environment block of the running program (filled in at start-up).
  const std::uint8_t* environment;
  // File position of the first member header in the program's own file.
  std::uint32_t archiveStart;
  // The name under which the program opens itself when the system cannot
  // tell it its own path.
  char fallbackName[13];
  // The options this build of the extractor carries out (set when it is
  // built), and those it was made with (stamped, 0 in a built extractor).
  std::uint8_t understood;
  std::uint8_t options;
  // With kRun: the length of the command (at most kLongestCommand bytes of
  // printable ASCII), whose bytes stand in the file right before the archive
  // start, between the extractor and the archive.
  std::uint16_t commandLength;
};

inline constexpr std::size_t kStubArchiveStartOffset = offsetof(StubBlock, archiveStart);
inline constexpr std::size_t kStubUnderstoodOffset = offsetof(StubBlock, understood);
inline constexpr std::size_t kStubOptionsOffset = offsetof(StubBlock, options);
inline constexpr std::size_t kStubCommandLengthOffset = offsetof(StubBlock, commandLength);
// Where the field lies in a stub built for 8-byte pointers and in one built
// for 4-byte pointers: a reader knows both, whatever its own width (the page's
// WebAssembly module reads self-extractors built for 64-bit hosts).
inline constexpr std::size_t kStubArchiveStartOffsets[] = {sizeof kStubTag + 8, sizeof kStubTag + 4};
static_assert(kStubArchiveStartOffset == kStubArchiveStartOffsets[0] ||
              kStubArchiveStartOffset == kStubArchiveStartOffsets[1]);

// Where the next stub tag in `bytes` begins, at `from` or later; `bytes.size()`
// when no whole tag follows.
inline std::size_t FindStubTag(std::span<const std::uint8_t> bytes, std::size_t from = 0) {
  while (from + sizeof kStubTag <= bytes.size()) {
    const void* first = std::memchr(bytes.data() + from, kStubTag[0], bytes.size() - sizeof kStubTag + 1 - from);
    if (first == nullptr) break;
    from = static_cast<std::size_t>(static_cast<const std::uint8_t*>(first) - bytes.data());
    if (std::memcmp(bytes.data() + from, kStubTag, sizeof kStubTag) == 0) return from;
    ++from;
  }
  return bytes.size();
}

}  // namespace tavo
