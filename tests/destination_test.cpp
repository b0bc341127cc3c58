// Where the files of a run go, on a real file system: the destination
// looked up once, so that a directory on its path renamed or swapped for a
// link while members are written sends none of them elsewhere; a link that
// another user left in a shared directory, never followed; a missing
// destination, refused once; and members put into the directories their
// type-2 records name, by the POSIX layer under the extractor's driver and
// by `tavo extract`, with every path that could leave the destination
// refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "expand/block_pump.h"
#include "platform/posix_dos.h"
#include "reader/member_path.h"
#include "support/archive_writer.h"
#include "support/process.h"
#include "support/sfx_run.h"
#include "support/tap_dos.h"

namespace tavo::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kDirectories = stub_option::kDirectories;
constexpr uid_t kOtherUser = 65534;  // nobody

Bytes Data(const std::string& text) { return Bytes(text.begin(), text.end()); }

ExpansionArena gArena;

class Destinations : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TAVO", TAVO_TOOL_PATH, 1); }

  fs::path Put(const std::string& name, const std::string& text) {
    fs::create_directories((dir_ / name).parent_path());
    WriteFile(dir_ / name, Data(text));
    return dir_ / name;
  }
  // The extractor followed by `archive`, made with cat.
  fs::path MakeApp(const Bytes& archive) {
    CatSelfExtractor(TAVO_SFX_PATH, dir_ / "archive.bin", archive, dir_ / "app");
    return dir_ / "app";
  }
  // The extractor's driver run in this process on the POSIX layer, with its
  // own file a stand-in image followed by `archive`, and `action` run once
  // `act` writes of member data have been asked for. The console goes to a
  // file; gives the exit status and the console's text.
  std::pair<int, std::string> RunHere(const Bytes& archive, const std::vector<std::string>& words,
                                      std::uint8_t options, int act = 0, std::function<void()> action = {}) {
    Bytes image = archive;
    image.insert(image.begin(), kStubLength, 'X');
    WriteFile(dir_ / "image.bin", image);
    const fs::path console = dir_ / "console.txt";
    const int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int status;
    {
      PosixDos dos(-1, out, gArena.bytes, gArena.lent);
      TapDos tap(dos);
      tap.act = act;
      tap.action = std::move(action);
      status = RunWithWords(tap, words, options, (dir_ / "image.bin").string(), kStubLength);
    }
    ::close(out);
    return {status, ReadText(console)};
  }

  ProcessResult Tool(const std::vector<std::string>& args) { return RunProcess(TAVO_TOOL_PATH, args, dir_); }

  // The names in `directory`, and in the directories below it, each with
  // its path from there.
  std::vector<std::string> Tree(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(directory))
      names.push_back(entry.path().lexically_relative(directory).string() + (fs::is_symlink(entry.symlink_status()) ? "@" : ""));
    std::sort(names.begin(), names.end());
    return names;
  }

  // A short scratch directory, so that destinations inside it fit the 78
  // characters a destination may have, wherever the temporary directory is.
  static fs::path ShortDirectory() {
    char pattern[] = "/tmp/tavo-d-XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    return pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  const fs::path dir_ = ShortDirectory();
};

using Names = std::vector<std::string>;

// --- The destination looked up once. ---------------------------------------------

