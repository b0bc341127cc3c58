// tavo list: the members of each archive, as a table or as JSON.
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
#include "driver/report.h"

namespace tavo::tool {
namespace {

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
  Out("Archive: " + HostText(ShownPath(ArgumentText(file))) + " (" + ArchiveKindName(s.location.kind) + ", at offset " +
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
    // Each byte of a name is one character on the screen, in up to three
    // bytes of UTF-8: the column is padded by the name's own length.
    const std::string name = NameText(m.name) + std::string(m.name.size() < 12 ? 12 - m.name.size() : 0, ' ');
    std::snprintf(line, sizeof line, "%s %-13s %10u %10u %6s %-10s %-8s %04x\n", name.c_str(), method.c_str(), h.compressedSize(), h.expandedSize(),
                  RatioText(h.compressedSize(), h.expandedSize()).c_str(), DosDateText(h.date()).c_str(),
                  DosTimeText(h.time()).c_str(), h.crc());
    Out(line);
    comment();
    packed += h.compressedSize();
    expanded += h.expandedSize();
  }
  const std::string count = MemberCount(s.members.size());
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

int CmdList(const Common& common, const Args& args) {
  const std::vector<std::string>& files = args.operands;
  if (files.empty()) return Usage(common, "list needs a FILE");
  int status = kExitSuccess;
  if (common.json) Out("{\"archives\":[");
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    ToolDos dos;
    ArchiveSession session(dos);
    std::string error;
    int archiveStatus = OpenArchive(session, file, common.quiet || common.json, error, true);
    if (common.json) {
      if (i != 0) Out(",");
      Out(JsonArchiveHead(file, session, error, archiveStatus));
      if (error.empty()) {
        ListJson(session);
        archiveStatus = Worst(archiveStatus, session.walkExitCode);
        Out(",\"warnings\":");
        OutJsonWarnings(session);
        Out(",\"status\":" + std::to_string(archiveStatus) + "}");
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

}  // namespace

const Command kListCommand{"list", help::kListSummary, help::kListUsage, help::kListHelp,
    {{"--json", false}},
    CmdList};

}  // namespace tavo::tool
