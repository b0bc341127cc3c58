// tavo create: a plain archive of host files, packed one member at a time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/member_header.h"
#include "command_line.h"
#include "help_text.h"
#include "encoders/encode_member.h"
#include "host_path.h"
#include "encoders/pack_archive.h"
#include "expand/storage_method.h"
#include "method_words.h"
#include "output_file.h"
#include "tool_text.h"

#if defined(_WIN32)
#include "win32/tool_host.h"
#endif

namespace tavo::tool {
namespace {

namespace fs = std::filesystem;

constexpr char kTooLarge[] = "too large for a member (at most 30,081,023 bytes)";

// The DOS date and time of a local time; clamped to what DOS can hold.
void DosStamp(std::time_t when, std::uint16_t& date, std::uint16_t& time) {
  std::tm t{};
#if defined(_WIN32)
  const bool known = SystemLocalTime(when, t);  // fails only far beyond either end
#else
  const bool known = localtime_r(&when, &t) != nullptr;  // fails only far beyond either end
#endif
  const long year = known ? t.tm_year + 1900L : 0;
  if (known ? year < 1980 : when < 0) {
    date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01 00:00:00
    time = 0;
    return;
  }
  if (!known || year > 2107) {
    date = (127 << 9) | (12 << 5) | 31;  // 2107-12-31 23:59:58
    time = (23 << 11) | (59 << 5) | 29;
    return;
  }
  date = static_cast<std::uint16_t>((year - 1980) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
  time = static_cast<std::uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | (t.tm_sec > 59 ? 59 : t.tm_sec) / 2);
}

// The progress line of create on a terminal: the file being packed and the
// share of all input bytes done.
class CreateProgress {
 public:
  explicit CreateProgress(std::uint64_t total, bool quiet) : total_(total), on_(!quiet && isatty(STDERR_FILENO) != 0) {}
  ~CreateProgress() { End(); }
  void Show(const std::string& name, std::uint64_t done) {
    if (!on_ || total_ == 0) return;
    ShowStatusLine("  " + HostText(ShownPath(ArgumentText(name))) + " " + std::to_string(done * 100 / total_) + "%");
  }
  // Wipes the line, so that what follows takes its place.
  void End() {
    if (on_) WipeStatusLine();
  }

 private:
  std::uint64_t total_;
  bool on_;
};

// The candidates of --method: for auto, every method create writes that
// the self-extractor expands, so that a self-extractor of the archive
// expands every member; or the one method named.
std::optional<std::vector<std::uint8_t>> MethodsFor(const std::string& method) {
  if (method == "auto") {
    std::vector<std::uint8_t> all;
    for (std::uint8_t m : encode::EncodableMethods())
      if (MethodSupported(m)) all.push_back(m);
    return all;
  }
  if (const std::optional<std::uint8_t> one = WrittenMethod(method)) return std::vector<std::uint8_t>{*one};
  return std::nullopt;
}

struct CreateInput {
  std::string path;
  std::string member;
  std::uint64_t size;     // as listed
  std::string directory;  // the member's DOS directory ("SRC\SUB\"), empty at the root
};

// SOURCE_DATE_EPOCH, as reproducible builds set it: a count of seconds since
// 1970, to which every later file time is clamped. None when it is unset or
// empty; false when it is not such a count.
bool SourceDateEpoch(std::optional<std::time_t>& epoch) {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  epoch.reset();
  if (text == nullptr || *text == '\0') return true;
  errno = 0;
  char* end = nullptr;
  const long long seconds = std::strtoll(text, &end, 10);
  if (*end != '\0' || errno != 0 || seconds < 0 || text[0] < '0' || text[0] > '9') return false;
  epoch = static_cast<std::time_t>(seconds);
  return true;
}

// A file's bytes, read once into memory that is kept for the next file.
// The packer reads them more than once (each method, then the CRC), so it
// must have a copy that no other program can change under it: a mapping
// of the file would show another program's writes half way, and fault
// where the file was cut short.
class FileBytes {
 public:
  // Reads to the end of the file, which may have grown or shrunk since its
  // size was taken (or, in /proc, never had one): at most `limit` bytes and
  // one more, which tells a file past the limit. `expected` sizes the
  // buffer. False with errno set when a read fails; memory running out
  // throws, and ends the run as it does anywhere in the tool.
  bool Read(int fd, std::size_t expected, std::size_t limit) {
    size_ = 0;
    for (;;) {
      if (size_ == buffer_.size()) {
        if (size_ > limit) break;
        buffer_.resize(std::min(std::max({expected + 1, size_ * 2, std::size_t{1} << 16}), limit + 1));
      }
      const std::size_t want = std::min<std::size_t>(buffer_.size() - size_, 1u << 20);
      const auto n = read(fd, buffer_.data() + size_, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      size_ += static_cast<std::size_t>(n);
    }
    return true;
  }
  std::span<const std::uint8_t> bytes() const { return {buffer_.data(), size_}; }

 private:
  std::vector<std::uint8_t> buffer_;
  std::size_t size_ = 0;
};

// The FILEs of create as the packer's inputs: each read in turn, with the
// progress line and, for -v, a line per stored member.
class FileInputs final : public encode::PackSource {
 public:
  FileInputs(const std::vector<CreateInput>& inputs, std::uint64_t total, const Common& common,
             std::optional<std::time_t> epoch)
      : inputs_(inputs), progress_(total, common.quiet), verbose_(common.verbose), epoch_(epoch) {}

