// Whole runs of a self-extractor made with options on the in-memory
// machine: the modes of the members' records, the command run after
// extraction (and only then), its arguments, /N, and the temporary
// directory; and an extractor without options, which ignores all of it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/stub_block.h"
#include "archive/trailer.h"
#include "driver/report.h"
#include "driver/start_up.h"
#include "support/archive_writer.h"
#include "support/memory_dos.h"
#include "support/sfx_run.h"

namespace tavo::testing {
namespace {

using namespace stub_option;

// Default for Stamp::understood, so a test that says nothing else runs an extractor able to carry
// out these four options.
constexpr std::uint8_t kEveryOption = kDirectories | kModes | kRun | kTemporary;

// An option counts only when its bit is set in both options and understood: with kModes asked for
// but only kRun understood, the files get no modes.
struct Stamp {
  std::uint8_t options = 0;
  std::string command;                   // stored between the extractor and the archive
  std::uint8_t understood = kEveryOption;  // what the extractor carries out
};

// The program file: a stand-in extractor, the command's bytes, the archive;
// run with `words` as the host hands them over (the tail joins them).
std::uint8_t RunStamped(MemoryDos& dos, const Bytes& archive, const Stamp& stamp,
                        const std::vector<std::string>& words = {}) {
  // The command lies between the extractor and the archive, so archiveStart below has to count it:
  // "./SETUP.SH" puts the archive 10 bytes past kStubLength.
  Bytes program(kStubLength, 'X');
  program.insert(program.end(), stamp.command.begin(), stamp.command.end());
  program.insert(program.end(), archive.begin(), archive.end());
  dos.AddDirectory("C:\\APPS");
  dos.AddFile(kOwnPath, std::move(program));

  // The words go over in two forms. The tail joins them with blanks ("OUT /W" and a carriage
  // return), which loses where "a b" or an empty word begins and ends; the pointers keep each word
  // whole.
  std::string tail;
  std::vector<const char*> pointers;
  for (const std::string& w : words) {
    tail += (tail.empty() ? "" : " ") + w;
    pointers.push_back(w.c_str());
  }
  tail += "\r";
  // Laid out as DOS does it: the variables, an empty string that ends them, a 16-bit count of 1,
  // then the program's own path. The length 15 is given because a string built from the bare
  // literal would stop at the first NUL.
  std::string environment("PATH=C:\\DOS\0\0\x01\x00", 15);
  environment += kOwnPath;
  environment.push_back('\0');
  StubBlock stub{};
  std::memcpy(stub.tag, kStubTag, sizeof stub.tag);
  stub.archiveStart = static_cast<std::uint32_t>(kStubLength + stamp.command.size());
  // 12 characters and the closing NUL make 13 bytes.
  std::memcpy(stub.fallbackName, "TAVO-201.EXE", 13);
  stub.understood = stamp.understood;
  stub.options = stamp.options;
  stub.commandLength = static_cast<std::uint16_t>(stamp.command.size());
  // ProgramStart only borrows: tail, environment, pointers and the caller's words must stay alive
  // and unchanged until StartUp returns.
  ProgramStart start;
  start.commandTail = reinterpret_cast<const std::uint8_t*>(tail.c_str());
  start.environment = reinterpret_cast<const std::uint8_t*>(environment.data());
  start.words = pointers.data();
  start.wordCount = static_cast<int>(pointers.size());
  return StartUp(dos, start, stub);
}

// A mode record holds its 16 bits low byte first: 0755 is 0x01ED and becomes ED 01.
Bytes ModeBits(std::uint16_t mode) { return {static_cast<std::uint8_t>(mode), static_cast<std::uint8_t>(mode >> 8)}; }

// A file that is absent gives a text the comparison can print, so a test fails with a message and
// no null pointer is followed.
std::string Text(const VirtualFile* f) { return f ? std::string(f->data.begin(), f->data.end()) : "<missing>"; }

const std::string kRunning = std::string(kMsgRunning) + "./SETUP.SH\r\n";
const std::string kNotRun = std::string(kMsgNotRun) + "\r\n";

// A clean exit status is not enough for the command to run: declining one replacement still ends
// with status 0, yet the command is held back and the console says so.
TEST(Options, TheCommandRunsOnlyOnceEveryMemberWasExtracted) {
  MemberSpec damaged;
  damaged.name = "BAD.TXT";
  damaged.packed = ToBytes("bytes");
  damaged.expanded = damaged.packed;
  // Set by hand so that it disagrees with the member's bytes; the test relies on 0x1234 not being
  // their CRC.
  damaged.crc = 0x1234;
  const Bytes good = ArchiveWriter().Stored("A.TXT", "alpha").Stored("B.TXT", "bravo").End().bytes();
  const Bytes withDamage = ArchiveWriter().Stored("A.TXT", "alpha").Member(damaged).End().bytes();
  // The stray bytes stand between two good members, so the walk has to get past them to reach
  // B.TXT. That alone makes the status 1 and stops the command.
  const Bytes withBadHeader = ArchiveWriter().Stored("A.TXT", "alpha").Raw("junk").Stored("B.TXT", "b").End().bytes();
  MemberSpec squeezed;
  squeezed.name = "OLD.TXT";
  squeezed.method = 4;
  squeezed.packed = ToBytes("??");
  squeezed.expanded = ToBytes("x");
  const Bytes withOldMethod = ArchiveWriter().Stored("A.TXT", "alpha").Member(squeezed).End().bytes();
  struct Case {
    const char* what;
    Bytes archive;
    std::vector<std::string> words;
    std::string existing;  // a file A.TXT that stands already, when not empty
    std::string keys;
    bool runs;
    // 5 is the command's own status, handed on as the run's; 0 and 1 come from the extractor when
    // no command ran.
    std::uint8_t status;
  };
  const Case cases[] = {
      {"every member extracted", good, {}, "", "", true, 5},
      {"into a destination", good, {"OUT"}, "", "", true, 5},
      {"a replacement agreed to", good, {}, "old", "y", true, 5},
      {"/W", good, {"/W"}, "old", "", true, 5},
      {"a damaged member", withDamage, {}, "", "", false, 1},
      {"a bad header passed over", withBadHeader, {}, "", "", false, 1},
      {"a method it cannot expand", withOldMethod, {}, "", "", false, 1},
      {"a replacement declined", good, {}, "old", "n", false, 0},
      {"/N", good, {"/N"}, "", "", false, 0},
      {"/n, and a destination", good, {"/n", "OUT"}, "", "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDos dos;
    dos.interactiveConsole = false;
    // Differs from the 0 and 1 the extractor gives by itself, so a 5 can only have come from the
    // command.
    dos.commandStatus = 5;
    dos.AddDirectory("OUT");
    if (!c.existing.empty()) dos.AddFile("A.TXT", ToBytes(c.existing));
    dos.QueueKeys(c.keys);
    EXPECT_EQ(RunStamped(dos, c.archive, {kRun, "./SETUP.SH"}, c.words), c.status);
    const std::string console = dos.ConsoleText();
    // ASSERT, not EXPECT, because commands[0] is read below.
    ASSERT_EQ(dos.commands.size(), c.runs ? 1u : 0u) << console;
    // Looks at the first word only, so a case with /N has to put it first.
    const bool skipped = c.words.size() > 0 && (c.words[0] == "/N" || c.words[0] == "/n");
    if (c.runs) {
      // Shown last, just before it runs, in the destination.
      EXPECT_EQ(dos.commands[0].command, "./SETUP.SH");
      // A destination is recorded with its closing backslash, and the current directory as an
      // empty string; "/W" alone is no destination.
      EXPECT_EQ(dos.commands[0].directory, c.words.size() == 1 && c.words[0] == "OUT" ? "OUT\\" : "");
      EXPECT_TRUE(dos.commands[0].args.empty());
      // Equal lengths mean that nothing was printed after the command started.
      EXPECT_EQ(dos.commands[0].consoleAt, console.size());
      EXPECT_EQ(console.substr(console.size() - kRunning.size()), kRunning);
    } else if (skipped) {
      // Leaving the command out was the user's wish here, so no notice is due, but the members
      // must still be extracted.
      EXPECT_EQ(console.find(kMsgNotRun), std::string::npos) << console;
      EXPECT_EQ(Text(dos.Find(c.words.size() > 1 ? "OUT\\B.TXT" : "B.TXT")), "bravo");
    } else {
      EXPECT_EQ(console.substr(console.size() - kNotRun.size()), kNotRun);
    }
    // find gives the first occurrence, so finding it at the very end also proves that the line
    // appears just once.
    EXPECT_EQ(console.find(kMsgRunning), c.runs ? console.size() - kRunning.size() : std::string::npos);
  }
}

// The first "--" ends the extractor's own words. What follows reaches the command unsplit and
// unquoted, a second "--" and an empty word included, and is not obeyed: the /N after it does not
// stop the command, while the /W before it belongs to the run.
TEST(Options, TheWordsAfterTwoDashesAreTheCommandsAsTheyAre) {
  const Bytes archive = ArchiveWriter().Stored("A.TXT", "alpha").End().bytes();
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> args;
    std::string destination;
  };
  const Case cases[] = {
      {{"--"}, {}, ""},
      {{"--", "a b", "$(touch X)", "`id`", ";", "'", "\"", "*", "/W", "--", ""},
       {"a b", "$(touch X)", "`id`", ";", "'", "\"", "*", "/W", "--", ""},
       ""},
      {{"OUT", "/W", "--", "OTHER", "/N"}, {"OTHER", "/N"}, "OUT\\"},
  };
  for (const Case& c : cases) {
    MemoryDos dos;
    dos.AddDirectory("OUT");
    EXPECT_EQ(RunStamped(dos, archive, {kRun, "./SETUP.SH"}, c.words), 0);
    ASSERT_EQ(dos.commands.size(), 1u) << dos.ConsoleText();
    EXPECT_EQ(dos.commands[0].args, c.args);
    EXPECT_EQ(dos.commands[0].directory, c.destination);
  }
}

// The command's status passes through unchanged up to 255, so it can equal one of the extractor's
// own; for a failed start, status 7 comes with a message.
TEST(Options, TheCommandsStatusIsTheRunsAndAFailureToStartIsSaid) {
  const Bytes archive = ArchiveWriter().Stored("A.TXT", "alpha").End().bytes();
  for (const int status : {0, 1, 9, 130, 255}) {
    MemoryDos dos;
    dos.commandStatus = static_cast<std::uint8_t>(status);
    EXPECT_EQ(RunStamped(dos, archive, {kRun, "./SETUP.SH"}), status);
  }
  MemoryDos dos;
  dos.interactiveConsole = false;
  // An empty status makes the in-memory machine fail to start the command.
  dos.commandStatus.reset();
  EXPECT_EQ(RunStamped(dos, archive, {kRun, "./SETUP.SH"}), 7);
  EXPECT_EQ(dos.ConsoleText(), "Expanding A.TXT Finished. \r\n" + kRunning + kMsgCouldNotRun + "\r\n");
}

TEST(Options, ACommandThatIsNotPrintableTextIsNotRun) {
  const Bytes archive = ArchiveWriter().Stored("A.TXT", "alpha").End().bytes();
  // A line feed, an escape sequence and an embedded NUL. The last needs its length of 3, or the
  // string would end after "x" and be printable. The members are extracted before the command is
  // refused.
  for (const std::string& command : {std::string("rm -rf ~\n"), std::string("./A\x1B[2J"), std::string("x\0y", 3)}) {
    MemoryDos dos;
    dos.interactiveConsole = false;
    EXPECT_EQ(RunStamped(dos, archive, {kRun, command}), 1);
    EXPECT_TRUE(dos.commands.empty());
    EXPECT_EQ(dos.ConsoleText(), std::string("Expanding A.TXT Finished. \r\n") + kMsgCommandDamaged + "\r\n");
  }
}

TEST(Options, ATemporaryDirectoryTakesNoDestinationAndGoesAtTheEnd) {
  MemberSpec damaged;
  damaged.name = "BAD.TXT";
  damaged.packed = ToBytes("bytes");
  damaged.expanded = damaged.packed;
  damaged.crc = 0x1234;
  const Bytes good = ArchiveWriter().Stored("A.TXT", "alpha").End().bytes();
  const Bytes bad = ArchiveWriter().Member(damaged).End().bytes();
  struct Case {
    const char* what;
    Bytes archive;
    std::vector<std::string> words;
    std::optional<std::uint16_t> temporaryFailure;
    std::uint8_t status;
    // Also the expected number of removals, so the directory must go after a damaged archive as
    // well as after a good one.
    int entered;      // times the temporary directory was made (and removed)
    bool runs;
    std::string file;  // where A.TXT is, if anywhere
  };
  // Words after "--" are no destination and are allowed. A real destination is refused before
  // anything is made or extracted, unless /N is given: that turns the temporary directory off
  // along with the command, and the files land in OUT.
  const Case cases[] = {
      {"a good archive", good, {"--", "x"}, std::nullopt, 5, 1, true, "A.TXT"},
      {"a damaged one", bad, {}, std::nullopt, 1, 1, false, ""},
      {"a destination", good, {"OUT"}, std::nullopt, 1, 0, false, ""},
      {"/N and a destination", good, {"OUT", "/N"}, std::nullopt, 0, 0, false, "OUT\\A.TXT"},
      {"no directory to be had", good, {}, dos_error::kAccessDenied, 7, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDos dos;
    dos.interactiveConsole = false;
    dos.commandStatus = 5;
    dos.temporaryFailure = c.temporaryFailure;
    dos.AddDirectory("OUT");
    EXPECT_EQ(RunStamped(dos, c.archive, {kRun | kTemporary, "./SETUP.SH"}, c.words), c.status);
    EXPECT_EQ(dos.temporaryEntered, c.entered);
    EXPECT_EQ(dos.temporaryRemoved, c.entered);
    ASSERT_EQ(dos.commands.size(), c.runs ? 1u : 0u);
    if (c.runs) {
      EXPECT_TRUE(dos.commands[0].inTemporary);
      EXPECT_EQ(dos.commands[0].directory, "");
    }
    // An empty c.file matches neither place, so A.TXT must be in neither. In the good case it is
    // still found after the removal, which the in-memory machine counts without dropping the file.
    for (const char* place : {"A.TXT", "OUT\\A.TXT"}) EXPECT_EQ(dos.Find(place) != nullptr, c.file == place) << place;
  }
  MemoryDos dos;
  EXPECT_EQ(RunStamped(dos, good, {kRun | kTemporary, "./SETUP.SH"}, {"OUT"}), 1);
  EXPECT_EQ(dos.ConsoleText(), std::string(kMsgTemporaryHasNoDest) + "\r\n");
}

// Records name their member by number from 1, with 0 for the archive itself: the comment on 3 is
// shown ahead of KEY.TXT, the third member stored.
TEST(Options, FilesGetTheModesOfTheirRecords) {
  ArchiveWriter archive;
  archive.Stored("RUN.SH", "#!/bin/sh\n").Stored("PLAIN.TXT", "p").Stored("KEY.TXT", "k").Stored("SHORT.TXT", "s");
  archive.Stored("SETID.SH", "x").End();
  archive.Comment(0, "archive");
  archive.Record(kRecordMode, 1, ModeBits(0755));
  // No case here asks for kDirectories, so PLAIN.TXT stays where it is, and without a mode record
  // it gets no mode.
  archive.Record(kRecordDirectory, 2, ToBytes("DOCS\\"));
  archive.Record(kRecordMode, 3, ModeBits(0600));
  archive.Comment(3, "third");
  archive.Record(kRecordMode, 4, Bytes{0x01});  // too short to tell
  // Only the permission bits are kept: 07755 loses its set-id and sticky bits and is applied as
  // 0755.
  archive.Record(kRecordMode, 5, ModeBits(07755));
  // An unknown type is passed over without a warning, and the mode already given to the same
  // member stands.
  archive.Record(0x7F, 5, ToBytes("a type no one knows"));
  struct Case {
    std::uint8_t options;
    std::uint8_t understood;
    bool modes;
  };
  // Modes asked for and understood, not asked for, and asked for but not understood; only the
  // first sets them.
  for (const Case& c : {Case{kModes, kEveryOption, true}, Case{0, kEveryOption, false}, Case{kModes, kRun, false}}) {
    MemoryDos dos;
    dos.interactiveConsole = false;
    EXPECT_EQ(RunStamped(dos, archive.bytes(), {c.options, "", c.understood}), 0);
    // The comments come as they do without modes.
    EXPECT_EQ(dos.ConsoleText(),
              "archive\r\nExpanding RUN.SH Finished. \r\nExpanding PLAIN.TXT Finished. \r\nthird\r\n"
              "Expanding KEY.TXT Finished. \r\nExpanding SHORT.TXT Finished. \r\nExpanding SETID.SH Finished. \r\n");
    const std::pair<const char*, std::optional<std::uint16_t>> expected[] = {
        {"RUN.SH", 0755}, {"PLAIN.TXT", std::nullopt}, {"KEY.TXT", 0600}, {"SHORT.TXT", std::nullopt},
        {"SETID.SH", 0755}};
    for (const auto& [name, mode] : expected) {
      ASSERT_NE(dos.Find(name), nullptr) << name;
      EXPECT_EQ(dos.Find(name)->mode, c.modes ? mode : std::nullopt) << name;
    }
  }
}

// Without stamped options an extractor is the DOS program: /N is a switch it
// ignores and `--` a destination like any other word, and the bytes ahead
// of the archive are never looked at.
TEST(Options, WithoutOptionsNothingOfThemCounts) {
  const Bytes archive = ArchiveWriter().Stored("A.TXT", "alpha").End().bytes();
  // One extractor with no options, and one asked for two it does not carry out. Both have the
  // command's bytes ahead of the archive, so archiveStart still has to skip them.
  for (const Stamp& stamp : {Stamp{0, "./SETUP.SH"}, Stamp{kRun | kTemporary, "./SETUP.SH", kDirectories}}) {
    MemoryDos dos;
    dos.interactiveConsole = false;
    // Has to exist, since "--" is taken as the destination here.
    dos.AddDirectory("--");
    EXPECT_EQ(RunStamped(dos, archive, stamp, {"/N", "--"}), 0);
    EXPECT_EQ(dos.ConsoleText(), "Expanding A.TXT Finished. \r\n");
    EXPECT_EQ(Text(dos.Find("--\\A.TXT")), "alpha");
    EXPECT_TRUE(dos.commands.empty());
    EXPECT_EQ(dos.temporaryEntered, 0);
  }
}

}  // namespace
}  // namespace tavo::testing
