// The built extractor where it meets a real machine: closed or broken
// standard descriptors, signals and the file-size limit while a member is
// being written, kept permissions, a member that lies about its size, and
// destinations and names as a POSIX user types and reads them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/archive_writer.h"
#include "support/process.h"

namespace tavo::testing {
namespace {

namespace fs = std::filesystem;

// What the child's standard descriptors are.
enum class In { Empty, Closed };
enum class Out { File, Closed, BrokenPipe };

struct Spawned {
  int exit = -1;  // exit status, or 128 + the signal that killed it
  std::string out;
};

// Runs `program` in `dir` with the descriptors as asked. `whileRunning`, if
// given, is called with the child's pid before it is waited for.
template <typename WhileRunning>
Spawned Spawn(const fs::path& program, const std::vector<std::string>& args, const fs::path& dir, In in, Out out,
              WhileRunning whileRunning, rlim_t fileSizeLimit = RLIM_INFINITY) {
  const fs::path outPath = dir.string() + ".out";
  int broken[2] = {-1, -1};
  if (out == Out::BrokenPipe) {
    EXPECT_EQ(pipe(broken), 0);
    close(broken[0]);  // nobody will ever read
  }
  pid_t pid = fork();
  if (pid == 0) {
    // The child starts with every signal at its default, whatever the
    // test runner ignores.
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (in == In::Closed) {
      close(0);
    } else {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      close(null);
    }
    if (out == Out::Closed) {
      close(1);
      close(2);
    } else {
      int fd = out == Out::File ? open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : broken[1];
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    if (fileSizeLimit != RLIM_INFINITY) {
      struct rlimit limit = {fileSizeLimit, fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    ExecInDirectory(program, args, dir);
  }
  if (broken[1] >= 0) close(broken[1]);
  whileRunning(pid);
  int status = 0;
  waitpid(pid, &status, 0);
  Spawned r;
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (out == Out::File) r.out = ReadText(outPath);
  fs::remove(outPath);
  return r;
}

Spawned Spawn(const fs::path& program, const std::vector<std::string>& args, const fs::path& dir,
              In in = In::Empty, Out out = Out::File) {
  return Spawn(program, args, dir, in, out, [](pid_t) {});
}

std::vector<std::string> StagedFiles(const fs::path& dir) {
  std::vector<std::string> staged;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".tavo-", 0) == 0) staged.push_back(name);
  }
  return staged;
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class SfxHost : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(run_); }

  // The extractor followed by `archive`, made with cat, at `where`.
  fs::path Make(const Bytes& archive, const fs::path& where) {
    CatSelfExtractor(TAVO_SFX_PATH, dir_ / "archive.tav", archive, where);
    return where;
  }
  fs::path Make(const Bytes& archive) { return Make(archive, dir_ / "app"); }