  std::size_t Count() const override { return inputs_.size(); }

  bool Open(std::size_t index, encode::PackInput& input) override {
    const CreateInput& file = inputs_[index];
    progress_.Show(file.path, done_);
    // Not blocking: a pipe put in the file's place since it was looked at
    // must not hold the run waiting for a writer.
    const int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      problem = std::strerror(errno);
      return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      problem = "not a regular file";
      return false;
    }
    const auto size = static_cast<std::uintmax_t>(st.st_size);
#if defined(_WIN32)
    const std::time_t modified = LastWriteTime(fd, st.st_mtime);
#else
    const std::time_t modified = st.st_mtime;
#endif
    // No date later than the epoch, so that the same files give the same
    // archive whenever they were made.
    const std::time_t stamped = epoch_ && modified > *epoch_ ? *epoch_ : modified;
    const bool ok = bytes_.Read(fd, static_cast<std::size_t>(std::min<std::uintmax_t>(size, kLargestMember)),
                                kLargestMember);
    close(fd);
    if (!ok) {
      problem = "cannot be read";
      return false;
    }
    if (bytes_.bytes().size() > kLargestMember) {
      problem = kTooLarge;
      return false;
    }
    // The member holds the file as it was read, which is not the file as
    // its size said: a user must not take it for a copy made at one moment.
    if (bytes_.bytes().size() != size) {
      progress_.End();
      Note(file.path, "changed while it was read: stored as read");
      changed = true;
    }
    input.member = file.member;
    input.directory = file.directory;
    DosStamp(stamped, input.date, input.time);
    input.data = bytes_.bytes();
#if !defined(_WIN32)
    // The permission bits, for the extractors that give them back; Windows
    // has none to give.
    input.mode = static_cast<std::uint16_t>(st.st_mode & 0777);
#endif
    return true;
  }

  void Packed(std::size_t index, const encode::PackInput& input, const encode::PackedMember& member) override {
    done_ += input.data.size();
    if (!verbose_) return;
    progress_.End();
    PutText(stderr, "stored " + HostText(ShownPath(ArgumentText(inputs_[index].path))) + " as " + inputs_[index].directory +
                        inputs_[index].member + " (" +
                        std::to_string(member.method) + " " + MethodName(member.method) + ", " +
                        std::to_string(member.size) + " of " + std::to_string(input.data.size()) + " bytes)\n");
  }

  // Within a file, as each method runs over it.
  void Progress(std::size_t index, std::uint64_t done, std::uint64_t of) override {
    if (of != 0) progress_.Show(inputs_[index].path, done_ + inputs_[index].size * done / of);
  }

  // A file that vanished, or stopped being one that can be stored, since it
  // was looked at is left out as one found so when looked at.
  bool LeaveOut(std::size_t index) override {
    progress_.End();
    Note(inputs_[index].path, problem + ": left out");
    done_ += inputs_[index].size;
    leftOut = true;
    return true;
  }

  void EndProgress() { progress_.End(); }

  std::string problem;  // why the last Open failed
  bool changed = false;  // a file's length was not the one its size gave
  bool leftOut = false;  // a file could not be read when its turn came

