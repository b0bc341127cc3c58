// The host tool: lists, tests, extracts and prints archive members, makes
// plain archives and self-extractors. Archive work is done by the
// extractor core through ToolDos; this file is the command line.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive_session.h"
#include "driver/stub_block.h"
#include "encoders/archive_format.h"
#include "encoders/encode_member.h"
#include "expand/block_pump.h"
#include "expand/crc16.h"
#include "output_file.h"
#include "pack_member.h"
#include "platform/console.h"
#include "platform/posix_dos.h"
#include "tool_text.h"

#ifndef TAVO_STUB_FROM_BIN
#define TAVO_STUB_FROM_BIN "../libexec/tavo/tavo-sfx"
#endif

namespace tavo::tool {
namespace {

namespace fs = std::filesystem;

// Exit statuses. 0, 1, 2 and 7 mean what they mean for the extractor.
constexpr int kExitSuccess = 0;
constexpr int kExitDamagedData = 1;
constexpr int kExitMemory = 2;
constexpr int kExitSkipped = 3;
constexpr int kExitMemberNotFound = 4;
constexpr int kExitNotAnArchive = 5;
constexpr int kExitFileError = 7;
constexpr int kExitUsage = 64;

constexpr char kVersion[] = "0.2.0";

// cat keeps a member in memory until its CRC has matched; the core stops a
// member at the expanded size in its header, and members are at most
// 30,081,023 bytes, so output beyond this is damage.
constexpr std::size_t kCatLimit = 64u << 20;
constexpr std::uintmax_t kLargestMember = 30081023;
constexpr std::uintmax_t kLargestStub = 16u << 20;

constexpr char kUsage[] =
    "usage: tavo list [--json] FILE...\n"
    "       tavo test [--json] [-q|-v] FILE...\n"
    "       tavo extract FILE... [-d DIR] [-o|-n|--overwrite ask|always|never] [--json] [-q|-v] [PATTERN...]\n"
    "       tavo cat FILE PATTERN...\n"
    "       tavo sfx ARCHIVE -o OUT [--stub PATH]\n"
    "       tavo create ARCHIVE FILE... [--method auto|2|3|8|9|10|11] [--lzw-bits 9..13]\n"
    "                   [--comment TEXT] [--strict-names] [-q|-v]\n"
    "       tavo help [COMMAND] | --help | --version | COMMAND --help\n";

constexpr char kHelp[] =
    "tavo: lists, tests and extracts archives and self-extractors, and makes them.\n"
    "\n"
    "Commands:\n"
    "  list     one line per member: name, method, packed and expanded size, space\n"
    "           saved, date and time, CRC-16; comments; totals.\n"
    "  test     expands every member in memory and checks its CRC.\n"
    "  extract  extracts all members, or those matching the PATTERNs, into DIR.\n"
    "  cat      writes matching members' bytes to standard output, each once its\n"
    "           CRC matched.\n"
    "  sfx      makes a self-extractor: the extractor tavo-sfx followed by ARCHIVE.\n"
    "  create   writes a plain archive of the FILEs.\n"
    "`tavo help COMMAND` tells more about each.\n"
    "\n"
    "FILE may be a plain archive, a self-extractor made by tavo sfx, an MS-DOS\n"
    "self-extractor (the archive behind the image its MZ header declares), or any\n"
    "file with an archive inside, which is then found by scanning (with a note on\n"
    "standard error). `-` is standard input; pipes are read whole (up to 4 GiB).\n"
    "An output of `-` is standard output, which must not be a terminal.\n"
    "Messages go to standard error. On a terminal, test, extract and create show\n"
    "progress. --json (list, test, extract) prints one JSON document on standard\n"
    "output; the README describes its fields.\n"
    "\n"
    "Exit status (the highest that applies):\n"
    "  0   success\n"
    "  1   damaged data (CRC mismatch, missing data, code width beyond the limit),\n"
    "      or a member refused because its name would leave DIR\n"
    "  2   not enough memory\n"
    "  3   a member skipped: its storage method is not supported; for create, a\n"
    "      FILE that cannot be stored (missing, a directory, unreadable, too large,\n"
    "      or a name refused by --strict-names)\n"
    "  4   a named member is not in the archive\n"
    "  5   no archive found in FILE (for sfx: ARCHIVE is not a plain archive, or the\n"
    "      extractor is not a stamped tavo-sfx)\n"
    "  7   a file operation failed (open, read, write, create)\n"
    "  64  usage error\n";

struct CommandHelp {
  const char* name;
  const char* text;
};

constexpr CommandHelp kCommandHelp[] = {
    {"list", "usage: tavo list [--json] FILE...\n"
             "Lists each archive's members with method, sizes, space saved, DOS date and\n"
             "time and CRC-16, the archive and member comments, and totals.\n"
             "  --json   one JSON document instead (its fields are described in the README)\n"},
    {"test", "usage: tavo test [--json] [-q|-v] FILE...\n"
             "Expands every member in memory and checks its CRC-16. One line per member,\n"
             "then a summary; the exit status tells the worst failure.\n"
             "  --json   one JSON document with each member's outcome\n"
             "  -q       only failures and the summary;  -v  sizes and methods too\n"},
    {"extract", "usage: tavo extract FILE... [-d DIR] [-o|-n|--overwrite ask|always|never] [--json] [-q|-v] [PATTERN...]\n"
                "Extracts all members, or those matching a PATTERN, into DIR. A PATTERN is a\n"
                "member name with DOS wildcards (* any run, ? one character), matched without\n"
                "regard to case; quote it for the shell. After the first FILE, an argument\n"
                "that names an existing file (or is -) and matches no member of the first\n"
                "archive is one more archive, extracted into the same DIR.\n"
                "  -d DIR                   destination (default: the current directory;\n"
                "                           created when missing)\n"
                "  --overwrite ask          ask before replacing a file (default); the end\n"
                "                           of input answers no\n"
                "  -o, --overwrite always   replace without asking\n"
                "  -n, --overwrite never    keep existing files\n"
                "  --json                   one JSON document with each member's outcome\n"
                "  -q                       only failures;  -v  methods and sizes too\n"},
    {"cat", "usage: tavo cat FILE PATTERN...\n"
            "Writes the expanded bytes of every member matching a PATTERN (DOS wildcards,\n"
            "any case) to standard output, in archive order, each once its CRC matched;\n"
            "a damaged member writes nothing and gives status 1.\n"},
    {"sfx", "usage: tavo sfx ARCHIVE -o OUT [--stub PATH]\n"
            "Writes the extractor followed by ARCHIVE (a plain archive) to OUT (- for\n"
            "standard output) and makes it executable. The extractor is tavo-sfx beside\n"
            "this program (or where an install puts it), or PATH (at most 16 MiB).\n"},
    {"create", "usage: tavo create ARCHIVE FILE... [--method auto|2|3|8|9|10|11] [--lzw-bits 9..13]\n"
               "                   [--comment TEXT] [--strict-names] [-q|-v]\n"
               "Writes a plain archive of the FILEs to ARCHIVE (- for standard output).\n"
               "Member names are the files' base names in upper case; a name that is not a\n"
               "DOS name is stored under one made from it (My Document.txt as MYDOCU~1.TXT),\n"
               "with a note; device names (CON, NUL, COM1, ...) are never stored. Dates are\n"
               "the files' local modification times. A FILE that cannot be stored is named\n"
               "and left out (status 3); the others are stored.\n"
               "  --method auto     keep, for each file, the smallest packing (default)\n"
               "  --lzw-bits N      the code width limit of method 8: 9 to 13 (default 12,\n"
               "                    the most classic readers accept)\n"
               "  --comment TEXT    the archive comment (line breaks become CR LF), which a\n"
               "                    self-extractor prints before its first member\n"
               "  --strict-names    refuse names that are not DOS names instead\n"
               "  -q                no notes;  -v  one line per stored member\n"},
};

int Usage(const std::string& message) {
  std::fprintf(stderr, "tavo: %s\nusage: tavo list|test|extract|cat|sfx|create ARGS... (tavo help tells more)\n",
               HostText(message).c_str());
  return kExitUsage;
}

// A message about a host file (or argument): the name is shown as the
// host's UTF-8; `message` must already be safe for a terminal.
void Note(const std::string& file, const std::string& message) {
  std::fprintf(stderr, "tavo: %s: %s\n", HostText(file).c_str(), message.c_str());
}

int Worst(int a, int b) { return a > b ? a : b; }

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

// Opens an archive. Gives the exit status of a failure, or 0, and the text
// of a failure that keeps the archive from being read in `error`.
int OpenArchive(ArchiveSession& session, const std::string& file, bool quiet, std::string& error) {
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
  return session.walkExitCode;
}

// Warnings the core gave since `from`, shown on standard error.
void ShowWarnings(const std::string& file, const ArchiveSession& session, std::size_t from = 0) {
  for (std::size_t i = from; i < session.warnings.size(); ++i) Note(file, Printable(session.warnings[i]));
}

std::string JsonWarnings(const ArchiveSession& session) {
  std::string j = "[";
  for (std::size_t i = 0; i < session.warnings.size(); ++i) {
    if (i != 0) j += ',';
    j += JsonString(session.warnings[i]);
  }
  return j + "]";
}

// The start of an archive's JSON object: its file, and either its kind
// and offset or the error that kept it from being read.
std::string JsonArchiveHead(const std::string& file, const ArchiveSession& session, const std::string& error,
                            int status) {
  std::string j = "{\"file\":" + JsonHostString(file);
  if (!error.empty()) return j + ",\"error\":" + JsonHostString(error) + ",\"status\":" + std::to_string(status) + "}";
  return j + ",\"kind\":\"" + ArchiveKindName(session.location.kind) +
         "\",\"offset\":" + std::to_string(session.location.start);
}

// The percentage saved, as the listing shows it.
std::string RatioText(std::uint64_t packed, std::uint64_t expanded) {
  if (expanded == 0) return "0%";
  const double saved = 100.0 * (1.0 - static_cast<double>(packed) / static_cast<double>(expanded));
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", saved);
  return text;
}

// The percentage saved, one decimal, as JSON text.
std::string RatioJson(std::uint64_t packed, std::uint64_t expanded) {
  const double saved = expanded == 0 ? 0.0 : 100.0 * (1.0 - static_cast<double>(packed) / static_cast<double>(expanded));
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", saved);
  return text;
}

// Shared options of the commands.
struct Common {
  bool json = false;
  bool quiet = false;
  bool verbose = false;
};

// Writes to standard output; a failed write there ends the run as a
// closed pipe would.
void Out(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    std::fprintf(stderr, "tavo: cannot write to standard output: %s\n", std::strerror(errno));
    std::exit(kExitFileError);
  }
}

// --- list -------------------------------------------------------------------

// Prints the next comment turn's text through `show`, chunk by chunk; for
// JSON, as a string or null.
void StreamComment(ArchiveSession& s, bool json, const std::function<void(const std::string&)>& show) {
  bool started = false;
  const bool had = s.CommentTurn([&](const std::string& chunk) {
    if (json && !started) Out("\"");
    started = true;
    show(chunk);
  });
  if (json) Out(!had ? "null" : started ? "\"" : "\"\"");
}

void ListText(const std::string& file, ArchiveSession& s) {
  Out("Archive: " + HostText(file) + " (" + ArchiveKindName(s.location.kind) + ", at offset " +
      std::to_string(s.location.start) + ")\n");
  const bool comments = s.BeginComments();
  // Comment text indented by two blanks; a line break held in the text is
  // followed by the indent only when more text comes.
  bool lineStart = true;
  auto indented = [&](const std::string& chunk) {
    std::string out;
    for (char c : Printable(chunk)) {
      if (lineStart) out += "  ";
      lineStart = false;
      out.push_back(c);
      if (c == '\n') lineStart = true;
    }
    Out(out);
  };
  auto comment = [&] {
    if (!comments) return;
    lineStart = true;
    bool started = false;
    if (s.CommentTurn([&](const std::string& chunk) {
          started = true;
          indented(chunk);
        }) &&
        started)
      Out("\n");
  };
  comment();
  char line[160];
  std::snprintf(line, sizeof line, "%-12s %-13s %10s %10s %6s %-10s %-8s %-4s\n", "Name", "Method", "Packed",
                "Expanded", "Saved", "Date", "Time", "CRC");
  Out(line);
  std::uint64_t packed = 0, expanded = 0;
  for (const MemberEntry& m : s.members) {
    const MemberHeader& h = m.header;
    const std::string method = std::to_string(h.method()) + " " + MethodName(h.method());
    std::snprintf(line, sizeof line, "%-12s %-13s %10u %10u %6s %-10s %-8s %04x\n", Printable(m.name).c_str(),
                  method.c_str(), h.compressedSize(), h.expandedSize(),
                  RatioText(h.compressedSize(), h.expandedSize()).c_str(), DosDateText(h.date()).c_str(),
                  DosTimeText(h.time()).c_str(), h.crc());
    Out(line);
    comment();
    packed += h.compressedSize();
    expanded += h.expandedSize();
  }
  const std::string count = std::to_string(s.members.size()) + (s.members.size() == 1 ? " member" : " members");
  std::snprintf(line, sizeof line, "%-26s %10llu %10llu %6s\n", count.c_str(), static_cast<unsigned long long>(packed),
                static_cast<unsigned long long>(expanded), RatioText(packed, expanded).c_str());
  Out(line);
}

void ListJson(ArchiveSession& s) {
  const bool comments = s.BeginComments();
  auto comment = [&] {
    if (!comments) {
      Out("null");
      return;
    }
    StreamComment(s, true, [](const std::string& chunk) {
      const std::string quoted = JsonString(chunk);
      Out(quoted.substr(1, quoted.size() - 2));
    });
  };
  Out(",\"comment\":");
  comment();
  Out(",\"members\":[");
  std::uint64_t packed = 0, expanded = 0;
  for (std::size_t i = 0; i < s.members.size(); ++i) {
    const MemberHeader& h = s.members[i].header;
    char crc[8];
    std::snprintf(crc, sizeof crc, "%04x", h.crc());
    Out(std::string(i != 0 ? "," : "") + "{\"name\":" + JsonString(s.members[i].name) +
        ",\"method\":" + std::to_string(h.method()) + ",\"methodName\":\"" + MethodName(h.method()) +
        "\",\"packed\":" + std::to_string(h.compressedSize()) + ",\"expanded\":" + std::to_string(h.expandedSize()) +
        ",\"ratio\":" + RatioJson(h.compressedSize(), h.expandedSize()) + ",\"date\":\"" + DosDateText(h.date()) +
        "\",\"time\":\"" + DosTimeText(h.time()) + "\",\"crc\":\"" + crc + "\",\"comment\":");
    comment();
    Out("}");
    packed += h.compressedSize();
    expanded += h.expandedSize();
  }
  Out("],\"totals\":{\"members\":" + std::to_string(s.members.size()) + ",\"packed\":" + std::to_string(packed) +
      ",\"expanded\":" + std::to_string(expanded) + ",\"ratio\":" + RatioJson(packed, expanded) + "}");
}

int CmdList(const Common& common, const std::vector<std::string>& files) {
  if (files.empty()) return Usage("list needs a FILE");
  int status = kExitSuccess;
  if (common.json) Out("{\"archives\":[");
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    ToolDos dos;
    ArchiveSession session(dos);
    std::string error;
    int archiveStatus = OpenArchive(session, file, common.quiet || common.json, error);
    if (common.json) {
      if (i != 0) Out(",");
      Out(JsonArchiveHead(file, session, error, archiveStatus));
      if (error.empty()) {
        ListJson(session);
        archiveStatus = Worst(archiveStatus, session.walkExitCode);
        Out(",\"warnings\":" + JsonWarnings(session) + ",\"status\":" + std::to_string(archiveStatus) + "}");
      }
      ShowWarnings(file, session);
    } else if (!error.empty()) {
      Note(file, error);
    } else {
      ShowWarnings(file, session);
      const std::size_t shown = session.warnings.size();
      ListText(file, session);
      ShowWarnings(file, session, shown);
      archiveStatus = Worst(archiveStatus, session.walkExitCode);
    }
    if (!error.empty() && common.json) Note(file, error);
    status = Worst(status, archiveStatus);
  }
  if (common.json) Out("],\"status\":" + std::to_string(status) + "}\n");
  return status;
}

