// The built `tavo` on members as their makers left them: methods 1 and 4
// from the project's encoders, directories from type-2 records, and damaged
// members kept on request.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "encoders/squeeze_encoder.h"
#include "expand/crc16.h"
#include "support/archive_writer.h"
#include "support/corpus.h"
#include "support/flat_json.h"
#include "support/process.h"
#include "support/same_bytes.h"

namespace tavo::testing {
namespace {

namespace fs = std::filesystem;

class ToolMembers : public ::testing::Test {
 protected:
  fs::path Put(const std::string& name, const Bytes& bytes) {
    WriteFile(dir_ / name, bytes);
    return dir_ / name;
  }
  ProcessResult Run(const std::vector<std::string>& args) { return RunProcess(TAVO_TOOL_PATH, args, dir_); }
  std::map<std::string, std::string> Json(const std::vector<std::string>& args) {
    const ProcessResult r = Run(args);
    FlatJson json;
    EXPECT_TRUE(json.Parse(r.out)) << r.out << r.err;
    return json.values;
  }

  ScratchDirectory scratch_{"tavo-members-test"};
  const fs::path dir_ = scratch_.path();
};

// A method-4 member whose data is `stream`, under a header for `expanded`
// (the bytes it should give) and `size` (its expanded size).
MemberSpec Squeezed(const std::string& name, Bytes stream, const Bytes& expanded, std::uint32_t size) {
  MemberSpec spec;
  spec.name = name;
  spec.method = 4;
  spec.packed = std::move(stream);
  spec.expanded = expanded;
  spec.expandedSize = size;
  return spec;
}

// Members of methods 1 and 4 as real writers leave them, and what each
// command makes of them.
TEST_F(ToolMembers, MethodsOneAndFourThroughEveryCommand) {
  const Bytes text = MakeCorpus(Corpus::Text, 30000, 4);
  struct Case {
    MemberSpec spec;
    bool good;
  };
  std::vector<Case> cases;
  MemberSpec old;
  old.name = "OLD.TXT";
  old.method = 1;
  old.shortHeader = true;
  old.packed = old.expanded = text;
  cases.push_back({old, true});
  cases.push_back({Squeezed("SQ.TXT", PackWith(4, text), text, 30000), true});
  // Cut inside the end code, at each bit short of its last: the codes
  // before it are whole, so the member is.
  const encode::SqueezeEncoding full = encode::EncodeSqueezeCoded(PackWith(3, text));
  for (unsigned kept = 0; kept < full.endCodeLength; kept += 3) {
    const std::size_t bits = full.endCodeBit + kept;
    Bytes cut(full.bytes.begin(), full.bytes.begin() + static_cast<std::ptrdiff_t>((bits + 7) / 8));
    cases.push_back({Squeezed("CUT" + std::to_string(kept) + ".TXT", cut, text, 30000), true});
  }
  // A run that goes on past the expanded size: output stops at the size.
  Bytes runs(40, 'a');
  runs.insert(runs.end(), 500, 'z');
  const Bytes head(runs.begin(), runs.begin() + 300);
  cases.push_back({Squeezed("RUN.TXT", PackWith(4, runs), head, 300), true});
  // N = 0 is an empty stream: good for an empty member, damage for another.
  cases.push_back({Squeezed("EMPTY.TXT", {0, 0}, {}, 0), true});
  cases.push_back({Squeezed("NOTEMPTY.TXT", {0, 0}, ToBytes("abc"), 3), false});
  // The end code cut before its first bit loses the last codes: damage.
  Bytes short_(full.bytes.begin(), full.bytes.begin() + static_cast<std::ptrdiff_t>(full.endCodeBit / 8 - 2));
  cases.push_back({Squeezed("SHORT.TXT", short_, text, 30000), false});

  ArchiveWriter archive;
  for (const Case& c : cases) archive.Member(c.spec);
  Put("m.tav", archive.End().bytes());
  auto list = Json({"list", "--json", "m.tav"});
  ASSERT_EQ(list["archives.0.members.#"], std::to_string(cases.size()));
  EXPECT_EQ(list["archives.0.members.0.methodName"], "stored-old");
  EXPECT_EQ(list["archives.0.members.0.packed"], "30000");
  EXPECT_EQ(list["archives.0.members.0.expanded"], "30000");
  EXPECT_EQ(list["archives.0.members.1.methodName"], "squeeze");
  EXPECT_EQ(list.count("archives.0.warnings.0"), 0u);
  auto test = Json({"test", "--json", "m.tav"});
  fs::create_directories(dir_ / "out");
  auto extract = Json({"extract", "--json", "m.tav", "-d", "out"});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const MemberSpec& spec = cases[i].spec;
    SCOPED_TRACE(spec.name);
    const std::string at = "archives.0.members." + std::to_string(i) + ".";
    EXPECT_EQ(test[at + "outcome"], cases[i].good ? "ok" : "failed");
    EXPECT_EQ(extract[at + "outcome"], cases[i].good ? "extracted" : "failed");
    const ProcessResult cat = Run({"cat", "m.tav", spec.name});
    EXPECT_EQ(cat.exit, cases[i].good ? 0 : 1) << cat.err;
    if (cases[i].good) {
      EXPECT_PRED_FORMAT2(SameBytes, cat.out, spec.expanded);
      EXPECT_PRED_FORMAT2(SameBytes, ReadFile(dir_ / "out" / spec.name), spec.expanded);
    } else {
      EXPECT_EQ(cat.out, "");
      EXPECT_FALSE(fs::exists(dir_ / "out" / spec.name));
    }
  }
  EXPECT_EQ(test["status"], "1");

