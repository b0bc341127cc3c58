// The built `tavo` tool as a real process, on archives made by the test
// writer in a fresh directory: every input kind, every command, damaged and
// foreign files, overwrite policies and names that try to leave the
// destination.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "encoders/encode_member.h"
#include "expand/methods.h"
#include "support/archive_writer.h"
#include "support/corpus.h"
#include "support/flat_json.h"
#include "support/process.h"
#include "support/same_bytes.h"

namespace tavo::testing {
namespace {

namespace fs = std::filesystem;

using Result = ProcessResult;

class Tool : public ::testing::Test {
 protected:

  fs::path Put(const std::string& name, const Bytes& bytes) {
    WriteFile(dir_ / name, bytes);
    return dir_ / name;
  }

  // Runs the tool in the test directory with `input` on standard input.
  Result Run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunProcess(TAVO_TOOL_PATH, args, dir_, input);
  }

  std::map<std::string, std::string> Json(const std::vector<std::string>& files) {
    std::vector<std::string> args{"list", "--json"};
    args.insert(args.end(), files.begin(), files.end());
    Result r = Run(args);
    FlatJson json;
    EXPECT_TRUE(json.Parse(r.out)) << r.out;
    return json.values;
  }

  ScratchDirectory scratch_{"tavo-tool-test"};
  const fs::path dir_ = scratch_.path();
};

Bytes TwoMembers() {
  return ArchiveWriter().Stored("A.TXT", "alpha").Stored("B.TXT", "bravo bravo").End().bytes();
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An MS-DOS executable of 2 pages with 100 bytes in the last: an image of
// 612 bytes, as a DOS self-extractor's stub would be, the archive behind it.
Bytes DosStub() {
  Bytes mz(612, 0x1A);  // full of header markers that must not be taken
  mz[0] = 'M';
  mz[1] = 'Z';
  mz[2] = 100;
  mz[3] = 0;
  mz[4] = 2;
  mz[5] = 0;
  return mz;
}

// Where an archive stands in a file, as list --json names it.
struct Placed {
  const char* file;
  const char* kind;
  std::string offset;
};

// The files whose archive starts where their kind says it must: alone, behind
// a tavo self-extractor (its stamped offset) and behind the DOS stub (where
// its MZ header says the image ends).
std::vector<Placed> PlacedAtTheirStart() {
  return {{"plain.tav", "plain", "0"},
          {"app", "tavo-sfx", std::to_string(fs::file_size(TAVO_SFX_PATH))},
          {"dos.exe", "dos-sfx", "612"}};
}

TEST_F(Tool, OpensEveryKindOfInput) {
  Put("plain.tav", TwoMembers());
  ASSERT_EQ(Run({"sfx", "plain.tav", "-o", "app", "--stub", TAVO_SFX_PATH}).exit, 0);
  Put("dos.exe", Concat(DosStub(), TwoMembers()));
  Put("junk.bin", Concat(ToBytes("junk \x1a\x02 more junk\x1a"), TwoMembers()));
  std::vector<Placed> cases = PlacedAtTheirStart();
  cases.push_back({"junk.bin", "scanned", "18"});
  for (const Placed& c : cases) {
    SCOPED_TRACE(c.file);
    auto json = Json({c.file});
    EXPECT_EQ(json["archives.0.kind"], c.kind);
    EXPECT_EQ(json["archives.0.offset"], c.offset);
    EXPECT_EQ(json["archives.0.members.#"], "2");
    EXPECT_EQ(json["archives.0.members.1.name"], "B.TXT");
    Result t = Run({"test", c.file});
    EXPECT_EQ(t.exit, 0) << t.out << t.err;
    EXPECT_EQ(t.err.find("scanning") != std::string::npos, std::string(c.kind) == "scanned") << t.err;
  }
}

TEST_F(Tool, AnArchiveDamagedAtItsStartIsDamageNotJunk) {
  // The first header is bad where the archive must start: the walk passes
  // over it from there and reports it, as the extractor does, instead of a
  // scan taking the second member for the whole archive.
  Bytes damaged = TwoMembers();
  damaged[1] = 12;  // no such method
  Put("plain.tav", damaged);
  Put("app", Concat(ReadFile(TAVO_SFX_PATH), damaged));
  Put("dos.exe", Concat(DosStub(), damaged));
  for (const Placed& c : PlacedAtTheirStart()) {
    SCOPED_TRACE(c.file);
    auto json = Json({c.file});
    EXPECT_EQ(json["archives.0.kind"], c.kind);
    EXPECT_EQ(json["archives.0.offset"], c.offset);
    EXPECT_EQ(json["archives.0.members.#"], "1");
    EXPECT_EQ(json["archives.0.status"], "1");
    Result t = Run({"test", c.file});
    EXPECT_EQ(t.exit, 1) << t.out << t.err;
    EXPECT_NE(t.err.find("Warning!  Encountered bad archive header!"), std::string::npos) << t.err;
    EXPECT_NE(t.err.find("Skipped 34 bytes."), std::string::npos) << t.err;
    EXPECT_EQ(t.err.find("scanning"), std::string::npos) << t.err;
  }
}

TEST_F(Tool, ListShowsMembersCommentsAndTotals) {
  MemberSpec dated;
  dated.name = "DATED.TXT";
  dated.packed = ToBytes("0123456789");
  dated.expanded = dated.packed;
  dated.date = 0x1E4F;  // 1995-02-15
  dated.time = 0x7BE0;  // 15:31:00
  dated.crc = 0xBEEF;
  ArchiveWriter archive;
  archive.Stored("A.TXT", "alpha").Member(dated).End().Comment(0, "About this archive").Comment(2, "Second \x1b[31m caf\x82");
  Put("c.tav", archive.bytes());
  Result r = Run({"list", "c.tav"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("About this archive"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DATED.TXT    2 stored"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1995-02-15 15:31:00 beef"), std::string::npos) << r.out;
  // The member comment follows its member; its escape byte cannot reach the terminal.
  // Code page 437 shows as UTF-8, ESC as its arrow glyph.
  EXPECT_NE(r.out.find("beef\n  Second \u2190[31m caf\u00e9\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_NE(r.out.find("2 members"), std::string::npos);
  EXPECT_NE(r.out.find("15         15"), std::string::npos) << r.out;
  // Columns count characters: a name's byte beyond ASCII is one column, in
  // however many bytes of UTF-8 it shows.
  Put("e.tav", ArchiveWriter().Stored("CAF\x82.TXT", "x").End().bytes());
  r = Run({"list", "e.tav"});
  EXPECT_NE(r.out.find("\nCAF\u00e9.TXT     2 stored"), std::string::npos) << r.out;

  auto json = Json({"c.tav", "c.tav"});
  EXPECT_EQ(json["archives.#"], "2");
  EXPECT_EQ(json["archives.1.comment"], "About this archive");
  EXPECT_EQ(json["archives.0.members.0.comment"], "null");
  EXPECT_EQ(json["archives.0.members.1.comment"], "Second \x1b[31m caf\u00e9");
  EXPECT_EQ(json["archives.0.members.1.crc"], "beef");
  EXPECT_EQ(json["archives.0.members.1.date"], "1995-02-15");
  EXPECT_EQ(json["archives.0.members.1.methodName"], "stored");
  EXPECT_EQ(json["archives.0.totals.expanded"], "15");
}

// The percentage saved, in the listing and its document, where it means
// something; where a header gives a packed size beyond twice the expanded
// one, or data for an empty member, it has none.
TEST_F(Tool, ARatioIsShownOnlyWhereItMeansSomething) {
  struct Case {
    std::uint32_t packed;
    std::size_t expanded;
    const char* text;  // the Saved column, and the totals'
    const char* json;
  } cases[] = {
      {5, 10, "50%", "50.0"},     {10, 10, "0%", "0.0"},       {15, 10, "-50%", "-50.0"},
      {20, 10, "-100%", "-100.0"}, {21, 10, "-", "null"},       {0, 0, "0%", "0.0"},
      {3, 0, "-", "null"},         {0x7FFFFFFF, 5, "-", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.packed) + " of " + std::to_string(c.expanded));
    MemberSpec spec;
    spec.name = "M.BIN";
    spec.expanded = Bytes(c.expanded, 'm');
    spec.packed = Bytes(c.packed < 100 ? c.packed : 0, 'p');
    spec.compressedSize = c.packed;
    Put("r.tav", ArchiveWriter().Member(spec).End().bytes());
    Result r = Run({"list", "r.tav"});
    char row[64];
    std::snprintf(row, sizeof row, " %10u %10zu %6s ", c.packed, c.expanded, c.text);
    EXPECT_NE(r.out.find(std::string("M.BIN        2 stored     ") + row), std::string::npos) << r.out;
    std::snprintf(row, sizeof row, " %10u %10zu %6s\n", c.packed, c.expanded, c.text);
    EXPECT_NE(r.out.find(std::string("1 member") + std::string(18, ' ') + row), std::string::npos) << r.out;
    auto json = Json({"r.tav"});
    EXPECT_EQ(json["archives.0.members.0.ratio"], c.json);
    EXPECT_EQ(json["archives.0.totals.ratio"], c.json);
  }
}

TEST_F(Tool, FilesWithoutAnArchiveFailClearly) {
  const Bytes noise = MakeCorpus(Corpus::Noise, 3000, 5);
  Put("empty", {});
  Put("noise", noise);
  Bytes archive = TwoMembers();
  Put("cut", Bytes(archive.begin(), archive.begin() + 70));  // the second member's data cut short
  struct Case {
    const char* file;
    int listExit;
    int testExit;
    const char* says;
  } cases[] = {
      {"empty", 5, 5, "no archive found"},
      {"noise", 5, 5, "no archive found"},
      {"missing", 7, 7, "no such file"},
      {"cut", 1, 1, "bad archive header"},  // a bad header is damage, also in a listing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Result list = Run({"list", c.file});
    EXPECT_EQ(list.exit, c.listExit);
    EXPECT_NE(list.err.find(c.says), std::string::npos) << list.err;
    Result test = Run({"test", c.file});
    EXPECT_EQ(test.exit, c.testExit) << test.out << test.err;
  }
  // Several files: each is reported, the status is the worst.
  EXPECT_EQ(Run({"test", "empty", "missing"}).exit, 7);
}

TEST_F(Tool, TestReportsEachMemberAndTheWorstFailure) {
  const MemberSpec bad = BadCrcMember("BAD.TXT", "damaged");
  MemberSpec odd = bad;
  odd.name = "ODD.TXT";
  odd.method = 5;
  Put("t.tav", ArchiveWriter().Stored("A.TXT", "alpha").Member(bad).Member(odd).End().bytes());
  Result r = Run({"test", "t.tav"});
  EXPECT_EQ(r.exit, 3);  // unsupported (3) is worse than damaged (1)
  EXPECT_NE(r.out.find("A.TXT        OK"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("BAD.TXT      FAILED: CRC mismatch, file damaged."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ODD.TXT      FAILED: storage method 5 not supported"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3 members tested, 2 failed"), std::string::npos);
}

TEST_F(Tool, CatWritesOnlyAVerifiedMember) {
  const MemberSpec bad = BadCrcMember("BAD.TXT", "damaged");
  Put("c.tav", ArchiveWriter().Stored("A.TXT", "alpha").Member(bad).Stored("EMPTY.TXT", "").End().bytes());
  Result ok = Run({"cat", "c.tav", "a.txt"});
  EXPECT_EQ(ok.exit, 0);
  EXPECT_EQ(ok.out, "alpha");
  EXPECT_EQ(ok.err, "");
  Result empty = Run({"cat", "c.tav", "A.TXT", "EMPTY.TXT"});
  EXPECT_EQ(empty.exit, 0);
  EXPECT_EQ(empty.out, "alpha");
  EXPECT_EQ(empty.err, "");
  Result damaged = Run({"cat", "c.tav", "BAD.TXT"});
  EXPECT_EQ(damaged.exit, 1);
  EXPECT_EQ(damaged.out, "");
  EXPECT_NE(damaged.err.find("CRC mismatch"), std::string::npos) << damaged.err;
  Result missing = Run({"cat", "c.tav", "NONE.TXT"});
  EXPECT_EQ(missing.exit, 4);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("no member named NONE.TXT"), std::string::npos);
}

// A PATTERN is typed as list shows the names: the characters of code page
// 437, in UTF-8, matched against the stored bytes.
TEST_F(Tool, PatternsNameMembersAsListShowsThem) {
  Put("u.tav", ArchiveWriter().Stored("\x9A" "BER.TXT", "ueber").Stored("\x81" "BER.TXT", "ueber small").End().bytes());
  Result listed = Run({"list", "u.tav"});
  EXPECT_NE(listed.out.find("\u00DCBER.TXT"), std::string::npos) << listed.out;
  for (const char* pattern : {"\u00DCBER.TXT", "\u00DC*", "\u00DCber.txt"}) {
    Result r = Run({"cat", "u.tav", pattern});
    EXPECT_EQ(r.exit, 0) << pattern << r.err;
    EXPECT_EQ(r.out, "ueber") << pattern;
  }
  Result extracted = Run({"extract", "u.tav", "-d", "out", "\u00FC*"});
  EXPECT_EQ(extracted.exit, 0) << extracted.err;
  EXPECT_EQ(ReadText(dir_ / "out/\u00FCBER.TXT"), "ueber small");
  EXPECT_FALSE(fs::exists(dir_ / "out/\u00DCBER.TXT"));
}

TEST_F(Tool, ExtractsAllOrNamedMembersWithTheirDates) {
  MemberSpec dated;
  dated.name = "DATED.TXT";
  dated.packed = ToBytes("dated");
  dated.expanded = dated.packed;
  dated.date = 0x1E4F;  // 1995-02-15
  dated.time = 0x7BE0;  // 15:31:00
  Put("x.tav", ArchiveWriter().Stored("A.TXT", "alpha").Member(dated).Stored("C.TXT", "charlie").End().bytes());

  Result all = Run({"extract", "x.tav", "-d", "all"});
  EXPECT_EQ(all.exit, 0) << all.err;
  EXPECT_EQ(ReadText(dir_ / "all/C.TXT"), "charlie");
  std::tm t{};
  t.tm_year = 95;
  t.tm_mon = 1;
  t.tm_mday = 15;
  t.tm_hour = 15;
  t.tm_min = 31;
  t.tm_isdst = -1;
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "all/DATED.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, std::mktime(&t));

  Result some = Run({"extract", "x.tav", "-d", "some", "dated.txt", "c.TXT", "NOPE.TXT"});
  EXPECT_EQ(some.exit, 4);
  EXPECT_NE(some.err.find("no member named NOPE.TXT"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "some/A.TXT"));
  EXPECT_EQ(ReadText(dir_ / "some/DATED.TXT"), "dated");
  EXPECT_EQ(ReadText(dir_ / "some/C.TXT"), "charlie");
}

TEST_F(Tool, OverwritePolicies) {
  Put("x.tav", ArchiveWriter().Stored("A.TXT", "new").End().bytes());
  struct Case {
    std::vector<std::string> options;
    std::string keys;
    const char* result;
  } cases[] = {
      {{}, "y", "new"},
      {{}, "n", "old"},
      {{}, "", "old"},  // the end of input answers no
      {{"--overwrite", "ask"}, "xY", "new"},
      {{"--overwrite", "always"}, "", "new"},
      {{"--overwrite", "never"}, "y", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys + (c.options.empty() ? "" : c.options[1]));
    fs::create_directories(dir_ / "d");
    WriteFile(dir_ / "d/A.TXT", ToBytes("old"));
    std::vector<std::string> args{"extract", "x.tav", "-d", "d"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Result r = Run(args, c.keys);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(ReadText(dir_ / "d/A.TXT"), c.result);
    const bool asked = c.options.empty() || c.options[1] == "ask";
    EXPECT_EQ(r.err.find("A.TXT exists.  Overwrite it?") != std::string::npos, asked) << r.err;
  }
}

TEST_F(Tool, NamesThatWouldLeaveTheDestinationAreRefused) {
  ArchiveWriter archive;
  for (const char* name : {"..\\UP.TXT", "../UP.TXT", "..", "C:EVIL.TXT", "/ABS.TXT"}) archive.Stored(name, "evil");
  Put("evil.tav", archive.Stored("OK.TXT", "fine").End().bytes());
  Result r = Run({"extract", "evil.tav", "-d", "inner/dest"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("would leave the destination"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(dir_ / "inner/dest/OK.TXT"), "fine");
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir_))
    if (e.is_regular_file() && e.path().filename() != "evil.tav") files.push_back(e.path().lexically_relative(dir_).string());
  EXPECT_EQ(files, std::vector<std::string>{"inner/dest/OK.TXT"});
}

TEST_F(Tool, DamagedMemberLeavesTheOldFile) {
  Put("x.tav", ArchiveWriter().Member(BadCrcMember("A.TXT", "damaged")).End().bytes());
  fs::create_directories(dir_ / "d");
  WriteFile(dir_ / "d/A.TXT", ToBytes("old"));
  Result r = Run({"extract", "x.tav", "-d", "d", "--overwrite", "always"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("CRC mismatch"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(dir_ / "d/A.TXT"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "d"), fs::directory_iterator()), 1);
}

TEST_F(Tool, CreateThenSelfExtractorRoundTrip) {
  const Bytes big = MakeCorpus(Corpus::Mixed, 1 << 21, 7);  // over 1 MiB: progress would show on a terminal, never in a pipe
  Put("readme.txt", ToBytes("read me\n"));
  Put("Big.Dat", big);
  Result created = Run({"create", "app.tav", "readme.txt", "Big.Dat", "--comment", "Hello\nthere"});
  ASSERT_EQ(created.exit, 0) << created.err;
  auto json = Json({"app.tav"});
  EXPECT_EQ(json["archives.0.kind"], "plain");
  EXPECT_EQ(json["archives.0.comment"], "Hello\r\nthere");  // stored as DOS text
  EXPECT_EQ(json["archives.0.members.0.name"], "README.TXT");
  EXPECT_EQ(json["archives.0.members.1.name"], "BIG.DAT");
  EXPECT_EQ(json["archives.0.members.1.expanded"], std::to_string(big.size()));
  Result tested = Run({"test", "app.tav"});
  EXPECT_EQ(tested.exit, 0) << tested.out;
  EXPECT_EQ(tested.err.find('%'), std::string::npos);

  // Every method the build can pack round-trips.
  for (std::uint8_t method : encode::EncodableMethods()) {
    SCOPED_TRACE(static_cast<int>(method));
    ASSERT_EQ(Run({"create", "m.tav", "Big.Dat", "--method", std::to_string(method)}).exit, 0);
    EXPECT_EQ(Json({"m.tav"})["archives.0.members.0.method"], std::to_string(method));
    Result cat = Run({"cat", "m.tav", "BIG.DAT"});
    EXPECT_EQ(cat.exit, 0);
    EXPECT_PRED_FORMAT2(SameBytes, cat.out, big);
  }

  // The default extractor is the tavo-sfx beside the tool.
  Result made = Run({"sfx", "app.tav", "-o", "app"});
  ASSERT_EQ(made.exit, 0) << made.err;
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "app").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  fs::create_directories(dir_ / "run");
  const std::string command = "cd '" + (dir_ / "run").string() + "' && ../app > log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(dir_ / "run/log");
  EXPECT_EQ(ReadText(dir_ / "run/log"), "Hello\nthere\nExpanding README.TXT Finished. \nExpanding BIG.DAT Finished. \n");
  EXPECT_EQ(ReadFile(dir_ / "run/BIG.DAT"), big);
  EXPECT_EQ(ReadText(dir_ / "run/README.TXT"), "read me\n");
}

// Members are dated with the files' local modification times, to the even
// second below; a time before or after what a DOS date holds is stored as the
// first or the last one.
TEST_F(Tool, CreateDatesMembersWithinWhatDosHolds) {
  struct Case {
    const char* file;
    time_t mtime;  // seconds since 1970 UTC
    const char* date;
    const char* time;
  } cases[] = {
      {"a.txt", 1721051159, "2024-07-15", "13:45:58"},
      {"b.txt", 168591600, "1980-01-01", "00:00:00"},   // 1975-05-06
      {"c.txt", 7288643289, "2107-12-31", "23:59:58"},  // 2200-12-20
  };
  std::vector<std::string> args{"create", "d.tav"};
  for (const Case& c : cases) {
    Put(c.file, ToBytes(c.file));
    const timespec times[2] = {{c.mtime, 0}, {c.mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / c.file).c_str(), times, 0), 0);
    args.push_back(c.file);
  }
  const char* old = std::getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  setenv("TZ", "UTC", 1);
  Result created = Run(args);
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  ASSERT_EQ(created.exit, 0) << created.err;
  auto json = Json({"d.tav"});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string member = "archives.0.members." + std::to_string(i) + ".";
    EXPECT_EQ(json[member + "date"], cases[i].date) << cases[i].file;
    EXPECT_EQ(json[member + "time"], cases[i].time) << cases[i].file;
  }
}

// A file is stored as read to its end, not as far as its size said: a file
// of /proc, whose size is 0, keeps its text, with a note and status 3, as
// does one that grew or shrank while it was read.
TEST_F(Tool, CreateStoresAFileAsReadAndNotesOneThatIsNotItsSize) {
  if (!fs::exists("/proc/self/stat")) GTEST_SKIP() << "no /proc";
  Put("A.TXT", ToBytes("alpha"));
  Result created = Run({"create", "p.tav", "A.TXT", "/proc/self/stat"});
  EXPECT_EQ(created.exit, 3);
  EXPECT_EQ(created.err, "tavo: /proc/self/stat: changed while it was read: stored as read\n");
  Result stat = Run({"cat", "p.tav", "STAT"});
  EXPECT_EQ(stat.exit, 0) << stat.err;
  EXPECT_NE(stat.out.find(" (tavo) "), std::string::npos) << stat.out;
  EXPECT_EQ(Run({"cat", "p.tav", "A.TXT"}).out, "alpha");
}

// A comment typed in UTF-8 is stored in code page 437, so that the
// self-extractor and the readers show it as it was typed.
TEST_F(Tool, ACommentIsStoredInCodePage437) {
  Put("A.TXT", ToBytes("x"));
  struct Case {
    std::string typed;
    std::string stored;  // the bytes in the archive
    std::string shown;   // as list --json gives it back
    bool noted;
  } cases[] = {
      {"Caf\u00e9 \u00bd \u03a9", "Caf\x82 \xab \xea", "Caf\u00e9 \u00bd \u03a9", false},
      {"\u65e5\u672c 1.0", "?? 1.0", "?? 1.0", true},       // no such characters: `?`, with a note
      {"Caf\x82", "Caf\x82", "Caf\u00e9", false},  // not UTF-8: DOS bytes already
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Result created = Run({"create", "c.tav", "A.TXT", "--comment", c.typed});
    ASSERT_EQ(created.exit, 0) << created.err;
    EXPECT_EQ(created.err.find("code page 437 lacks") != std::string::npos, c.noted) << created.err;
    const Bytes archive = ReadFile(dir_ / "c.tav");
    const Bytes stored = ToBytes(c.stored);
    EXPECT_NE(std::search(archive.begin(), archive.end(), stored.begin(), stored.end()), archive.end());
    EXPECT_EQ(Json({"c.tav"})["archives.0.comment"], c.shown);
  }
}

TEST_F(Tool, SfxRefusesWhatCannotBeMadeIntoASelfExtractor) {
  Put("A.TXT", ToBytes("x"));
  // sfx wants a plain archive and a stamped extractor.
  Put("dos.exe", Concat(DosStub(), TwoMembers()));
  Put("plain.tav", TwoMembers());
  Result notPlain = Run({"sfx", "dos.exe", "-o", "out"});
  EXPECT_EQ(notPlain.exit, 5);
  EXPECT_NE(notPlain.err.find("not a plain archive"), std::string::npos);
  Result badStub = Run({"sfx", "plain.tav", "-o", "out", "--stub", "A.TXT"});
  EXPECT_EQ(badStub.exit, 5);
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(Tool, CommandLine) {
  Result help = Run({"--help"});
  EXPECT_EQ(help.exit, 0);
  for (const char* code : {"  0 ", "  1 ", "  2 ", "  3 ", "  4 ", "  5 ", "  6 ", "  7 ", "  64 "})
    EXPECT_NE(help.out.find(std::string("\n") + code), std::string::npos) << code;
  Result commandHelp = Run({"extract", "--help"});
  EXPECT_EQ(commandHelp.exit, 0);
  EXPECT_NE(commandHelp.out.find("--overwrite never"), std::string::npos);
  EXPECT_EQ(Run({"--version"}).out.rfind("tavo ", 0), 0u);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"frobnicate"}, {"list"}, {"list", "--jsn", "x"}, {"cat"}, {"extract", "x", "--overwrite", "maybe"},
           {"sfx", "x"}, {"create", "x.tav", "A.TXT", "--method", "7"}}) {
    Result r = Run(args);
    EXPECT_EQ(r.exit, 64) << (args.empty() ? "" : args[0]);
    EXPECT_NE(r.err.find("usage: "), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
}

// What the conventions of getopt_long do through the tool itself: bundles
// with attached values, long options by a beginning, -- before a pattern
// that starts with a dash, aliases, and a near miss named.
TEST_F(Tool, OptionsAreReadAsGetoptLongReadsThem) {
  Put("a.tav", ArchiveWriter().Stored("A.TXT", "alpha").Stored("-B.TXT", "bravo").End().bytes());
  Put("host.txt", ToBytes("host"));
  Result bundled = Run({"x", "a.tav", "-qodout", "a.txt"});  // -q -o -d out
  EXPECT_EQ(bundled.exit, 0) << bundled.err;
  EXPECT_EQ(bundled.out + bundled.err, "");
  EXPECT_EQ(ReadText(dir_ / "out/A.TXT"), "alpha");
  EXPECT_FALSE(fs::exists(dir_ / "out/-B.TXT"));
  WriteFile(dir_ / "out/-B.TXT", ToBytes("mine"));
  Result ended = Run({"extract", "-dout", "--overw=never", "a.tav", "--", "-b*"});
  EXPECT_EQ(ended.exit, 0) << ended.err;
  EXPECT_EQ(ended.out, "kept      out/-B.TXT (exists)\n");
  EXPECT_EQ(ReadText(dir_ / "out/-B.TXT"), "mine");
  EXPECT_EQ(Run({"cat", "a.tav", "--", "-B.TXT"}).out, "bravo");
  EXPECT_EQ(Run({"cat", "a.tav", "-B.TXT"}).exit, 64);
  EXPECT_EQ(Json({"a.tav"})["archives.0.members.1.name"], "-B.TXT");
  Result tested = Run({"t", "--js", "a.tav"});
  EXPECT_EQ(tested.exit, 0);
  FlatJson json;
  ASSERT_TRUE(json.Parse(tested.out)) << tested.out;
  EXPECT_EQ(json.values["archives.0.tested"], "2");
  EXPECT_NE(Run({"l", "a.tav"}).out.find("\n-B.TXT"), std::string::npos);
  ASSERT_EQ(Run({"create", "--meth=3", "m.tav", "--comm=hi", "host.txt", "-q"}).exit, 0);
  auto made = Json({"m.tav"});
  EXPECT_EQ(made["archives.0.members.0.method"], "3");
  EXPECT_EQ(made["archives.0.comment"], "hi");
  EXPECT_EQ(Run({"--vers"}).out, Run({"--version"}).out);
  EXPECT_EQ(Run({"-h"}).out, Run({"--help"}).out);
  EXPECT_EQ(Run({"help", "x"}).out, Run({"extract", "--help"}).out);
  const std::string usage = "usage: tavo list|test|extract|cat|sfx|create ARGS... (tavo help tells more)\n";
  Result missed = Run({"lsit", "a.tav"});
  EXPECT_EQ(missed.exit, 64);
  EXPECT_EQ(missed.err, "tavo: unknown command lsit; did you mean list?\n" + usage);
  EXPECT_EQ(Run({"help", "extarct"}).err, "tavo: no command named extarct; did you mean extract?\n" + usage);
  EXPECT_EQ(Run({"frobnicate"}).err, "tavo: unknown command frobnicate\n" + usage);
  EXPECT_EQ(Run({"--verison"}).err, "tavo: unknown option --verison; did you mean --version?\n" + usage);
}

// Lines of `text`, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// The table of methods is what every part of the tool says: tavo help
// methods, the names in listings and JSON, what create --method takes and
// writes, its usage error, every "auto|..." list in the usage, the manual
// and the README, the manual's list of methods, the JSON page and the
// completion.
// The words the bash completion offers after `words` (the last one being
// completed), sorted, with this build's tool first on PATH.
std::set<std::string> Completions(const fs::path& dir, const std::string& words) {
  const std::string script = "PATH='" + fs::path(TAVO_TOOL_PATH).parent_path().string() + "':$PATH\n"
                             ". '" TAVO_SOURCE_DIR "/completion/tavo.bash' || exit 99\n"
                             "COMP_WORDS=(" + words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tavo\n"
                             "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  const ProcessResult r = RunProcess("/bin/bash", {"--norc", "--noprofile", "-c", script}, dir, "", true);
  EXPECT_EQ(r.exit, 0) << r.out;
  std::set<std::string> offered;
  for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    if (end > at) offered.insert(r.out.substr(at, end - at));
  return offered;
}

TEST_F(Tool, EveryWordForAMethodComesFromTheTable) {
  const Result help = Run({"help", "methods"});
  ASSERT_EQ(help.exit, 0);
  std::vector<std::string> listed;
  for (const std::string& line : Lines(help.out))
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) listed.push_back(line);
  ASSERT_EQ(listed.size(), std::size(kStorageMethods)) << help.out;

  const std::string manual = ReadText(TAVO_SOURCE_DIR "/docs/tavo.1");
  const std::string jsonPage = ReadText(TAVO_SOURCE_DIR "/docs/json.md");
  const Bytes data = MakeCorpus(Corpus::Mixed, 40000, 3);
  Put("D.BIN", data);
  std::string numbers;
  std::string names;
  for (std::size_t i = 0; i < std::size(kStorageMethods); ++i) {
    const StorageMethod& m = kStorageMethods[i];
    const std::string number = std::to_string(m.number);
    SCOPED_TRACE(number + " " + m.name);
    // Its line: number, name and words, then what reads and writes it.
    std::istringstream words(listed[i]);
    std::string word;
    words >> word;
    EXPECT_EQ(word, number);
    words >> word;
    EXPECT_EQ(word, m.name);
    const std::size_t about = listed[i].find(m.about);
    ASSERT_NE(about, std::string::npos) << listed[i];
    std::set<std::string> marks;
    for (std::istringstream rest(listed[i].substr(about + std::strlen(m.about))); rest >> word;) marks.insert(word);
    std::set<std::string> expected;
    if (m.readByTool) expected.insert("tavo");
    if (m.expandedBySfx) expected.insert("sfx");
    if (m.writtenByCreate) expected.insert("create");
    if (expected.empty()) expected.insert("-");
    EXPECT_EQ(marks, expected) << listed[i];

    // The manual's entry: its words, then who expands and writes it.
    const std::string entry = ".B \"" + number + " " + m.name + "\"\n";
    const std::size_t at = manual.find(entry);
    ASSERT_NE(at, std::string::npos) << entry;
    std::string paragraph = manual.substr(at + entry.size(), manual.find("\n.", at + entry.size()) - at - entry.size());
    std::replace(paragraph.begin(), paragraph.end(), '\n', ' ');
    std::string sentence = std::string(m.about) + ".";
    sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
    EXPECT_EQ(paragraph.rfind(sentence, 0), 0u) << paragraph;
    EXPECT_EQ(paragraph.find("Expanded by the self-extractor") != std::string::npos, m.expandedBySfx) << paragraph;
    EXPECT_EQ(paragraph.find("written by create") != std::string::npos, m.writtenByCreate) << paragraph;
    EXPECT_NE(jsonPage.find("`\"" + std::string(m.name) + "\"` (" + number), std::string::npos);

    if (!m.writtenByCreate) continue;
    numbers += (numbers.empty() ? "" : "|") + number;
    names += (names.empty() ? "" : "|") + std::string(m.name);
    // Written by number or by name, the same archive, listed by both.
    ASSERT_EQ(Run({"create", "n.tav", "D.BIN", "--method", number}).exit, 0);
    const Result byName = Run({"create", "w.tav", "D.BIN", "--method", m.name});
    ASSERT_EQ(byName.exit, 0) << byName.err;
    EXPECT_EQ(ReadFile(dir_ / "n.tav"), ReadFile(dir_ / "w.tav"));
    auto json = Json({"w.tav"});
    EXPECT_EQ(json["archives.0.members.0.method"], number);
    EXPECT_EQ(json["archives.0.members.0.methodName"], m.name);
    const Result cat = Run({"cat", "w.tav", "D.BIN"});
    EXPECT_EQ(cat.exit, 0);
    EXPECT_PRED_FORMAT2(SameBytes, cat.out, data);
  }
  ASSERT_FALSE(numbers.empty());
  int numberWithoutRow = 1;
  while (FindMethod(static_cast<std::uint8_t>(numberWithoutRow)) != nullptr) ++numberWithoutRow;
  for (const std::string& refused : {std::to_string(numberWithoutRow), std::string("unknown"), std::string("Stored"),
                                     std::string("lz"), std::string("")}) {
    const Result r = Run({"create", "x.tav", "D.BIN", "--method", refused});
    EXPECT_EQ(r.exit, 64) << refused;
    EXPECT_EQ(r.err.rfind("tavo: --method takes auto, " + numbers + " or " + names + "\n", 0), 0u) << r.err;
  }

  // Every list of --method's values says the same; the help and the manual
  // have one each, the README one where it shows the usage.
  const std::string readme = ReadText(TAVO_SOURCE_DIR "/README.md");
  const std::string createHelp = Run({"help", "create"}).out;
  for (const std::string* text : {&createHelp, &manual, &readme}) {
    std::size_t lists = 0;
    for (std::size_t at = 0; (at = text->find("auto|", at)) != std::string::npos; at += 5, ++lists) {
      const std::size_t end = text->find_first_not_of("0123456789|", at + 5);
      EXPECT_EQ(text->substr(at + 5, end - at - 5), numbers) << text->substr(at, 40);
    }
    if (text != &readme) {
      EXPECT_GT(lists, 0u) << text->substr(0, 200);
    }
  }

  // What the completion offers is what create takes.
  const std::set<std::string> offered = Completions(dir_, "tavo create x.tav D.BIN --method ''");
  EXPECT_TRUE(offered.count("auto"));
  for (const StorageMethod& m : kStorageMethods) {
    if (!m.writtenByCreate) continue;
    EXPECT_TRUE(offered.count(std::to_string(m.number)) || offered.count(m.name)) << m.name;
  }
  for (const std::string& value : offered) {
    const Result r = Run({"create", "x.tav", "D.BIN", "--method", value});
    EXPECT_EQ(r.exit, 0) << value << ": " << r.err;
  }
}

TEST_F(Tool, AUsageErrorShowsThatCommandsUsage) {
  // The usage is the first lines of the command's help, word for word.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"list"}, "list needs a FILE"},
      {{"test", "-d", "x"}, "unknown option -d for test"},
      {{"test", "-qd", "x"}, "unknown option -d in -qd for test"},
      {{"t", "--jsn", "x"}, "unknown option --jsn for test; did you mean --json?"},
      {{"extract", "x", "-d"}, "-d needs a value"},
      {{"x", "x", "--ov"}, "--overwrite needs a value"},
      {{"extract", "x", "--json=yes"}, "--json takes no value"},
      // An empty DIR (an unset variable) is not the current directory.
      {{"extract", "x", "-d", ""}, "-d needs a directory name"},
      {{"extract", "x", "--overwrite=maybe"}, "--overwrite takes ask, always or never"},
      {{"cat"}, "cat needs a FILE"},
      {{"sfx", "a.tav", "b.tav", "-o", "x"}, "sfx takes one ARCHIVE"},
      {{"sfx", "a.tav", "--stub"}, "--stub needs a value"},
      {{"create", "x.tav", "A.TXT", "--lzw-bits=14"}, "--lzw-bits takes 9 to 13"},
      {{"create", "x.tav", "A.TXT", "--lzw-bits="}, "--lzw-bits takes 9 to 13"},
      {{"create", "x.tav", "A.TXT", "--json"}, "unknown option --json for create"},
      {{"create", "x.tav", "A.TXT", "--method", "7"},
       "--method takes auto, 2|3|4|8|9|10|11 or stored|rle|squeeze|lzw-rle|lzw13|lzw-reuse|lz-huffman"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string help = Run({"help", c.args[0]}).out;
    const std::map<std::string, std::string> aliases{{"l", "list"}, {"t", "test"}, {"x", "extract"}};
    const std::string name = aliases.contains(c.args[0]) ? aliases.at(c.args[0]) : c.args[0];
    const std::size_t usageEnd = help.find('\n');
    std::string usage = help.substr(0, usageEnd + 1);
    // A usage that goes on over more lines: those indented to match.
    for (std::size_t at = usageEnd + 1; help.compare(at, 4, "    ") == 0; at = usage.size()) {
      usage = help.substr(0, help.find('\n', at) + 1);
    }
    ASSERT_EQ(usage.rfind("usage: tavo " + name + " ", 0), 0u) << help;
    const Result r = Run(c.args);
    EXPECT_EQ(r.exit, 64);
    EXPECT_EQ(r.err, "tavo: " + c.message + "\n" + usage);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace tavo::testing

namespace tavo::testing {
namespace {

TEST_F(Tool, NoCommandWritesMoreThanTheHeaderPromises) {
  // Run-length data that expands to 2 MB with the CRC of the header, whose
  // expanded size says 1,000 bytes; and a member whose name holds
  // code-page-437 letters, which `extract` names as the console shows them.
  Put("l.tav", ArchiveWriter().Member(OutgrowingMember("HUGE.BIN", 2000000, 1000)).Stored("\x81" "BER.TXT", "u").End().bytes());
  Result test = Run({"test", "l.tav"});
  EXPECT_EQ(test.exit, 1) << test.out << test.err;
  Result cat = Run({"cat", "l.tav", "HUGE.BIN"});
  EXPECT_EQ(cat.exit, 1);
  EXPECT_LE(cat.out.size(), 1000u);
  Result extract = Run({"extract", "l.tav", "-d", "out"});
  EXPECT_EQ(extract.exit, 1);
  EXPECT_FALSE(fs::exists(dir_ / "out" / "HUGE.BIN"));
  EXPECT_EQ(ReadText(dir_ / "out" / "\u00fcBER.TXT"), "u");
}

}  // namespace
}  // namespace tavo::testing

namespace tavo::testing {
namespace {

TEST_F(Tool, DamageBetweenMembersKeepsTheComments) {
  Put("d.tav", ArchiveWriter().Stored("A.TXT", "alpha").Raw("junk").Stored("B.TXT", "bravo").End()
                   .Comment(0, "About this archive").Comment(2, "Second").bytes());
  Result r = Run({"list", "d.tav"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.out.find("About this archive"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Second"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Skipped 4 bytes."), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tavo::testing

namespace tavo::testing {
namespace {

TEST_F(Tool, DamagedTrailingRecordsFailEveryCommandAsTheyFailTheExtractor) {
  // Bytes that are no record stand before the archive's comment: the
  // extractor warns and ends with 1, so no command may call it sound.
  const Bytes damaged =
      ArchiveWriter().Stored("A.TXT", "alpha").End().Raw("junk").Comment(0, "About this archive").bytes();
  Put("d.tav", damaged);
  struct Case {
    std::vector<std::string> args;
    int exit;
  } cases[] = {
      {{"list", "d.tav"}, 1},
      {{"test", "d.tav"}, 1},
      {{"extract", "d.tav", "-d", "out"}, 1},
      {{"cat", "d.tav", "A.TXT"}, 1},
      {{"sfx", "d.tav", "-o", "app"}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Result r = Run(c.args);
    EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
    if (c.args[0] != "sfx") {
      EXPECT_NE(r.err.find("Warning!  Encountered bad archive header!"), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(ReadFile(dir_ / "out" / "A.TXT"), ToBytes("alpha"));  // the members are sound
  EXPECT_FALSE(fs::exists(dir_ / "app"));
  auto json = Json({"d.tav"});
  EXPECT_EQ(json["archives.0.comment"], "About this archive");  // shown once, and the damage once
  EXPECT_EQ(json["archives.0.warnings.#"], "2");
}

}  // namespace
}  // namespace tavo::testing

namespace tavo::testing {
namespace {

TEST_F(Tool, DamageRepeatedThousandsOfTimesIsReportedLineForLine) {
  // The same bad byte before every member and every trailing record: each
  // spot gives its warning and its "Skipped" line, in order, also where
  // `list` shows the headers' lines before its listing and the records'
  // after it.
  ArchiveWriter archive;
  archive.Stored("A.TXT", "alpha");
  for (int i = 0; i < 3000; ++i) archive.Raw("j").Stored(std::string(1, 'F').append(std::to_string(i)), "x");
  archive.End();
  for (int i = 0; i < 2000; ++i) archive.Raw("x").Record(2, 0, {});
  archive.Comment(0, "zero");
  Put("m.tav", archive.bytes());
  std::string spot = "tavo: m.tav: Warning!  Encountered bad archive header!\ntavo: m.tav: Skipped 1 bytes.\n";
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += spot;
  for (const auto& args : {std::vector<std::string>{"list", "m.tav"}, {"extract", "m.tav", "-d", "out"},
                           {"test", "m.tav"}}) {
    SCOPED_TRACE(args[0]);
    Result r = Run(args);
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(r.err == expected) << r.err.size() << " bytes instead of " << expected.size();
  }
  EXPECT_EQ(ReadText(dir_ / "out" / "F2999"), "x");
  auto json = Json({"m.tav"});
  EXPECT_EQ(json["archives.0.warnings.#"], "10000");
  EXPECT_EQ(json["archives.0.warnings.9999"], "Skipped 1 bytes.");
  EXPECT_EQ(json["archives.0.comment"], "zero");
}

}  // namespace
}  // namespace tavo::testing

namespace tavo::testing {
namespace {

// Lines of `text`, without their line ends and without `prefix`.
std::vector<std::string> LinesBehind(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
    start = end + 1;
  }
  return lines;
}

// Damage that differs from spot to spot (1, 2 and 3 bad bytes in turn,
// before headers and before trailing records, around comments) is shown
// line for line as it is met, and a document gives the same lines in the
// same order after its members, however many there are: they are walked
// again rather than kept.
TEST_F(Tool, DamageThatChangesFromSpotToSpotIsTheSameInTextAndJson) {
  ArchiveWriter archive;
  archive.Stored("A.TXT", "alpha");
  for (int i = 0; i < 300; ++i)
    archive.Raw(std::string(1 + i % 3, 'j')).Stored(std::string(1, 'F').append(std::to_string(i)), "x");
  archive.End().Comment(0, "zero");
  for (int i = 0; i < 200; ++i) archive.Raw(std::string(1 + i % 3, 'x')).Comment(static_cast<std::uint16_t>(i + 2), "c");
  Put("m.tav", archive.bytes());
  for (const auto& args : {std::vector<std::string>{"list", "--json", "m.tav"},
                           {"test", "--json", "m.tav"},
                           {"extract", "--json", "m.tav", "-d", "out"}}) {
    SCOPED_TRACE(args[0]);
    Result r = Run(args);
    EXPECT_EQ(r.exit, 1);
    const std::vector<std::string> shown = LinesBehind(r.err, "tavo: m.tav: ");
    ASSERT_EQ(shown.size(), 1000u) << r.err;
    EXPECT_EQ(shown[1], "Skipped 1 bytes.");
    EXPECT_EQ(shown[3], "Skipped 2 bytes.");
    EXPECT_EQ(shown[5], "Skipped 3 bytes.");
    FlatJson json;
    ASSERT_TRUE(json.Parse(r.out)) << r.out;
    ASSERT_EQ(json.values["archives.0.warnings.#"], "1000");
    for (std::size_t i = 0; i < shown.size(); ++i)
      ASSERT_EQ(json.values["archives.0.warnings." + std::to_string(i)], shown[i]) << i;
  }
  auto listed = Json({"m.tav"});
  EXPECT_EQ(listed["archives.0.comment"], "zero");
  EXPECT_EQ(listed["archives.0.members.200.comment"], "c");
}

// An archive whose file ends before its end marker, between members or
// inside one's data, is said to end early, at the file's size, in every
// command's text and document; one that ends at its marker is not.
TEST_F(Tool, AnArchiveCutShortEndsEarlyAtItsSize) {
  const Bytes whole = ArchiveWriter().Stored("A.TXT", "alpha").Stored("B.TXT", "bravo bravo").End().bytes();
  const std::size_t secondData = 2 * 29 + 5;  // B.TXT's first byte
  struct Case {
    const char* name;
    std::size_t size;
  } cases[] = {
      {"between.tav", secondData - 29},  // behind A.TXT's data: no header, no marker
      {"inside.tav", secondData + 4},    // in B.TXT's data
      {"marker.tav", whole.size() - 1},  // the marker's first byte alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.name, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.size)));
    const std::string note = std::string("tavo: ") + c.name + ": the archive ends early, at offset " +
                             std::to_string(c.size) + "\n";
    for (const auto& args : {std::vector<std::string>{"list", c.name}, {"test", c.name},
                             {"extract", c.name, "-d", "out", "-o"}}) {
      SCOPED_TRACE(args[0]);
      Result r = Run(args);
      EXPECT_EQ(r.exit, 1);
      EXPECT_NE(r.err.find(note), std::string::npos) << r.err;
      std::vector<std::string> json = args;
      json.insert(json.begin() + 1, "--json");
      FlatJson doc;
      ASSERT_TRUE(doc.Parse(Run(json).out));
      EXPECT_EQ(doc.values["archives.0.endsEarlyAt"], std::to_string(c.size));
    }
  }
  Put("whole.tav", whole);
  Result r = Run({"test", "whole.tav"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Json({"whole.tav"})["archives.0.endsEarlyAt"], "null");
}

}  // namespace
}  // namespace tavo::testing
