// tavo extract: members into a directory, through the reader library's
// extraction (name checks, the question, staged output files), one archive
// at a time.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive_session.h"
#include "command_line.h"
#include "help_text.h"
#include "host_path.h"
#include "json_writer.h"
#ifdef _WIN32
#include "win32/tool_host.h"
#else
#include "platform/posix_dos.h"
#endif
#include "tool_text.h"

namespace tavo::tool {
namespace {

namespace fs = std::filesystem;

// Why a chosen member is not extracted once a failure has ended the run.
constexpr const char* kNotReached = "not extracted: an earlier failure ended the run";

// The outcome of a damaged member written all the same.
constexpr const char* kDamagedKept = "damaged-kept";

// What the options ask for: the destination (empty for the current
// directory) and what to do about an existing file.
struct ExtractOptions {
  std::string dir;
  Existing existing = Existing::Ask;
  Damaged damaged = Damaged::Dropped;  // --keep-damaged: Kept
  bool flat = false;                   // -j: every member into the destination itself
};

// Reads the options; gives the usage problem, or nothing.
std::string ReadOptions(const Args& args, ExtractOptions& options) {
  std::string overwrite = "ask";
  for (const auto& [option, value] : args.options) {
    if (option == "-j" || option == "--flat") {
      options.flat = true;
    } else if (option == "-d") {
      options.dir = value;
    } else if (option == "--overwrite") {
      overwrite = value;
    } else if (option == "-o") {
      overwrite = "always";
    } else if (option == "-n") {
      overwrite = "never";
    }
  }
  if (args.Has("--keep-damaged")) options.damaged = Damaged::Kept;
  if (args.operands.empty()) return "extract needs a FILE";
  // An empty DIR (as from an unset variable) names no directory; taken for
  // the default, it would put the members into the current directory.
  if (args.Has("-d") && options.dir.empty()) return "-d needs a directory name";
  if (overwrite == "ask") {
    options.existing = Existing::Ask;
  } else if (overwrite == "always") {
    options.existing = Existing::Replace;
  } else if (overwrite == "never") {
    options.existing = Existing::Keep;
  } else {
    return "--overwrite takes ask, always or never";
  }
  return {};
}

// The archives of the run, in order, and the patterns that choose members
// (none: all of them). After the first FILE, an operand is one more archive
// when it names an existing file (or is -) and no member of the first.
struct Plan {
  std::vector<std::string> archives;
  std::vector<std::string> patterns;
  std::unique_ptr<ArchiveSession> first;  // opened to tell the operands apart
  int firstStatus = 0;
};

Plan MakePlan(const Common& common, const std::vector<std::string>& operands) {
  Plan plan;
  std::vector<bool> couldBeArchive(operands.size(), false);
  std::vector<TypedPattern> typed;
  for (std::size_t i = 0; i < operands.size(); ++i) {
    struct stat st {};
    couldBeArchive[i] = i > 0 && (operands[i] == "-" || (StatPath(operands[i], st) == 0 && !S_ISDIR(st.st_mode)));
    typed.emplace_back(operands[i]);
  }
  // The members' names are kept for this only while such a file is on the
  // line: their paths are known once the walk is done.
  const bool candidates = std::find(couldBeArchive.begin(), couldBeArchive.end(), true) != couldBeArchive.end();
  std::vector<std::string> names;
  plan.first = std::make_unique<ArchiveSession>();
  plan.firstStatus = plan.first->Open(operands[0], common.quiet || common.json, false, [&](const Member& m) {
    if (candidates) names.emplace_back(m.name);
  });
  for (std::size_t n = 0; n < names.size(); ++n) {
    const std::string path = MemberPath(plan.first->DirectoryOf(n + 1), names[n]);
    for (std::size_t i = 1; i < operands.size(); ++i)
      if (couldBeArchive[i] && typed[i].MatchesMember(names[n], path)) couldBeArchive[i] = false;
  }
  plan.archives.push_back(operands[0]);
  for (std::size_t i = 1; i < operands.size(); ++i) (couldBeArchive[i] ? plan.archives : plan.patterns).push_back(operands[i]);
  return plan;
}

// Where the members go: the host's file layer, which also reads the keys
// that answer the question, the destination opened in it, and the
// destination as shown before each member's path.
#ifdef _WIN32
using FileLayer = Win32Dos;
#else
using FileLayer = PosixDos;
#endif

struct Target {
  std::unique_ptr<FileLayer> files;
  Handle directory = kNoHandle;
  std::string shown;
  std::vector<char> path = std::vector<char>(4096);