  // create writes method 4 when asked; sfx then refuses the archive, naming
  // each member the self-extractor would not expand, and writes nothing.
  Put("T.TXT", text);
  ASSERT_EQ(Run({"create", "sq.tav", "T.TXT", "--method", "squeeze"}).exit, 0);
  EXPECT_EQ(Json({"list", "--json", "sq.tav"})["archives.0.members.0.method"], "4");
  EXPECT_PRED_FORMAT2(SameBytes, Run({"cat", "sq.tav", "T.TXT"}).out, text);
  for (const char* file : {"sq.tav", "m.tav"}) {
    SCOPED_TRACE(file);
    const ProcessResult sfx = Run({"sfx", file, "-o", "app", "--stub", TAVO_SFX_PATH});
    EXPECT_EQ(sfx.exit, 3);
    EXPECT_FALSE(fs::exists(dir_ / "app"));
    if (std::string(file) == "sq.tav") {
      EXPECT_EQ(sfx.err, "tavo: sq.tav: 1 member of a method the self-extractor does not expand: T.TXT (method 4 "
                         "squeeze); nothing written\n");
    } else {
      EXPECT_NE(sfx.err.find("OLD.TXT (method 1 stored-old), SQ.TXT (method 4 squeeze), CUT0.TXT"), std::string::npos)
          << sfx.err;
    }
  }
}

std::string Listed(const std::string& out) {
  // The lines between the heading and the totals, each up to its first blank.
  std::string names;
  std::size_t at = out.find("CRC \n");
  for (at = at == std::string::npos ? out.size() : at + 5; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line.rfind("  ", 0) == 0) continue;  // a comment
    if (line.find(" member") != std::string::npos && line.find(':') == std::string::npos) break;
    names += line.substr(0, line.find(' ')) + ";";
  }
  return names;
}