// --- test -------------------------------------------------------------------

// The tool's status for one member's outcome.
int StatusFor(const ExpandOutcome& outcome, std::uint8_t method) {
  if (outcome.ok) return kExitSuccess;
  if (!MethodSupported(method)) return kExitSkipped;
  return outcome.exitCode == 0 ? kExitDamagedData : outcome.exitCode;
}

// One member's outcome in JSON.
std::string JsonOutcome(const MemberEntry& m, const char* outcome, const std::string& message,
                        const std::string& extra = "") {
  return "{\"name\":" + JsonString(m.name) + extra + ",\"outcome\":\"" + outcome +
         "\",\"message\":" + (message.empty() ? "null" : JsonString(message)) + "}";
}

int CmdTest(const Common& common, const std::vector<std::string>& files) {
  if (files.empty()) return Usage("test needs a FILE");
  int status = kExitSuccess;
  if (common.json) Out("{\"archives\":[");
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    ToolDos dos;
    ArchiveSession session(dos);
    std::string error;
    int archiveStatus = OpenArchive(session, file, common.quiet || common.json, error);
    if (common.json) {
      if (i != 0) Out(",");
      Out(JsonArchiveHead(file, session, error, archiveStatus));
    }
    if (!error.empty()) {
      Note(file, error);
      status = Worst(status, archiveStatus);
      continue;
    }
    ShowWarnings(file, session);
    if (common.json) Out(",\"members\":[");
    std::size_t failed = 0;
    bool first = true;
    for (const MemberEntry& m : session.members) {
      const Handle sink = dos.AddMemorySink(nullptr, ~std::size_t{0});
      ExpandOutcome outcome = session.Expand(m, sink);
      dos.RemoveSink(sink);
      const int memberStatus = StatusFor(outcome, m.header.method());
      archiveStatus = Worst(archiveStatus, memberStatus);
      if (!outcome.ok) ++failed;
      if (common.json) {
        const char* word = outcome.ok ? "ok" : memberStatus == kExitSkipped ? "skipped" : "failed";
        Out(std::string(first ? "" : ",") + JsonOutcome(m, word, outcome.message));
        first = false;
      } else if (!outcome.ok) {
        Out(Printable(m.name) + std::string(m.name.size() < 12 ? 12 - m.name.size() : 0, ' ') +
            " FAILED: " + Printable(outcome.message) + "\n");
      } else if (!common.quiet) {
        std::string line = Printable(m.name) + std::string(m.name.size() < 12 ? 12 - m.name.size() : 0, ' ') + " OK";
        if (common.verbose) {
          char crc[8];
          std::snprintf(crc, sizeof crc, "%04x", m.header.crc());
          line += "  (" + std::to_string(m.header.method()) + " " + MethodName(m.header.method()) + ", " +
                  std::to_string(m.header.expandedSize()) + " bytes, crc " + crc + ")";
        }
        Out(line + "\n");
      }
      if (outcome.exitCode >= kExitMemory) break;
    }
    if (common.json) {
      Out("],\"tested\":" + std::to_string(session.members.size()) + ",\"failed\":" + std::to_string(failed) +
          ",\"warnings\":" + JsonWarnings(session) + ",\"status\":" + std::to_string(archiveStatus) + "}");
    } else {
      Out(HostText(file) + ": " + std::to_string(session.members.size()) + " member" +
          (session.members.size() == 1 ? "" : "s") + " tested, " + std::to_string(failed) + " failed\n");
    }
    status = Worst(status, archiveStatus);
  }
  if (common.json) Out("],\"status\":" + std::to_string(status) + "}\n");
  return status;
}

