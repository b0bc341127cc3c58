// tavo convert: an archive's members into a zip, tar, tar.gz, tar.xz or 7z,
// with their full paths, dates and comments.
#include <ctime>
#include <string>
#include <vector>

#include "archive_session.h"
#include "command_line.h"
#include "convert_writer.h"
#include "help_text.h"
#include "output_file.h"
#include "platform/cp437.h"
#include "platform/wall_clock.h"
#include "tool_text.h"

namespace tavo::tool {
namespace {

// A member is at most 30,081,023 bytes, and the core stops at the header's
// expanded size: more than this is damage.
constexpr std::size_t kMemberLimit = 64u << 20;

// The longest comment a zip holds.
constexpr std::size_t kLongestComment = 0xFFFF;

constexpr const char* kFormatChoices = "zip, tar, tar.gz, tar.xz or 7z";
constexpr const char* kNotReached = "not converted: an earlier failure ended the run";

// Archive text (a comment) in UTF-8: each byte from 0x80 up as its
// code-page-437 character; below that, control bytes and line breaks too,
// as they are.
std::string Utf8OfDosText(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      text += c;
      continue;
    }
    char encoded[3];
    text.append(encoded, EncodeUtf8(kGlyphs[byte], encoded));
  }
  return text;
}

// `text` cut to at most `limit` bytes, never inside a character.
std::string CutUtf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// The seconds since 1970 at which the host's clock showed a DOS date and
// time, read as extract reads them for a file's time.
std::int64_t HostTimeOfDos(std::uint16_t dosTime, std::uint16_t dosDate) {
  tzset();
  const auto offsetAt = [](std::int64_t universal) -> std::int64_t {
    const auto when = static_cast<std::time_t>(universal);
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) return 0;
    return WallSeconds(local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) -
           universal;
  };
  return UniversalOfWall(DosWallSeconds(dosTime, dosDate), offsetAt);
}

