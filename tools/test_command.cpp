// tavo test: every member expanded in memory and its CRC checked.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive_session.h"
#include "command_line.h"
#include "help_text.h"
#include "json_writer.h"
#include "tool_text.h"

namespace tavo::tool {
namespace {

// Checks archives by expanding each member into a sink that drops the bytes, so no member is
// written out. CmdTest passes one JsonWriter through TestArchive for every operand and folds the
// returned statuses with Worst, so a bad archive doesn't keep the next from being tested. Within
// an archive, each member's result becomes a verdict, which goes either into the JSON document or
// onto a text line.
constexpr const char* kNotTested = "not tested: an earlier failure ended the run";

// A member's bytes, counted and let go.
std::uint16_t Discard(void*, std::span<const std::uint8_t>) { return 0; }

// One member's outcome in the document.
void WriteOutcome(JsonWriter& json, const ArchiveSession& s, std::size_t number, const Member& m, const char* word,
                  const std::string& message) {
  json.BeginObject()
      .Key("name").Bytes(m.name)
      .Key("directory").Bytes(s.DirectoryOf(number))
      .Key("path").Bytes(s.PathOf(number, m))
      .Key("outcome").Text(word)
      .Key("message");
  // A member without a message gets null, not an empty string.
  if (message.empty()) {
    json.Null();
  } else {
    json.Bytes(message);
  }
  json.EndObject();
}

// The member's line of the text report.
std::string MemberLine(const ArchiveSession& s, std::size_t number, const Member& m, const std::string& what) {
  const std::string name = s.PathOf(number, m);
  // Pads to 12 by the bytes of the unprinted name: a 5-byte name gets 7 spaces, one of 12 or more
  // gets none. That is why callers start `what` with a space of its own.
  return NameText(name) + std::string(name.size() < 12 ? 12 - name.size() : 0, ' ') + what;
}

// Tests one archive; gives its status.
int TestArchive(const Common& common, const std::string& file, JsonWriter& json) {
  ArchiveSession session;
  int status = session.Open(file, common.quiet || common.json, false);
  if (common.json) WriteArchiveHead(json, file, session, status);
  if (!session.error.empty()) {
    Note(file, session.error);
    return status;
  }
  if (common.json) json.Key("members").BeginArray();
  // Includes the unreached members: with 5 members and a fatal error in the 2nd, unreached ends at
  // 3 and failed at 4.
  std::size_t failed = 0;
  // A failure that ends the run (a read error): the members after it are
  // not tested, and are counted and reported as such.
  bool stop = false;
  std::size_t unreached = 0;
  MemberHooks hooks(!common.json);
  hooks.progress.Archive(session.memberCount, session.expandedBytes);
  // The number starts at 1 and advances on `continue` too, so it stays in step with NextMember for
  // the directory and path lookups.
  for (std::size_t number = 1; const Member* m = session.NextMember(); ++number) {
    hooks.progress.Reached(*m);
    // The walk goes on without expanding, so that the rest are still counted and listed; status
    // already holds the fatal result.
    if (stop) {
      ++unreached;
      ++failed;
      if (common.json) WriteOutcome(json, session, number, *m, "not-reached", kNotTested);
      continue;
    }
    const MemberResult result = session.Expand(*m, Sink{Discard, nullptr}, hooks);
    const Verdict verdict = VerdictOf(result, "ok");
    status = Worst(status, verdict.status);
    if (!result.ok()) ++failed;
    if (common.json) {
      WriteOutcome(json, session, number, *m, verdict.word, verdict.message);
    } else if (!result.ok()) {
      // Printed even with -q, which silences only the OK lines.
      Out(MemberLine(session, number, *m, " FAILED: " + Printable(verdict.message)) + "\n");
    } else if (!common.quiet) {
      std::string line = MemberLine(session, number, *m, " OK");
      if (common.verbose) {
        // Room for four hex digits and the terminator; a CRC of 0x1f prints as 001f.
        char crc[8];
        std::snprintf(crc, sizeof crc, "%04x", m->header.crc());
        line += "  (" + std::to_string(m->header.method()) + " " + MethodName(m->header.method()) + ", " +
                std::to_string(m->header.expandedSize()) + " bytes, crc " + crc + ")";
      }
      Out(line + "\n");
    }
    // Set after the report, so the member that failed keeps its own verdict and only later ones
    // are not-reached.
    if (StatusOf(result) == Status::Fatal) stop = true;
  }
  if (unreached != 0) Note(file, MemberCount(unreached) + " " + kNotTested);
  if (common.json) {
    json.EndArray().Key("tested").Number(session.memberCount).Key("failed").Number(failed).Key("warnings");
    WriteWarnings(json, session);
    json.Key("status").Number(static_cast<std::uint64_t>(status)).EndObject();
  } else {
    Out(HostText(ShownPath(ArgumentText(file))) + ": " + MemberCount(session.memberCount) + " tested, " + std::to_string(failed) +
        " failed\n");
  }
  return status;
}

int CmdTest(const Common& common, const Args& args) {
  const std::vector<std::string>& files = args.operands;
  // Checked before the document is begun, so a usage error leaves no partial JSON.
  if (files.empty()) return Usage(common, "test needs a FILE");
  int status = kExitSuccess;
  JsonWriter json(Out);
  if (common.json) json.BeginObject().Key("archives").BeginArray();
  for (const std::string& file : files) status = Worst(status, TestArchive(common, file, json));
  if (common.json) json.EndArray().Key("status").Number(static_cast<std::uint64_t>(status)).EndObject().EndDocument();
  return status;
}

}  // namespace

const Command kTestCommand{"test", help::kTestSummary, help::kTestUsage, help::kTestHelp,
    {{"--json", false}, {"-q", false}, {"-v", false}},
    CmdTest};

}  // namespace tavo::tool