  ScratchDirectory scratch_{"tavo-sfx-host"};
  const fs::path dir_ = scratch_.path();
  const fs::path run_ = dir_ / "run";
};

TEST_F(SfxHost, ClosedOrBrokenStandardDescriptorsNeitherAnswerNorReceive) {
  // Behind the archive, bytes that would answer yes if the program's own
  // file ever took the place of standard input.
  ArchiveWriter archive;
  archive.Stored("A.TXT", "new").Stored("B.TXT", "bravo").End().Raw(std::string(4096, 'y'));
  const fs::path app = Make(archive.bytes());
  struct Case {
    const char* what;
    In in;
    Out out;
    int exit;  // the trailing bytes are not a record: status 1 for the warning
  } cases[] = {
      {"closed standard input answers no", In::Closed, Out::File, 1},
      {"closed console", In::Empty, Out::Closed, 1},
      {"console into a closed pipe", In::Empty, Out::BrokenPipe, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(run_);
    fs::create_directories(run_);
    WriteFile(run_ / "A.TXT", ToBytes("old"));
    const Spawned r = Spawn(app, {}, run_, c.in, c.out);
    EXPECT_EQ(r.exit, c.exit);
    EXPECT_EQ(ReadText(run_ / "A.TXT"), "old");
    EXPECT_EQ(ReadText(run_ / "B.TXT"), "bravo");  // the run went on to the end
    if (c.out == Out::File) {
      EXPECT_EQ(r.out, "Warning!  Encountered bad archive header!\nA.TXT exists.  Overwrite it? [Y/N]:\n"
                       "Expanding B.TXT Finished. \n");
    }
  }
}

// A member large enough to be caught while it is written: 30 MB of zeros,
// run-length packed into a small archive.
Bytes LargeMembers(int count) {
  MemberSpec spec;
  spec.method = 3;
  spec.expanded = Bytes(30000000, 0);
  spec.packed = PackWith(3, spec.expanded);
  ArchiveWriter archive;
  for (int i = 0; i < count; ++i) {
    spec.name = "BIG" + std::to_string(i) + ".BIN";
    archive.Member(spec);
  }
  return archive.End().bytes();
}

TEST_F(SfxHost, ATerminatingSignalLeavesNoStagedFile) {
  const fs::path app = Make(LargeMembers(6));
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
  for (int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    fs::remove_all(run_);
    fs::create_directories(run_);
    WriteFile(run_ / "BIG1.BIN", ToBytes("old"));
    const Spawned r = Spawn(app, {"/W"}, run_, In::Empty, Out::File, [&](pid_t pid) {
      // Send the signal once a member is being written.
      for (int i = 0; i < 20000 && StagedFiles(run_).empty(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
      kill(pid, sig);
    });
    EXPECT_EQ(r.exit, 128 + sig);
    EXPECT_TRUE(StagedFiles(run_).empty());
    // Every file is either the old one or whole.
    for (const auto& entry : fs::directory_iterator(run_)) {
      const auto size = fs::file_size(entry.path());
      EXPECT_TRUE(size == 30000000u || (entry.path().filename() == "BIG1.BIN" && size == 3)) << entry.path();
    }
  }
}

TEST_F(SfxHost, TheFileSizeLimitFailsTheWriteAndKeepsTheOldFile) {
  Bytes data(300000, 'x');
  const fs::path app = Make(ArchiveWriter().Stored("A.BIN", data).Stored("B.TXT", "bravo").End().bytes());
  WriteFile(run_ / "A.BIN", ToBytes("old"));
  const Spawned r = Spawn(app, {"/W"}, run_, In::Empty, Out::File, [](pid_t) {}, 64 * 1024);
  EXPECT_EQ(r.exit, 7);
  EXPECT_EQ(r.out, "Expanding A.BIN Disk full or write error\n");  // the run ends after it
  EXPECT_EQ(ReadText(run_ / "A.BIN"), "old");
  EXPECT_TRUE(StagedFiles(run_).empty());
  EXPECT_FALSE(fs::exists(run_ / "B.TXT"));
}

TEST_F(SfxHost, AReplacedFileKeepsItsPermissions) {
  const fs::path app =
      Make(ArchiveWriter().Stored("SECRET.TXT", "s").Stored("TOOL.SH", "t").Stored("NEW.TXT", "n").End().bytes());
  WriteFile(run_ / "SECRET.TXT", ToBytes("old"));
  WriteFile(run_ / "TOOL.SH", ToBytes("old"));
  chmod((run_ / "SECRET.TXT").c_str(), 0600);
  chmod((run_ / "TOOL.SH").c_str(), 04755);  // the set-id bit is not carried over
  const mode_t mask = umask(022);
  const Spawned r = Spawn(app, {"/W"}, run_);
  umask(mask);
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(ModeOf(run_ / "SECRET.TXT"), 0600u);
  EXPECT_EQ(ModeOf(run_ / "TOOL.SH"), 0755u);
  EXPECT_EQ(ModeOf(run_ / "NEW.TXT"), 0644u);
  EXPECT_EQ(ReadText(run_ / "SECRET.TXT"), "s");
}

// Replaced in place, as a create over it would, a file stays its owner's:
// one that someone else owns and may write is not taken from them.
TEST_F(SfxHost, AReplacedFileKeepsItsOwnerAndGroupWhereTheSystemAllows) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  const fs::path app = Make(ArchiveWriter().Stored("SHARED.TXT", "s").Stored("NEW.TXT", "n").End().bytes());
  WriteFile(run_ / "SHARED.TXT", ToBytes("old"));
  ASSERT_EQ(chown((run_ / "SHARED.TXT").c_str(), 65534, 65533), 0);
  ASSERT_EQ(chmod((run_ / "SHARED.TXT").c_str(), 0664), 0);
  const Spawned r = Spawn(app, {"/W"}, run_);
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(ReadText(run_ / "SHARED.TXT"), "s");
  struct stat st {};
  ASSERT_EQ(stat((run_ / "SHARED.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65533u);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  ASSERT_EQ(stat((run_ / "NEW.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());  // a new file is the creator's
}

TEST_F(SfxHost, AMemberThatOutgrowsItsHeaderIsCutShort) {
  // A few kilobytes of run-length data that expand to 20 MB with the CRC of
  // the header, which promises 1,000 bytes.
  const MemberSpec lying = OutgrowingMember("HUGE.BIN", 20000000, 1000);
  const fs::path app = Make(ArchiveWriter().Member(lying).Stored("B.TXT", "bravo").End().bytes());
  const Spawned r = Spawn(app, {}, run_);
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "Expanding HUGE.BIN CRC mismatch, file damaged.\nExpanding B.TXT Finished. \n");
  EXPECT_FALSE(fs::exists(run_ / "HUGE.BIN"));
  EXPECT_TRUE(StagedFiles(run_).empty());
}

TEST_F(SfxHost, DestinationsAsAPosixUserTypesThem) {
  const fs::path app = Make(ArchiveWriter().Stored("A.TXT", "alpha").End().bytes());
  // An absolute destination short enough for the path limit, wherever the
  // temporary directory is.
  char shortDir[] = "/tmp/tavo-XXXXXX";
  ASSERT_NE(mkdtemp(shortDir), nullptr);
  const fs::path absolute = fs::path(shortDir) / "abs dest";
  fs::create_directories(absolute);
  struct RemoveShortDir {
    fs::path dir;
    ~RemoveShortDir() { fs::remove_all(dir); }
  } removeShortDir{shortDir};
  fs::create_directories(run_ / "two words");
  fs::create_directories(run_ / "words");
  fs::create_directories(dir_ / "colon:");
  struct Case {
    std::vector<std::string> args;
    fs::path lands;  // where A.TXT is written; empty: nowhere
    int exit;
    const char* says;
  } cases[] = {
      {{absolute.string()}, absolute / "A.TXT", 0, "Expanding A.TXT Finished. \n"},
      {{"/W", absolute.string()}, absolute / "A.TXT", 0, "Expanding A.TXT Finished. \n"},
      {{"two words"}, run_ / "two words" / "A.TXT", 0, "Expanding A.TXT Finished. \n"},
      {{"X:"}, {}, 1, "This system has no drive letters: give the destination as a directory.\n"},
      {{"C:\\dir"}, {}, 1, "This system has no drive letters: give the destination as a directory.\n"},
      // Without drives a colon at the end is part of a directory's name.
      {{"../colon:"}, dir_ / "colon:" / "A.TXT", 0, "Expanding A.TXT Finished. \n"},
      // A missing destination is refused once, named as typed.
      {{"missing:"}, {}, 1, "Destination not found: missing:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    if (!c.lands.empty()) fs::remove(c.lands);
    const Spawned r = Spawn(app, c.args, run_);
    EXPECT_EQ(r.exit, c.exit);
    EXPECT_EQ(r.out, c.says);
    if (!c.lands.empty()) {
      EXPECT_EQ(ReadText(c.lands), "alpha");
    }
  }
  EXPECT_FALSE(fs::exists(run_ / "words" / "A.TXT"));
  EXPECT_FALSE(fs::exists(run_ / "A.TXT"));
  for (const auto& entry : fs::directory_iterator(run_))
    EXPECT_EQ(entry.path().filename().string().find(':'), std::string::npos) << entry.path();
}

TEST_F(SfxHost, MemberNamesBecomeTheCharactersTheConsoleShows) {
  ArchiveWriter archive;
  archive.Stored("\x81" "BER.TXT", "u").Stored("M\x84RZ", "a").Stored("\x01\x7F.TXT", "c");
  // Bytes that move the cursor show as their glyphs too: a carriage return
  // in a name cannot write over the line it stands on.
  archive.Stored("X\rOK.TXT", "r").Stored("\t\b\n.TXT", "t").Stored("A/\rB", "u").End();
  const fs::path app = Make(archive.bytes());
  const Spawned r = Spawn(app, {}, run_);
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "Expanding \u00fcBER.TXT Finished. \nExpanding M\u00e4RZ Finished. \n"
                   "Expanding \u263a\u2302.TXT Finished. \n"
                   "Expanding X\u266aOK.TXT Finished. \nExpanding \u25cb\u25d8\u25d9.TXT Finished. \n"
                   "Not extracted: A/\u266aB (the name would leave the destination)\n");
  EXPECT_EQ(ReadText(run_ / "\u00fcBER.TXT"), "u");
  EXPECT_EQ(ReadText(run_ / "M\u00e4RZ"), "a");
  EXPECT_EQ(ReadText(run_ / "\u263a\u2302.TXT"), "c");
  EXPECT_EQ(ReadText(run_ / "X\u266aOK.TXT"), "r");
  EXPECT_EQ(ReadText(run_ / "\u25cb\u25d8\u25d9.TXT"), "t");
}

TEST_F(SfxHost, ACommandLineLongerThanDosAllowsIsRefused) {
  const fs::path app = Make(ArchiveWriter().Stored("A.TXT", "alpha").End().bytes());
  // 127 characters: two arguments of 63 and the blank between them.
  const Spawned r = Spawn(app, {std::string(63, 'a'), std::string(63, 'b')}, run_);
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "Command line too long.\n");
  EXPECT_TRUE(fs::is_empty(run_));
}

TEST_F(SfxHost, HelpSaysHowToUseItAndExtractsNothing) {
  const fs::path app = Make(ArchiveWriter().Stored("A.TXT", "alpha").End().bytes());
  for (const char* flag : {"--help", "-h"}) {
    const Spawned r = Spawn(app, {flag}, run_);
    EXPECT_EQ(r.exit, 0);
    // The name as typed, unless it holds what the console would not show as
    // is (a blank, say, in the temporary directory's path).
    std::string name = app.string();
    if (std::any_of(name.begin(), name.end(), [](char c) { return c < 0x21 || c > 0x7E; })) name = "app";
    EXPECT_EQ(r.out.rfind("Usage: " + name + " [DEST] [/W]\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("printf y |"), std::string::npos);
    EXPECT_NE(r.out.find("Exit status"), std::string::npos);
  }
  EXPECT_TRUE(fs::is_empty(run_));
}

TEST_F(SfxHost, ItFindsItselfWhateverItsDirectoryIsCalled) {
  const fs::path odd = dir_ / "a\\b";
  fs::create_directories(odd);
  const fs::path app = Make(ArchiveWriter().Stored("A.TXT", "alpha").End().bytes(), odd / "app");
  const Spawned r = Spawn(app, {}, run_);
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, "Expanding A.TXT Finished. \n");
  EXPECT_EQ(ReadText(run_ / "A.TXT"), "alpha");
}

}  // namespace
}  // namespace tavo::testing

namespace tavo::testing {
namespace {

// Waits up to `seconds` for the child, then kills it: a walk that wraps
// around would never end.
auto KillAfter(int seconds) {
  return [seconds](pid_t pid) {
    for (int i = 0; i < seconds * 100; ++i) {
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
  };
}

TEST_F(SfxHost, PositionsPastFourGibibytesNeverWrap) {
  // Two members whose sizes carry the next header's position to exactly
  // 2^32 past the first one: a 32-bit sum would come back to the start and
  // go round for ever. The file is sparse.
  const std::uint64_t stub = fs::file_size(TAVO_SFX_PATH);
  MemberSpec one;
  one.name = "ONE";
  one.method = 1;
  one.compressedSize = 0x7FFFFFFFu;
  MemberSpec two = one;
  two.name = "TWO";
  two.compressedSize = 0x80000000u - 57;
  const fs::path app = Make(MemberHeaderBytes(one));
  {
    std::fstream file(app, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(stub + 29 + 0x7FFFFFFFu));
    const Bytes header = MemberHeaderBytes(two);
    file.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  }
  Spawned r = Spawn(app, {}, run_, In::Empty, Out::File, KillAfter(20));
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "compression type 1 not supported.\ncompression type 1 not supported.\n"
                   "Warning!  Encountered bad archive header!\n");

  // An archive followed by 5 GiB of zeros: the trailing records are looked
  // for up to the last 32-bit position, and the run ends. Holes read fastest
  // from memory, where the system has a file system in it.
  const fs::path memory = "/dev/shm";
  const fs::path big = (fs::is_directory(memory) ? memory : dir_) / ("tavo-big-" + std::to_string(getpid()));
  Make(ArchiveWriter().Stored("A.TXT", "alpha").End().bytes(), big);
  fs::resize_file(big, std::uint64_t{5} << 30);
  r = Spawn(big, {}, run_, In::Empty, Out::File, KillAfter(60));
  fs::remove(big);
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "Warning!  Encountered bad archive header!\nExpanding A.TXT Finished. \n");
}

}  // namespace
}  // namespace tavo::testing