// While the first member is being written, the directory on the
// destination's path is renamed and a link to another directory put in its
// place: every member still lands in the directory the run began with, the
// one it was writing and all later ones, and the other directory's files
// (of the same names) are never touched. Inside the destination the same
// holds for a member's directory: the member being written lands in it, and
// a later member of that directory, which is now a link, is refused.
TEST_F(Destinations, ADirectorySwappedForALinkWhileAMemberIsWrittenSendsNoFileElsewhere) {
  const fs::path x = dir_ / "x";
  fs::create_directories(x / "dest");
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) Put("elsewhere/dest/" + std::string(name), "victim");
  fs::create_directories(dir_ / "elsewhere" / "dest" / "DOCS");
  const Bytes data(5000, 'a');
  const Bytes archive = ArchiveWriter()
                            .Stored("A.TXT", data)
                            .Stored("B.TXT", "bravo")
                            .Stored("C1.TXT", "c1")
                            .Stored("C2.TXT", "c2")
                            .Stored("C.TXT", "charlie")
                            .End()
                            .Record(2, 3, Data("DOCS\\"))
                            .Record(2, 4, Data("DOCS\\"))
                            .bytes();
  int swaps = 0;
  const auto [status, console] = RunHere(archive, {(x / "dest").string()}, kDirectories, 1, [&] {
    fs::rename(x, dir_ / "x.moved");
    fs::create_directory_symlink(dir_ / "elsewhere", x);
    ++swaps;
  });
  EXPECT_EQ(swaps, 1);
  EXPECT_EQ(status, 0) << console;
  EXPECT_EQ(Tree(dir_ / "x.moved"), (Names{"dest", "dest/A.TXT", "dest/B.TXT", "dest/C.TXT", "dest/DOCS",
                                           "dest/DOCS/C1.TXT", "dest/DOCS/C2.TXT"}));
  EXPECT_EQ(ReadFile(dir_ / "x.moved" / "dest" / "A.TXT"), data);
  EXPECT_EQ(Tree(dir_ / "elsewhere"), (Names{"dest", "dest/A.TXT", "dest/B.TXT", "dest/C.TXT", "dest/DOCS"}));
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) EXPECT_EQ(ReadText(dir_ / "elsewhere" / "dest" / name), "victim");

  // Now the member's own directory, while its first member is written.
  fs::remove_all(dir_ / "x.moved");
  fs::remove(x);
  fs::create_directories(x / "dest");
  const auto [again, said] = RunHere(archive, {(x / "dest").string()}, kDirectories, 3, [&] {
    fs::rename(x / "dest" / "DOCS", x / "dest" / "DOCS.moved");
    fs::create_directory_symlink(dir_ / "elsewhere" / "dest" / "DOCS", x / "dest" / "DOCS");
  });
  EXPECT_EQ(again, 1);
  EXPECT_EQ(said, "Expanding A.TXT Finished. \nExpanding B.TXT Finished. \nExpanding C1.TXT Finished. \n"
                  "Not extracted: C2.TXT (its directory would leave the destination)\nExpanding C.TXT Finished. \n");
  EXPECT_EQ(Tree(x / "dest"), (Names{"A.TXT", "B.TXT", "C.TXT", "DOCS.moved", "DOCS.moved/C1.TXT", "DOCS@"}));
  EXPECT_EQ(Tree(dir_ / "elsewhere" / "dest" / "DOCS"), Names{});
}

// Runs `program` in `dir` with its keys from a pipe: once its output holds
// `question`, `atQuestion` runs, and then `keys` are typed.
ProcessResult RunAnswering(const fs::path& program, const std::vector<std::string>& args, const fs::path& dir,
                           const std::string& question, const std::function<void()>& atQuestion,
                           const std::string& keys) {
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(in[1]);
    close(out[0]);
    ExecInDirectory(program, args, dir);
  }
  close(in[0]);
  close(out[1]);
  ProcessResult r;
  bool asked = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    pollfd ready{out[0], POLLIN, 0};
    if (poll(&ready, 1, 100) > 0) {
      char buffer[512];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      r.out.append(buffer, static_cast<std::size_t>(n));
    }
    if (!asked && r.out.find(question) != std::string::npos) {
      asked = true;
      atQuestion();
      EXPECT_EQ(write(in[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
      close(in[1]);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no end: " << r.out;
      kill(pid, SIGKILL);
      break;
    }
  }
  if (!asked) close(in[1]);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  EXPECT_TRUE(asked) << r.out;
  return r;
}

// The self-extractor waits at its question while the directory on its
// destination's path is swapped for a link: the file asked about is
// replaced where it was asked about, and the files after it go there too.
TEST_F(Destinations, ThePathSwappedAtTheQuestionChangesNothing) {
  Put("x/dest/B.TXT", "old");
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) Put("elsewhere/dest/" + std::string(name), "victim");
  const fs::path app = MakeApp(ArchiveWriter().Stored("A.TXT", "alpha").Stored("B.TXT", "bravo").Stored("C.TXT", "charlie").End().bytes());
  const ProcessResult r = RunAnswering(app, {"x/dest"}, dir_, "Overwrite it? [Y/N]:", [&] {
    fs::rename(dir_ / "x", dir_ / "x.moved");
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "x");
  }, "y");
  EXPECT_EQ(r.exit, 0) << r.out;
  EXPECT_EQ(r.out, "Expanding A.TXT Finished. \nx/dest\\B.TXT exists.  Overwrite it? [Y/N]:y\n"
                   "Expanding B.TXT Finished. \nExpanding C.TXT Finished. \n");
  EXPECT_EQ(ReadText(dir_ / "x.moved" / "dest" / "A.TXT"), "alpha");
  EXPECT_EQ(ReadText(dir_ / "x.moved" / "dest" / "B.TXT"), "bravo");
  EXPECT_EQ(ReadText(dir_ / "x.moved" / "dest" / "C.TXT"), "charlie");
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) EXPECT_EQ(ReadText(dir_ / "elsewhere" / "dest" / name), "victim");
}

