// The host tool: lists, tests, extracts and prints archive members, makes
// plain archives and self-extractors. Archive work is done by the
// extractor core through ToolDos; this file is the command line.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "archive_session.h"
#include "driver/extract_member.h"
#include "driver/stub_block.h"
#include "encoders/archive_format.h"
#include "encoders/encode_member.h"
#include "encoders/method_choice.h"
#include "expand/block_pump.h"
#include "expand/crc16.h"
#include "platform/console.h"
#include "platform/posix_dos.h"
#include "tool_text.h"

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

constexpr char kVersion[] = "0.1.0";

// cat keeps a member in memory until its CRC has matched; the core limits
// a member's expanded size to 30,081,023 bytes, so output beyond this is
// damage.
constexpr std::size_t kCatLimit = 64u << 20;
constexpr std::uintmax_t kLargestMember = 30081023;

constexpr char kUsage[] =
    "usage: tavo list [--json] FILE...\n"
    "       tavo test FILE...\n"
    "       tavo extract FILE [-d DIR] [--overwrite ask|always|never] [MEMBER...]\n"
    "       tavo cat FILE MEMBER\n"
    "       tavo sfx ARCHIVE -o OUT [--stub PATH]\n"
    "       tavo create ARCHIVE FILE... [--method auto|2|3|8|9|10|11] [--comment TEXT]\n"
    "       tavo --help | --version | COMMAND --help\n";

constexpr char kHelp[] =
    "tavo: lists, tests and extracts archives and self-extractors, and makes them.\n"
    "\n"
    "Commands:\n"
    "  list [--json] FILE...   one line per member: name, method, packed and expanded\n"
    "                          size, space saved, date and time, CRC-16; comments; totals.\n"
    "                          --json prints one JSON document instead.\n"
    "  test FILE...            expands every member in memory and checks its CRC.\n"
    "  extract FILE [-d DIR] [--overwrite ask|always|never] [MEMBER...]\n"
    "                          extracts all members, or the named ones (names match\n"
    "                          without regard to case), into DIR (default: the current\n"
    "                          directory; created when missing). Each file is written\n"
    "                          beside its place and moved there only once its CRC\n"
    "                          matched, with the stored date and time. A name that\n"
    "                          would leave DIR is refused. --overwrite ask (the\n"
    "                          default) asks on the terminal; the end of input says no.\n"
    "  cat FILE MEMBER         writes the member's bytes to standard output, and only\n"
    "                          once its CRC matched: a damaged member writes nothing.\n"
    "  sfx ARCHIVE -o OUT [--stub PATH]\n"
    "                          makes a self-extractor: the extractor tavo-sfx (from the\n"
    "                          directory of this program unless --stub is given)\n"
    "                          followed by ARCHIVE, which must be a plain archive.\n"
    "  create ARCHIVE FILE... [--method auto|2|3|8|9|10|11] [--comment TEXT]\n"
    "                          writes a plain archive of the FILEs (replacing ARCHIVE).\n"
    "                          Member names are the files' base names in upper case and\n"
    "                          must be plain DOS names (8 characters, a dot, 3 more);\n"
    "                          other names are refused. auto keeps the smallest result.\n"
    "                          --comment stores TEXT as the archive comment, which a\n"
    "                          self-extractor prints before its first member.\n"
    "\n"
    "FILE may be a plain archive, a self-extractor made by tavo sfx, an MS-DOS\n"
    "self-extractor (the archive behind the image its MZ header declares), or any\n"
    "file with an archive inside, which is then found by scanning (with a note on\n"
    "standard error). Messages go to standard error. On a terminal, test and\n"
    "extract show progress for members over 1 MiB.\n"
    "\n"
    "Exit status (the highest that applies):\n"
    "  0   success\n"
    "  1   damaged data (CRC mismatch, missing data, code width beyond the limit),\n"
    "      or a member refused because its name would leave DIR\n"
    "  2   not enough memory\n"
    "  3   a member skipped: its storage method is not supported; for create, a\n"
    "      FILE that cannot be stored (name not a DOS name, too large)\n"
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
             "  --json   one JSON document: {\"archives\": [{\"file\", \"kind\", \"offset\",\n"
             "           \"comment\", \"members\": [{\"name\", \"method\", \"methodName\",\n"
             "           \"packed\", \"expanded\", \"ratio\", \"date\", \"time\", \"crc\",\n"
             "           \"comment\"}], \"totals\"}]}; ratio is the percentage saved.\n"},
    {"test", "usage: tavo test FILE...\n"
             "Expands every member in memory and checks its CRC-16. One line per member,\n"
             "then a summary; the exit status tells the worst failure.\n"},
    {"extract", "usage: tavo extract FILE [-d DIR] [--overwrite ask|always|never] [MEMBER...]\n"
                "Extracts all members or the named ones (case-insensitive) into DIR.\n"
                "  -d DIR                   destination (default: the current directory)\n"
                "  --overwrite ask          ask before replacing a file (default); the end\n"
                "                           of input answers no\n"
                "  --overwrite always       replace without asking\n"
                "  --overwrite never        keep existing files\n"},
    {"cat", "usage: tavo cat FILE MEMBER\n"
            "Writes the member's expanded bytes to standard output once its CRC matched;\n"
            "a damaged member writes nothing and exits with status 1.\n"},
    {"sfx", "usage: tavo sfx ARCHIVE -o OUT [--stub PATH]\n"
            "Writes the extractor followed by ARCHIVE (a plain archive) to OUT and makes\n"
            "it executable. The extractor is tavo-sfx beside this program, or PATH.\n"},
    {"create", "usage: tavo create ARCHIVE FILE... [--method auto|2|3|8|9|10|11] [--comment TEXT]\n"
               "Writes a plain archive of the FILEs. Names are upper-cased base names and\n"
               "must be DOS names of at most 8+3 characters; dates are the files' local\n"
               "modification times. --method auto (the default) keeps, for each file, the\n"
               "smallest packing the build can make. --comment stores TEXT (line breaks\n"
               "become CR LF) as the archive comment.\n"},
};