  Target() = default;
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  ~Target() {
    if (directory != kNoHandle) files->Close(directory);
  }
};

// Whether a member's name follows `dir` as it is. On Windows a backslash
// ends a directory too, and a drive alone (`C:`) names that drive's current
// directory, which a slash would turn into its root.
bool EndsInSeparator(const std::string& dir) {
#ifdef _WIN32
  if (dir.back() == '\\' || (dir.size() == 2 && dir[1] == ':')) return true;
#endif
  return dir.back() == '/';
}

// The directory a member is extracted into, as shown: each component's
// characters as names are shown, a separator behind each.
std::string DirectoryText(const DirectoryPath& directory) {
#ifdef _WIN32
  constexpr char kSeparator = '\\';
#else
  constexpr char kSeparator = '/';
#endif
  std::string shown;
  Components components(directory);
  while (const char* component = components.Next()) shown += NameText(component) + kSeparator;
  return shown;
}

// Makes the destination, when it is missing, and opens it, once: every
// member and member directory is made inside it, never through its path
// again, and a link another user left in a shared directory on its way is
// not followed. Gives the system's words for a destination that cannot be
// used, or nothing.
std::string MakeTarget(const std::string& dir, Target& target) {
#ifdef _WIN32
  target.files = MakeExtractionLayer();
#else
  target.files = std::make_unique<PosixDos>(STDIN_FILENO, STDERR_FILENO);
#endif
  const std::string host = ArgumentText(dir);
  // Shown with the host's separator, also the one after it.
  target.shown = dir.empty() ? "" : ShownPath(ArgumentText(EndsInSeparator(dir) ? dir : dir + "/"));
#ifdef _WIN32
  std::error_code ec;
  if (!dir.empty()) fs::create_directories(HostPath(dir), ec);
  const HandleResult opened = OpenHostDirectory(host.c_str());
#else
  const HandleResult opened = OpenHostDirectory(host.c_str(), /*makeMissing=*/true);
#endif
  target.directory = opened.handle;
  if (opened.error == dos_error::kLinkRefused) return "a symbolic link of another user in a shared directory: not followed";
  if (dir.empty() && opened.handle != kNoHandle) return {};
  // The system's words for what is wrong with it. (StatPath finds a
  // directory named with a trailing backslash, or as a drive alone.)
  const std::string probe = dir.empty() ? "." : dir;
  struct stat st {};
  if (StatPath(probe, st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
#ifndef _WIN32
  // A directory that may not be searched holds no file the tool can reach.
  if (access(probe.c_str(), X_OK) != 0) return std::strerror(errno);
#endif
  if (opened.handle == kNoHandle) {
    return opened.error == dos_error::kAccessDenied ? std::strerror(EACCES) : DosErrorText(opened.error);
  }
  return {};
}

// What the run says: lines on standard output and notes on standard error,
// or the JSON document.
class Report {
 public:
  Report(const Common& common, JsonWriter& json) : common_(common), json_(json) {}

  bool json() const { return common_.json; }

  void Begin(const std::string& dir) {
    if (common_.json) json_.BeginObject().Key("destination").Text(dir.empty() ? "." : ArgumentText(dir)).Key("archives").BeginArray();
  }

  void DestinationFailed(const std::string& dir, const std::string& why) {
    Note(dir, why);
    if (common_.json) {
      json_.BeginObject().Key("destination").Text(ArgumentText(dir)).Key("archives").BeginArray().EndArray();
      json_.Key("error").Text(why).Key("status").Number(kExitFileError).EndObject().EndDocument();
    }
  }

  // False for an archive that could not be read.
  bool BeginArchive(const std::string& file, const ArchiveSession& session, int status) {
    if (common_.json) WriteArchiveHead(json_, file, session, status);
    if (!session.error.empty()) {
      Note(file, session.error);
      return false;
    }
    if (common_.json) json_.Key("members").BeginArray();
    return true;
  }

  void Member(const std::string& file, const tavo::Member& m, const std::string& directory, const std::string& path,
              const MemberResult& result, const Verdict& verdict) {
    const std::string stored = MemberPath(directory, m.name);
    if (std::string(verdict.word) == kDamagedKept) {
      Note(file, NameText(stored) + ": damaged (" + Printable(verdict.message) + "): extracted all the same");
      if (!common_.quiet && !common_.json) Out("damaged   " + HostText(path) + "\n");
    } else if (result.ok()) {
      if (!common_.quiet && !common_.json) {
        std::string line = "extracted " + HostText(path);
        if (common_.verbose)
          line += "  (" + std::to_string(m.header.method()) + " " + MethodName(m.header.method()) + ", " +
                  std::to_string(m.header.expandedSize()) + " bytes)";
        Out(line + "\n");
      }
    } else if (std::strcmp(verdict.word, "kept") == 0) {
      if (!common_.quiet && !common_.json) Out("kept      " + HostText(path) + " (" + verdict.message + ")\n");
    } else {
      // The system's reason is said of the file as the user will find it;
      // what the archive's data or name caused, of the archive and member.
      // A reason of the system's that comes again is summed up at the end.
      if (verdict.ofOutput) {
        NoteShown(path, Printable(verdict.message));
        causes_.Add(verdict.message);
      } else {
        Note(file, NameText(stored) + ": " + Printable(verdict.message));
      }
    }
    Outcome(m, directory, path, verdict.word, verdict.message);
  }

  void NotReached(const tavo::Member& m, const std::string& directory, const std::string& path) {
    Outcome(m, directory, path, "not-reached", kNotReached);
  }

  void EndArchive(const std::string& file, ArchiveSession& session, std::size_t unreached, int status) {
    // A reason of the system's that came more than once is summed up,
    // after its lines.
    causes_.ForRepeated([&](const std::string& message, std::size_t count) {
      Note(file, MemberCount(count) + " not extracted: " + Printable(message));
    });
    causes_ = CauseTally();
    if (unreached != 0) Note(file, MemberCount(unreached) + " " + kNotReached);
    if (!common_.json) return;
    json_.EndArray().Key("warnings");
    WriteWarnings(json_, session);
    json_.Key("status").Number(static_cast<std::uint64_t>(status)).EndObject();
  }

  // A missing pattern names the archives it was looked for in.
  void End(const std::vector<std::string>& missing, const std::string& searched, int status) {
    for (const std::string& pattern : missing) Note(searched, "no member named " + HostText(ArgumentText(pattern)));
    if (!common_.json) return;
    json_.EndArray().Key("missing").BeginArray();
    for (const std::string& pattern : missing) json_.Text(ArgumentText(pattern));
    json_.EndArray().Key("status").Number(static_cast<std::uint64_t>(status)).EndObject().EndDocument();
  }

 private:
  void Outcome(const tavo::Member& m, const std::string& directory, const std::string& path, const char* word,
               const std::string& message) {
    if (!common_.json) return;
    json_.BeginObject().Key("name").Bytes(m.name).Key("directory").Bytes(directory).Key("path").Text(path);
    json_.Key("outcome").Text(word).Key("message");
    if (message.empty()) {
      json_.Null();
    } else {
      json_.Bytes(message);
    }
    json_.EndObject();
  }

  const Common& common_;
  JsonWriter& json_;
  CauseTally causes_;  // the system's reasons for the archive's failed members
};

// What the run carries from one archive to the next: the patterns found,
// the answers to the question, and the failure that ended it (its status;
// 0 while none has).
struct Progress {
  std::vector<TypedPattern> patterns;
  std::vector<bool> found;
  Answers answers;
  int stopStatus = 0;
};

// Extracts the chosen members of one opened archive, each into the
// directory its path names unless `flat`; gives its status.
int ExtractArchive(const std::string& file, ArchiveSession& session, int status, const Destination& to,
                   Damaged damaged, bool flat, const Target& target, Progress& run, Report& report) {
  if (!report.BeginArchive(file, session, status)) return status;
  MemberHooks hooks(!report.json());
  hooks.keys = target.files.get();
  hooks.answers = &run.answers;
  hooks.progress.Archive(session.memberCount, session.expandedBytes);
  std::size_t unreached = 0;
  for (std::size_t number = 1; const Member* m = session.NextMember(); ++number) {
    hooks.progress.Reached(*m);
    const std::string& directory = session.DirectoryOf(number);
    const std::string stored = MemberPath(directory, m->name);
    bool wanted = run.patterns.empty();
    for (std::size_t i = 0; i < run.patterns.size(); ++i)
      if (run.patterns[i].MatchesMember(m->name, stored)) wanted = run.found[i] = true;
    // After a run-ending failure the members are still matched, so that a
    // pattern is never called missing for a member that was not reached.
    if (!wanted) continue;
    // The directory it goes into, judged as the extractor judges it.
    const DirectoryPath place = flat ? DirectoryPath{} : JudgeMemberDirectory(directory, session.DirectoryFits(number));
    const std::string path = target.shown + DirectoryText(place) + NameText(m->name);
    if (run.stopStatus != 0) {
      ++unreached;
      report.NotReached(*m, directory, path);
      continue;
    }
    MemberResult result = session.Extract(*m, to, hooks, damaged, &place);
    // Renamed in answer to the question: the member again, under its new
    // name in the same directory, for as long as the answer is another name.
    Member renamed = *m;
    std::string shownPath = path;
    while (result.outcome == MemberOutcome::Declined && run.answers.renameTo) {
      const std::string name = *std::exchange(run.answers.renameTo, std::nullopt);
      std::copy(name.begin(), name.end(), renamed.name);
      renamed.name[name.size()] = '\0';
      shownPath = target.shown + DirectoryText(place) + NameText(renamed.name);
      result = session.Extract(renamed, to, hooks, damaged, &place);
    }
    Verdict verdict = VerdictOf(result, "extracted");
    // Damaged bytes kept are written all the same: the status stays 1.
    if (damaged == Damaged::Kept && result.outcome == MemberOutcome::Damaged) verdict.word = kDamagedKept;
    report.Member(file, *m, directory, shownPath, result, verdict);
    status = Worst(status, verdict.status);
    if (StatusOf(result) == Status::Fatal) run.stopStatus = verdict.status;
  }
  if (unreached != 0) status = Worst(status, run.stopStatus);
  report.EndArchive(file, session, unreached, status);
  return status;
}

int CmdExtract(const Common& common, const Args& args) {
  ExtractOptions options;
  if (const std::string problem = ReadOptions(args, options); !problem.empty()) return Usage(common, problem);
  InstallSignalHandlers(BrokenPipe::Ends);
  Plan plan = MakePlan(common, args.operands);
  JsonWriter json(Out);
  Report report(common, json);
  Target target;
  if (const std::string why = MakeTarget(options.dir, target); !why.empty()) {
    report.DestinationFailed(options.dir, why);
    return kExitFileError;
  }
  // The question names a file by its path inside the destination.
  const Destination to{*target.files, target.directory, "", target.path, options.existing};
  Progress run;
  for (const std::string& pattern : plan.patterns) run.patterns.emplace_back(pattern);
  run.found.assign(plan.patterns.size(), false);

  report.Begin(options.dir);
  int status = kExitSuccess;
  std::string searched;  // the archives that could be read
  for (std::size_t a = 0; a < plan.archives.size(); ++a) {
    const std::string& file = plan.archives[a];
    std::unique_ptr<ArchiveSession> session = a == 0 ? std::move(plan.first) : std::make_unique<ArchiveSession>();
    const int opened = a == 0 ? plan.firstStatus : session->Open(file, common.quiet || common.json, false);
    status = Worst(status, ExtractArchive(file, *session, opened, to, options.damaged, options.flat, target, run, report));
    if (session->error.empty()) searched += (searched.empty() ? "" : ", ") + file;
  }
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < plan.patterns.size(); ++i) {
    if (run.found[i]) continue;
    missing.push_back(plan.patterns[i]);
    status = Worst(status, kExitMemberNotFound);
  }
  report.End(missing, searched.empty() ? plan.archives[0] : searched, status);
  return status;
}

}  // namespace

const Command kExtractCommand{"extract", help::kExtractSummary, help::kExtractUsage, help::kExtractHelp,
    {{"--json", false}, {"-q", false}, {"-v", false}, {"-d", true}, {"-o", false}, {"-n", false}, {"--overwrite", true},
     {"--keep-damaged", false}, {"-j", false}, {"--flat", false}},
    CmdExtract};

}  // namespace tavo::tool