// Directories from type-2 records, in every form writers use, and the
// hostile ones shown as they are stored: in the listing, the JSON, and
// what the patterns match.
TEST_F(ToolMembers, TypeTwoRecordsGiveEachMemberItsPath) {
  ArchiveWriter archive;
  archive.Stored("README.TXT", "root").Stored("README.TXT", "docs").Stored("A.TXT", "a").Stored("B.TXT", "b");
  archive.Stored("C.TXT", "c").Stored("UP.TXT", "up").End();
  archive.Comment(0, "the archive");
  archive.Record(2, 2, ToBytes("DOCS\\"));
  archive.Record(2, 3, ToBytes(std::string("DOCS/SUB\0", 9)));
  archive.Record(2, 4, ToBytes(""));  // the root
  archive.Comment(4, "B's comment");
  archive.Record(2, 5, ToBytes("\\ABS\\"));
  archive.Record(2, 5, ToBytes("SECOND\\"));  // a second one for the same member is passed over
  archive.Record(2, 6, ToBytes("..\\..\\"));
  archive.Record(2, 9, ToBytes("NOBODY\\"));  // no such member
  Put("p.tav", archive.bytes());

  const std::vector<std::string> paths = {"README.TXT", "DOCS\\README.TXT", "DOCS\\SUB\\A.TXT",
                                          "B.TXT",      "\\ABS\\C.TXT",      "..\\..\\UP.TXT"};
  const std::vector<std::string> directories = {"", "DOCS", "DOCS\\SUB", "", "\\ABS", "..\\.."};
  auto json = Json({"list", "--json", "p.tav"});
  ASSERT_EQ(json["archives.0.members.#"], "6");
  auto test = Json({"test", "--json", "p.tav"});
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string at = "archives.0.members." + std::to_string(i) + ".";
    EXPECT_EQ(json[at + "path"], paths[i]);
    EXPECT_EQ(json[at + "directory"], directories[i]);
    EXPECT_EQ(test[at + "path"], paths[i]);
    EXPECT_EQ(test[at + "directory"], directories[i]);
  }
  EXPECT_EQ(json["archives.0.comment"], "the archive");
  EXPECT_EQ(json["archives.0.members.3.comment"], "B's comment");
  EXPECT_EQ(json.count("archives.0.warnings.0"), 0u);

  const ProcessResult text = Run({"list", "p.tav"});
  EXPECT_EQ(text.exit, 0);
  EXPECT_EQ(Listed(text.out), "README.TXT;DOCS\\README.TXT;DOCS\\SUB\\A.TXT;B.TXT;\\ABS\\C.TXT;..\\..\\UP.TXT;")
      << text.out;

  // A pattern with a separator (either) matches the path, any other the
  // name; one that matches nothing is named, with status 4.
  struct Case {
    std::vector<std::string> patterns;
    std::string listed;
    int exit;
  };
  const std::vector<Case> cases = {
      {{"readme.txt"}, "README.TXT;DOCS\\README.TXT;", 0},
      {{"docs\\readme.txt"}, "DOCS\\README.TXT;", 0},
      {{"DOCS/*"}, "DOCS\\README.TXT;DOCS\\SUB\\A.TXT;", 0},
      {{"*\\A.TXT", "B.*"}, "DOCS\\SUB\\A.TXT;B.TXT;", 0},
      {{"SUB\\A.TXT"}, "", 4},
      {{"A.TXT", "NONE.TXT"}, "DOCS\\SUB\\A.TXT;", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patterns[0]);
    std::vector<std::string> args{"list", "p.tav"};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    const ProcessResult r = Run(args);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_EQ(Listed(r.out), c.listed) << r.out;
    EXPECT_EQ(r.err.find("no member named") != std::string::npos, c.exit == 4) << r.err;
    args.insert(args.begin() + 1, "--json");
    auto j = Json(args);
    EXPECT_EQ(j["archives.0.totals.members"], std::to_string(std::count(c.listed.begin(), c.listed.end(), ';')));
    EXPECT_EQ(j["status"], std::to_string(c.exit));
  }
  // cat takes the same patterns, and with none writes every member in order.
  EXPECT_EQ(Run({"cat", "p.tav", "docs/readme.txt"}).out, "docs");
  EXPECT_EQ(Run({"cat", "p.tav"}).out, "rootdocsabcup");
}