// The command run after extraction starts in the destination the run
// held, not in whatever its path names by then.
TEST_F(Destinations, TheCommandRunsInTheDestinationTheRunHeld) {
  Put("x/dest/B.TXT", "old");
  fs::create_directories(dir_ / "elsewhere" / "dest");
  WriteFile(dir_ / "t.tav", ArchiveWriter().Stored("A.TXT", "alpha").Stored("B.TXT", "bravo").End().bytes());
  const ProcessResult made =
      Tool({"sfx", "t.tav", "-o", "app", "--stub", TAVO_SFX_PATH, "--run", "echo ran > WHERE.TXT"});
  ASSERT_EQ(made.exit, 0) << made.err;
  const ProcessResult r = RunAnswering(dir_ / "app", {"x/dest"}, dir_, "Overwrite it? [Y/N]:", [&] {
    fs::rename(dir_ / "x", dir_ / "x.moved");
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "x");
  }, "y");
  EXPECT_EQ(r.exit, 0) << r.out;
  EXPECT_NE(r.out.find("Running: echo ran > WHERE.TXT\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadText(dir_ / "x.moved" / "dest" / "WHERE.TXT"), "ran\n");
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "dest" / "WHERE.TXT"));
}

// --- Links another user left in a shared directory. --------------------------

// In a directory that all may write to and only owners delete from (as
// /tmp), a link another user left is not followed, by the self-extractor
// (status 1, a line of its own) nor by `tavo extract -d` (status 7), also
// when it stands on the way to the destination; nothing is written where
// it leads, and no directory is made there. A link of this user, or of the
// directory's owner, is followed.
TEST_F(Destinations, ALinkAnotherUserLeftInASharedDirectoryIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a link to another user";
  const fs::path shared = dir_ / "shared";
  fs::create_directories(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  fs::create_directories(dir_ / "victim");
  fs::create_directories(dir_ / "mine");
  fs::create_directory_symlink(dir_ / "victim", shared / "LINK");
  ASSERT_EQ(lchown((shared / "LINK").c_str(), kOtherUser, kOtherUser), 0);
  fs::create_directory_symlink(dir_ / "mine", shared / "OWN");
  const Bytes archive = ArchiveWriter().Stored("A.TXT", "alpha").End().bytes();
  const fs::path app = MakeApp(archive);
  WriteFile(dir_ / "t.tav", archive);
  const std::string refusal = "a symbolic link of another user in a shared directory: not followed";
  for (const char* dest : {"shared/LINK", "shared/LINK/", "shared/LINK/sub", "./shared/../shared/LINK"}) {
    SCOPED_TRACE(dest);
    const ProcessResult sfx = RunProcess(app, {dest}, dir_, "", /*mergeErr=*/true);
    EXPECT_EQ(sfx.exit, 1);
    std::string shown = dest;
    if (shown.back() == '/') shown.pop_back();
    EXPECT_EQ(sfx.out, "Not followed, a link of another user in a shared directory: " + std::string(dest) + "\n");
    const ProcessResult tool = Tool({"extract", "t.tav", "-d", dest});
    EXPECT_EQ(tool.exit, 7);
    EXPECT_EQ(tool.err, "tavo: " + std::string(dest) + ": " + refusal + "\n");
    EXPECT_EQ(Tree(dir_ / "victim"), Names{});
  }
  const ProcessResult own = RunProcess(app, {"shared/OWN"}, dir_, "", true);
  EXPECT_EQ(own.exit, 0) << own.out;
  EXPECT_EQ(Tool({"extract", "t.tav", "-o", "-d", "shared/OWN/sub"}).exit, 0);
  EXPECT_EQ(Tree(dir_ / "mine"), (Names{"A.TXT", "sub", "sub/A.TXT"}));
  // The directory's owner may leave links there that others follow.
  ASSERT_EQ(chown(shared.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(RunProcess(app, {"shared/LINK"}, dir_, "", true).exit, 0);
  EXPECT_EQ(Tool({"extract", "t.tav", "-o", "-d", "shared/LINK"}).exit, 0);
  EXPECT_EQ(Tree(dir_ / "victim"), Names{"A.TXT"});
}

// --- A missing destination. ----------------------------------------------------------

// The self-extractor refuses a destination that is not there, or is no
// directory, once, before any member and its comment, and writes nothing;
// `tavo extract -d` makes a missing one, as deep as it goes.
TEST_F(Destinations, AMissingDestinationIsRefusedOnceOrMadeByTheTool) {
  Put("file", "a file");
  const Bytes archive = ArchiveWriter().Stored("A.TXT", "alpha").Stored("B.TXT", "bravo").End().Comment(0, "Hi").bytes();
  const fs::path app = MakeApp(archive);
  WriteFile(dir_ / "t.tav", archive);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"missing"}, "Destination not found: missing\n"},
      {{"/W", "missing/deeper/"}, "Destination not found: missing/deeper/\n"},
      {{"missing\\deeper"}, "Destination not found: missing\\deeper\n"},
      {{"file"}, "Destination not found: file\n"},
      {{(dir_ / "gone").string()}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProcessResult r = RunProcess(app, c.args, dir_, "", true);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, c.says != nullptr ? std::string(c.says) : "Destination not found: " + (dir_ / "gone").string() + "\n");
  }
  EXPECT_EQ(Tree(dir_), (Names{"app", "archive.bin", "file", "t.tav"}));
  const ProcessResult made = Tool({"extract", "t.tav", "-d", "made/deep/er"});
  EXPECT_EQ(made.exit, 0) << made.err;
  EXPECT_EQ(ReadText(dir_ / "made" / "deep" / "er" / "B.TXT"), "bravo");
  const ProcessResult onFile = Tool({"extract", "t.tav", "-d", "file"});
  EXPECT_EQ(onFile.exit, 7);
  EXPECT_EQ(onFile.err, "tavo: file: Not a directory\n");
}

