// tavo cat: members to standard output, each once its CRC matched.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive_session.h"
#include "command_line.h"
#include "help_text.h"
#include "tool_text.h"

namespace tavo::tool {
namespace {

// cat keeps a member in memory until its CRC has matched; the core stops a
// member at the expanded size in its header, and members are at most
// 30,081,023 bytes, so output beyond this is damage.
constexpr std::size_t kCatLimit = 64u << 20;

int CmdCat(const Common& common, const Args& parsed) {
  const std::vector<std::string>& args = parsed.operands;
  if (args.size() < 2) return Usage(common, "cat needs FILE and MEMBER");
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
  const std::vector<TypedPattern> patterns(args.begin() + 1, args.end());
  // After a failure that ends the run (a read error) the members are still
  // matched, so that a pattern is never called missing for a member that was
  // not reached; those members are counted instead.
  bool stop = false;
  std::size_t unreached = 0;
  for (const MemberEntry& m : session.members) {
    bool wanted = false;
    for (std::size_t i = 1; i < args.size(); ++i)
      if (patterns[i - 1].Matches(m.name)) wanted = found[i] = true;
    if (!wanted) continue;
    if (stop) {
      ++unreached;
      continue;
    }
    // The core never writes past the header's expanded size, which is at
    // most 30,081,023 bytes: the member fits the sink.
    std::vector<std::uint8_t> bytes;
    const Handle sink = dos.AddMemorySink(&bytes, kCatLimit);
    ExpandOutcome outcome = session.Expand(m, sink);
    dos.RemoveSink(sink);
    if (!outcome.ok()) {
      Note(file, NameText(m.name) + ": " + Printable(outcome.message()));
      status = Worst(status, StatusFor(outcome));
      if (outcome.exitClass() >= kExitMemory) stop = true;
      continue;
    }
    // An empty member writes nothing (its empty buffer has no address).
    if ((!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) ||
        std::fflush(stdout) != 0) {
      Note(file, std::string("cannot write to standard output: ") + std::strerror(errno));
      return kExitFileError;
    }
  }
  if (unreached != 0)
    Note(file, MemberCount(unreached) + " not written: an earlier failure ended the run");
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (found[i]) continue;
    Note(file, "no member named " + HostText(ArgumentText(args[i])));
    status = Worst(status, kExitMemberNotFound);
  }
  return status;
}

}  // namespace

const Command kCatCommand{"cat", help::kCatSummary, help::kCatUsage, help::kCatHelp,
    {},
    CmdCat};

}  // namespace tavo::tool
