// The built extractor as a real process: a self-extractor made with `cat`,
// run in a fresh directory, answering from a pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/stub_block.h"
#include "platform/bytes.h"
#include "support/archive_writer.h"
#include "support/corpus.h"
#include "support/process.h"

namespace tavo::testing {
namespace {

namespace fs = std::filesystem;

using Result = ProcessResult;

// With the child's error stream merged into its output, one expected string checks the text of
// both, and a message on either that a test does not expect makes the comparison fail.
Result Exec(const fs::path& program, const std::vector<std::string>& args, const fs::path& dir,
            const std::string& input = "") {
  return RunProcess(program, args, dir, input, /*mergeErr=*/true);
}

class SelfExtractor : public ::testing::Test {
 protected:
  // The runs happen in a directory of their own, apart from the program and the archive beside it,
  // so a test can list `run` or expect it to be empty without meeting its own tools.
  void SetUp() override { fs::create_directories(dir_ / "run"); }

  // The extractor followed by `archive`, made as a user would: cat.
  fs::path Make(const Bytes& archive) {
    // The paths are fixed, so a second call within one test writes over the first program.
    CatSelfExtractor(TAVO_SFX_PATH, dir_ / "archive.bin", archive, dir_ / "app");
    return dir_ / "app";
  }

  // Must stay declared before `dir_`: members are initialised in the order of declaration, and
  // `dir_` takes its path from this one.
  ScratchDirectory scratch_{"tavo-sfx-test"};
  const fs::path dir_ = scratch_.path();
};

TEST_F(SelfExtractor, TheStampedOffsetIsTheExtractorsLength) {
  const Bytes sfx = ReadFile(TAVO_SFX_PATH);
  const std::size_t tag = FindStubTag(sfx);
  // A search that finds nothing yields the size of the buffer, so this has to stop the test before
  // the tag's position is used for the reads below.
  ASSERT_LT(tag, sfx.size());
  EXPECT_EQ(FindStubTag(sfx, tag + 1), sfx.size()) << "tag twice";
  // `cat` puts the first archive byte right behind the extractor, so the stamped start must equal
  // its length: an extractor of 50,000 bytes has its archive at offset 50,000.
  EXPECT_EQ(Le32(sfx.data() + tag + kStubArchiveStartOffset), sfx.size());
  const auto* fallback = reinterpret_cast<const char*>(sfx.data() + tag + offsetof(StubBlock, fallbackName));
  EXPECT_EQ(std::string(fallback), "TAVO-201.EXE");
}

TEST_F(SelfExtractor, IsAStaticExecutableWhereMuslIsAtHand) {
  if (!TAVO_SFX_STATIC) GTEST_SKIP() << "built without musl: linked dynamically";
  // An ELF file that needs no dynamic loader has neither an interpreter nor a
  // dynamic section among its program headers.
  Bytes elf = ReadFile(TAVO_SFX_PATH);
  // A 64-bit ELF header is 64 bytes long; the check comes first so that the reads of the magic and
  // the class byte stay inside the buffer.
  ASSERT_GT(elf.size(), 64u);
  // The literal is split because a hex escape takes in every hex digit that follows, and the E of
  // ELF is one.
  ASSERT_EQ(std::memcmp(elf.data(), "\x7F" "ELF", 4), 0);
  ASSERT_EQ(elf[4], 2) << "64-bit ELF expected";
  const std::vector<ElfSegment> segments = ElfSegments(elf);
  // Without this, an empty list would let the loop pass with nothing checked.
  EXPECT_FALSE(segments.empty());
  for (const ElfSegment& segment : segments) {
    EXPECT_NE(segment.type, 2u) << "PT_DYNAMIC";
    EXPECT_NE(segment.type, 3u) << "PT_INTERP";
  }
  EXPECT_LT(elf.size(), 64u * 1024);
}

TEST_F(SelfExtractor, ExtractsIntoTheCurrentDirectoryOrADestination) {
  MemberSpec dated;
  dated.name = "DATED.TXT";
  dated.packed = ToBytes("dated\r\n");
  dated.expanded = dated.packed;
  // Year since 1980 from bit 9, month from bit 5, day below: 23 << 9 | 4 << 5 | 5 is 0x2E85.
  dated.date = static_cast<std::uint16_t>((2003 - 1980) << 9 | 4 << 5 | 5);  // 2003-04-05
  // Hours from bit 11, minutes from bit 5, seconds in units of two: 8 seconds are stored as 4,
  // giving 0x30E4. An odd second could not be expressed.
  dated.time = static_cast<std::uint16_t>(6 << 11 | 7 << 5 | 8 / 2);        // 06:07:08
  ArchiveWriter archive;
  archive.Stored("A.TXT", "alpha").Member(dated).End().Comment(0, "Welcome\r\n\x1B[2Jgone?");
  fs::path app = Make(archive.bytes());

  Result r = Exec(app, {}, dir_ / "run");
  EXPECT_EQ(r.exit, 0);
  // A pipe gets no bar; CR LF becomes LF; ESC shows as its glyph.
  EXPECT_EQ(r.out, "Welcome\n\u2190[2Jgone?\nExpanding A.TXT Finished. \nExpanding DATED.TXT Finished. \n");
  EXPECT_EQ(ReadFile(dir_ / "run" / "A.TXT"), ToBytes("alpha"));
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "run" / "DATED.TXT").c_str(), &st), 0);
  std::tm local{};
  time_t mtime = st.st_mtime;
  // The archived time carries no zone, so it is compared as local time, field by field.
  localtime_r(&mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 2003);
  EXPECT_EQ(local.tm_mon + 1, 4);
  EXPECT_EQ(local.tm_mday, 5);
  EXPECT_EQ(local.tm_hour, 6);
  EXPECT_EQ(local.tm_min, 7);
  EXPECT_EQ(local.tm_sec, 8);

  // A.TXT from the first run still lies in `run`; the new directory holds none, so this run has
  // nothing to ask about.
  fs::create_directories(dir_ / "run" / "dest");
  r = Exec(app, {"dest"}, dir_ / "run");
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(ReadFile(dir_ / "run" / "dest" / "A.TXT"), ToBytes("alpha"));
}