// --- cat --------------------------------------------------------------------

int CmdCat(const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage("cat needs FILE and MEMBER");
  const std::string& file = args[0];
  ToolDos dos;
  ArchiveSession session(dos);
  std::string error;
  const int opened = OpenArchive(session, file, false, error);
  if (!error.empty()) {
    Note(file, error);
    return opened;
  }
  ShowWarnings(file, session);
  int status = opened;
  std::vector<bool> found(args.size(), false);
  for (const MemberEntry& m : session.members) {
    bool wanted = false;
    for (std::size_t i = 1; i < args.size(); ++i)
      if (MatchesPattern(args[i], m.name)) wanted = found[i] = true;
    if (!wanted) continue;
    std::vector<std::uint8_t> bytes;
    const Handle sink = dos.AddMemorySink(&bytes, kCatLimit);
    ExpandOutcome outcome = session.Expand(m, sink);
    const bool overflowed = dos.sinkOverflowed(sink);
    dos.RemoveSink(sink);
    if (!outcome.ok) {
      const std::string why = overflowed ? "expands beyond what its header allows: damaged" : outcome.message;
      Note(file, Printable(m.name) + ": " + Printable(why));
      status = Worst(status, overflowed ? kExitDamagedData : StatusFor(outcome, m.header.method()));
      if (outcome.exitCode >= kExitMemory) break;
      continue;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
      Note(file, std::string("cannot write to standard output: ") + std::strerror(errno));
      return kExitFileError;
    }
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (found[i]) continue;
    Note(file, "no member named " + HostText(args[i]));
    status = Worst(status, kExitMemberNotFound);
  }
  return status;
}

