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

struct StubBlock {
  char tag[16];
  // The environment block of the running program (filled in at start-up).
  const std::uint8_t* environment;
  // File position of the first member header in the program's own file.
  std::uint32_t archiveStart;
  // The name under which the program opens itself when the system cannot
  // tell it its own path.
  char fallbackName[13];
};

inline constexpr std::size_t kStubArchiveStartOffset = offsetof(StubBlock, archiveStart);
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