TEST_F(SelfExtractor, AsksBeforeReplacingAndReadsTheAnswerFromAPipe) {
  fs::path app = Make(ArchiveWriter().Stored("A.TXT", "new").End().bytes());
  WriteFile(dir_ / "run" / "A.TXT", ToBytes("old"));
  // The x is echoed but answers nothing; the question stays open until the n.
  Result r = Exec(app, {}, dir_ / "run", "xn");
  EXPECT_EQ(r.out, "A.TXT exists.  Overwrite it? [Y/N]:xn\n");
  EXPECT_EQ(ReadFile(dir_ / "run" / "A.TXT"), ToBytes("old"));
  r = Exec(app, {}, dir_ / "run");  // no input at all: no
  EXPECT_EQ(r.out, "A.TXT exists.  Overwrite it? [Y/N]:\n");
  r = Exec(app, {}, dir_ / "run", "y");
  EXPECT_EQ(r.out, "A.TXT exists.  Overwrite it? [Y/N]:y\nExpanding A.TXT Finished. \n");
  EXPECT_EQ(ReadFile(dir_ / "run" / "A.TXT"), ToBytes("new"));
  // The run before replaced the file, so the old text is put back to show that /W overwrites it
  // without a question.
  WriteFile(dir_ / "run" / "A.TXT", ToBytes("old"));
  r = Exec(app, {"/W"}, dir_ / "run");
  EXPECT_EQ(r.out, "Expanding A.TXT Finished. \n");
  EXPECT_EQ(ReadFile(dir_ / "run" / "A.TXT"), ToBytes("new"));
}

TEST_F(SelfExtractor, ADamagedMemberKeepsTheFileThatWasThere) {
  MemberSpec bad;
  bad.name = "A.TXT";
  bad.packed = ToBytes("new");
  bad.expanded = bad.packed;
  // The data are intact and the header's CRC is wrong, so the damage shows up in the comparison of
  // checksums.
  bad.crc = 0;
  fs::path app = Make(ArchiveWriter().Member(bad).Stored("B.TXT", "b").End().bytes());
  WriteFile(dir_ / "run" / "A.TXT", ToBytes("precious"));
  Result r = Exec(app, {"/W"}, dir_ / "run");
  // One damaged member sets the status to 1 but does not end the run: B.TXT is still expanded.
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "Expanding A.TXT CRC mismatch, file damaged.\nExpanding B.TXT Finished. \n");
  EXPECT_EQ(ReadFile(dir_ / "run" / "A.TXT"), ToBytes("precious"));
  // `rfind` with position 0 looks at the start of the name alone, so npos means that the name does
  // not begin with the prefix of a staged file.
  for (const auto& entry : fs::directory_iterator(dir_ / "run"))
    EXPECT_EQ(entry.path().filename().string().rfind(".tavo-", 0), std::string::npos) << entry.path();
}