// --- extract ----------------------------------------------------------------

// What a failed extraction comes to, without the member's name (the caller
// names it once): the outcome word of the JSON and the reason.
struct Failure {
  const char* outcome;
  std::string reason;
  int status;
};

Failure DescribeFailure(const ExpandOutcome& outcome, const MemberEntry& m) {
  const std::string& message = outcome.message;
  if (!MethodSupported(m.header.method()))
    return {"skipped", "storage method " + std::to_string(m.header.method()) + " not supported", kExitSkipped};
  if (message.rfind(kMsgNotExtracted, 0) == 0) {
    // "Not extracted: NAME (why)"
    const std::size_t open = message.rfind(" (");
    std::string why = open == std::string::npos ? message : message.substr(open + 2);
    if (!why.empty() && why.back() == ')') why.pop_back();
    return {"refused", "not extracted: " + why, StatusFor(outcome, m.header.method())};
  }
  // A create refused by the file system leaves the run's class at 0.
  if (message.rfind(kMsgCouldNotOpen, 0) == 0) return {"failed", "could not create the file", kExitFileError};
  return {"failed", message, StatusFor(outcome, m.header.method())};
}

struct ExtractArchive {
  std::string file;
  std::unique_ptr<ToolDos> dos;
  std::unique_ptr<ArchiveSession> session;
  std::string error;
  int status = 0;
};