// The member's path for the new archive: each component of its directory
// and its name in UTF-8, between '/'. Empty when a component could leave
// the archive's root (empty, `.`, `..`, a drive, an absolute path), as
// extract refuses it.
std::string EntryPath(const std::string& dir, const Member& m) {
  std::vector<std::string> parts;
  std::string::size_type from = 0;
  while (!dir.empty()) {
    const std::string::size_type end = dir.find('\\', from);
    parts.push_back(dir.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  parts.push_back(m.name);
  std::string path;
  for (const std::string& part : parts) {
    if (!MemberNameIsSafe(part.c_str())) return {};
    if (!path.empty()) path += '/';
    path += NameText(part);
  }
  return path;
}

// The next comment turn's text, cut to what a zip holds; `cut` tells.
std::optional<std::string> TakeComment(ArchiveSession& session, bool& cut) {
  std::string bytes;
  const bool had = session.CommentTurn([&](const std::string& chunk) {
    if (bytes.size() < kLongestComment + 1) bytes += chunk.substr(0, kLongestComment + 1 - bytes.size());
  });
  if (!had) return std::nullopt;
  const std::string text = Utf8OfDosText(bytes);
  const std::string kept = CutUtf8(text, kLongestComment);
  cut = kept.size() != text.size();
  return kept;
}

struct Expanded {
  MemberResult result;
  std::vector<std::uint8_t> bytes;

  static std::uint16_t Write(void* context, std::span<const std::uint8_t> from) {
    std::vector<std::uint8_t>& bytes = static_cast<Expanded*>(context)->bytes;
    if (bytes.size() + from.size() > kMemberLimit) return dos_error::kWriteFault;
    bytes.insert(bytes.end(), from.begin(), from.end());
    return 0;
  }
  // What may go into the new archive: a good member, or a damaged one kept.
  bool Usable(Damaged damaged) const {
    return result.ok() || (damaged == Damaged::Kept && result.outcome == MemberOutcome::Damaged);
  }
};

Expanded ExpandToMemory(ArchiveSession& session, const Member& m, Damaged damaged, MemberHooks& hooks) {
  Expanded e;
  e.result = session.Expand(m, Sink{Expanded::Write, &e}, hooks, damaged);
  return e;
}

int CmdConvert(const Common& common, const Args& args) {
  if (args.operands.size() != 2) return Usage(common, "convert needs ARCHIVE and OUT");
  const std::string& file = args.operands[0];
  const std::string& out = args.operands[1];
  const bool keep = args.Has("--keep-damaged");
  const Damaged damaged = keep ? Damaged::Kept : Damaged::Dropped;
  std::optional<ConvertFormat> format;
  if (const std::optional<std::string> named = args.Last("--format")) {
    format = FormatNamed(*named);
    if (!format) return Usage(common, std::string("--format takes ") + kFormatChoices);
  } else {
    format = FormatOfPath(out);
    if (!format)
      return Usage(common, "the format of " + HostText(ArgumentText(out)) + " is not known by its name: --format " +
                               kFormatChoices);
  }
  if (out == "-" && !StreamsToStandardOutput(*format))
    return Usage(common, std::string(FormatName(*format)) + " cannot go to standard output: tar, tar.gz or tar.xz can");

  ArchiveSession session;
  int status = session.Open(file, common.quiet, true);
  if (!session.error.empty()) {
    Note(file, session.error);
    return status;
  }
  const bool comments = session.BeginComments();
  bool cut = false;
  const std::optional<std::string> archiveComment = comments ? TakeComment(session, cut) : std::nullopt;
  if (cut && !common.quiet) Note(file, "the archive comment is cut to 65535 bytes, as much as a zip holds");

  OutputFile output;
  std::unique_ptr<ConvertWriter> writer;
  std::size_t written = 0;
  bool commentsLeftOut = false;
  bool stop = false;
  std::size_t unreached = 0;
  // How far through the archive the conversion is, on a terminal.
  MemberHooks hooks;
  hooks.progress.Archive(session.memberCount, session.expandedBytes);
  for (std::size_t number = 1; const Member* member = session.NextMember(); ++number) {
    hooks.progress.Reached(*member);
    // The member is the cursor's until the next step; a writer that reads
    // its bytes only when it writes the archive gets a copy.
    const Member m = *member;
    // Every member takes its comment's turn, also one that is left out.
    bool commentCut = false;
    std::optional<std::string> comment = comments ? TakeComment(session, commentCut) : std::nullopt;
    if (stop) {
      ++unreached;
      continue;
    }
    const std::string shown = NameText(session.PathOf(number, m));
    const std::string path = session.DirectoryFits(number) ? EntryPath(session.DirectoryOf(number), m) : std::string();
    if (path.empty()) {
      Note(file, shown + ": not converted: its path would leave the archive's root");
      status = Worst(status, kExitDamagedData);
      continue;
    }
    Expanded e = ExpandToMemory(session, m, damaged, hooks);
    const Verdict verdict = VerdictOf(e.result, "");
    if (!e.Usable(damaged)) {
      const bool skipped = e.result.outcome == MemberOutcome::UnsupportedMethod;
      Note(file, shown + ": " + Printable(verdict.message) + (skipped ? ": skipped" : ": left out"));
      status = Worst(status, verdict.status);
      if (StatusOf(e.result) == Status::Fatal) stop = true;
      continue;
    }
    if (!e.result.ok()) {
      Note(file, shown + ": damaged (" + Printable(verdict.message) + "): kept, " + std::to_string(e.bytes.size()) +
                     " bytes");
      status = Worst(status, verdict.status);
    }
    if (!writer) {
      if (!output.Open(out, false)) {
        Note(out, output.problem);
        return kExitFileError;
      }
      std::string problem;
      writer = MakeConvertWriter(*format, output, problem);
      if (!writer) {
        Note(out, problem);
        return kExitFileError;
      }
    }
    ConvertEntry entry;
    entry.path = path;
    entry.dosDate = m.header.date();
    entry.dosTime = m.header.time();
    entry.modified = HostTimeOfDos(m.header.time(), m.header.date());
    if (comment && !CarriesEntryComments(*format)) {
      commentsLeftOut = true;
    } else if (comment) {
      entry.comment = comment;
      if (commentCut && !common.quiet) Note(file, shown + ": its comment is cut to 65535 bytes");
    }
    const std::size_t size = e.bytes.size();
    ArchiveSession* s = &session;
    const EntryBytes again = [s, m, damaged](std::vector<std::uint8_t>& bytes) {
      MemberHooks quiet(false);
      Expanded a = ExpandToMemory(*s, m, damaged, quiet);
      if (!a.Usable(damaged)) return false;
      bytes = std::move(a.bytes);
      return true;
    };
    if (!writer->Add(entry, e.bytes, again)) {
      Note(out, writer->problem);
      return kExitFileError;
    }
    ++written;
    if (common.verbose) PutText(stderr, "converted " + shown + " (" + std::to_string(size) + " bytes)\n");
  }
  // A failure that ended the run leaves the conversion unfinished: nothing
  // is put in place.
  if (stop) {
    if (unreached != 0) Note(file, MemberCount(unreached) + " " + kNotReached);
    Note(out, "not written: the conversion did not finish");
    return status;
  }
  if (written == 0) {
    Note(out, "nothing to convert: not written");
    return Worst(status, kExitNothingWritten);
  }
  if (archiveComment) {
    if (CarriesArchiveComment(*format)) {
      writer->SetComment(*archiveComment);
    } else if (!common.quiet) {
      Note(out, std::string(FormatName(*format)) + " has no place for the archive comment: left out");
    }
  }
  if (commentsLeftOut && !common.quiet)
    Note(out, std::string(FormatName(*format)) + " has no place for the members' comments: left out");
  if (!writer->Finish() || !output.Commit()) {
    Note(out, !writer->problem.empty() ? writer->problem : output.problem);
    return kExitFileError;
  }
  return status;
}

}  // namespace

const Command kConvertCommand{"convert", help::kConvertSummary, help::kConvertUsage, help::kConvertHelp,
    {{"--format", true}, {"--keep-damaged", false}, {"-q", false}, {"-v", false}},
    CmdConvert};

}  // namespace tavo::tool