// --- Members in their directories. ----------------------------------------------------

// The type-2 records of hand-built archives, through the extractor's driver
// on the POSIX layer and through `tavo extract`: the files' places, and
// every refused path with its line and status 1, the file written nowhere.
// -j puts every member into the destination itself.
TEST_F(Destinations, MembersGoIntoTheirDirectoriesAndNoPathLeavesTheDestination) {
  struct Case {
    std::string name;       // the member
    std::string directory;  // its type-2 record's data
    std::string lands;      // where its file is, from the destination; empty: nowhere
    const char* reason;     // the tool's, for a refused member
  } cases[] = {
      {"ROOT.TXT", "", "ROOT.TXT", nullptr},
      {"PLAIN.TXT", "DOCS\\", "DOCS/PLAIN.TXT", nullptr},
      {"NESTED.TXT", "DOCS\\SUB\\DEEP\\", "DOCS/SUB/DEEP/NESTED.TXT", nullptr},
      {"SLASHED.TXT", std::string("DOCS/SUB\0", 9), "DOCS/SUB/SLASHED.TXT", nullptr},
      {"README.TXT", "A\\", "A/README.TXT", nullptr},
      {"README.TXT", "B\\", "B/README.TXT", nullptr},  // the same name in another directory
      {"GLYPH.TXT", "\x81" "BER\\", "\u00fc" "BER/GLYPH.TXT", nullptr},
      {"CON.TXT", "CON\\", "CON/CON.TXT", nullptr},  // a device only where the host has one
      {"UP.TXT", "..\\X\\", "", "not extracted: the directory would leave the destination"},
      {"ABS.TXT", "\\ABS\\", "", "not extracted: the directory would leave the destination"},
      {"DRIVE.TXT", "C:\\", "", "not extracted: the directory would leave the destination"},
      {"BACK.TXT", "A\\..\\..\\", "", "not extracted: the directory would leave the destination"},
      {"NUL.TXT", std::string("DOCS\0..\\", 8), "DOCS/NUL.TXT", nullptr},  // the NUL ends the directory
      {"LINK.TXT", "LINK\\", "", "not extracted: the directory would leave the destination"},
      {"LINK2.TXT", "DOCS\\LINK\\", "", "not extracted: the directory would leave the destination"},
      {"LONG.TXT", std::string(300, 'L') + "\\", "", "not extracted: the output path is too long"},
  };
  ArchiveWriter writer;
  for (const Case& c : cases) writer.Stored(c.name, c.lands.empty() ? "refused" : c.lands);
  writer.End();
  for (std::size_t i = 0; i < std::size(cases); ++i)
    if (!cases[i].directory.empty()) writer.Record(2, static_cast<std::uint16_t>(i + 1), Data(cases[i].directory));
  const Bytes archive = writer.bytes();
  WriteFile(dir_ / "t.tav", archive);

  const auto prepare = [&](const fs::path& dest) {
    fs::create_directories(dest / "DOCS");
    fs::create_directories(dir_ / "outside");
    fs::create_directory_symlink(dir_ / "outside", dest / "LINK");
    fs::create_directory_symlink(dir_ / "outside", dest / "DOCS" / "LINK");
  };
  const auto check = [&](const fs::path& dest) {
    for (const Case& c : cases) {
      if (!c.lands.empty()) {
        EXPECT_EQ(ReadText(dest / c.lands), c.lands) << c.lands;
      }
    }
    EXPECT_EQ(Tree(dir_ / "outside"), Names{});
    for (const fs::path& up : {dest.parent_path() / "X", dest.parent_path().parent_path() / "X", fs::path("/ABS")}) {
      EXPECT_FALSE(fs::exists(up)) << up;
    }
  };

  prepare(dir_ / "driver");
  const auto [status, console] = RunHere(archive, {(dir_ / "driver").string()}, kDirectories);
  EXPECT_EQ(status, 1);
  std::string expected;
  for (const Case& c : cases) {
    if (!c.lands.empty()) {
      expected += "Expanding " + c.name + " Finished. \n";
    } else if (c.name == "LONG.TXT") {
      expected += "Not extracted: LONG.TXT (the output path is too long)\n";
    } else {
      expected += "Not extracted: " + c.name + " (its directory would leave the destination)\n";
    }
  }
  EXPECT_EQ(console, expected);
  check(dir_ / "driver");

  prepare(dir_ / "tool");
  const ProcessResult r = Tool({"extract", "t.tav", "-d", "tool"});
  EXPECT_EQ(r.exit, 1);
  // Each refused member named by its path in the archive, as the tool
  // names members.
  std::string notes;
  for (const Case& c : cases) {
    if (c.reason == nullptr) continue;
    std::vector<char> read(c.directory.size() + 1);
    const MemberDirectory d = ReadMemberDirectory(Data(c.directory), read);
    notes += "tavo: t.tav: " + std::string(read.data(), d.length) + "\\" + c.name + ": " + c.reason + "\n";
  }
  EXPECT_EQ(r.err, notes);
  EXPECT_NE(r.out.find("extracted tool/DOCS/SUB/DEEP/NESTED.TXT\n"), std::string::npos) << r.out;
  check(dir_ / "tool");

  // A self-extractor made by tavo sfx, which stamps the option in for an
  // archive whose members carry directories, prints what the driver
  // printed and puts the files where it put them.
  const ProcessResult made = Tool({"sfx", "t.tav", "-o", "app", "--stub", TAVO_SFX_PATH});
  ASSERT_EQ(made.exit, 0) << made.err;
  prepare(dir_ / "stamped");
  const ProcessResult stamped = RunProcess(dir_ / "app", {"stamped"}, dir_, "", /*mergeErr=*/true);
  EXPECT_EQ(stamped.exit, 1);
  EXPECT_EQ(stamped.out, expected);
  check(dir_ / "stamped");

  // Joined by hand, the extractor passes over the records as the DOS
  // program did: every member into the destination itself, the second
  // README.TXT asked about (and kept: the input has ended).
  fs::create_directories(dir_ / "joined");
  const fs::path joined = MakeApp(archive);
  const ProcessResult plain = RunProcess(joined, {"joined"}, dir_, "", true);
  EXPECT_EQ(plain.exit, 0) << plain.out;
  EXPECT_NE(plain.out.find("joined\\README.TXT exists.  Overwrite it? [Y/N]:\n"), std::string::npos) << plain.out;
  EXPECT_EQ(ReadText(dir_ / "joined" / "NESTED.TXT"), "DOCS/SUB/DEEP/NESTED.TXT");
  EXPECT_EQ(ReadText(dir_ / "joined" / "UP.TXT"), "refused");
  EXPECT_FALSE(fs::exists(dir_ / "joined" / "DOCS"));

  // Flat, as a self-extractor without the option puts them: the second
  // README.TXT meets the first and is kept.
  const ProcessResult flat = Tool({"extract", "t.tav", "-j", "-n", "-d", "flat"});
  EXPECT_EQ(flat.exit, 0) << flat.err;
  EXPECT_EQ(ReadText(dir_ / "flat" / "NESTED.TXT"), "DOCS/SUB/DEEP/NESTED.TXT");
  EXPECT_EQ(ReadText(dir_ / "flat" / "README.TXT"), "A/README.TXT");
  EXPECT_EQ(ReadText(dir_ / "flat" / "UP.TXT"), "refused");
  EXPECT_FALSE(fs::exists(dir_ / "flat" / "DOCS"));
}

}  // namespace
}  // namespace tavo::testing