int CmdExtract(const Common& common, const std::vector<std::string>& args) {
  std::string dir;
  std::string overwrite = "ask";
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-d" || a == "--overwrite") {
      if (i + 1 >= args.size()) return Usage(a + " needs a value");
      (a == "-d" ? dir : overwrite) = args[++i];
    } else if (a.rfind("--overwrite=", 0) == 0) {
      overwrite = a.substr(12);
    } else if (a == "-o") {
      overwrite = "always";
    } else if (a == "-n") {
      overwrite = "never";
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty()) return Usage("extract needs a FILE");
  if (overwrite != "ask" && overwrite != "always" && overwrite != "never")
    return Usage("--overwrite takes ask, always or never");

  InstallSignalHandlers(BrokenPipe::Ends);
  auto files = std::make_unique<PosixDos>(STDIN_FILENO, STDERR_FILENO);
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
    bool archive = p == "-" || (stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode));
    for (const MemberEntry& m : archives[0].session->members)
      if (archive && MatchesPattern(p, m.name)) archive = false;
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
    fs::create_directories(dir, ec);
    if (chdir(dir.c_str()) != 0) {
      const std::string why = std::strerror(errno);
      Note(dir, why);
      if (common.json)
        Out("{\"destination\":" + JsonHostString(dir) + ",\"archives\":[],\"error\":" + JsonHostString(why) +
            ",\"status\":7}\n");
      return kExitFileError;
    }
  }
  const std::string shown = dir.empty() ? "" : (dir.back() == '/' ? dir : dir + "/");
  std::vector<bool> found(patterns.size(), false);
  if (common.json) Out("{\"destination\":" + JsonHostString(dir.empty() ? "." : dir) + ",\"archives\":[");
  bool stop = false;
  for (std::size_t a = 0; a < archives.size(); ++a) {
    ExtractArchive& archive = archives[a];
    ArchiveSession& session = *archive.session;
    ToolDos& dos = *archive.dos;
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
    for (const MemberEntry& m : session.members) {
      if (stop) break;
      bool wanted = patterns.empty();
      for (std::size_t i = 0; i < patterns.size(); ++i)
        if (MatchesPattern(patterns[i], m.name)) wanted = found[i] = true;
      if (!wanted) continue;
      ExpandOutcome outcome = session.Extract(m, overwrite == "always");
      const std::string name = shown + Printable(m.name);
      const char* word = "extracted";
      std::string message;
      if (outcome.ok) {
        if (!common.quiet && !common.json) {
          std::string line = "extracted " + HostText(name);
          if (common.verbose)
            line += "  (" + std::to_string(m.header.method()) + " " + MethodName(m.header.method()) + ", " +
                    std::to_string(m.header.expandedSize()) + " bytes)";
          Out(line + "\n");
        }
      } else if (dos.stagedCreates == 0 && dos.questions > 0 && outcome.exitCode == 0) {
        word = "kept";
        message = "exists";
        if (!common.quiet && !common.json) Out("kept      " + HostText(name) + " (exists)\n");
      } else {
        const Failure failure = DescribeFailure(outcome, m);
        word = failure.outcome;
        message = failure.reason;
        Note(archive.file, Printable(m.name) + ": " + Printable(failure.reason));
        archive.status = Worst(archive.status, failure.status);
      }
      if (common.json) {
        Out(std::string(first ? "" : ",") +
            JsonOutcome(m, word, message, ",\"path\":" + JsonHostString(name)));
        first = false;
      }
      if (outcome.exitCode >= kExitMemory) stop = true;
    }
    if (common.json)
      Out("],\"warnings\":" + JsonWarnings(session) + ",\"status\":" + std::to_string(archive.status) + "}");
    status = Worst(status, archive.status);
  }
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (found[i]) continue;
    Note(positional[0], "no member named " + HostText(patterns[i]));
    status = Worst(status, kExitMemberNotFound);
  }
  if (common.json) Out("],\"status\":" + std::to_string(status) + "}\n");
  return status;
}

