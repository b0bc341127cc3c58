// Whole runs of the extractor on the in-memory machine: command line,
// members, the overwrite question, failures and exit codes, compared byte
// for byte on the console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/archive_writer.h"
#include "support/memory_dos.h"
#include "support/same_bytes.h"
#include "support/sfx_run.h"

namespace tavo::testing {
namespace {

const std::string kEmptyBar = "..........<<<<<<<<<<";
const std::string kBack = "<<<<<<<<<<";

// The console line of a member expanded in one step.
std::string Line(const std::string& name, const std::string& closing) {
  return "Expanding " + name + " " + kEmptyBar + "##########" + kBack + closing + "\n";
}
std::string Done(const std::string& name) { return Line(name, "Finished. "); }

std::string Text(const VirtualFile* f) { return f ? std::string(f->data.begin(), f->data.end()) : "<missing>"; }

Bytes TwoMembers() { return ArchiveWriter().Stored("A.TXT", "alpha").Stored("B.TXT", "bravo").End().bytes(); }

TEST(Run, ExtractsStoredMembersWithTheirDateAndTime) {
  MemoryDos dos;
  MemberSpec spec;
  spec.name = "DATED.TXT";
  spec.packed = ToBytes("dated");
  spec.expanded = spec.packed;
  spec.date = 0x1E4F;  // 1995-02-15
  spec.time = 0x7BE0;  // 15:31:00
  ArchiveWriter archive;
  archive.Stored("A.TXT", "alpha").Member(spec).End();
  EXPECT_EQ(RunSfx(dos, archive.bytes()), 0);
  EXPECT_EQ(Readable(dos.console), Done("A.TXT") + Done("DATED.TXT"));
  EXPECT_EQ(Text(dos.Find("A.TXT")), "alpha");
  ASSERT_NE(dos.Find("DATED.TXT"), nullptr);
  EXPECT_EQ(dos.Find("DATED.TXT")->dosDate, 0x1E4F);
  EXPECT_EQ(dos.Find("DATED.TXT")->dosTime, 0x7BE0);
  EXPECT_EQ(dos.openHandles(), 2u);  // the two handles on the own file, held to the end
}

TEST(Run, InAPipeTheLineCarriesNoBar) {
  MemoryDos dos;
  dos.interactiveConsole = false;
  EXPECT_EQ(RunSfx(dos, TwoMembers()), 0);
  EXPECT_EQ(dos.ConsoleText(), "Expanding A.TXT Finished. \r\nExpanding B.TXT Finished. \r\n");
}

TEST(Run, OnlyTheEndMarkerExtractsNothing) {
  MemoryDos dos;
  EXPECT_EQ(RunSfx(dos, ArchiveWriter().End().bytes()), 0);
  EXPECT_EQ(dos.ConsoleText(), "");
}

TEST(Run, AProgramWithoutAnArchiveWarnsAndFails) {
  MemoryDos dos;
  EXPECT_EQ(RunSfx(dos, {}), 1);
  EXPECT_EQ(Readable(dos.console), "Warning!  Encountered bad archive header!\n");
}

struct TailCase {
  const char* tail;
  const char* expectedPath;  // where A.TXT lands
  bool overwrite;            // an existing file is replaced without a question
};

TEST(Run, CommandTailChoosesDestinationAndOverwrite) {
  const TailCase cases[] = {
      {"", "A.TXT", false},
      {"   ", "A.TXT", false},
      {"OUT", "OUT\\A.TXT", false},
      {"OUT\\", "OUT\\A.TXT", false},
      {"A:", "A:A.TXT", false},
      {"BACKUP:", "BACKUP:\\A.TXT", false},  // no drive: not glued to the name
      {"DIR1 DIR2", "DIR2\\A.TXT", false},
      {"DIR1 /W DIR2", "DIR2\\A.TXT", true},
      {"/w OUT", "OUT\\A.TXT", true},
      {"/WX OUT", "OUT\\A.TXT", true},
      {"/Q OUT", "OUT\\A.TXT", false},
      {"/ OUT", "OUT\\A.TXT", false},
      {"OUT /", "OUT\\A.TXT", false},
      {"OUT/W", "OUT/W\\A.TXT", false},  // one token: the slash belongs to it
      {"/W\tOUT", "A.TXT", true},        // only a blank ends a switch
      {"\tOUT\t", "OUT\\A.TXT", false},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(c.tail);
    MemoryDos dos;
    dos.interactiveConsole = false;
    for (const char* d : {"OUT", "DIR1", "DIR2", "OUT/W"}) dos.AddDirectory(d);
    dos.AddFile(c.expectedPath, ToBytes("old"));
    EXPECT_EQ(RunSfx(dos, ArchiveWriter().Stored("A.TXT", "new").End().bytes(), c.tail), 0);
    EXPECT_EQ(Text(dos.Find(c.expectedPath)), c.overwrite ? "new" : "old");
    EXPECT_EQ(dos.keysRead, 0u);
    std::string question = std::string(c.expectedPath) + " exists.  Overwrite it? [Y/N]:\r\n";
    EXPECT_EQ(dos.ConsoleText(), (c.overwrite ? "" : question) + (c.overwrite ? "Expanding A.TXT Finished. \r\n" : ""));
  }
}

TEST(Run, ADestinationLongerThanThePrefixIsRefused) {
  const std::string fits(78, 'D');
  const std::string fitsWithSlash = std::string(78, 'D') + "\\";
  const std::string tooLong(79, 'D');
  for (const std::string& dest : {fits, fitsWithSlash}) {
    // Accepted as the prefix; 79 characters leave no room for a name.
    MemoryDos dos;
    dos.interactiveConsole = false;
    dos.AddDirectory(fits);
    EXPECT_EQ(RunSfx(dos, ArchiveWriter().Stored("A", "x").End().bytes(), dest), 1);
    EXPECT_EQ(dos.ConsoleText(), "Not extracted: A (the output path is too long)\r\n");
  }
  MemoryDos dos;
  EXPECT_EQ(RunSfx(dos, TwoMembers(), "FIRST " + tooLong), 1);
  EXPECT_EQ(dos.ConsoleText(), "Destination name too long.\r\n");
  EXPECT_EQ(dos.files.size(), 1u);  // only the program itself
  // A long token followed by a fitting one: the last token wins.
  MemoryDos last;
  last.interactiveConsole = false;
  last.AddDirectory("OUT");
  EXPECT_EQ(RunSfx(last, TwoMembers(), tooLong + " OUT"), 0);
  EXPECT_NE(last.Find("OUT\\B.TXT"), nullptr);
}

TEST(Run, TheQuestionWaitsForYesOrNo) {
  struct Case {
    const char* keys;
    const char* echoed;
    bool replaced;
  } cases[] = {
      {"y", "y", true},  {"Y", "Y", true}, {"n", "n", false}, {"N", "N", false},
      {"x?Y", "x?Y", true}, {"", "", false},  // the end of input answers no
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    MemoryDos dos;
    dos.interactiveConsole = false;
    VirtualFile& old = dos.AddFile("A.TXT", ToBytes("old"));
    old.dosDate = 0x1111;
    dos.QueueKeys(c.keys);
    EXPECT_EQ(RunSfx(dos, TwoMembers()), 0);
    std::string expected = std::string("A.TXT exists.  Overwrite it? [Y/N]:") + c.echoed + "\r\n" +
                           (c.replaced ? "Expanding A.TXT Finished. \r\n" : "") + "Expanding B.TXT Finished. \r\n";
    EXPECT_EQ(dos.ConsoleText(), expected);
    EXPECT_EQ(Text(dos.Find("A.TXT")), c.replaced ? "alpha" : "old");
    if (!c.replaced) {
      ASSERT_NE(dos.Find("A.TXT"), nullptr);
      EXPECT_EQ(dos.Find("A.TXT")->dosDate, 0x1111);
    }
  }
}

// A name is shown as its file is named, each byte as its glyph: the
// question about a name with a carriage return in it cannot be written
// over by what follows the return. The question's own text stays as it is.
TEST(Run, TheQuestionShowsANameAsItsFileIsNamed) {
  MemoryDos dos;
  dos.interactiveConsole = false;
  dos.AddFile("X\rOK.TXT", ToBytes("old"));
  dos.QueueKeys("n");
  EXPECT_EQ(RunSfx(dos, ArchiveWriter().Stored("X\rOK.TXT", "new").End().bytes()), 0);
  EXPECT_EQ(dos.ConsoleText(), "X\u266aOK.TXT exists.  Overwrite it? [Y/N]:n\r\n");
  EXPECT_EQ(Text(dos.Find("X\rOK.TXT")), "old");
}

TEST(Run, HiddenFilesAreAskedAboutAndReadOnlyOnesCannotBeReplaced) {
  MemoryDos dos;
  dos.interactiveConsole = false;
  dos.AddFile("A.TXT", ToBytes("old")).hidden = true;
  dos.AddFile("B.TXT", ToBytes("locked")).readOnly = true;
  dos.QueueKeys("yy");
  EXPECT_EQ(RunSfx(dos, TwoMembers()), 1);  // a file that could not be written fails the run
  EXPECT_EQ(dos.ConsoleText(),
            "A.TXT exists.  Overwrite it? [Y/N]:y\r\nExpanding A.TXT Finished. \r\n"
            "B.TXT exists.  Overwrite it? [Y/N]:y\r\nCould not open B.TXT\r\n");
  EXPECT_EQ(Text(dos.Find("B.TXT")), "locked");
}

TEST(Run, UnsupportedMethodsAreReportedAndSkipped) {
  for (std::uint8_t method : {1, 4, 5, 6, 7}) {
    MemoryDos dos;
    dos.interactiveConsole = false;
    MemberSpec spec;
    spec.name = "OLD.DAT";
    spec.method = method;
    spec.packed = ToBytes("????");
    ArchiveWriter archive;
    archive.Member(spec).Stored("B.TXT", "bravo").End();
    EXPECT_EQ(RunSfx(dos, archive.bytes()), 1);  // the run goes on, but a member is missing
    EXPECT_EQ(dos.ConsoleText(), "compression type " + std::to_string(method) +
                                     " not supported.\r\nExpanding B.TXT Finished. \r\n");
    EXPECT_EQ(dos.Find("OLD.DAT"), nullptr);
  }
}

// Members of the two methods that only the tool reads, made as their
// writers make them: the self-extractor refuses both as it refuses any
// method it lacks, and reads a method-1 header as 29 bytes, so the first
// four bytes of its data stand where the expanded size would be.
TEST(Run, MethodsOfTheToolAloneAreRefusedAndMethodOneHeadersReadAsFullOnes) {
  const Bytes text = ToBytes("Hello, hello, hello, old squeezed text!");
  Bytes zeros(12, 0);  // read as an expanded size of 0: the header passes
  zeros.insert(zeros.end(), text.begin(), text.end());
  struct Case {
    const char* what;
    std::uint8_t method;
    Bytes data;
    std::string console;
  };
  const std::vector<Case> cases = {
      {"method 4", 4, text, "compression type 4 not supported.\r\nExpanding B.TXT Finished. \r\n"},
      // "Hell" is no expanded size: the header is bad, and the scan finds
      // B.TXT's header behind the 25 + 39 bytes of this member.
      {"method 1, text", 1, text,
       "Warning!  Encountered bad archive header!\r\nSkipped 64 bytes.\r\nExpanding B.TXT Finished. \r\n"},
      // The next header is looked for 4 bytes too far on, inside B.TXT's
      // header; the scan from there finds only the end marker.
      {"method 1, zeros first", 1, zeros,
       "compression type 1 not supported.\r\nWarning!  Encountered bad archive header!\r\n"
       "Skipped 30 bytes.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveWriter archive;
    archive.Packed("OLD.TXT", c.method, c.data).Stored("B.TXT", "bravo").End();
    if (c.method == 1) {
      ASSERT_EQ(archive.size(), 25 + c.data.size() + 29 + 5 + 2);
    }
    MemoryDos dos;
    dos.interactiveConsole = false;
    EXPECT_EQ(RunSfx(dos, archive.bytes()), 1);
    EXPECT_EQ(dos.ConsoleText(), c.console);
    EXPECT_EQ(dos.Find("OLD.TXT"), nullptr);
  }
}

TEST(Run, ADamagedMemberLeavesNoFileAndKeepsTheOneBefore) {
  MemoryDos dos;
  dos.AddFile("A.TXT", ToBytes("precious"));
  const MemberSpec bad = BadCrcMember("A.TXT", "alpha");
  MemberSpec fresh = bad;
  fresh.name = "NEW.TXT";
  ArchiveWriter archive;
  archive.Member(bad).Member(fresh).Stored("B.TXT", "bravo").End();
  EXPECT_EQ(RunSfx(dos, archive.bytes(), "/W"), 1);
  EXPECT_EQ(Readable(dos.console), Line("A.TXT", "CRC mismatch, file damaged.") +
                                       Line("NEW.TXT", "CRC mismatch, file damaged.") + Done("B.TXT"));
  EXPECT_EQ(Text(dos.Find("A.TXT")), "precious");
  EXPECT_EQ(dos.Find("NEW.TXT"), nullptr);
}

TEST(Run, AnEmptyMemberFillsTheBarAtOnce) {
  MemoryDos dos;
  EXPECT_EQ(RunSfx(dos, ArchiveWriter().Stored("EMPTY", "").End().bytes()), 0);
  EXPECT_EQ(Readable(dos.console), Done("EMPTY"));
  ASSERT_NE(dos.Find("EMPTY"), nullptr);
  EXPECT_TRUE(dos.Find("EMPTY")->data.empty());
}

TEST(Run, OutputPastTheHeadersSizeIsDamage) {
  // A member that gives more than its header promises fails as soon as it
  // passes the promise, as on a CRC mismatch; the file that was there stays,
  // and none of the excess is written. The CRC would match: only the size
  // tells. Exactly the promised size still extracts.
  Bytes data(20000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 13 == 0 ? i : 'a');
  for (std::uint8_t method : {2, 3, 8, 11}) {
    SCOPED_TRACE(int(method));
    MemberSpec lying;
    lying.name = "MORE.TXT";
    lying.method = method;
    lying.packed = PackWith(method, data);
    lying.expanded = data;
    lying.expandedSize = 1000;
    MemberSpec exact = lying;
    exact.name = "EXACT.TXT";
    exact.expandedSize = data.size();
    MemoryDos dos;
    dos.AddFile("MORE.TXT", ToBytes("precious"));
    EXPECT_EQ(RunSfx(dos, ArchiveWriter().Member(lying).Member(exact).End().bytes(), "/W"), 1);
    EXPECT_EQ(Readable(dos.console), Line("MORE.TXT", "CRC mismatch, file damaged.") + Done("EXACT.TXT"));
    EXPECT_EQ(Text(dos.Find("MORE.TXT")), "precious");
    ASSERT_NE(dos.Find("EXACT.TXT"), nullptr);
    EXPECT_PRED_FORMAT2(SameBytes, dos.Find("EXACT.TXT")->data, data);
  }
}

TEST(Run, OutputShortOfTheHeadersSizeIsDamage) {
  // Zero bytes have the CRC 0 however many there are, so a member of zeros
  // whose data is cut short still matches its CRC: only the size tells. The
  // file that was there stays.
  const Bytes zeros(20000, 0);
  for (std::uint8_t method : {2, 3, 8, 9, 10, 11}) {
    SCOPED_TRACE(int(method));
    MemberSpec cut;
    cut.name = "ZEROS.DAT";
    cut.method = method;
    cut.packed = PackWith(method, zeros);
    cut.packed.resize(cut.packed.size() / 2);
    cut.expanded = zeros;
    MemoryDos dos;
    dos.interactiveConsole = false;
    dos.AddFile("ZEROS.DAT", ToBytes("precious"));
    EXPECT_EQ(RunSfx(dos, ArchiveWriter().Member(cut).Stored("B.TXT", "bravo").End().bytes(), "/W"), 1);
    EXPECT_EQ(dos.ConsoleText(),
              "Expanding ZEROS.DAT CRC mismatch, file damaged.\r\nExpanding B.TXT Finished. \r\n");
    EXPECT_EQ(Text(dos.Find("ZEROS.DAT")), "precious");
  }
}

TEST(Run, TheBarGrowsBlockByBlock) {
  // 8878 + 2514 free paragraphs give full buffers; 2514 + 1500 give an input
  // buffer of (750 - 375) & ~31 = 352 paragraphs: 5632 bytes.
  MemoryDos dos;
  dos.freeParagraphs = 2514 + 1500;
  Bytes data(5632 * 3 + 100);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(RunSfx(dos, ArchiveWriter().Stored("BIG.BIN", data).End().bytes()), 0);
  // 5632, 11264, 16896 of 16996 bytes: 3, 6, 9 cells, then 10 with the rest.
  EXPECT_EQ(Readable(dos.console), "Expanding BIG.BIN " + kEmptyBar + "###" + "###" + "###" + "#" + kBack +
                                       "Finished. \n");
  ASSERT_NE(dos.Find("BIG.BIN"), nullptr);
  EXPECT_PRED_FORMAT2(SameBytes, dos.Find("BIG.BIN")->data, data);
}

TEST(Run, BadHeadersAreResynchronised) {
  // Garbage with a stray 0x1A between two members: one warning, and the
  // distance from the bad header to the next good one.
  ArchiveWriter archive;
  archive.Stored("A.TXT", "alpha").Raw(ToBytes("junk\x1Ajunk")).Stored("B.TXT", "bravo").End();
  MemoryDos dos;
  dos.interactiveConsole = false;
  EXPECT_EQ(RunSfx(dos, archive.bytes()), 1);  // damage, though every member came out
  EXPECT_EQ(dos.ConsoleText(),
            "Expanding A.TXT Finished. \r\nWarning!  Encountered bad archive header!\r\nSkipped 9 bytes.\r\n"
            "Expanding B.TXT Finished. \r\n");
  EXPECT_EQ(Text(dos.Find("B.TXT")), "bravo");
}

TEST(Run, LongStretchesOfCandidatesResynchroniseExactly) {
  // Every byte of the stretch is a marker that starts no valid header; the
  // stretches end on both sides of the resynchronisation's read window.
  for (std::size_t junk : {1u, 28u, 4095u, 4096u, 4097u, 4125u, 9000u}) {
    SCOPED_TRACE(junk);
    ArchiveWriter archive;
    archive.Stored("A.TXT", "alpha").Raw(Bytes(junk, 0x1A)).Stored("B.TXT", "bravo").End();
    MemoryDos dos;
    dos.interactiveConsole = false;
    EXPECT_EQ(RunSfx(dos, archive.bytes()), 1);
    EXPECT_EQ(dos.ConsoleText(), "Expanding A.TXT Finished. \r\nWarning!  Encountered bad archive header!\r\n"
                                 "Skipped " + std::to_string(junk) + " bytes.\r\nExpanding B.TXT Finished. \r\n");
  }
  // A stretch that runs to the end of the file ends the walk.
  MemoryDos ended;
  ended.interactiveConsole = false;
  EXPECT_EQ(RunSfx(ended, ArchiveWriter().Stored("A.TXT", "alpha").Raw(Bytes(6000, 0x1A)).bytes()), 1);
  EXPECT_EQ(ended.ConsoleText(), "Expanding A.TXT Finished. \r\nWarning!  Encountered bad archive header!\r\n");
  // The scan reads ahead of the header it finds; a read failure there is
  // met only where the member's own data is read, as a byte-at-a-time scan
  // would meet it.
  Bytes data(3000, 'd');
  ArchiveWriter archive;
  archive.Stored("A.TXT", "alpha").Raw(Bytes(5000, 0x1A)).Stored("B.BIN", data).End();
  MemoryDos failing;
  failing.interactiveConsole = false;
  failing.readFailure = MemoryDos::ReadFailure{kOwnPath, kStubLength + 29 + 5 + 5000 + 29 + 1000, 0x64};
  InstallProgram(failing, archive.bytes());
  EXPECT_EQ(RunProgram(failing, ""), 7);
  EXPECT_EQ(failing.ConsoleText(), "Expanding A.TXT Finished. \r\nWarning!  Encountered bad archive header!\r\n"
                                   "Skipped 5000 bytes.\r\nExpanding B.BIN Disk read error\r\n");
}

TEST(Run, HeaderFieldsOutOfRangeAreBad) {
  auto withSpec = [](auto change) {
    MemberSpec spec;
    spec.name = "BAD";
    spec.packed = ToBytes("x");
    spec.expanded = spec.packed;
    change(spec);
    return spec;
  };
  const MemberSpec bad[] = {
      withSpec([](MemberSpec& s) { s.method = 12; }),
      withSpec([](MemberSpec& s) { s.marker = 0x1B; }),
      withSpec([](MemberSpec& s) { s.compressedSize = 0x80000000u; }),
      withSpec([](MemberSpec& s) { s.expandedSize = 30081024u; }),
  };
  for (const MemberSpec& spec : bad) {
    MemoryDos dos;
    dos.interactiveConsole = false;
    ArchiveWriter archive;
    archive.Member(spec).End();
    EXPECT_EQ(RunSfx(dos, archive.bytes()), 1);
    // The scan finds the end marker 29 + 1 bytes on.
    EXPECT_EQ(dos.ConsoleText(), "Warning!  Encountered bad archive header!\r\nSkipped 30 bytes.\r\n");
  }
  // The largest expanded size still passes.
  MemoryDos dos;
  dos.interactiveConsole = false;
  const Bytes largest(30081023u, 'x');
  ArchiveWriter archive;
  archive.Packed("LARGEST", 3, largest).End();
  EXPECT_EQ(RunSfx(dos, archive.bytes()), 0);
  EXPECT_EQ(dos.ConsoleText(), "Expanding LARGEST Finished. \r\n");
  ASSERT_NE(dos.Find("LARGEST"), nullptr);
  EXPECT_EQ(dos.Find("LARGEST")->data.size(), 30081023u);
}

TEST(Run, TruncatedArchivesEndTheWalk) {
  Bytes whole = ArchiveWriter().Stored("A.TXT", "alpha").Stored("B.TXT", "bravo").End().bytes();
  // Cut inside B's header: a warning, then the end. With no end marker the
  // trailing records are looked for where the scan stopped, inside B's
  // header, which warns once more before the first member.
  Bytes cut(whole.begin(), whole.begin() + 29 + 5 + 10);
  MemoryDos dos;
  dos.interactiveConsole = false;
  EXPECT_EQ(RunSfx(dos, cut), 1);
  EXPECT_EQ(dos.ConsoleText(), "Warning!  Encountered bad archive header!\r\nExpanding A.TXT Finished. \r\n"
                               "Warning!  Encountered bad archive header!\r\n");
  // Cut inside B's data: the CRC tells.
  Bytes cutData(whole.begin(), whole.begin() + 29 + 5 + 29 + 2);
  MemoryDos dos2;
  dos2.interactiveConsole = false;
  EXPECT_EQ(RunSfx(dos2, cutData), 1);
  EXPECT_EQ(dos2.ConsoleText(),
            "Expanding A.TXT Finished. \r\nExpanding B.TXT CRC mismatch, file damaged.\r\n"
            "Warning!  Encountered bad archive header!\r\n");
  EXPECT_EQ(dos2.Find("B.TXT"), nullptr);
}

TEST(Run, ASizePastTheEndOfTheFileIsCaughtByTheCrc) {
  MemberSpec spec;
  spec.name = "A.TXT";
  spec.packed = ToBytes("alpha");
  spec.expanded = spec.packed;
  spec.compressedSize = 1000000;
  MemoryDos dos;
  dos.interactiveConsole = false;
  EXPECT_EQ(RunSfx(dos, ArchiveWriter().Member(spec).End().bytes()), 1);
  EXPECT_EQ(dos.ConsoleText(), "Expanding A.TXT CRC mismatch, file damaged.\r\n"
                               "Warning!  Encountered bad archive header!\r\n");
}

TEST(Run, UnsafeNamesAreNeverWritten) {
  for (const char* name : {"..", ".", "..\\EVIL", "\\EVIL", "/etc", "C:EVIL", "A/B", ""}) {
    SCOPED_TRACE(name);
    MemoryDos dos;
    dos.interactiveConsole = false;
    dos.AddDirectory("OUT");
    Bytes archive = ArchiveWriter().Stored(name, "evil").Stored("B.TXT", "bravo").End().bytes();
    EXPECT_EQ(RunSfx(dos, archive, "OUT"), 1);
    EXPECT_EQ(dos.ConsoleText(), std::string("Not extracted: ") + name +
                                     " (the name would leave the destination)\r\nExpanding B.TXT Finished. \r\n");
    EXPECT_EQ(dos.files.size(), 2u);  // the program and OUT\B.TXT
  }
}

TEST(Run, AnOutputPathLongerThanItsBufferIsSkipped) {
  const std::string dest(70, 'D');  // 71 with the backslash; a 9-character name makes 80
  MemoryDos dos;
  dos.interactiveConsole = false;
  dos.AddDirectory(dest);
  Bytes archive = ArchiveWriter().Stored("LONGNAME1", "x").Stored("SHORT", "y").End().bytes();
  EXPECT_EQ(RunSfx(dos, archive, dest), 1);
  EXPECT_EQ(dos.ConsoleText(), "Not extracted: LONGNAME1 (the output path is too long)\r\nExpanding SHORT Finished. \r\n");
  EXPECT_NE(dos.Find(dest + "\\SHORT"), nullptr);
}

// A create that fails, and a file that expanded but cannot be put at its
// name (a sticky directory where the old file is another user's), are failed
// creates: below code 6 the run goes on, and fails; other codes stop it. The
// report comes in place of "Finished.", and the old file stands.
TEST(Run, FailedCreatesBelowSixGoOnAndOthersStop) {
  enum class At { Create, Publish };
  struct Case {
    const char* tail;
    At at;
    std::uint16_t code;
    std::uint8_t exit;
    const char* console;
  } cases[] = {
      {"/W", At::Create, 0x1F, 7, "Disk Error\r\n"},  // the run ends after this member
      {"/W", At::Publish, dos_error::kAccessDenied, 1,
       "Expanding A.TXT Could not open A.TXT\r\nExpanding B.TXT Finished. \r\n"},
      {"/W", At::Publish, 0x1F, 7, "Expanding A.TXT Disk Error\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.console);
    MemoryDos dos;
    dos.interactiveConsole = false;
    dos.AddFile("A.TXT", ToBytes("old"));
    if (c.at == At::Create) dos.createFailures["A.TXT"] = c.code;
    if (c.at == At::Publish) dos.publishFailures["A.TXT"] = c.code;
    EXPECT_EQ(RunSfx(dos, TwoMembers(), c.tail), c.exit);
    EXPECT_EQ(dos.ConsoleText(), c.console);
    ASSERT_NE(dos.Find("A.TXT"), nullptr);
    EXPECT_EQ(dos.Find("A.TXT")->data, ToBytes("old"));
    EXPECT_EQ(dos.Find("B.TXT") != nullptr, c.exit == 1 && c.at == At::Publish);
  }
}

TEST(Run, ReadAndWriteFailuresStopTheRunAndRemoveTheFile) {
  Bytes data(3000, 'd');
  Bytes archive = ArchiveWriter().Stored("A.BIN", data).Stored("B.TXT", "bravo").End().bytes();
  {
    MemoryDos dos;
    dos.freeParagraphs = 2514 + 878;  // a 1024-byte input buffer
    dos.readFailure = MemoryDos::ReadFailure{kOwnPath, kStubLength + 29 + 1500, 0x64};
    InstallProgram(dos, archive);
    // The scanning pass never reads member data; the extraction pass meets the failure.
    EXPECT_EQ(RunProgram(dos, ""), 7);
    EXPECT_EQ(Readable(dos.console), "Expanding A.BIN " + kEmptyBar + "###Disk read error\n");
    EXPECT_EQ(dos.Find("A.BIN"), nullptr);
    EXPECT_EQ(dos.Find("B.TXT"), nullptr);
  }
  {
    MemoryDos dos;
    dos.freeParagraphs = 2514 + 878;
    dos.writeLimit = 2500;
    EXPECT_EQ(RunSfx(dos, archive), 7);
    EXPECT_EQ(Readable(dos.console), "Expanding A.BIN " + kEmptyBar + "###" + "###" + "Disk full or write error\n");
    EXPECT_EQ(dos.Find("A.BIN"), nullptr);
    EXPECT_EQ(dos.Find("B.TXT"), nullptr);
  }
}

TEST(Run, MemoryRunsOutBeforeTheFileIsOpened) {
  struct Case {
    std::uint16_t free;
    std::uint8_t exit;
    bool lends = true;
  } cases[] = {
      {2513, 2},                    // no work area
      {2514 + 877, 2},              // no input buffer
      {2514 + 878, 0},              // 1024 bytes, then (814 - 375) & ~31 paragraphs: 6656 bytes
      {0xA000, 2, false},           // a host that lends no window to the LZW decoder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    MemoryDos dos;
    dos.interactiveConsole = false;
    dos.freeParagraphs = c.free;
    dos.lendsMemory = c.lends;
    EXPECT_EQ(RunSfx(dos, TwoMembers()), c.exit);
    EXPECT_EQ(dos.ConsoleText(), c.exit == 2 ? "Insufficient Memory\r\n"
                                             : "Expanding A.TXT Finished. \r\nExpanding B.TXT Finished. \r\n");
  }
}

TEST(Run, OldDosOpensTheFallbackName) {
  MemoryDos dos;
  dos.interactiveConsole = false;
  dos.dosVersion = 2;
  EXPECT_EQ(RunSfx(dos, TwoMembers()), 1);  // installed under its real path only
  EXPECT_EQ(dos.ConsoleText(), "Could not open TAVO-201.EXE\r\n");

  MemoryDos old;
  old.interactiveConsole = false;
  old.dosVersion = 2;
  InstallProgram(old, TwoMembers(), /*underFallbackName=*/true);
  EXPECT_EQ(RunProgram(old, ""), 0);
  EXPECT_EQ(old.ConsoleText(), "Expanding A.TXT Finished. \r\nExpanding B.TXT Finished. \r\n");
}

TEST(Run, ExitCodeOnlyRises) {
  // A damaged member raises it to 1; a failed create after it makes it 7.
  MemberSpec bad;
  bad.name = "BAD";
  bad.packed = ToBytes("x");
  bad.expanded = bad.packed;
  bad.crc = 1;
  ArchiveWriter archive;
  archive.Member(bad).Stored("B.TXT", "bravo").Stored("C.TXT", "charlie").End();
  MemoryDos dos;
  dos.interactiveConsole = false;
  dos.createFailures["B.TXT"] = 0x1F;
  EXPECT_EQ(RunSfx(dos, archive.bytes()), 7);
  EXPECT_EQ(dos.ConsoleText(), "Expanding BAD CRC mismatch, file damaged.\r\nDisk Error\r\n");
}

}  // namespace
}  // namespace tavo::testing
