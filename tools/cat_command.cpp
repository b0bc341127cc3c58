// tavo cat: members to standard output, each once its CRC matched.
#include <unistd.h>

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

// cat keeps a member in memory until its CRC has matched; the library
// stops a member at the expanded size in its header, and members are at
// most 30,081,023 bytes, so output beyond this is damage.
constexpr std::size_t kCatLimit = 64u << 20;

// A member's bytes, kept until its CRC has matched.
struct Kept {
  std::vector<std::uint8_t> bytes;

  static std::uint16_t Write(void* context, std::span<const std::uint8_t> from) {
    std::vector<std::uint8_t>& bytes = static_cast<Kept*>(context)->bytes;
    if (bytes.size() + from.size() > kCatLimit) return dos_error::kWriteFault;
    bytes.insert(bytes.end(), from.begin(), from.end());
    return 0;
  }
};

int CmdCat(const Common& common, const Args& parsed) {
  const std::vector<std::string>& args = parsed.operands;
  if (args.empty()) return Usage(common, "cat needs a FILE");
  const bool keep = parsed.Has("--keep-damaged");
  const std::string& file = args[0];
  ArchiveSession session;
  const int opened = session.Open(file, false, false);
  if (!session.error.empty()) {
    Note(file, session.error);
    return opened;
  }
  int status = opened;
  std::vector<bool> found(args.size(), false);
  const std::vector<TypedPattern> patterns(args.begin() + 1, args.end());
  // After a failure that ends the run (a read error) the members are still
  // matched, so that a pattern is never called missing for a member that was
  // not reached; those members are counted instead.
  bool stop = false;
  std::size_t unreached = 0;
  // Progress only where the members' bytes do not go to the same terminal.
  MemberHooks hooks(isatty(STDOUT_FILENO) == 0);
  hooks.progress.Archive(session.memberCount, session.expandedBytes);
  for (std::size_t number = 1; const Member* m = session.NextMember(); ++number) {
    hooks.progress.Reached(*m);
    // No pattern: every member, in order.
    const std::string path = session.PathOf(number, *m);
    bool wanted = patterns.empty();
    for (std::size_t i = 1; i < args.size(); ++i)
      if (patterns[i - 1].MatchesMember(m->name, path)) wanted = found[i] = true;
    if (!wanted) continue;
    if (stop) {
      ++unreached;
      continue;
    }
    Kept kept;
    const MemberResult result =
        session.Expand(*m, Sink{Kept::Write, &kept}, hooks, keep ? Damaged::Kept : Damaged::Dropped);
    if (keep && result.outcome == MemberOutcome::Damaged) {
      // Written all the same, and still damage.
      const Verdict verdict = VerdictOf(result, "");
      Note(file, NameText(path) + ": damaged (" + Printable(verdict.message) + "): written all the same, " +
                     std::to_string(kept.bytes.size()) + " bytes");
      status = Worst(status, verdict.status);
    } else if (!result.ok()) {
      const Verdict verdict = VerdictOf(result, "");
      Note(file, NameText(path) + ": " + Printable(verdict.message));
      status = Worst(status, verdict.status);
      if (StatusOf(result) == Status::Fatal) stop = true;
      continue;
    }
    // An empty member writes nothing (its empty buffer has no address).
    const std::vector<std::uint8_t>& bytes = kept.bytes;
    WipeStatusLine();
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
    {{"--keep-damaged", false}},
    CmdCat};

}  // namespace tavo::tool