TEST_F(SelfExtractor, ASymlinkAtTheOutputPathIsReplacedNotFollowed) {
  fs::path app = Make(ArchiveWriter().Stored("A.TXT", "new").End().bytes());
  WriteFile(dir_ / "target", ToBytes("outside"));
  fs::create_symlink(dir_ / "target", dir_ / "run" / "A.TXT");
  Result r = Exec(app, {"/W"}, dir_ / "run");
  EXPECT_EQ(r.exit, 0);
  // Writing through the link would have put "new" here, outside the directory of the run.
  EXPECT_EQ(ReadFile(dir_ / "target"), ToBytes("outside"));
  // Reading A.TXT follows links, so its content alone could not show that a regular file has taken
  // the link's place.
  EXPECT_FALSE(fs::is_symlink(dir_ / "run" / "A.TXT"));
  EXPECT_EQ(ReadFile(dir_ / "run" / "A.TXT"), ToBytes("new"));
}

TEST_F(SelfExtractor, ExpandsEveryStorageMethod) {
  const Bytes data = MakeCorpus(Corpus::Mixed, 200000, 3);
  ArchiveWriter archive;
  std::string expected;
  for (std::uint8_t method : {2, 3, 8, 9, 10, 11}) {
    std::string name = "M" + std::to_string(method) + ".DAT";
    archive.Packed(name, method, data);
    expected += "Expanding " + name + " Finished. \n";
  }
  fs::path app = Make(archive.End().bytes());
  Result r = Exec(app, {}, dir_ / "run");
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, expected);
  // The loop variable is an int here because a `uint8_t` streamed into the failure message would
  // print as a character.
  for (int method : {2, 3, 8, 9, 10, 11})
    EXPECT_EQ(ReadFile(dir_ / "run" / ("M" + std::to_string(method) + ".DAT")), data) << method;
}

// The extractor's own C library reads the zone: the hours the clocks skip or
// repeat must come out as they do everywhere else (the unit tests' library
// is another one).
TEST_F(SelfExtractor, DatesAreLocalWallClockTimesInTheZoneOfTheRun) {
  // The third time lies beyond what a signed 32-bit count of seconds can hold; noon in Berlin is
  // 10:00 UTC there, as summer time applies.
  struct Case {
    const char* name;
    std::uint16_t date, time;
    time_t expected;  // seconds since 1970 UTC, in Europe/Berlin
  } cases[] = {
      {"SKIPPED.TXT", (2024 - 1980) << 9 | 3 << 5 | 31, 2 << 11 | 30 << 5, 1711848600},  // 03:30 summer time
      {"REPEATED.TXT", (2024 - 1980) << 9 | 10 << 5 | 27, 2 << 11 | 30 << 5, 1729989000},  // the first 02:30
      {"SUMMER.TXT", (2100 - 1980) << 9 | 7 << 5 | 1, 12 << 11, 4118119200},
  };
  ArchiveWriter archive;
  for (const Case& c : cases) {
    MemberSpec member;
    member.name = c.name;
    member.packed = ToBytes(c.name);
    member.expanded = member.packed;
    member.date = c.date;
    member.time = c.time;
    archive.Member(member);
  }
  fs::path app = Make(archive.End().bytes());
  const char* old = std::getenv("TZ");
  // Copied before TZ is changed, since `setenv` may invalidate the string that `getenv` returned;
  // afterwards `old` is just tested for null.
  const std::string saved = old != nullptr ? old : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  Result r = Exec(app, {}, dir_ / "run");
  // Restored before the first check, as a failing ASSERT would leave the test with Berlin still
  // set for those after it. An unset TZ is removed again, because an empty one is not the same as
  // none.
  if (old != nullptr) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  EXPECT_EQ(r.exit, 0) << r.out;
  for (const Case& c : cases) {
    struct stat st {};
    ASSERT_EQ(stat((dir_ / "run" / c.name).c_str(), &st), 0);
    // Both sides count seconds in UTC, so the restored zone of the test process does not matter.
    EXPECT_EQ(st.st_mtime, c.expected) << c.name;
  }
}

TEST_F(SelfExtractor, TheExtractorAloneFindsNoArchive) {
  // The stamped start is the file's own length, so with nothing appended the search for a header
  // begins at the end of the file.
  Result r = Exec(TAVO_SFX_PATH, {}, dir_ / "run");
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "Warning!  Encountered bad archive header!\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "run"));
}

}  // namespace
}  // namespace tavo::testing
