// tavo extract: members into a directory, through the extractor core's own
// member extraction (name checks, the question, staged output files).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive_session.h"
#include "command_line.h"
#include "help_text.h"
#include "expand/block_pump.h"
#include "host_path.h"
#include "driver/report.h"
#ifdef _WIN32
#include "win32/tool_host.h"
#else
#include "platform/posix_dos.h"
#endif
#include "tool_text.h"

namespace tavo::tool {
namespace {

namespace fs = std::filesystem;

// What a failed extraction comes to, without the member's name (the caller
// names it once): the outcome word of the JSON and the reason.
struct Failure {
  const char* outcome;
  std::string reason;
  int status;
};

Failure DescribeFailure(const ExpandOutcome& outcome) {
  switch (outcome.result.outcome) {
    case MemberOutcome::UnsupportedMethod:
      return {"skipped", outcome.message(), kExitSkipped};
    case MemberOutcome::UnsafeName:
    case MemberOutcome::PathTooLong:
      return {"refused", "not extracted: " + outcome.message(), kExitDamagedData};
    case MemberOutcome::CreateFailed:
      // A create the file system refused: the DOS classes would leave it at 1.
      return {"failed", outcome.message(), kExitFileError};
    default:
      return {"failed", outcome.message(), outcome.exitClass()};
  }
}

// Whether a member's name follows `dir` as it is. On Windows a backslash
// ends a directory too, and a drive alone (`C:`) names that drive's current
// directory, which a slash would turn into its root.
bool EndsInSeparator(const std::string& dir) {
#ifdef _WIN32
  if (dir.back() == '\\' || (dir.size() == 2 && dir[1] == ':')) return true;
#endif
  return dir.back() == '/';
}

// Why a chosen member is not extracted once a failure has ended the run.
constexpr const char* kNotReached = "not extracted: an earlier failure ended the run";

struct ExtractArchive {
  std::string file;
  std::unique_ptr<ToolDos> dos;
  std::unique_ptr<ArchiveSession> session;
  std::string error;
  int status = 0;
};

int CmdExtract(const Common& common, const Args& args) {
  std::string dir;
  std::string overwrite = "ask";
  for (const auto& [option, value] : args.options) {
    if (option == "-d") {
      dir = value;
    } else if (option == "--overwrite") {
      overwrite = value;
    } else if (option == "-o") {
      overwrite = "always";
    } else if (option == "-n") {
      overwrite = "never";
    }
  }
  const std::vector<std::string>& positional = args.operands;
  if (positional.empty()) return Usage(common, "extract needs a FILE");
  // An empty DIR (as from an unset variable) names no directory; taken for
  // the default, it would put the members into the current directory.
  if (args.Has("-d") && dir.empty()) return Usage(common, "-d needs a directory name");
  if (overwrite != "ask" && overwrite != "always" && overwrite != "never")
    return Usage(common, "--overwrite takes ask, always or never");

  InstallSignalHandlers(BrokenPipe::Ends);
#ifdef _WIN32
  auto files = MakeExtractionLayer();
#else
  auto files = std::make_unique<PosixDos>(STDIN_FILENO, STDERR_FILENO);
#endif
  std::vector<ExtractArchive> archives;
  auto open = [&](const std::string& file) {
    ExtractArchive a;
    a.file = file;
    a.dos = std::make_unique<ToolDos>(files.get());
    a.dos->answers = overwrite == "never" ? Answers::AlwaysNo : Answers::FromInput;
    a.session = std::make_unique<ArchiveSession>(*a.dos);
    a.status = OpenArchive(*a.session, file, common.quiet || common.json, a.error);
    archives.push_back(std::move(a));
  };
  open(positional[0]);
  // Further archives: existing files (or -) that name no member of the first.
  std::vector<std::string> patterns;
  for (std::size_t i = 1; i < positional.size(); ++i) {
    const std::string& p = positional[i];
    struct stat st {};
    bool archive = p == "-" || (StatPath(p, st) == 0 && !S_ISDIR(st.st_mode));
    const TypedPattern typed(p);
    for (const MemberEntry& m : archives[0].session->members)
      if (archive && typed.Matches(m.name)) archive = false;
    if (archive) {
      open(p);
    } else {
      patterns.push_back(p);
    }
  }

  int status = kExitSuccess;
  // The core builds each output path from the member name alone, inside
  // the current directory: the destination becomes the current directory.
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(HostPath(dir), ec);
    if (chdir(dir.c_str()) != 0) {
      const std::string why = std::strerror(errno);
      Note(dir, why);
      if (common.json)
        Out("{\"destination\":" + JsonHostString(ArgumentText(dir)) + ",\"archives\":[],\"error\":" + JsonHostString(why) +
            ",\"status\":7}\n");
      return kExitFileError;
    }
  }
  // The destination as shown, in UTF-8, before each member's name: with
  // the host's separator, also after it.
  const std::string shown = dir.empty() ? "" : ShownPath(ArgumentText(EndsInSeparator(dir) ? dir : dir + "/"));
  std::vector<bool> found(patterns.size(), false);
  const std::vector<TypedPattern> typed(patterns.begin(), patterns.end());
  if (common.json) Out("{\"destination\":" + JsonHostString(dir.empty() ? "." : ArgumentText(dir)) + ",\"archives\":[");
  // A failure that ends the run (a write, memory): the members chosen after
  // it are reported as not reached, and their archives get its status.
  bool stop = false;
  int stopStatus = kExitSuccess;
  for (std::size_t a = 0; a < archives.size(); ++a) {
    ExtractArchive& archive = archives[a];
    ArchiveSession& session = *archive.session;
    if (common.json) {
      if (a != 0) Out(",");
      Out(JsonArchiveHead(archive.file, session, archive.error, archive.status));
    }
    if (!archive.error.empty()) {
      Note(archive.file, archive.error);
      status = Worst(status, archive.status);
      continue;
    }
    ShowWarnings(archive.file, session);
    if (common.json) Out(",\"members\":[");
    bool first = true;
    std::size_t unreached = 0;
    for (const MemberEntry& m : session.members) {
      bool wanted = patterns.empty();
      for (std::size_t i = 0; i < patterns.size(); ++i)
        if (typed[i].Matches(m.name)) wanted = found[i] = true;
      // After a run-ending failure the members are still matched, so that a
      // pattern is never called missing for a member that was not reached.
      if (!wanted) continue;
      if (stop) {
        ++unreached;
        if (common.json) {
          Out(std::string(first ? "" : ",") +
              JsonOutcome(m, "not-reached", kNotReached, ",\"path\":" + JsonHostString(shown + NameText(m.name))));
          first = false;
        }
        continue;
      }
      ExpandOutcome outcome = session.Extract(m, overwrite == "always");
      const std::string name = shown + NameText(m.name);
      const char* word = "extracted";
      std::string message;
      if (outcome.ok()) {
        if (!common.quiet && !common.json) {
          std::string line = "extracted " + HostText(name);
          if (common.verbose)
            line += "  (" + std::to_string(m.header.method()) + " " + MethodName(m.header.method()) + ", " +
                    std::to_string(m.header.expandedSize()) + " bytes)";
          Out(line + "\n");
        }
      } else if (outcome.result.outcome == MemberOutcome::Declined) {
        word = "kept";
        message = "exists";
        if (!common.quiet && !common.json) Out("kept      " + HostText(name) + " (exists)\n");
      } else {
        const Failure failure = DescribeFailure(outcome);
        word = failure.outcome;
        message = failure.reason;
        Note(archive.file, NameText(m.name) + ": " + Printable(failure.reason));
        archive.status = Worst(archive.status, failure.status);
      }
      if (common.json) {
        Out(std::string(first ? "" : ",") +
            JsonOutcome(m, word, message, ",\"path\":" + JsonHostString(name)));
        first = false;
      }
      if (outcome.exitClass() >= kExitMemory) {
        stop = true;
        stopStatus = outcome.exitClass();
      }
    }
    if (unreached != 0) {
      Note(archive.file, MemberCount(unreached) + " " + kNotReached);
      archive.status = Worst(archive.status, stopStatus);
    }
    if (common.json) {
      Out("],\"warnings\":");
      OutJsonWarnings(session);
      Out(",\"status\":" + std::to_string(archive.status) + "}");
    }
    status = Worst(status, archive.status);
  }
  // A missing pattern names the archives it was looked for in.
  std::string searched;
  for (const ExtractArchive& archive : archives) {
    if (!archive.error.empty()) continue;
    if (!searched.empty()) searched += ", ";
    searched += archive.file;
  }
  if (searched.empty()) searched = positional[0];
  std::string missing;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (found[i]) continue;
    Note(searched, "no member named " + HostText(ArgumentText(patterns[i])));
    status = Worst(status, kExitMemberNotFound);
    if (!missing.empty()) missing += ',';
    missing += JsonHostString(ArgumentText(patterns[i]));
  }
  if (common.json) Out("],\"missing\":[" + missing + "],\"status\":" + std::to_string(status) + "}\n");
  return status;
}

}  // namespace

const Command kExtractCommand{"extract", help::kExtractSummary, help::kExtractUsage, help::kExtractHelp,
    {{"--json", false}, {"-q", false}, {"-v", false}, {"-d", true}, {"-o", false}, {"-n", false}, {"--overwrite", true}},
    CmdExtract};

}  // namespace tavo::tool
