// tavo list: the members of each archive, as a table or as JSON.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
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

// Whether `m` is one of the members listed: all of them when no PATTERN is
// given.
bool Listed(const MemberEntry& m, const std::vector<TypedPattern>& patterns, std::vector<bool>& found) {
  bool listed = patterns.empty();
  for (std::size_t i = 0; i < patterns.size(); ++i)
    if (patterns[i].MatchesMember(m.name, m.path)) listed = found[i] = true;
  return listed;
}

void ListText(const std::string& file, ArchiveSession& s, const std::vector<TypedPattern>& patterns,
              std::vector<bool>& found) {
  Out("Archive: " + HostText(ArgumentText(file)) + " (" + ArchiveKindName(s.location.kind) + ", at offset " +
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
  std::size_t listed = 0;
  for (const MemberEntry& m : s.members) {
    // Every member takes its comment's turn, listed or not.
    if (!Listed(m, patterns, found)) {
      if (comments) s.CommentTurn([](const std::string&) {});
      continue;
    }
    ++listed;
    const MemberHeader& h = m.header;
    const std::string method = std::to_string(h.method()) + " " + MethodName(h.method());
    // Each byte of a path is one character on the screen, in up to three
    // bytes of UTF-8: the column is padded by the path's own length.
    const std::string name = NameText(m.path) + std::string(m.path.size() < 12 ? 12 - m.path.size() : 0, ' ');
    std::snprintf(line, sizeof line, "%s %-13s %10u %10u %6s %-10s %-8s %04x\n", name.c_str(), method.c_str(), h.compressedSize(), h.expandedSize(),
                  RatioText(h.compressedSize(), h.expandedSize()).c_str(), DosDateText(h.date()).c_str(),
                  DosTimeText(h.time()).c_str(), h.crc());
    Out(line);
    comment();
    packed += h.compressedSize();
    expanded += h.expandedSize();
  }
  const std::string count = MemberCount(listed);
  std::snprintf(line, sizeof line, "%-26s %10llu %10llu %6s\n", count.c_str(), static_cast<unsigned long long>(packed),
                static_cast<unsigned long long>(expanded), RatioText(packed, expanded).c_str());
  Out(line);
}

void ListJson(ArchiveSession& s, const std::vector<TypedPattern>& patterns, std::vector<bool>& found) {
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
  std::size_t listed = 0;
  for (std::size_t i = 0; i < s.members.size(); ++i) {
    const MemberEntry& m = s.members[i];
    if (!Listed(m, patterns, found)) {
      if (comments) s.CommentTurn([](const std::string&) {});
      continue;
    }
    const MemberHeader& h = m.header;
    char crc[8];
    std::snprintf(crc, sizeof crc, "%04x", h.crc());
    Out(std::string(listed++ != 0 ? "," : "") + "{\"name\":" + JsonString(m.name) +
        ",\"directory\":" + JsonString(m.directory) + ",\"path\":" + JsonString(m.path) +
        ",\"method\":" + std::to_string(h.method()) + ",\"methodName\":\"" + MethodName(h.method()) +
        "\",\"packed\":" + std::to_string(h.compressedSize()) + ",\"expanded\":" + std::to_string(h.expandedSize()) +
        ",\"ratio\":" + RatioJson(h.compressedSize(), h.expandedSize()) + ",\"date\":\"" + DosDateText(h.date()) +
        "\",\"time\":\"" + DosTimeText(h.time()) + "\",\"crc\":\"" + crc + "\",\"comment\":");
    comment();
    Out("}");
    packed += h.compressedSize();
    expanded += h.expandedSize();
  }
  Out("],\"totals\":{\"members\":" + std::to_string(listed) + ",\"packed\":" + std::to_string(packed) +
      ",\"expanded\":" + std::to_string(expanded) + ",\"ratio\":" + RatioJson(packed, expanded) + "}");
}

int CmdList(const Common& common, const Args& args) {
  const std::vector<std::string>& operands = args.operands;
  if (operands.empty()) return Usage(common, "list needs a FILE");
  struct Listing {
    std::unique_ptr<ToolDos> dos;
    std::unique_ptr<ArchiveSession> session;
    std::string error;
    int status = 0;
  };
  auto open = [&](const std::string& file) {
    Listing l;
    l.dos = std::make_unique<ToolDos>();
    l.session = std::make_unique<ArchiveSession>(*l.dos);
    l.status = OpenArchive(*l.session, file, common.quiet || common.json, l.error, true);
    return l;
  };
  // After the first FILE, an existing file (or -) that names no member of
  // the first archive is one more archive; every other operand a PATTERN.
  Listing first = open(operands[0]);
  std::vector<std::string> files{operands[0]};
  std::vector<std::string> typed;
  for (std::size_t i = 1; i < operands.size(); ++i) {
    const std::string& word = operands[i];
    struct stat st {};
    bool archive = word == "-" || (stat(word.c_str(), &st) == 0 && !S_ISDIR(st.st_mode));
    const TypedPattern pattern(word);
    for (const MemberEntry& m : first.session->members)
      if (archive && pattern.MatchesMember(m.name, m.path)) archive = false;
    (archive ? files : typed).push_back(word);
  }
  const std::vector<TypedPattern> patterns(typed.begin(), typed.end());
  std::vector<bool> found(patterns.size(), false);

  int status = kExitSuccess;
  if (common.json) Out("{\"archives\":[");
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    // Archives are opened one at a time, the first one only once.
    Listing listing = i == 0 ? std::move(first) : open(file);
    ArchiveSession& session = *listing.session;
    const std::string& error = listing.error;
    int archiveStatus = listing.status;
    if (common.json) {
      if (i != 0) Out(",");
      Out(JsonArchiveHead(file, session, error, archiveStatus));
      if (error.empty()) {
        ListJson(session, patterns, found);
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
      ListText(file, session, patterns, found);
      ShowWarnings(file, session, shown);
      archiveStatus = Worst(archiveStatus, session.walkExitCode);
    }
    if (!error.empty() && common.json) Note(file, error);
    status = Worst(status, archiveStatus);
  }
  // A missing pattern names the archives it was looked for in.
  std::string searched;
  for (const std::string& file : files) {
    if (!searched.empty()) searched += ", ";
    searched += file;
  }
  std::string missing;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    if (found[i]) continue;
    Note(searched, "no member named " + HostText(ArgumentText(typed[i])));
    status = Worst(status, kExitMemberNotFound);
    if (!missing.empty()) missing += ',';
    missing += JsonHostString(ArgumentText(typed[i]));
  }
  if (common.json) Out("],\"missing\":[" + missing + "],\"status\":" + std::to_string(status) + "}\n");
  return status;
}

}  // namespace

const Command kListCommand{"list", help::kListSummary, help::kListUsage, help::kListHelp,
    {{"--json", false}},
    CmdList};

}  // namespace tavo::tool