 private:
  const std::vector<CreateInput>& inputs_;
  CreateProgress progress_;
  bool verbose_;
  std::optional<std::time_t> epoch_;
  std::uint64_t done_ = 0;
  FileBytes bytes_;
};

// The archive file as the packer's output.
class FileSink final : public encode::ByteSink {
 public:
  explicit FileSink(OutputFile& file) : file_(file) {}
  bool Write(std::span<const std::uint8_t> bytes) override { return file_.Write(bytes); }

 private:
  OutputFile& file_;
};

int CmdCreate(const Common& common, const Args& args) {
  const std::string method = args.Last("--method").value_or("auto");
  const std::optional<std::string> bits = args.Last("--lzw-bits");
  const bool strict = args.Has("--strict-names");
  std::optional<std::string> comment = args.Last("--comment");
  std::optional<std::time_t> epoch;
  if (!SourceDateEpoch(epoch)) return Usage(common, "SOURCE_DATE_EPOCH must be a count of seconds since 1970");
  if (args.operands.size() < 2) return Usage(common, "create needs ARCHIVE and at least one FILE");
  const std::string& archive = args.operands[0];
  std::vector<std::string> paths(args.operands.begin() + 1, args.operands.end());
#if defined(_WIN32)
  paths = ExpandFileWildcards(paths);
#endif
  encode::PackOptions options;
  if (auto methods = MethodsFor(method)) {
    options.methods = *methods;
  } else {
    return Usage(common, "--method takes " + WrittenMethodChoices());
  }
  if (bits) {
    char* end = nullptr;
    const long n = std::strtol(bits->c_str(), &end, 10);
    if (end == bits->c_str() || *end != '\0' || n < static_cast<long>(encode::kMinLzwBits) || n > static_cast<long>(encode::kMaxLzwBits))
      return Usage(common, "--lzw-bits takes 9 to 13");
    options.lzwBits = static_cast<unsigned>(n);
  }

  // The comment is shown through code page 437, as the archive's text is.
  if (comment) {
    std::size_t unmapped = 0;
    comment = DosTextFromHost(ArgumentText(*comment), unmapped);
    if (unmapped != 0 && !common.quiet)
      Note("--comment", std::to_string(unmapped) + " character(s) that code page 437 lacks stored as ?");
  }

  // The file that the archive replaces, reached through its links: it is
  // never one of its own members, which would hold its old bytes (and the
  // old ones theirs, run after run).
#if defined(_WIN32)
  struct stat target {};
  const std::optional<FileIdentity> replaced =
      archive != "-" && StatPath(archive, target) == 0 && S_ISREG(target.st_mode) ? FileIdentityOf(archive)
                                                                                        : std::nullopt;
#else
  struct stat target {};
  const bool replaces = archive != "-" && StatPath(archive, target) == 0 && S_ISREG(target.st_mode);
#endif

  // Every FILE that cannot be stored is named, and the others are stored;
  // a directory is walked in name order, so the same tree always gives the
  // same archive.
  int status = kExitSuccess;
  std::vector<CreateInput> inputs;
  std::uint64_t total = 0;
  // One namer per stored directory: names are unique within a directory,
  // files and directories alike, as DOS has them.
  std::map<std::string, DosNamer> namers;
  auto leaveOut = [&status](const std::string& path, const std::string& problem) {
    Note(path, problem + ": left out");
    status = kExitSkipped;
  };
  // The member name, or the directory component, for `base` in `directory`;
  // none when --strict-names refuses the change it needs.
  auto nameFor = [&](const std::string& path, const std::string& base,
                     const std::string& directory) -> std::optional<DosNamer::Name> {
    const DosNamer::Name name = namers[directory].Assign(base);
    if (name.mapped && strict) {
      leaveOut(path, "not a DOS file name (at most 8 characters, a dot and 3 more; no device name; not twice)");
      return std::nullopt;
    }
    return name;
  };
  auto addFile = [&](const std::string& path, const struct stat& st, const std::string& directory) {
    std::string problem;
    if (!S_ISREG(st.st_mode)) {
      problem = "not a regular file";
#if defined(_WIN32)
    } else if (replaced && FileIdentityOf(path) == replaced) {
      problem = "is the archive being written";
#else
    } else if (replaces && st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
      problem = "is the archive being written";
#endif
    } else if (static_cast<std::uintmax_t>(st.st_size) > kLargestMember) {
      problem = kTooLarge;
    } else if (const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); fd < 0) {
      problem = std::strerror(errno);
    } else {
      close(fd);
    }
    if (!problem.empty()) return leaveOut(path, problem);
    std::string base = PathText(HostPath(path).filename());
#if defined(_WIN32)
    // Windows drops the dots and blanks that end a name: "A.TXT." opens
    // A.TXT, and is stored under that name.
    while (base.size() > 1 && (base.back() == '.' || base.back() == ' ')) base.pop_back();
#endif
    const std::optional<DosNamer::Name> name = nameFor(path, base, directory);
    if (!name) return;
    if (name->mapped && !common.quiet) Note(path, "stored as " + directory + name->name);
    inputs.push_back({path, name->name, static_cast<std::uint64_t>(st.st_size), directory});
    total += static_cast<std::uint64_t>(st.st_size);
  };
  // A directory's entries, in the byte order of their names; a link to a
  // directory is not followed, so that no tree can hold itself.
  std::function<void(const std::string&, const std::string&)> addTree = [&](const std::string& dir,
                                                                            const std::string& directory) {
    std::error_code error;
    std::vector<std::string> names;
    for (fs::directory_iterator it(HostPath(dir), error), end; !error && it != end; it.increment(error))
      names.push_back(PathText(it->path().filename()));
    if (error) return leaveOut(dir, error.message());
    std::sort(names.begin(), names.end());
    for (const std::string& entry : names) {
      const std::string path = PathText(HostPath(dir) / HostPath(entry));
      struct stat st {};
#if defined(_WIN32)
      const bool link = false;  // the runtime's stat tells no links
      if (StatPath(path, st) != 0) {
#else
      if (lstat(path.c_str(), &st) != 0) {
        leaveOut(path, std::strerror(errno));
        continue;
      }
      const bool link = S_ISLNK(st.st_mode);
      if (link && stat(path.c_str(), &st) != 0) {
#endif
        leaveOut(path, std::strerror(errno));
        continue;
      }
      if (!S_ISDIR(st.st_mode)) {
        addFile(path, st, directory);
        continue;
      }
      if (link) {
        leaveOut(path, "a link to a directory, not followed");
        continue;
      }
      const std::optional<DosNamer::Name> name = nameFor(path, entry, directory);
      if (!name) continue;
      if (name->mapped && !common.quiet) Note(path, "stored as " + directory + name->name + "\\");
      addTree(path, directory + name->name + "\\");
    }
  };
  for (const std::string& path : paths) {
    struct stat st {};
    if (StatPath(path, st) != 0) {
      leaveOut(path, std::strerror(errno));
    } else if (!S_ISDIR(st.st_mode)) {
      addFile(path, st, "");
    } else {
      // The directory's own name is the members' first component; "." and
      // the like, which name none, put what they hold at the root.
      fs::path named = HostPath(path).lexically_normal();
      if (!named.has_filename() && named.has_parent_path()) named = named.parent_path();  // "src/"
      const std::string base = PathText(named.filename());
      if (base.empty() || base == "." || base == "..") {
        addTree(path, "");
      } else if (const std::optional<DosNamer::Name> name = nameFor(path, base, "")) {
        if (name->mapped && !common.quiet) Note(path, "stored as " + name->name + "\\");
        addTree(path, name->name + "\\");
      }
    }
  }
  if (inputs.empty()) {
    Note(archive, "nothing to store: not written");
    return kExitNothingWritten;
  }

  OutputFile output;
  if (!output.Open(archive, false)) {
    Note(archive, output.problem);
    return kExitFileError;
  }
  FileInputs files(inputs, total, common, epoch);
  FileSink sink(output);
  const encode::PackResult packed = encode::PackArchive(files, sink, options, comment);
  files.EndProgress();
  if (packed.status == encode::PackStatus::InputFailed) {
    Note(inputs[packed.input].path, files.problem);
    return kExitFileError;
  }
  if (packed.status == encode::PackStatus::OutputFailed || !output.Commit()) {
    Note(archive, output.problem);
    return kExitFileError;
  }
  return files.changed || files.leftOut ? std::max(status, kExitSkipped) : status;
}

}  // namespace

const Command kCreateCommand{"create", help::kCreateSummary, help::kCreateUsage, help::kCreateHelp,
    {{"-q", false}, {"-v", false}, {"--method", true}, {"--lzw-bits", true}, {"--comment", true}, {"--strict-names", false}},
    CmdCreate};

}  // namespace tavo::tool