// --- sfx --------------------------------------------------------------------

// The archive start stamped into a tavo-sfx image, which must equal the
// image's length for the archive appended to it to be found.
bool StubIsStamped(const std::vector<std::uint8_t>& stub) {
  const std::size_t tag = sizeof kStubTag;
  for (std::size_t i = 0; i + kStubArchiveStartOffset + 4 <= stub.size(); ++i) {
    if (std::memcmp(stub.data() + i, kStubTag, tag) != 0) continue;
    const std::uint8_t* p = stub.data() + i + kStubArchiveStartOffset;
    const std::uint32_t start = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    if (start == stub.size()) return true;
  }
  return false;
}

// Where tavo-sfx is looked for: beside this program (the build tree), then
// where an install puts it relative to bin/.
std::vector<std::string> StubCandidates() {
  char self[4096];
  const std::size_t n = OwnExecutablePath(nullptr, self);
  if (n == 0) return {"tavo-sfx"};
  const fs::path bin = fs::path(self).parent_path();
  return {(bin / "tavo-sfx").string(), (bin / TAVO_STUB_FROM_BIN).lexically_normal().string()};
}

// Reads a whole file of at most `limit` bytes. False with `problem` set.
bool ReadSmallFile(const std::string& path, std::uintmax_t limit, std::vector<std::uint8_t>& out, std::string& problem) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    problem = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    problem = "is a directory";
    return false;
  }
  out.clear();
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      problem = std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      problem = "larger than " + std::to_string(limit >> 20) + " MiB: not an extractor";
      close(fd);
      return false;
    }
    out.insert(out.end(), buffer, buffer + n);
  }
  close(fd);
  return true;
}

int CmdSfx(const std::vector<std::string>& args) {
  std::string archive, out, stubPath;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-o" || a == "--stub") {
      if (i + 1 >= args.size()) return Usage(a + " needs a value");
      (a == "-o" ? out : stubPath) = args[++i];
    } else if (archive.empty()) {
      archive = a;
    } else {
      return Usage("sfx takes one ARCHIVE");
    }
  }
  if (archive.empty() || out.empty()) return Usage("sfx needs ARCHIVE and -o OUT");
  if (stubPath.empty()) {
    const std::vector<std::string> candidates = StubCandidates();
    for (const std::string& c : candidates)
      if (access(c.c_str(), R_OK) == 0) {
        stubPath = c;
        break;
      }
    if (stubPath.empty()) {
      std::string looked;
      for (const std::string& c : candidates) looked += (looked.empty() ? "" : " and ") + HostText(c);
      std::fprintf(stderr, "tavo: no extractor found (looked for %s); name one with --stub PATH\n", looked.c_str());
      return kExitFileError;
    }
  }

  ToolDos dos;
  ArchiveSession session(dos);
  std::string error;
  const int opened = OpenArchive(session, archive, true, error);
  if (!error.empty() && opened != kExitNotAnArchive) {
    Note(archive, error);
    return opened;
  }
  if (!error.empty() || session.location.kind != ArchiveKind::Plain) {
    Note(archive, "not a plain archive");
    return kExitNotAnArchive;
  }
  if (!session.endMarkerSeen || !session.warnings.empty() || session.walkExitCode != 0) {
    Note(archive, "damaged archive: it does not end with its end marker");
    return kExitNotAnArchive;
  }
  std::vector<std::uint8_t> stub;
  std::string problem;
  if (!ReadSmallFile(stubPath, kLargestStub, stub, problem)) {
    Note(stubPath, problem);
    return kExitFileError;
  }
  if (!StubIsStamped(stub)) {
    Note(stubPath, "not a stamped tavo-sfx extractor");
    return kExitNotAnArchive;
  }
  OutputFile output;
  if (!output.Open(out, true)) {
    Note(out, output.problem);
    return kExitFileError;
  }
  if (!output.Write(stub)) {
    Note(out, output.problem);
    return kExitFileError;
  }
  // The archive is copied through the same reader that checked it, so a
  // pipe given as ARCHIVE is read only once.
  const HandleResult in = dos.Open(archive.c_str());
  std::vector<std::uint8_t> buffer(1 << 15);  // a DOS read moves at most 65535 bytes
  for (;;) {
    const CountResult r = in.handle == kNoHandle ? CountResult{0, dos_error::kReadFault} : dos.Read(in.handle, buffer);
    if (r.error != 0) {
      Note(archive, "read error");
      return kExitFileError;
    }
    if (r.count == 0) break;
    if (!output.Write(std::span<const std::uint8_t>(buffer.data(), r.count))) {
      Note(out, output.problem);
      return kExitFileError;
    }
  }
  if (!output.Commit()) {
    Note(out, output.problem);
    return kExitFileError;
  }
  return kExitSuccess;
}

// --- create -----------------------------------------------------------------

// The DOS date and time of a local time; clamped to what DOS can hold.
void DosStamp(std::time_t when, std::uint16_t& date, std::uint16_t& time) {
  std::tm t{};
  localtime_r(&when, &t);
  int year = t.tm_year + 1900;
  if (year < 1980) {
    date = (0 << 9) | (1 << 5) | 1;
    time = 0;
    return;
  }
  if (year > 2107) year = 2107;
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
    End();
    const std::string line = "  " + HostText(name) + " " + std::to_string(done * 100 / total_) + "%";
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    width_ = line.size();
  }
  // Wipes the line, so that what follows takes its place.
  void End() {
    if (width_ != 0) std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    std::fflush(stderr);
    width_ = 0;
  }

 private:
  std::uint64_t total_;
  bool on_;
  std::size_t width_ = 0;
};

