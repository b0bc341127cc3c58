// The block in the extractor's image that tells it where its archive starts.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace tavo
