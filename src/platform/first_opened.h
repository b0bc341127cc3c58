// The rule both file layers keep for files opened for reading by their path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavo {

// The first file a layer opens for reading, by its path and its identity (a
// volume, and a file on it). The run opens the program's own file twice by
// its path; a later open of that path must reach the same file, so that a
// file renamed onto the program's name in between is refused rather than
// read as the program.
class FirstOpened {
 public:
  // Records the first file opened. For a later one: false when it has the
  // first one's path but not its identity.
  bool Admits(const char* path, std::uint64_t volume, std::uint64_t file) {
    if (!known_) {
      const std::size_t length = std::strlen(path);
      if (length < sizeof path_) {
        std::memcpy(path_, path, length + 1);
        volume_ = volume;
        file_ = file;
        known_ = true;
      }
      return true;
    }
    return std::strcmp(path, path_) != 0 || (volume == volume_ && file == file_);
  }

 private:
  bool known_ = false;
  std::uint64_t volume_ = 0;
  std::uint64_t file_ = 0;
  char path_[4096];
};

}  // namespace tavo
