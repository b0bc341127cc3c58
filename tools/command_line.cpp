#include "command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "expand/block_pump.h"
#include "driver/report.h"
#include "tool_text.h"

namespace tavo::tool {

int Usage(const std::string& message) {
  PutText(stderr, "tavo: " + HostText(ArgumentText(message)) +
                     "\nusage: tavo list|test|extract|cat|sfx|create ARGS... (tavo help tells more)\n");
  return kExitUsage;
}

int Usage(const Common& common, const std::string& message) {
  if (common.command == nullptr) return Usage(message);
  PutText(stderr, "tavo: " + HostText(ArgumentText(message)) + "\nusage: " + common.command->usage + "\n");
  return kExitUsage;
}

void Note(const std::string& file, const std::string& message) {
  PutText(stderr, "tavo: " + HostText(ShownPath(ArgumentText(file))) + ": " + message + "\n");
}

int Worst(int a, int b) { return a > b ? a : b; }

std::string MemberCount(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " member" : " members");
}

std::string DosErrorText(std::uint16_t code) {
  switch (code) {
    case dos_error::kFileNotFound:
      return "no such file";
    case dos_error::kPathNotFound:
      return "no such directory";
    case dos_error::kTooManyOpenFiles:
      return "too many open files";
    case dos_error::kAccessDenied:
      return "access denied";
    default:
      return "read error";
  }
}

int OpenArchive(ArchiveSession& session, const std::string& file, bool quiet, std::string& error,
                bool showsComments) {
  error.clear();
  if (!session.Open(file)) {
    if (session.walkExitCode == kExitNoMemory) {
      error = "not enough memory";
      return kExitMemory;
    }
    if (session.openError != 0) {
      error = session.dos().openProblem.empty() ? DosErrorText(session.openError) : session.dos().openProblem;
      return kExitFileError;
    }
    error = "no archive found";
    return kExitNotAnArchive;
  }
  if (session.location.kind == ArchiveKind::Scanned && !quiet)
    Note(file, "no archive where one is expected; found one by scanning at offset " +
                   std::to_string(session.location.start));
  if (!showsComments) session.PassOverRecords();
  return session.walkExitCode;
}

void ShowWarnings(const std::string& file, const ArchiveSession& session, std::size_t from) {
  session.warnings.ForEach(from, [&](const std::string& warning) { Note(file, Printable(warning)); });
}

void OutJsonWarnings(const ArchiveSession& session) {
  // Written out piece by piece: there may be millions of them.
  std::string j = "[";
  bool first = true;
  session.warnings.ForEach(0, [&](const std::string& warning) {
    if (!first) j += ',';
    first = false;
    j += JsonString(warning);
    if (j.size() >= 1u << 16) {
      Out(j);
      j.clear();
    }
  });
  Out(j + "]");
}

std::string JsonArchiveHead(const std::string& file, const ArchiveSession& session, const std::string& error,
                            int status) {
  std::string j = "{\"file\":" + JsonHostString(ArgumentText(file));
  if (!error.empty()) return j + ",\"error\":" + JsonHostString(error) + ",\"status\":" + std::to_string(status) + "}";
  return j + ",\"kind\":\"" + ArchiveKindName(session.location.kind) +
         "\",\"offset\":" + std::to_string(session.location.start);
}

void Out(const std::string& text) {
  if (!PutText(stdout, text)) {
    PutText(stderr, std::string("tavo: cannot write to standard output: ") + std::strerror(errno) + "\n");
    std::exit(kExitFileError);
  }
}

int StatusFor(const ExpandOutcome& outcome) {
  if (outcome.ok()) return kExitSuccess;
  if (outcome.result.outcome == MemberOutcome::UnsupportedMethod) return kExitSkipped;
  return outcome.exitClass();
}

std::string JsonOutcome(const MemberEntry& m, const char* outcome, const std::string& message,
                        const std::string& extra) {
  return "{\"name\":" + JsonString(m.name) + extra + ",\"outcome\":\"" + outcome +
         "\",\"message\":" + (message.empty() ? "null" : JsonString(message)) + "}";
}

}  // namespace tavo::tool