// The candidates of --method: all the build can pack for auto, or one.
std::optional<std::vector<std::uint8_t>> MethodsFor(const std::string& method) {
  const auto all = encode::EncodableMethods();
  if (method == "auto") return std::vector<std::uint8_t>(all.begin(), all.end());
  for (std::uint8_t m : all)
    if (method == std::to_string(m)) return std::vector<std::uint8_t>{m};
  return std::nullopt;
}

struct CreateInput {
  std::string path;
  std::string member;
};

// A file's bytes, mapped rather than read, so that packing holds no copy.
class MappedFile {
 public:
  ~MappedFile() {
    if (data_ != nullptr) munmap(data_, size_);
  }
  bool Map(int fd, std::size_t size) {
    size_ = size;
    if (size == 0) return true;
    void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return false;
    data_ = static_cast<std::uint8_t*>(p);
    madvise(data_, size_, MADV_SEQUENTIAL);
    return true;
  }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

int CmdCreate(const Common& common, const std::vector<std::string>& args) {
  std::string archive;
  std::string method = "auto";
  std::string bits;
  bool strict = false;
  std::optional<std::string> comment;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* option, std::string& into) {
      const std::string flag = option, prefixed = flag + "=";
      if (a == flag) {
        if (i + 1 >= args.size()) return false;
        into = args[++i];
        return true;
      }
      if (a.rfind(prefixed, 0) == 0) {
        into = a.substr(prefixed.size());
        return true;
      }
      return false;
    };
    std::string text;
    if (a == "--method" || a == "--lzw-bits" || a == "--comment") {
      if (i + 1 >= args.size()) return Usage(a + " needs a value");
    }
    if (value("--method", method) || value("--lzw-bits", bits)) continue;
    if (value("--comment", text)) {
      comment = text;
    } else if (a == "--strict-names") {
      strict = true;
    } else if (archive.empty()) {
      archive = a;
    } else {
      paths.push_back(a);
    }
  }
  if (archive.empty() || paths.empty()) return Usage("create needs ARCHIVE and at least one FILE");
  PackOptions options;
  if (auto methods = MethodsFor(method)) {
    options.methods = *methods;
  } else {
    std::string list = "auto";
    for (std::uint8_t m : encode::EncodableMethods()) list += "|" + std::to_string(m);
    return Usage("--method takes " + list);
  }
  if (!bits.empty()) {
    char* end = nullptr;
    const long n = std::strtol(bits.c_str(), &end, 10);
    if (*end != '\0' || n < static_cast<long>(kMinLzwBits) || n > static_cast<long>(kMaxLzwBits))
      return Usage("--lzw-bits takes 9 to 13");
    options.lzwBits = static_cast<unsigned>(n);
  }

  // Every FILE that cannot be stored is named, and the others are stored.
  int status = kExitSuccess;
  DosNamer namer;
  std::vector<CreateInput> inputs;
  std::uint64_t total = 0;
  for (const std::string& path : paths) {
    struct stat st {};
    std::string problem;
    if (stat(path.c_str(), &st) != 0) {
      problem = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
      problem = "is a directory";
    } else if (!S_ISREG(st.st_mode)) {
      problem = "not a regular file";
    } else if (static_cast<std::uintmax_t>(st.st_size) > kLargestMember) {
      problem = "too large for a member (at most 30,081,023 bytes)";
    } else if (const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC); fd < 0) {
      problem = std::strerror(errno);
    } else {
      close(fd);
    }
    if (problem.empty()) {
      const std::string base = fs::path(path).filename().string();
      const DosNamer::Name name = namer.Assign(base);
      if (name.mapped && strict) {
        problem = "not a DOS file name (at most 8 characters, a dot and 3 more; no device name; not twice)";
      } else {
        if (name.mapped && !common.quiet) Note(path, "stored as " + name.name);
        inputs.push_back({path, name.name});
        total += static_cast<std::uint64_t>(st.st_size);
      }
    }
    if (!problem.empty()) {
      Note(path, problem + ": left out");
      status = kExitSkipped;
    }
  }
  if (inputs.empty()) {
    Note(archive, "nothing to store: not written");
    return status;
  }

  OutputFile output;
  if (!output.Open(archive, false)) {
    Note(archive, output.problem);
    return kExitFileError;
  }
  CreateProgress progress(total, common.quiet);
  std::uint64_t done = 0;
  std::vector<std::uint8_t> header;
  for (const CreateInput& input : inputs) {
    progress.Show(input.path, done);
    const int fd = open(input.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    MappedFile mapped;
    if (fd < 0 || fstat(fd, &st) != 0 || static_cast<std::uintmax_t>(st.st_size) > kLargestMember ||
        !mapped.Map(fd, static_cast<std::size_t>(st.st_size))) {
      progress.End();
      Note(input.path, fd < 0 ? std::strerror(errno) : "cannot be read");
      if (fd >= 0) close(fd);
      return kExitFileError;
    }
    close(fd);
    const std::span<const std::uint8_t> data = mapped.bytes();
    const PackedMember packed = PackMember(data, options);
    encode::MemberFields fields;
    fields.name = input.member;
    fields.method = packed.method;
    fields.compressedSize = static_cast<std::uint32_t>(packed.size);
    DosStamp(st.st_mtime, fields.date, fields.time);
    fields.crc = Crc16Update(0, data);
    fields.expandedSize = static_cast<std::uint32_t>(data.size());
    header.clear();
    encode::AppendMemberHeader(header, fields);
    bool written = output.Write(header);
    if (packed.method == 2) {
      for (std::size_t at = 0; written && at < data.size(); at += 1u << 20)
        written = output.Write(data.subspan(at, std::min<std::size_t>(1u << 20, data.size() - at)));
    } else {
      written = written && output.Write(packed.packed);
    }
    if (!written) {
      progress.End();
      Note(archive, output.problem);
      return kExitFileError;
    }
    done += data.size();
    if (common.verbose) {
      progress.End();
      std::fprintf(stderr, "stored %s as %s (%u %s, %llu of %zu bytes)\n", HostText(input.path).c_str(),
                   input.member.c_str(), packed.method, MethodName(packed.method),
                   static_cast<unsigned long long>(packed.size), data.size());
    }
  }
  progress.End();
  std::vector<std::uint8_t> tail;
  encode::AppendEndMarker(tail);
  if (comment) {
    // Comments are DOS text: every line ends in CR LF.
    std::vector<std::uint8_t> text;
    for (std::size_t i = 0; i < comment->size(); ++i) {
      const char c = (*comment)[i];
      if (c == '\n' && (i == 0 || (*comment)[i - 1] != '\r')) text.push_back('\r');
      text.push_back(static_cast<std::uint8_t>(c));
    }
    encode::AppendTrailerRecord(tail, 1, 0, text);
  }
  if (!output.Write(tail) || !output.Commit()) {
    Note(archive, output.problem);
    return kExitFileError;
  }
  return status;
}

