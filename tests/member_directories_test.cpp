// Where members go: the reading of a type-2 record's directory, the
// destination looked up once and refused once, and whole runs of the
// extractor on the in-memory machine that put members into their
// directories, refuse every path that could leave the destination, and
// print what a run without directories prints.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "reader/member_path.h"
#include "support/archive_writer.h"
#include "support/memory_dos.h"
#include "support/sfx_run.h"

namespace tavo::testing {
namespace {

constexpr std::uint8_t kDirectories = stub_option::kDirectories;

Bytes Data(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A record's data as extraction takes it: read, then judged.
DirectoryPath Judge(const Bytes& data) {
  char read[kMemberDirectoryMax + 2];
  const MemberDirectory d = ReadMemberDirectory(data, read);
  return JudgeMemberDirectory(std::span<const char>(read, d.length), d.fits);
}

const char* VerdictName(PathVerdict verdict) {
  switch (verdict) {
    case PathVerdict::Root:
      return "root";
    case PathVerdict::Inside:
      return "inside";
    case PathVerdict::Unsafe:
      return "unsafe";
    case PathVerdict::TooLong:
      return "too long";
    case PathVerdict::ReadFailed:
      return "read failed";
  }
  return "?";
}

// --- The record's directory. ---------------------------------------------------

TEST(DirectoryJudgement, WhatCouldLeaveTheDestinationIsJudgedSo) {
  struct Case {
    std::string data;
    PathVerdict verdict;
    const char* text;  // for Inside
  } cases[] = {
      // The root, however a writer spells it.
      {"", PathVerdict::Root, ""},
      {"\\", PathVerdict::Root, ""},
      {std::string(1, '\0'), PathVerdict::Root, ""},
      {std::string("\\\0", 2), PathVerdict::Root, ""},
      // Components as the reading leaves them, each ended by `\`.
      {"DOCS", PathVerdict::Inside, "DOCS\\"},
      {std::string("DOCS\\\0\0\0", 8), PathVerdict::Inside, "DOCS\\"},
      {"DOCS/SUB/", PathVerdict::Inside, "DOCS\\SUB\\"},
      {"DOCS/SUB\\DEEP", PathVerdict::Inside, "DOCS\\SUB\\DEEP\\"},
      {"A\\\\B\\", PathVerdict::Inside, "A\\B\\"},
      {std::string("DOCS\0..\\..\\", 11), PathVerdict::Inside, "DOCS\\"},  // the NUL ends it
      {"\x81" "BER\\CON\\", PathVerdict::Inside, "\x81" "BER\\CON\\"},  // the host decides on devices
      // Every way out.
      {"..\\X\\", PathVerdict::Unsafe, ""},
      {"..", PathVerdict::Unsafe, ""},
      {"A\\..\\..\\", PathVerdict::Unsafe, ""},
      {"A/../B/", PathVerdict::Unsafe, ""},
      {".\\A\\", PathVerdict::Unsafe, ""},
      {"\\ABS\\", PathVerdict::Unsafe, ""},
      {"/ABS/", PathVerdict::Unsafe, ""},
      {"\\\\SERVER\\SHARE\\", PathVerdict::Unsafe, ""},
      {"C:\\", PathVerdict::Unsafe, ""},
      {"C:", PathVerdict::Unsafe, ""},
      {"C:DOCS\\", PathVerdict::Unsafe, ""},
      {"DOCS\\C:\\", PathVerdict::Unsafe, ""},
      // The longest directory kept, and one byte more.
      {std::string(kMemberDirectoryMax - 1, 'A') + "\\", PathVerdict::Inside, nullptr},
      {std::string(kMemberDirectoryMax, 'A') + "\\", PathVerdict::TooLong, ""},
      {std::string(kMemberDirectoryMax, 'A'), PathVerdict::TooLong, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const DirectoryPath directory = Judge(Data(c.data));
    EXPECT_STREQ(VerdictName(directory.verdict), VerdictName(c.verdict));
    if (c.verdict == PathVerdict::Inside && c.text != nullptr) {
      EXPECT_STREQ(directory.text, c.text);
    }
    if (c.verdict != PathVerdict::Inside) {
      EXPECT_STREQ(directory.text, "");
    }
  }
  // A directory that did not fit where it was read is none to extract into.
  EXPECT_EQ(JudgeMemberDirectory(std::span<const char>("DOCS", 4), false).verdict, PathVerdict::TooLong);
}

TEST(DirectoryJudgement, ComponentsComeOneByOne) {
  const DirectoryPath directory = Judge(Data("DOCS/SUB/DEEP"));
  Components components(directory);
  std::vector<std::string> seen;
  while (const char* component = components.Next()) seen.emplace_back(component);
  EXPECT_EQ(seen, (std::vector<std::string>{"DOCS", "SUB", "DEEP"}));
  const DirectoryPath root = Judge(Data(""));
  Components none(root);
  EXPECT_EQ(none.Next(), nullptr);
}

TEST(DirectoryJudgement, AComponentIsCheckedAsANameIs) {
  MemoryDos dos;
  for (const char* name : {"DOCS", "A.B", "\x81", "CON"}) EXPECT_TRUE(DirectoryComponentIsSafe(name, dos)) << name;
  for (const char* name : {"", ".", "..", "C:", "A\\B", "A/B"}) EXPECT_FALSE(DirectoryComponentIsSafe(name, dos)) << name;
}

// --- The destination. --------------------------------------------------------------

const std::string kEmptyBar = "..........<<<<<<<<<<";
const std::string kBack = "<<<<<<<<<<";

std::string Done(const std::string& name) {
  return "Expanding " + name + " " + kEmptyBar + "##########" + kBack + "Finished. \n";
}

std::string Text(const VirtualFile* f) { return f ? std::string(f->data.begin(), f->data.end()) : "<missing>"; }

// The destination is looked up once, before any member, however many there
// are, and a missing one is refused once, before the archive's comment,
// with the destination named as typed.
TEST(Destination, IsOpenedOnceAndAMissingOneIsRefusedOnce) {
  const Bytes archive = ArchiveWriter().Stored("A.TXT", "a").Stored("B.TXT", "b").End().Comment(0, "Hello").bytes();
  struct Case {
    const char* tail;
    const char* console;  // with the bar drawn readably
    std::uint8_t exit;
  } cases[] = {
      {"MISSING /W", "Destination not found: MISSING\n", 1},
      {"MISSING\\", "Destination not found: MISSING\n", 1},
      {"OUT\\MISSING", "Destination not found: OUT\\MISSING\n", 1},
      {"A.TXT", "Destination not found: A.TXT\n", 1},  // a file in its place
      {"SHARED\\LINK", "Not followed, a link of another user in a shared directory: SHARED\\LINK\n", 1},
      {"MINE", nullptr, 0},  // a link of the user's own is followed
      {"OUT", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    MemoryDos dos;
    dos.AddDirectory("OUT");
    dos.AddDirectory("REAL");
    dos.AddDirectory("VICTIM");
    dos.AddFile("A.TXT", Data("file"));
    dos.AddLink("SHARED\\LINK", "VICTIM", /*planted=*/true);
    dos.AddLink("MINE", "REAL");
    EXPECT_EQ(RunSfx(dos, archive, c.tail), c.exit);
    ASSERT_EQ(dos.destinationsOpened.size(), 1u);
    if (c.console != nullptr) {
      EXPECT_EQ(Readable(dos.console), c.console);
      EXPECT_EQ(dos.files.size(), 2u);  // the program and A.TXT
      EXPECT_EQ(dos.Find("VICTIM\\A.TXT"), nullptr);
      EXPECT_EQ(dos.Find("VICTIM\\B.TXT"), nullptr);
    } else {
      EXPECT_EQ(Readable(dos.console), "Hello\n" + Done("A.TXT") + Done("B.TXT"));
      const std::string into = std::string(c.tail) == "MINE" ? "REAL\\" : "OUT\\";
      EXPECT_EQ(Text(dos.Find(into + "A.TXT")), "a");
      EXPECT_EQ(Text(dos.Find(into + "B.TXT")), "b");
    }
    EXPECT_EQ(dos.openHandles(), c.exit == 0 ? 2u : 0u);  // the destination is given back at the end
  }
}

// --- Members in their directories. -------------------------------------------------

// Members, their directories as type-2 records, comments among the
// records, a record of another kind, and damage: the files land in their
// directories (two of the same name apart), and the console is byte for
// byte what a run that passes over the records prints.
TEST(MemberDirectories, MembersLandInTheirDirectoriesAndTheConsoleIsUnchanged) {
  ArchiveWriter writer;
  writer.Stored("A.TXT", "root").Stored("R1", "one").Stored("R2", "two").Stored("README.TXT", "x").Stored("README.TXT", "y");
  writer.Stored("LATE", "late").End();
  writer.Record(2, 2, Data("DOCS\\"))
      .Record(2, 3, Data("DOCS/SUB/"))
      .Comment(3, "About R2")
      .Record(7, 3, Data("other kind"))
      .Raw("damage")
      .Record(2, 4, Data(std::string("X\\\0", 3)))
      .Record(2, 4, Data("NOT\\THIS\\"))  // a second one for the same member
      .Record(2, 6, Data("LATER\\"))
      .Record(2, 5, Data("Y"));          // behind a later member's: its turn has passed
  const Bytes archive = writer.bytes();

  MemoryDos flat;
  flat.AddDirectory("OUT");
  flat.QueueKeys("n");
  EXPECT_EQ(RunSfx(flat, archive, "OUT"), 1);  // the damage

  MemoryDos dos;
  dos.AddDirectory("OUT");
  InstallProgram(dos, archive);
  EXPECT_EQ(RunProgram(dos, "OUT", kDirectories), 1);
  EXPECT_EQ(Text(dos.Find("OUT\\A.TXT")), "root");
  EXPECT_EQ(Text(dos.Find("OUT\\DOCS\\R1")), "one");
  EXPECT_EQ(Text(dos.Find("OUT\\DOCS\\SUB\\R2")), "two");
  EXPECT_EQ(Text(dos.Find("OUT\\X\\README.TXT")), "x");
  EXPECT_EQ(Text(dos.Find("OUT\\README.TXT")), "y");
  EXPECT_EQ(Text(dos.Find("OUT\\LATER\\LATE")), "late");
  EXPECT_FALSE(dos.HasDirectory("OUT\\NOT"));
  EXPECT_FALSE(dos.HasDirectory("OUT\\Y"));
  const std::string warning = "Warning!  Encountered bad archive header!\nSkipped 6 bytes.\n";
  EXPECT_EQ(Readable(dos.console), Done("A.TXT") + Done("R1") + "About R2\n" + warning + Done("R2") +
                                       Done("README.TXT") + Done("README.TXT") + Done("LATE"));
  // Without directories the second README.TXT meets the first: the
  // question, answered no; everything else is printed alike.
  EXPECT_EQ(Readable(flat.console), Done("A.TXT") + Done("R1") + "About R2\n" + warning + Done("R2") +
                                        Done("README.TXT") + "OUT\\README.TXT exists.  Overwrite it? [Y/N]:n\n" +
                                        Done("LATE"));
  EXPECT_EQ(Text(flat.Find("OUT\\R2")), "two");
  EXPECT_FALSE(flat.HasDirectory("OUT\\DOCS"));
  // The directories' walk has a handle of its own on the program's file.
  EXPECT_EQ(dos.openHandles(), 3u);
}

// Every directory that could leave the destination, or that the host would
// take for something else, refuses its member with a line of its own (exit
// status 1), makes no directory and no file, and the next member is still
// extracted.
TEST(MemberDirectories, EveryPathThatCouldLeaveTheDestinationIsRefused) {
  const std::string refused = "Not extracted: F.TXT (its directory would leave the destination)\n";
  struct Case {
    std::string directory;
    const char* says;
    std::uint8_t exit;
  } cases[] = {
      {"..\\X\\", refused.c_str(), 1},
      {"\\ABS\\", refused.c_str(), 1},
      {"C:\\", refused.c_str(), 1},
      {"A\\..\\..\\", refused.c_str(), 1},
      {"LINK\\", refused.c_str(), 1},       // a component that is a symbolic link
      {"DOCS\\LINK\\", refused.c_str(), 1},  // also below the first
      {std::string(300, 'D') + "\\", "Not extracted: F.TXT (the output path is too long)\n", 1},
      {"FILE\\", "Could not open OUT\\FILE\\F.TXT\n", 1},  // a file where the directory goes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    MemoryDos dos;
    dos.interactiveConsole = false;
    dos.AddDirectory("OUT");
    dos.AddDirectory("OUT\\DOCS");
    dos.AddDirectory("ELSEWHERE");
    dos.AddLink("OUT\\LINK", "ELSEWHERE");
    dos.AddLink("OUT\\DOCS\\LINK", "ELSEWHERE");
    dos.AddFile("OUT\\FILE", Data("a file"));
    InstallProgram(dos, ArchiveWriter().Stored("F.TXT", "f").Stored("G.TXT", "g").End().Record(2, 1, Data(c.directory)).bytes());
    const std::set<std::string> directories = dos.directories;
    EXPECT_EQ(RunProgram(dos, "OUT", kDirectories), c.exit);
    EXPECT_EQ(Readable(dos.console), std::string(c.says) + "Expanding G.TXT Finished. \n");
    EXPECT_EQ(dos.directories, directories);
    EXPECT_EQ(dos.files.size(), 3u);  // the program, OUT\FILE and G.TXT
    EXPECT_EQ(Text(dos.Find("OUT\\G.TXT")), "g");
  }
}

// The member's path may be longer than the 79 characters of the DOS path,
// which bound the destination alone; a directory that cannot be made ends
// the run as a create that fails does.
TEST(MemberDirectories, PathsPastTheDosLimitAndDirectoriesThatCannotBeMade) {
  const std::string dest(70, 'D');
  MemoryDos dos;
  dos.interactiveConsole = false;
  dos.AddDirectory(dest);
  InstallProgram(dos, ArchiveWriter().Stored("LONGNAME.TXT", "x").End().Record(2, 1, Data("SUBDIRECTORY\\")).bytes());
  EXPECT_EQ(RunProgram(dos, dest, kDirectories), 0);
  EXPECT_EQ(Text(dos.Find(dest + "\\SUBDIRECTORY\\LONGNAME.TXT")), "x");

  MemoryDos failing;
  failing.interactiveConsole = false;
  failing.AddDirectory("OUT");
  failing.directoryFailures["OUT\\DOCS"] = 0x1F;
  InstallProgram(failing, ArchiveWriter().Stored("A", "a").Stored("B", "b").End().Record(2, 1, Data("DOCS\\")).bytes());
  EXPECT_EQ(RunProgram(failing, "OUT", kDirectories), 7);
  EXPECT_EQ(failing.ConsoleText(), "Disk Error\r\n");  // the run ends: B is not reached
  EXPECT_EQ(failing.Find("OUT\\B"), nullptr);
}

// A stub without the option (one joined to its archive by hand) passes
// over type-2 records as the DOS program did: every member into the
// destination itself, and only two handles on its own file.
TEST(MemberDirectories, WithoutTheOptionTheRecordsArePassedOver) {
  MemoryDos dos;
  dos.interactiveConsole = false;
  dos.AddDirectory("OUT");
  const Bytes archive = ArchiveWriter().Stored("A", "a").End().Record(2, 1, Data("..\\..\\ETC\\")).bytes();
  EXPECT_EQ(RunSfx(dos, archive, "OUT"), 0);
  EXPECT_EQ(dos.ConsoleText(), "Expanding A Finished. \r\n");
  EXPECT_EQ(Text(dos.Find("OUT\\A")), "a");
  EXPECT_EQ(dos.openHandles(), 2u);
}

}  // namespace
}  // namespace tavo::testing
