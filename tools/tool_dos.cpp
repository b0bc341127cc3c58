#include "tool_dos.h"

#include "expand/block_pump.h"
#include "tool_text.h"

#ifdef _WIN32
#include "win32/tool_host.h"
#else
#include "platform/posix_dos.h"
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tavo::tool {

namespace {

constexpr std::uint64_t kPositionEnd = 0xFFFFFFFFu;      // the last position an archive can have
constexpr std::size_t kCacheSize = 1u << 16;

// pread that goes on after interrupts and short counts; -1 on failure.
ssize_t ReadFully(int fd, std::uint8_t* into, std::size_t count, std::uint64_t at) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = pread(fd, into + done, count - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool standardInputHoldsArchive = false;

// Whether `fd` reads the same file as standard input.
bool IsStandardInput(int fd) {
  if (fd == STDIN_FILENO) return true;
  struct stat opened {}, input {};
  // Where the system gives no inode numbers (they are all 0), only `-` counts.
  return fstat(fd, &opened) == 0 && fstat(STDIN_FILENO, &input) == 0 && opened.st_ino != 0 &&
         opened.st_ino == input.st_ino && opened.st_dev == input.st_dev;
}

}  // namespace

bool StandardInputHoldsArchive() { return standardInputHoldsArchive; }

void ToolDos::AlignedFree::operator()(std::uint8_t* p) const { std::free(p); }

ToolDos::~ToolDos() {
  for (auto& [path, source] : sources_)
    if (source->owned && source->fd >= 0) close(source->fd);
}

BlockResult ToolDos::Allocate(std::uint16_t paragraphs) {
  if (paragraphs == 0xFFFF) return {nullptr, 0xFFFE};
  const std::size_t bytes = static_cast<std::size_t>(paragraphs) * 16;
  auto* block = static_cast<std::uint8_t*>(std::aligned_alloc(16, bytes == 0 ? 16 : bytes));
  if (block == nullptr) return {nullptr, 0};
  blocks_.emplace_back(block);
  return {block, 0};
}

std::span<std::uint8_t> ToolDos::LentMemory() {
  if (!lent_) lent_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(16, kLentMemorySize)));
  if (!lent_) return {};
  return {lent_.get(), kLentMemorySize};
}

// Copies a descriptor that cannot seek into an unnamed temporary file, up
// to the last position an archive can have.
std::uint16_t ToolDos::Spool(int from, Source& into) {
#ifdef _WIN32
  std::string dir = TemporaryDirectory();  // with its separator
  std::string pattern = dir + "tavo-input-XXXXXX";
  if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
#else
  const char* variable = std::getenv("TMPDIR");
  const std::string dir = variable != nullptr && *variable != '\0' ? variable : "/tmp";
  std::string pattern = dir + "/tavo-input-XXXXXX";
#endif
  // Where the copy was to go is named: the directory is the environment's
  // choice, not one the user typed.
  const std::string where = "cannot keep a copy of the input in " + HostText(ShownPath(ArgumentText(dir))) + ": ";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    openProblem = where + std::strerror(errno);
    return dos_error::kReadFault;
  }
  unlink(pattern.c_str());
  into.fd = fd;
  into.owned = true;
  std::vector<std::uint8_t> buffer(kCacheSize);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return DosErrorForErrno(errno, nullptr);
    if (n == 0) return 0;
    if (total + static_cast<std::uint64_t>(n) > kPositionEnd) {
      openProblem = "larger than 4 GiB, more than an archive can hold";
      return dos_error::kReadFault;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(fd, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        openProblem = where + std::strerror(errno);
        return dos_error::kReadFault;
      }
      done += w;
    }
    total += static_cast<std::uint64_t>(n);
    into.size = total;
  }
}

ToolDos::Source* ToolDos::SourceFor(const std::string& path, std::uint16_t& error) {
  if (auto it = sources_.find(path); it != sources_.end()) return it->second.get();
  auto source = std::make_unique<Source>();
  int fd = STDIN_FILENO;
  if (path != "-") {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      const int why = errno;
      error = DosErrorForErrno(why, path.c_str());
      // The DOS code says "no such directory" for these, where every
      // directory may be there: the system's own words say what is wrong.
      if (why == ENAMETOOLONG || why == ELOOP) openProblem = std::strerror(why);
      return nullptr;
    }
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (fd != STDIN_FILENO) close(fd);
    openProblem = "is a directory";
    error = dos_error::kAccessDenied;
    return nullptr;
  }
  if (isatty(fd) != 0) {
    if (fd != STDIN_FILENO) close(fd);
    openProblem = "is a terminal: give the archive as a file or through a pipe";
    error = dos_error::kAccessDenied;
    return nullptr;
  }
  if (IsStandardInput(fd)) standardInputHoldsArchive = true;
  if (lseek(fd, 0, SEEK_CUR) >= 0) {
    source->fd = fd;
    source->owned = fd != STDIN_FILENO;
    source->regular = S_ISREG(st.st_mode);
    // A device that seeks (a disk) tells its size by where its end is.
    const off_t end = source->regular ? st.st_size : lseek(fd, 0, SEEK_END);
    source->size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
  } else {
    // A pipe, a terminal, a socket: read once, kept for every later read.
    error = Spool(fd, *source);
    if (fd != STDIN_FILENO) close(fd);
    if (error != 0) {
      if (source->fd >= 0) close(source->fd);
      return nullptr;
    }
  }
  Source* kept = source.get();
  sources_[path] = std::move(source);
  return kept;
}

