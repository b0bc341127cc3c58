// Trailing records: the archive comment, member comments, records passed
// over, damage and its resynchronisation, compared byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "support/archive_writer.h"
#include "support/memory_dos.h"
#include "support/sfx_run.h"

namespace tavo::testing {
namespace {

const std::string kA = "Expanding A.TXT Finished. \r\n";
const std::string kB = "Expanding B.TXT Finished. \r\n";
const std::string kC = "Expanding C.TXT Finished. \r\n";

ArchiveWriter ThreeMembers() {
  ArchiveWriter w;
  w.Stored("A.TXT", "a").Stored("B.TXT", "b").Stored("C.TXT", "c").End();
  return w;
}

struct CommentCase {
  const char* what;
  ArchiveWriter archive;
  std::string console;
  std::uint8_t exit = 0;
};

std::string Console(const ArchiveWriter& archive, std::uint8_t expectedExit, std::uint16_t freeParagraphs = 0xA000) {
  MemoryDos dos;
  dos.interactiveConsole = false;
  dos.freeParagraphs = freeParagraphs;
  EXPECT_EQ(RunSfx(dos, archive.bytes()), expectedExit);
  return dos.ConsoleText();
}

TEST(Comments, WhereEachCommentPrints) {
  std::vector<CommentCase> cases;
  cases.push_back({"no records", ThreeMembers(), kA + kB + kC});
  cases.push_back({"archive comment", ThreeMembers().Comment(0, "Read me\r\nfirst"),
                   "Read me\r\nfirst\r\n" + kA + kB + kC});
  cases.push_back({"members 1 and 3", ThreeMembers().Comment(1, "one").Comment(3, "three"),
                   "one\r\n" + kA + kB + "three\r\n" + kC});
  cases.push_back({"all of them", ThreeMembers().Comment(0, "arc").Comment(1, "1").Comment(2, "2").Comment(3, "3"),
                   "arc\r\n1\r\n" + kA + "2\r\n" + kB + "3\r\n" + kC});
  cases.push_back({"empty comment", ThreeMembers().Comment(2, ""), kA + "\r\n" + kB + kC});
  cases.push_back({"index past the last member", ThreeMembers().Comment(4, "never"), kA + kB + kC});
  cases.push_back({"other types pass", ThreeMembers().Record(2, 1, ToBytes("SUBDIR\\")).Record(7, 2, Bytes(300, 'z'))
                                           .Comment(2, "two"),
                   kA + "two\r\n" + kB + kC});
  cases.push_back({"end record stops the walk", ThreeMembers().Record(0, 0, {}).Comment(1, "hidden"), kA + kB + kC});
  cases.push_back({"FE 00 closes the file quietly", ThreeMembers().Comment(1, "x").Raw(Bytes{0xFE, 0x00}),
                   "x\r\n" + kA + kB + kC});
  cases.push_back({"an earlier index holds back the rest", ThreeMembers().Comment(2, "two").Comment(1, "one"),
                   kA + "two\r\n" + kB + kC});
  cases.push_back({"a cut comment prints what is there",
                   ThreeMembers().Record(1, 3, ToBytes("partial"), 100), kA + kB + "partial\r\n" + kC});
  cases.push_back({"a NUL ends what prints of the text", ThreeMembers().Record(1, 1, Bytes{'a', 0, 'b'}),
                   "a\r\n" + kA + kB + kC});
  cases.push_back({"damage between records",
                   ThreeMembers().Comment(1, "one").Raw(ToBytes("garbage")).Comment(3, "three"),
                   // the walk to the next comment runs right after "one" has printed
                   "one\r\nWarning!  Encountered bad archive header!\r\nSkipped 7 bytes.\r\n" + kA + kB + "three\r\n" + kC,
                   1});
  cases.push_back({"damage with no record behind it", ThreeMembers().Raw(ToBytes("not a record")),
                   "Warning!  Encountered bad archive header!\r\n" + kA + kB + kC, 1});
  for (const CommentCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Console(c.archive, c.exit), c.console);
  }
}

TEST(Comments, ALongCommentPrintsInChunksWithNothingBetween) {
  // 2514 + 878 free paragraphs give a 1024-byte input buffer: chunks of 1023.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += static_cast<char>('a' + i % 26);
  EXPECT_EQ(Console(ThreeMembers().Comment(0, text), 0, 2514 + 878), text + "\r\n" + kA + kB + kC);
}

TEST(Comments, AFullEndRecordNeverPrintsALineBreak) {
  // An 8-byte type-0 record carries member index 0, the archive comment's
  // turn; it is not a comment, so nothing prints.
  EXPECT_EQ(Console(ThreeMembers().Record(0, 0, {}), 0), kA + kB + kC);
  EXPECT_EQ(Console(ThreeMembers().Record(0, 1, Bytes(5, 'x')), 0), kA + kB + kC);
}

TEST(Comments, ALengthThatWouldStepBackEndsTheRecords) {
  // Read as a signed step this length goes back over the record itself,
  // which would be read again for ever.
  ArchiveWriter archive = ThreeMembers();
  archive.Record(2, 0, {}, 0xFFFFFFF8u).Comment(1, "unreachable");
  EXPECT_EQ(Console(archive, 0), kA + kB + kC);
  ArchiveWriter huge = ThreeMembers();
  huge.Record(2, 0, {}, 0x7FFFFFFFu).Comment(1, "far away");
  EXPECT_EQ(Console(huge, 0), kA + kB + kC);
}

TEST(Comments, AReadFailureInACommentStopsAfterTheFirstMember) {
  ArchiveWriter archive = ThreeMembers();
  // Past the 29 bytes that the header read at the end marker takes in.
  const std::uint32_t textAt = kStubLength + static_cast<std::uint32_t>(archive.size()) + 8 + 50;
  archive.Comment(0, std::string(100, 'c'));
  MemoryDos dos;
  dos.interactiveConsole = false;
  dos.readFailure = MemoryDos::ReadFailure{kOwnPath, textAt, 0x64};
  EXPECT_EQ(RunSfx(dos, archive.bytes()), 7);
  EXPECT_EQ(dos.ConsoleText(), "Disk read error\r\n" + kA);
  EXPECT_EQ(dos.Find("B.TXT"), nullptr);
}

}  // namespace
}  // namespace tavo::testing
