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
#include "json_writer.h"
#include "tool_text.h"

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
  std::size_t count = 0;
  while (const Member* m = s.NextMember()) {
    const MemberHeader& h = m->header;
    const std::string method = std::to_string(h.method()) + " " + MethodName(h.method());
    // Each byte of a name is one character on the screen, in up to three
    // bytes of UTF-8: the column is padded by the name's own length.
    const std::string stored = m->name;
    const std::string name = NameText(stored) + std::string(stored.size() < 12 ? 12 - stored.size() : 0, ' ');
    std::snprintf(line, sizeof line, "%s %-13s %10u %10u %6s %-10s %-8s %04x\n", name.c_str(), method.c_str(), h.compressedSize(), h.expandedSize(),
                  RatioText(h.compressedSize(), h.expandedSize()).c_str(), DosDateText(h.date()).c_str(),
                  DosTimeText(h.time()).c_str(), h.crc());
    Out(line);
    comment();
    packed += h.compressedSize();
    expanded += h.expandedSize();
    ++count;
  }
  const std::string members = MemberCount(count);
  std::snprintf(line, sizeof line, "%-26s %10llu %10llu %6s\n", members.c_str(), static_cast<unsigned long long>(packed),
                static_cast<unsigned long long>(expanded), RatioText(packed, expanded).c_str());
  Out(line);
}

void ListJson(JsonWriter& json, ArchiveSession& s) {
  const bool comments = s.BeginComments();
  // The next turn's comment as a string, written chunk by chunk, or null.
  auto comment = [&] {
    if (!comments) {
      json.Null();
      return;
    }
    bool started = false;
    const bool had = s.CommentTurn([&](const std::string& chunk) {
      if (!started) json.BeginBytes();
      started = true;
      json.MoreBytes(chunk);
    });
    if (!had) {
      json.Null();
    } else if (started) {
      json.EndBytes();
    } else {
      json.Bytes("");
    }
  };
  json.Key("comment");
  comment();
  json.Key("members").BeginArray();
  std::uint64_t packed = 0, expanded = 0;
  std::size_t count = 0;
  while (const Member* m = s.NextMember()) {
    const MemberHeader& h = m->header;
    char crc[8];
    std::snprintf(crc, sizeof crc, "%04x", h.crc());
    json.BeginObject()
        .Key("name").Bytes(m->name)
        .Key("method").Number(h.method())
        .Key("methodName").Text(MethodName(h.method()))
        .Key("packed").Number(h.compressedSize())
        .Key("expanded").Number(h.expandedSize())
        .Key("ratio").Literal(RatioJson(h.compressedSize(), h.expandedSize()))
        .Key("date").Text(DosDateText(h.date()))
        .Key("time").Text(DosTimeText(h.time()))
        .Key("crc").Text(crc)
        .Key("comment");
    comment();
    json.EndObject();
    packed += h.compressedSize();
    expanded += h.expandedSize();
    ++count;
  }
  json.EndArray()
      .Key("totals").BeginObject()
      .Key("members").Number(count)
      .Key("packed").Number(packed)
      .Key("expanded").Number(expanded)
      .Key("ratio").Literal(RatioJson(packed, expanded))
      .EndObject();
}

int CmdList(const Common& common, const Args& args) {
  const std::vector<std::string>& files = args.operands;
  if (files.empty()) return Usage(common, "list needs a FILE");
  int status = kExitSuccess;
  JsonWriter json(Out);
  if (common.json) json.BeginObject().Key("archives").BeginArray();
  for (const std::string& file : files) {
    ArchiveSession session;
    int archiveStatus = session.Open(file, common.quiet || common.json, true);
    if (common.json) {
      WriteArchiveHead(json, file, session, archiveStatus);
      if (session.error.empty()) {
        ListJson(json, session);
        archiveStatus = Worst(archiveStatus, session.walkStatus);
        json.Key("warnings");
        WriteWarnings(json, session);
        json.Key("status").Number(static_cast<std::uint64_t>(archiveStatus)).EndObject();
      }
      ShowWarnings(file, session);
      if (!session.error.empty()) Note(file, session.error);
    } else if (!session.error.empty()) {
      Note(file, session.error);
    } else {
      ShowWarnings(file, session);
      const std::size_t shown = session.warnings.size();
      ListText(file, session);
      ShowWarnings(file, session, shown);
      archiveStatus = Worst(archiveStatus, session.walkStatus);
    }
    status = Worst(status, archiveStatus);
  }
  if (common.json) {
    json.EndArray().Key("status").Number(static_cast<std::uint64_t>(status)).EndObject().EndDocument();
  }
  return status;
}

}  // namespace

const Command kListCommand{"list", help::kListSummary, help::kListUsage, help::kListHelp,
    {{"--json", false}},
    CmdList};

}  // namespace tavo::tool