HandleResult ToolDos::Open(const char* path) {
  openProblem.clear();
  std::uint16_t error = 0;
  Source* source = SourceFor(path, error);
  if (source == nullptr) return {kNoHandle, error};
  const Handle handle = nextHandle_++;
  inputs_[handle] = Reader{source, 0, {}, 0};
  return {handle, 0};
}

void ToolDos::EndReadsAt(Handle handle, std::uint32_t end) {
  if (auto it = inputs_.find(handle); it != inputs_.end()) it->second.source->end = end;
}

void ToolDos::Close(Handle handle) { inputs_.erase(handle); }

std::uint64_t ToolDos::Size(Handle handle) const {
  const auto it = inputs_.find(handle);
  return it == inputs_.end() ? 0 : it->second.source->size;
}

// Reads up to `count` bytes at `at`. A hole of a sparse file is known to
// read as zeros and is not read at all, so a huge empty file scans fast.
std::int64_t ToolDos::Fill(const Source& source, std::uint8_t* into, std::size_t count, std::uint64_t at) {
  if (source.regular) {
    if (at >= source.size) return 0;
    const std::uint64_t left = source.size - at;
    const off_t data = lseek(source.fd, static_cast<off_t>(at), SEEK_DATA);
    std::uint64_t zeros = 0;
    if (data < 0 && errno == ENXIO) {
      zeros = left;  // nothing but a hole up to the end
    } else if (data > static_cast<off_t>(at)) {
      zeros = static_cast<std::uint64_t>(data) - at;
    }
    if (zeros > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({zeros, left, count}));
      std::fill_n(into, n, std::uint8_t{0});
      return static_cast<std::int64_t>(n);
    }
  }
  return ReadFully(source.fd, into, count, at);
}

CountResult ToolDos::Read(Handle handle, std::span<std::uint8_t> into) {
  auto it = inputs_.find(handle);
  if (it == inputs_.end()) return {0, dos_error::kInvalidHandle};
  Reader& r = it->second;
  // Nothing is read past the last position an archive can have, or past
  // the end EndReadsAt gave.
  const std::uint64_t end = std::min(r.source->end, kPositionEnd);
  const std::uint64_t room = r.position >= end ? 0 : end - r.position;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), room));
  std::size_t done = 0;
  while (done < want) {
    const std::uint64_t at = r.position + done;
    if (at >= r.cacheStart && at < r.cacheStart + r.cache.size()) {
      const std::size_t offset = static_cast<std::size_t>(at - r.cacheStart);
      const std::size_t n = std::min(want - done, r.cache.size() - offset);
      std::copy_n(r.cache.data() + offset, n, into.data() + done);
      done += n;
      continue;
    }
    if (want - done >= kCacheSize) {
      const std::int64_t n = Fill(*r.source, into.data() + done, want - done, at);
      if (n < 0) return {0, dos_error::kReadFault};
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
      continue;
    }
    r.cache.resize(kCacheSize);
    const std::int64_t n = Fill(*r.source, r.cache.data(), kCacheSize, at);
    if (n < 0) {
      r.cache.clear();
      return {0, dos_error::kReadFault};
    }
    r.cache.resize(static_cast<std::size_t>(n));
    r.cacheStart = at;
    if (n == 0) break;
  }
  r.position += done;
  return {static_cast<std::uint16_t>(done), 0};
}

std::uint32_t ToolDos::Seek(Handle handle, SeekFrom from, std::uint32_t offset) {
  auto it = inputs_.find(handle);
  if (it == inputs_.end()) return 0;
  Reader& r = it->second;
  const std::int64_t target = from == SeekFrom::Start ? static_cast<std::int64_t>(offset)
                                                      : static_cast<std::int64_t>(r.position) + static_cast<std::int32_t>(offset);
  // DOS positions are 32-bit; a position before the start is refused.
  if (target >= 0 && target <= static_cast<std::int64_t>(kPositionEnd)) r.position = static_cast<std::uint64_t>(target);
  return static_cast<std::uint32_t>(r.position);
}

}  // namespace tavo::tool