// A directory record longer than any directory a member may have refuses
// its member where it would be extracted; it never puts it into the root.
TEST_F(ToolMembers, AnOverlongDirectoryRecordRefusesItsMember) {
  ArchiveWriter archive;
  archive.Stored("LONG.TXT", "long").Stored("FINE.TXT", "fine").End();
  archive.Record(2, 1, ToBytes(std::string(5000, 'D')));  // no separator, no NUL
  Put("l.tav", archive.bytes());
  const ProcessResult r = Run({"extract", "l.tav", "-d", "out"});
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_NE(r.err.find("LONG.TXT"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "out" / "LONG.TXT"));
  EXPECT_EQ(ReadText(dir_ / "out" / "FINE.TXT"), "fine");
}

// A damaged member, kept or not.
TEST_F(ToolMembers, KeepDamagedWritesWhatAMemberHolds) {
  const Bytes text = MakeCorpus(Corpus::Text, 20000, 5);
  MemberSpec crc;
  crc.name = "CRC.TXT";
  crc.method = 11;
  crc.packed = PackWith(11, text);
  crc.expanded = text;
  crc.crc = static_cast<std::uint16_t>(Crc16Update(0, text) ^ 1);
  MemberSpec longer = crc;  // the data gives more than the header says
  longer.name = "LONG.TXT";
  longer.crc.reset();
  longer.expandedSize = 15000;
  Put("d.tav", ArchiveWriter().Member(crc).Stored("GOOD.TXT", "good").Member(longer).End().bytes());
  const Bytes head(text.begin(), text.begin() + 15000);

  // Without the switch nothing of them is written.
  ProcessResult plain = Run({"extract", "d.tav", "-d", "plain"});
  EXPECT_EQ(plain.exit, 1);
  EXPECT_FALSE(fs::exists(dir_ / "plain/CRC.TXT"));
  EXPECT_FALSE(fs::exists(dir_ / "plain/LONG.TXT"));
  EXPECT_EQ(Run({"cat", "d.tav", "CRC.TXT"}).out, "");

  ProcessResult kept = Run({"extract", "d.tav", "-d", "kept", "--keep-damaged"});
  EXPECT_EQ(kept.exit, 1);
  EXPECT_PRED_FORMAT2(SameBytes, ReadFile(dir_ / "kept/CRC.TXT"), text);
  EXPECT_PRED_FORMAT2(SameBytes, ReadFile(dir_ / "kept/LONG.TXT"), head);
  EXPECT_EQ(ReadText(dir_ / "kept/GOOD.TXT"), "good");
  EXPECT_NE(kept.out.find("damaged   kept/CRC.TXT\n"), std::string::npos) << kept.out;
  EXPECT_NE(kept.err.find("CRC.TXT: damaged (CRC mismatch, file damaged.): extracted all the same"), std::string::npos)
      << kept.err;
  auto json = Json({"extract", "--json", "d.tav", "-d", "json", "--keep-damaged"});
  EXPECT_EQ(json["archives.0.members.0.outcome"], "damaged-kept");
  EXPECT_EQ(json["archives.0.members.0.message"], "CRC mismatch, file damaged.");
  EXPECT_EQ(json["archives.0.members.1.outcome"], "extracted");
  EXPECT_EQ(json["archives.0.members.2.outcome"], "damaged-kept");
  EXPECT_EQ(json["status"], "1");

  const ProcessResult cat = Run({"cat", "d.tav", "--keep-damaged"});
  EXPECT_EQ(cat.exit, 1);
  Bytes all = text;
  all.insert(all.end(), {'g', 'o', 'o', 'd'});
  all.insert(all.end(), head.begin(), head.end());
  EXPECT_PRED_FORMAT2(SameBytes, cat.out, all);
  EXPECT_NE(cat.err.find("LONG.TXT: damaged (CRC mismatch, file damaged.): written all the same, 15000 bytes"),
            std::string::npos)
      << cat.err;
}

}  // namespace
}  // namespace tavo::testing