// --- entry ------------------------------------------------------------------

const char* CommandHelpText(const std::string& command) {
  for (const CommandHelp& h : kCommandHelp)
    if (command == h.name) return h.text;
  return nullptr;
}

// The options each command takes; those marked take a value.
struct OptionSpec {
  const char* name;
  bool value;
};

bool KnownOption(const std::string& command, const std::string& a) {
  static const std::vector<std::pair<std::string, std::vector<OptionSpec>>> kOptions = {
      {"list", {{"--json", false}}},
      {"test", {{"--json", false}, {"-q", false}, {"-v", false}}},
      {"extract",
       {{"--json", false}, {"-q", false}, {"-v", false}, {"-d", true}, {"-o", false}, {"-n", false}, {"--overwrite", true}}},
      {"cat", {}},
      {"sfx", {{"-o", true}, {"--stub", true}}},
      {"create",
       {{"-q", false}, {"-v", false}, {"--method", true}, {"--lzw-bits", true}, {"--comment", true}, {"--strict-names", false}}},
  };
  for (const auto& [name, options] : kOptions) {
    if (name != command) continue;
    for (const OptionSpec& o : options) {
      if (a == o.name) return true;
      if (o.value && a.rfind(std::string(o.name) + "=", 0) == 0 && o.name[1] == '-') return true;
    }
  }
  return false;
}

bool TakesValue(const std::string& command, const std::string& a) {
  if (command == "sfx") return a == "-o" || a == "--stub";
  if (command == "extract") return a == "-d" || a == "--overwrite";
  if (command == "create") return a == "--method" || a == "--lzw-bits" || a == "--comment";
  return false;
}

int Run(int argc, char** argv) {
  if (argc < 2) return Usage("no command given");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || (command == "help" && argc == 2)) {
    Out(kUsage);
    Out("\n");
    Out(kHelp);
    return kExitSuccess;
  }
  if (command == "help") {
    const char* text = CommandHelpText(argv[2]);
    if (text == nullptr) return Usage("no command named " + std::string(argv[2]));
    Out(text);
    return kExitSuccess;
  }
  if (command == "--version") {
    Out(std::string("tavo ") + kVersion + "\n");
    return kExitSuccess;
  }
  if (CommandHelpText(command) == nullptr) return Usage("unknown command " + command);
  Common common;
  std::vector<std::string> args;
  bool optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
      continue;
    }
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      args.push_back(a);
      continue;
    }
    if (a == "--help" || a == "-h") {
      Out(CommandHelpText(command));
      return kExitSuccess;
    }
    if (!KnownOption(command, a)) return Usage("unknown option " + a + " for " + command);
    if (a == "--json") {
      common.json = true;
    } else if (a == "-q") {
      common.quiet = true;
    } else if (a == "-v") {
      common.verbose = true;
    } else {
      args.push_back(a);
      // A value is taken as it is, even when it begins with a dash.
      if (TakesValue(command, a) && i + 1 < argc) args.push_back(argv[++i]);
    }
  }
  if (command == "list") return CmdList(common, args);
  if (command == "test") return CmdTest(common, args);
  if (command == "extract") return CmdExtract(common, args);
  if (command == "cat") return CmdCat(args);
  if (command == "sfx") return CmdSfx(args);
  return CmdCreate(common, args);
}

}  // namespace
}  // namespace tavo::tool

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard descriptor must not be
  // taken by an archive or an output file.
  tavo::OpenMissingStandardDescriptors();
  return tavo::tool::Run(argc, argv);
}
