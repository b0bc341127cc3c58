// tavo list: the members of each archive, as a table or as JSON.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive_session.h"
#include "host_path.h"
#include "command_line.h"
#include "help_text.h"
#include "json_writer.h"
#include "tool_text.h"

namespace tavo::tool {
namespace {

// The percentage saved, where it means something: 0 for an empty member,
// and none for one whose packed size is more than twice its expanded size
// (a size no writer gives; a damaged or lying header does, and the figure
// would only mislead).
std::optional<double> Saved(std::uint64_t packed, std::uint64_t expanded) {
  if (expanded == 0) return packed == 0 ? std::optional<double>(0.0) : std::nullopt;
  if (packed > 2 * expanded) return std::nullopt;
  return 100.0 * (1.0 - static_cast<double>(packed) / static_cast<double>(expanded));
}

// The percentage saved, as the listing shows it: "-" where there is none.
std::string RatioText(std::uint64_t packed, std::uint64_t expanded) {
  const std::optional<double> saved = Saved(packed, expanded);
  if (!saved) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", *saved);
  return text;
}

// The percentage saved, one decimal, as JSON: null where there is none.
std::string RatioJson(std::uint64_t packed, std::uint64_t expanded) {
  const std::optional<double> saved = Saved(packed, expanded);
  if (!saved) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", *saved);
  return text;
}


// The PATTERNs of a listing, and which of them matched.
struct Patterns {
  std::vector<TypedPattern> typed;
  std::vector<bool> found;

  // Whether the `number`-th member is listed: all of them when no PATTERN
  // is given.
  bool Listed(const ArchiveSession& s, std::size_t number, const Member& m) {
    bool listed = typed.empty();
    for (std::size_t i = 0; i < typed.size(); ++i)
      if (typed[i].MatchesMember(m.name, s.PathOf(number, m))) listed = found[i] = true;
    return listed;
  }
};

void ListText(const std::string& file, ArchiveSession& s, Patterns& patterns) {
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
  for (std::size_t number = 1; const Member* m = s.NextMember(); ++number) {
    // Every member takes its comment's turn, listed or not.
    if (!patterns.Listed(s, number, *m)) {
      if (comments) s.CommentTurn([](const std::string&) {});
      continue;
    }
    const MemberHeader& h = m->header;
    const std::string method = std::to_string(h.method()) + " " + MethodName(h.method());
    // Each byte of a path is one character on the screen, in up to three
    // bytes of UTF-8: the column is padded by the path's own length.
    const std::string stored = s.PathOf(number, *m);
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

void ListJson(JsonWriter& json, ArchiveSession& s, Patterns& patterns) {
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
  for (std::size_t number = 1; const Member* m = s.NextMember(); ++number) {
    if (!patterns.Listed(s, number, *m)) {
      if (comments) s.CommentTurn([](const std::string&) {});
      continue;
    }
    const MemberHeader& h = m->header;
    char crc[8];
    std::snprintf(crc, sizeof crc, "%04x", h.crc());
    json.BeginObject()
        .Key("name").Bytes(m->name)
        .Key("directory").Bytes(s.DirectoryOf(number))
        .Key("path").Bytes(s.PathOf(number, *m))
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
  const std::vector<std::string>& operands = args.operands;
  if (operands.empty()) return Usage(common, "list needs a FILE");
  // After the first FILE, an existing file (or -) that names no member of
  // the first archive is one more archive; every other operand a PATTERN.
  // The first archive is opened once, and its members' names kept for that
  // only while such a file is on the line.
  auto first = std::make_unique<ArchiveSession>();
  std::vector<std::string> candidates;
  for (std::size_t i = 1; i < operands.size(); ++i) {
    struct stat st {};
    if (operands[i] == "-" || (StatPath(operands[i], st) == 0 && !S_ISDIR(st.st_mode)))
      candidates.push_back(operands[i]);
  }
  std::vector<std::string> names;
  const int firstStatus = first->Open(operands[0], common.quiet || common.json, true, [&](const Member& m) {
    if (!candidates.empty()) names.emplace_back(m.name);
  });
  std::vector<std::string> files{operands[0]};
  std::vector<std::string> words;
  for (std::size_t i = 1; i < operands.size(); ++i) {
    const std::string& word = operands[i];
    bool archive = std::find(candidates.begin(), candidates.end(), word) != candidates.end();
    const TypedPattern pattern(word);
    for (std::size_t n = 0; archive && n < names.size(); ++n)
      if (pattern.MatchesMember(names[n], MemberPath(first->DirectoryOf(n + 1), names[n]))) archive = false;
    (archive ? files : words).push_back(word);
  }
  std::vector<std::string>().swap(names);
  Patterns patterns{std::vector<TypedPattern>(words.begin(), words.end()), std::vector<bool>(words.size(), false)};

  int status = kExitSuccess;
  JsonWriter json(Out);
  if (common.json) json.BeginObject().Key("archives").BeginArray();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    // Archives are opened one at a time, the first one only once.
    std::unique_ptr<ArchiveSession> opened = i == 0 ? std::move(first) : std::make_unique<ArchiveSession>();
    ArchiveSession& session = *opened;
    int archiveStatus = i == 0 ? firstStatus : session.Open(file, common.quiet || common.json, true);
    if (common.json) {
      WriteArchiveHead(json, file, session, archiveStatus);
      if (session.error.empty()) {
        ListJson(json, session, patterns);
        archiveStatus = Worst(archiveStatus, session.walkStatus);
        json.Key("warnings");
        WriteWarnings(json, session);
        json.Key("status").Number(static_cast<std::uint64_t>(archiveStatus)).EndObject();
      }
      if (!session.error.empty()) Note(file, session.error);
    } else if (!session.error.empty()) {
      Note(file, session.error);
    } else {
      ListText(file, session, patterns);
      archiveStatus = Worst(archiveStatus, session.walkStatus);
    }
    status = Worst(status, archiveStatus);
  }
  // A missing pattern names the archives it was looked for in.
  std::string searched;
  for (const std::string& file : files) {
    if (!searched.empty()) searched += ", ";
    searched += file;
  }
  if (common.json) json.EndArray().Key("missing").BeginArray();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (patterns.found[i]) continue;
    Note(searched, "no member named " + HostText(ArgumentText(words[i])));
    status = Worst(status, kExitMemberNotFound);
    if (common.json) json.Text(ArgumentText(words[i]));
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