int Usage(const std::string& message) {
  std::fprintf(stderr, "tavo: %s\nusage: tavo list|test|extract|cat|sfx|create ARGS... (tavo --help tells more)\n",
               message.c_str());
  return kExitUsage;
}

void Note(const std::string& file, const std::string& message) {
  std::fprintf(stderr, "tavo: %s: %s\n", file.c_str(), message.c_str());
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

// Opens an archive and reports what the tool says about it on stderr.
// Gives the exit status of a failure, or 0.
int OpenArchive(ArchiveSession& session, const std::string& file) {
  if (!session.Open(file)) {
    if (session.walkExitCode == kExitNoMemory) {
      Note(file, "not enough memory");
      return kExitMemory;
    }
    if (session.openError != 0) {
      Note(file, DosErrorText(session.openError));
      return kExitFileError;
    }
    Note(file, "no archive found");
    return kExitNotAnArchive;
  }
  if (session.location.kind == ArchiveKind::Scanned)
    Note(file, "no archive where one is expected; found one by scanning at offset " +
                   std::to_string(session.location.start));
  for (const std::string& warning : session.warnings) Note(file, Printable(warning));
  return session.walkExitCode;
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

std::string Indented(const std::string& text) {
  std::string out = "  ";
  for (char c : Printable(text)) {
    out.push_back(c);
    if (c == '\n') out += "  ";
  }
  return out;
}

// --- list -------------------------------------------------------------------

void ListText(const std::string& file, const ArchiveSession& s) {
  std::printf("Archive: %s (%s, at offset %u)\n", file.c_str(), ArchiveKindName(s.location.kind),
              s.location.start);
  if (s.hasComment) std::printf("%s\n", Indented(s.comment).c_str());
  std::printf("%-12s %-13s %10s %10s %6s %-10s %-8s %-4s\n", "Name", "Method", "Packed", "Expanded", "Saved",
              "Date", "Time", "CRC");
  std::uint64_t packed = 0, expanded = 0;
  for (const MemberEntry& m : s.members) {
    const MemberHeader& h = m.header;
    std::string method = std::to_string(h.method()) + " " + MethodName(h.method());
    std::printf("%-12s %-13s %10u %10u %6s %-10s %-8s %04x\n", Printable(m.name).c_str(), method.c_str(),
                h.compressedSize(), h.expandedSize(), RatioText(h.compressedSize(), h.expandedSize()).c_str(),
                DosDateText(h.date()).c_str(), DosTimeText(h.time()).c_str(), h.crc());
    if (m.hasComment) std::printf("%s\n", Indented(m.comment).c_str());
    packed += h.compressedSize();
    expanded += h.expandedSize();
  }
  const std::string count = std::to_string(s.members.size()) + (s.members.size() == 1 ? " member" : " members");
  const std::string saved = RatioText(packed, expanded);
  std::printf("%-26s %10llu %10llu %6s\n", count.c_str(), static_cast<unsigned long long>(packed),
              static_cast<unsigned long long>(expanded), saved.c_str());
}

std::string ListJson(const std::string& file, const ArchiveSession& s) {
  std::string j = "{\"file\":" + JsonString(file) + ",\"kind\":\"" + ArchiveKindName(s.location.kind) +
                  "\",\"offset\":" + std::to_string(s.location.start) +
                  ",\"comment\":" + (s.hasComment ? JsonString(s.comment) : "null") + ",\"members\":[";
  std::uint64_t packed = 0, expanded = 0;
  for (std::size_t i = 0; i < s.members.size(); ++i) {
    const MemberHeader& h = s.members[i].header;
    char crc[8];
    std::snprintf(crc, sizeof crc, "%04x", h.crc());
    if (i != 0) j += ",";
    j += "{\"name\":" + JsonString(s.members[i].name) + ",\"method\":" + std::to_string(h.method()) +
         ",\"methodName\":\"" + MethodName(h.method()) + "\",\"packed\":" + std::to_string(h.compressedSize()) +
         ",\"expanded\":" + std::to_string(h.expandedSize()) +
         ",\"ratio\":" + RatioJson(h.compressedSize(), h.expandedSize()) + ",\"date\":\"" +
         DosDateText(h.date()) + "\",\"time\":\"" + DosTimeText(h.time()) + "\",\"crc\":\"" + crc +
         "\",\"comment\":" + (s.members[i].hasComment ? JsonString(s.members[i].comment) : "null") + "}";
    packed += h.compressedSize();
    expanded += h.expandedSize();
  }
  j += "],\"totals\":{\"members\":" + std::to_string(s.members.size()) + ",\"packed\":" + std::to_string(packed) +
       ",\"expanded\":" + std::to_string(expanded) + ",\"ratio\":" + RatioJson(packed, expanded) + "}}";
  return j;
}

int CmdList(const std::vector<std::string>& args) {
  bool json = false;
  std::vector<std::string> files;
  for (const std::string& a : args) {
    if (a == "--json") {
      json = true;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return Usage("list needs a FILE");
  int status = kExitSuccess;
  std::string document = "{\"archives\":[";
  bool first = true;
  for (const std::string& file : files) {
    ToolDos dos;
    ArchiveSession session(dos);
    const int opened = OpenArchive(session, file);
    status = Worst(status, opened);
    if (session.location.kind == ArchiveKind::NotFound || session.openError != 0) continue;
    if (json) {
      if (!first) document += ',';
      document += ListJson(file, session);
      first = false;
    } else {
      ListText(file, session);
    }
  }
  if (json) std::printf("%s]}\n", document.c_str());
  return status;
}

// --- test -------------------------------------------------------------------

// The tool's status for one member's outcome.
int StatusFor(const ExpandOutcome& outcome, std::uint8_t method) {
  if (outcome.ok) return kExitSuccess;
  if (!MethodSupported(method)) return kExitSkipped;
  return outcome.exitCode == 0 ? kExitDamagedData : outcome.exitCode;
}

int CmdTest(const std::vector<std::string>& files) {
  if (files.empty()) return Usage("test needs a FILE");
  int status = kExitSuccess;
  for (const std::string& file : files) {
    ToolDos dos;
    ArchiveSession session(dos);
    const int opened = OpenArchive(session, file);
    status = Worst(status, opened);
    if (session.location.kind == ArchiveKind::NotFound || session.openError != 0) continue;
    std::size_t failed = 0;
    for (const MemberEntry& m : session.members) {
      const Handle sink = dos.AddMemorySink(nullptr, ~std::size_t{0});
      ExpandOutcome outcome = session.Expand(m, sink);
      dos.RemoveSink(sink);
      const int memberStatus = StatusFor(outcome, m.header.method());
      status = Worst(status, memberStatus);
      if (outcome.ok) {
        std::printf("%-12s OK\n", Printable(m.name).c_str());
      } else {
        ++failed;
        std::printf("%-12s FAILED: %s\n", Printable(m.name).c_str(), Printable(outcome.message).c_str());
      }
      if (outcome.exitCode >= kExitMemory) break;
    }
    std::printf("%s: %zu member%s tested, %zu failed\n", file.c_str(), session.members.size(),
                session.members.size() == 1 ? "" : "s", failed);
  }
  return status;
}

// --- cat --------------------------------------------------------------------

const MemberEntry* FindMember(const ArchiveSession& session, const std::string& name) {
  for (const MemberEntry& m : session.members)
    if (SameDosName(m.name, name)) return &m;
  return nullptr;
}

int CmdCat(const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage("cat needs FILE and MEMBER");
  ToolDos dos;
  ArchiveSession session(dos);
  const int opened = OpenArchive(session, args[0]);
  if (session.location.kind == ArchiveKind::NotFound || session.openError != 0) return opened;
  const MemberEntry* member = FindMember(session, args[1]);
  if (member == nullptr) {
    Note(args[0], "no member named " + args[1]);
    return Worst(opened, kExitMemberNotFound);
  }
  std::vector<std::uint8_t> bytes;
  const Handle sink = dos.AddMemorySink(&bytes, kCatLimit);
  ExpandOutcome outcome = session.Expand(*member, sink);
  if (!outcome.ok) {
    // Output beyond the limit cannot belong to a sound member: the header
    // allows far less.
    const bool overflowed = dos.sinkOverflowed(sink);
    const std::string why = overflowed ? "expands beyond what its header allows: damaged" : outcome.message;
    Note(args[0], Printable(member->name) + ": " + Printable(why));
    return Worst(opened, overflowed ? kExitDamagedData : StatusFor(outcome, member->header.method()));
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
    Note(args[0], "cannot write to standard output");
    return kExitFileError;
  }
  return opened;
}

// --- extract ----------------------------------------------------------------

int CmdExtract(const std::vector<std::string>& args) {
  std::string file;
  std::string dir;
  std::string overwrite = "ask";
  std::vector<std::string> names;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-d" || a == "--overwrite") {
      if (i + 1 >= args.size()) return Usage(a + " needs a value");
      (a == "-d" ? dir : overwrite) = args[++i];
    } else if (a.rfind("--overwrite=", 0) == 0) {
      overwrite = a.substr(12);
    } else if (file.empty()) {
      file = a;
    } else {
      names.push_back(a);
    }
  }
  if (file.empty()) return Usage("extract needs a FILE");
  if (overwrite != "ask" && overwrite != "always" && overwrite != "never")
    return Usage("--overwrite takes ask, always or never");

  InstallSignalHandlers(BrokenPipe::Ends);
  auto files = std::make_unique<PosixDos>(STDIN_FILENO, STDERR_FILENO);
  ToolDos dos(files.get());
  dos.answers = overwrite == "never" ? Answers::AlwaysNo : Answers::FromInput;
  ArchiveSession session(dos);
  int status = OpenArchive(session, file);
  if (session.location.kind == ArchiveKind::NotFound || session.openError != 0) return status;

  std::vector<const MemberEntry*> chosen;
  if (names.empty()) {
    for (const MemberEntry& m : session.members) chosen.push_back(&m);
  } else {
    // Every member of a named name is extracted, in archive order.
    std::vector<bool> found(names.size(), false);
    for (const MemberEntry& m : session.members) {
      bool wanted = false;
      for (std::size_t i = 0; i < names.size(); ++i)
        if (SameDosName(m.name, names[i])) wanted = found[i] = true;
      if (wanted) chosen.push_back(&m);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (found[i]) continue;
      Note(file, "no member named " + names[i]);
      status = Worst(status, kExitMemberNotFound);
    }
  }

  // The core builds each output path from the member name alone, inside
  // the current directory: the destination becomes the current directory.
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (chdir(dir.c_str()) != 0) {
      Note(dir, std::strerror(errno));
      return Worst(status, kExitFileError);
    }
  }
  const std::string shown = dir.empty() ? "" : (dir.back() == '/' ? dir : dir + "/");
  for (const MemberEntry* m : chosen) {
    ExpandOutcome outcome = session.Extract(*m, overwrite == "always");
    const std::string name = shown + Printable(m->name);
    if (outcome.ok) {
      std::printf("extracted %s\n", name.c_str());
    } else if (dos.stagedCreates == 0 && dos.questions > 0 && outcome.exitCode == 0) {
      std::printf("kept      %s (exists)\n", name.c_str());
    } else {
      std::string why = outcome.message;
      if (!MethodSupported(m->header.method()))
        why = "storage method " + std::to_string(m->header.method()) + " not supported";
      Note(file, name + ": " + Printable(why));
      // A create refused by the file system leaves the run's class at 0.
      const bool notCreated = outcome.message.rfind(kMsgCouldNotOpen, 0) == 0;
      status = Worst(status, notCreated ? kExitFileError : StatusFor(outcome, m->header.method()));
    }
    if (outcome.exitCode >= kExitMemory) break;
  }
  return status;
}

// --- sfx --------------------------------------------------------------------

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes `parts` to `path` through a temporary file beside it.
bool WriteFileAtomically(const std::string& path, const std::vector<const std::vector<std::uint8_t>*>& parts,
                         mode_t mode) {
  const std::string temp = path + ".tavo-tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const auto* part : parts) out.write(reinterpret_cast<const char*>(part->data()), static_cast<std::streamsize>(part->size()));
    out.flush();
    if (!out) {
      std::remove(temp.c_str());
      return false;
    }
  }
  const mode_t mask = umask(0);
  umask(mask);
  if (chmod(temp.c_str(), mode & ~mask) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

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

std::string DefaultStub() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "tavo-sfx";
  self[n] = '\0';
  return (fs::path(self).parent_path() / "tavo-sfx").string();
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
  if (stubPath.empty()) stubPath = DefaultStub();

  {
    ToolDos dos;
    ArchiveSession session(dos);
    if (!session.Open(archive) || session.location.kind != ArchiveKind::Plain) {
      if (session.openError != 0) {
        Note(archive, DosErrorText(session.openError));
        return kExitFileError;
      }
      Note(archive, "not a plain archive");
      return kExitNotAnArchive;
    }
    if (!session.endMarkerSeen || !session.warnings.empty() || session.walkExitCode != 0) {
      Note(archive, "damaged archive: it does not end with its end marker");
      return kExitNotAnArchive;
    }
  }
  std::vector<std::uint8_t> stub, data;
  if (!ReadWholeFile(stubPath, stub)) {
    Note(stubPath, std::strerror(errno));
    return kExitFileError;
  }
  if (!StubIsStamped(stub)) {
    Note(stubPath, "not a stamped tavo-sfx extractor");
    return kExitNotAnArchive;
  }
  if (!ReadWholeFile(archive, data)) {
    Note(archive, std::strerror(errno));
    return kExitFileError;
  }
  if (!WriteFileAtomically(out, {&stub, &data}, 0777)) {
    Note(out, std::strerror(errno));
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

int CmdCreate(const std::vector<std::string>& args) {
  std::string archive;
  std::string method = "auto";
  std::optional<std::string> comment;
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--method") {
      if (i + 1 >= args.size()) return Usage("--method needs a value");
      method = args[++i];
    } else if (a.rfind("--method=", 0) == 0) {
      method = a.substr(9);
    } else if (a == "--comment") {
      if (i + 1 >= args.size()) return Usage("--comment needs a text");
      comment = args[++i];
    } else if (a.rfind("--comment=", 0) == 0) {
      comment = a.substr(10);
    } else if (archive.empty()) {
      archive = a;
    } else {
      inputs.push_back(a);
    }
  }
  if (archive.empty() || inputs.empty()) return Usage("create needs ARCHIVE and at least one FILE");
  std::vector<std::uint8_t> methods;
  if (method == "auto") {
    const auto all = encode::EncodableMethods();
    methods.assign(all.begin(), all.end());
  } else {
    const auto all = encode::EncodableMethods();
    for (std::uint8_t m : all)
      if (method == std::to_string(m)) methods.push_back(m);
    if (methods.empty()) {
      std::string list = "auto";
      for (std::uint8_t m : all) list += "|" + std::to_string(m);
      return Usage("--method takes " + list);
    }
  }

  std::vector<std::uint8_t> out;
  std::vector<std::string> names;
  for (const std::string& input : inputs) {
    const std::optional<std::string> name = DosMemberName(fs::path(input).filename().string());
    if (!name) {
      Note(input, "not a DOS file name (at most 8 characters, a dot and 3 more)");
      return kExitSkipped;
    }
    for (const std::string& n : names)
      if (n == *name) {
        Note(input, "a second member named " + *name);
        return kExitSkipped;
      }
    struct stat st {};
    if (stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      Note(input, S_ISDIR(st.st_mode) ? "is a directory" : std::strerror(errno));
      return kExitFileError;
    }
    if (static_cast<std::uintmax_t>(st.st_size) > kLargestMember) {
      Note(input, "too large for a member (at most 30081023 bytes)");
      return kExitSkipped;
    }
    std::vector<std::uint8_t> data;
    if (!ReadWholeFile(input, data)) {
      Note(input, std::strerror(errno));
      return kExitFileError;
    }
    encode::MethodChoice choice = encode::ChooseMethod(data, methods);
    const std::uint8_t best = choice.method;
    const std::vector<std::uint8_t> packed = std::move(choice.packed);
    encode::MemberFields fields;
    fields.name = *name;
    fields.method = best;
    fields.compressedSize = static_cast<std::uint32_t>(packed.size());
    DosStamp(st.st_mtime, fields.date, fields.time);
    fields.crc = Crc16Update(0, data);
    fields.expandedSize = static_cast<std::uint32_t>(data.size());
    encode::AppendMemberHeader(out, fields);
    out.insert(out.end(), packed.begin(), packed.end());
    names.push_back(*name);
  }
  encode::AppendEndMarker(out);
  if (comment) {
    // Comments are DOS text: every line ends in CR LF.
    std::vector<std::uint8_t> text;
    for (std::size_t i = 0; i < comment->size(); ++i) {
      const char c = (*comment)[i];
      if (c == '\n' && (i == 0 || (*comment)[i - 1] != '\r')) text.push_back('\r');
      text.push_back(static_cast<std::uint8_t>(c));
    }
    encode::AppendTrailerRecord(out, 1, 0, text);
  }
  if (!WriteFileAtomically(archive, {&out}, 0666)) {
    Note(archive, std::strerror(errno));
    return kExitFileError;
  }
  return kExitSuccess;
}

// --- entry ------------------------------------------------------------------

int Run(int argc, char** argv) {
  if (argc < 2) return Usage("no command given");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    std::fputs("\n", stdout);
    std::fputs(kHelp, stdout);
    return kExitSuccess;
  }
  if (command == "--version") {
    std::printf("tavo %s\n", kVersion);
    return kExitSuccess;
  }
  std::vector<std::string> args;
  bool optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && (a == "--help" || a == "-h")) {
      for (const CommandHelp& h : kCommandHelp)
        if (command == h.name) {
          std::fputs(h.text, stdout);
          return kExitSuccess;
        }
      break;
    }
    if (!optionsEnded && a.size() > 1 && a[0] == '-' && a != "-d" && a != "-o" && a != "--json" &&
        a != "--overwrite" && a.rfind("--overwrite=", 0) != 0 && a != "--stub" && a != "--method" &&
        a.rfind("--method=", 0) != 0 && a != "--comment" && a.rfind("--comment=", 0) != 0)
      return Usage("unknown option " + a);
    args.push_back(a);
  }
  if (command == "list") return CmdList(args);
  if (command == "test") return CmdTest(args);
  if (command == "extract") return CmdExtract(args);
  if (command == "cat") return CmdCat(args);
  if (command == "sfx") return CmdSfx(args);
  if (command == "create") return CmdCreate(args);
  return Usage("unknown command " + command);
}

}  // namespace
}  // namespace tavo::tool

int main(int argc, char** argv) {
  tavo::OpenMissingStandardDescriptors();
  return tavo::tool::Run(argc, argv);
}
