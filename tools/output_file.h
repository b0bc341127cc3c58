// An output file of the tool (an archive, a self-extractor) made so that
// nothing found at or beside its path can redirect the write: the bytes go
// to a temporary file with a random name, created exclusively in the
// target's directory, which is given its mode on the descriptor and renamed
// over the target only once complete. A target that is a symbolic link is
// written through to the file it names; a FIFO or character device is
// written into directly, as is standard output for `-` (never a terminal).
// In a sticky directory writable by all (as /tmp), a link, file or FIFO
// that another user left at the name is refused.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <sys/types.h>

namespace tavo::tool {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Abandon(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // `executable`: a new file gets 0777 less the umask instead of 0666, and
  // an existing one gains execute wherever it grants read. False with
  // `problem` set when the output cannot be made.
  bool Open(const std::string& path, bool executable);
  bool Write(std::span<const std::uint8_t> bytes);
  // Moves the finished file into place (or flushes a direct output).
  bool Commit();
  // Removes the temporary file; a direct output is left as written.
  void Abandon();

  std::string problem;

 private:
  bool Fail(const std::string& what);

  int fd_ = -1;
  bool direct_ = false;
  std::string temporary_;
  std::string final_;
};

}  // namespace tavo::tool
