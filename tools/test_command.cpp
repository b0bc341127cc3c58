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
#include "tool_text.h"
#include "expand/block_pump.h"

namespace tavo::tool {
namespace {

constexpr const char* kNotTested = "not tested: an earlier failure ended the run";

int CmdTest(const Common& common, const Args& args) {
  const std::vector<std::string>& files = args.operands;
  if (files.empty()) return Usage(common, "test needs a FILE");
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
    // A failure that ends the run (a read error): the members after it are
    // not tested, and are counted and reported as such.
    bool stop = false;
    std::size_t unreached = 0;
    for (const MemberEntry& m : session.members) {
      if (stop) {
        ++unreached;
        ++failed;
        if (common.json) {
          Out(",");
          Out(JsonOutcome(m, "not-reached", kNotTested));
        }
        continue;
      }
      const Handle sink = dos.AddMemorySink(nullptr, ~std::size_t{0});
      ExpandOutcome outcome = session.Expand(m, sink);
      dos.RemoveSink(sink);
      const int memberStatus = StatusFor(outcome);
      archiveStatus = Worst(archiveStatus, memberStatus);
      if (!outcome.ok()) ++failed;
      if (common.json) {
        const char* word = outcome.ok() ? "ok" : memberStatus == kExitSkipped ? "skipped" : "failed";
        Out(std::string(first ? "" : ",") + JsonOutcome(m, word, outcome.message()));
        first = false;
      } else if (!outcome.ok()) {
        Out(NameText(m.name) + std::string(m.name.size() < 12 ? 12 - m.name.size() : 0, ' ') +
            " FAILED: " + Printable(outcome.message()) + "\n");
      } else if (!common.quiet) {
        std::string line = NameText(m.name) + std::string(m.name.size() < 12 ? 12 - m.name.size() : 0, ' ') + " OK";
        if (common.verbose) {
          char crc[8];
          std::snprintf(crc, sizeof crc, "%04x", m.header.crc());
          line += "  (" + std::to_string(m.header.method()) + " " + MethodName(m.header.method()) + ", " +
                  std::to_string(m.header.expandedSize()) + " bytes, crc " + crc + ")";
        }
        Out(line + "\n");
      }
      if (outcome.exitClass() >= kExitMemory) stop = true;
    }
    if (unreached != 0)
      Note(file, MemberCount(unreached) + " " + kNotTested);
    if (common.json) {
      Out("],\"tested\":" + std::to_string(session.members.size()) + ",\"failed\":" + std::to_string(failed) +
          ",\"warnings\":");
      OutJsonWarnings(session);
      Out(",\"status\":" + std::to_string(archiveStatus) + "}");
    } else {
      Out(HostText(ShownPath(ArgumentText(file))) + ": " + MemberCount(session.members.size()) + " tested, " +
          std::to_string(failed) + " failed\n");
    }
    status = Worst(status, archiveStatus);
  }
  if (common.json) Out("],\"status\":" + std::to_string(status) + "}\n");
  return status;
}

}  // namespace

const Command kTestCommand{"test", help::kTestSummary, help::kTestUsage, help::kTestHelp,
    {{"--json", false}, {"-q", false}, {"-v", false}},
    CmdTest};

}  // namespace tavo::tool
