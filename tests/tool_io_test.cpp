// The built `tavo` where people script it: pipes in and out, a standard
// output that cannot be written, output files that nothing planted can
// redirect and that signals and the file-size limit leave no trace of,
// inputs that change while they are packed, modern file names, arguments
// that cannot be stored, method 8's code width, JSON with failures in it,
// archive bytes on a terminal, closed descriptors, an archive on standard
// input, inputs that never end, and the conventions of other archivers'
// command lines.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/archive_writer.h"
#include "support/flat_json.h"
#include "support/process.h"

namespace tavo::testing {
namespace {

namespace fs = std::filesystem;

class ToolIo : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TAVO", TAVO_TOOL_PATH, 1); }

  fs::path Put(const std::string& name, const Bytes& bytes) {
    WriteFile(dir_ / name, bytes);
    return dir_ / name;
  }
  fs::path Put(const std::string& name, const std::string& text) { return Put(name, ToBytes(text)); }

  ProcessResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunProcess(TAVO_TOOL_PATH, args, dir_, input);
  }
  // A bash script in the test directory; $TAVO is the tool.
  ProcessResult Sh(const std::string& script) {
    return RunProcess("/bin/bash", {"-c", "set -o pipefail; " + script}, dir_);
  }
  std::map<std::string, std::string> Json(const std::string& text) {
    FlatJson json;
    EXPECT_TRUE(json.Parse(text)) << text;
    return json.values;
  }
  mode_t Mode(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(lstat((dir_ / name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  }
  static mode_t Umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
  }
  // Names in the test directory that start with `.tavo-`: temporary files left behind.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind(".tavo-", 0) == 0 && !fs::is_symlink(e.symlink_status()))
        left.push_back(e.path().filename().string());
    return left;
  }

  ScratchDirectory scratch_{"tavo-io-test"};
  const fs::path dir_ = scratch_.path();
};

// Where the tool keeps its copy of a piped archive.
std::string TemporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

Bytes TwoMembers() {
  return ArchiveWriter().Stored("A.TXT", "alpha").Packed("B.TXT", 11, ToBytes("bravo bravo bravo")).End().bytes();
}

TEST_F(ToolIo, PipesInAndOut) {
  Put("x.tav", TwoMembers());
  Put("A.TXT", "alpha");
  Put("B.TXT", "bravo bravo bravo");
  const std::string sfx = TAVO_SFX_PATH;
  struct Case {
    std::string script;
    std::string says;  // on standard output
  } cases[] = {
      {"\"$TAVO\" create - A.TXT B.TXT | \"$TAVO\" list -", "B.TXT"},
      {"cat x.tav | \"$TAVO\" list /dev/stdin", "2 members"},
      {"\"$TAVO\" list <(cat x.tav)", "2 members"},
      {"cat x.tav | \"$TAVO\" extract - -d out && cat out/B.TXT", "extracted out/B.TXT\nbravo bravo bravo"},
      {"cat x.tav | \"$TAVO\" cat - B.TXT | cmp - B.TXT && echo same", "same"},
      {"\"$TAVO\" create - A.TXT | \"$TAVO\" test - --json", "\"outcome\":\"ok\""},
      {"\"$TAVO\" sfx x.tav -o - | cat > app && cat '" + sfx + "' x.tav | cmp - app && echo same", "same"},
      {"cat x.tav | \"$TAVO\" sfx - -o app2 && cat '" + sfx + "' x.tav | cmp - app2 && echo same", "same"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ProcessResult r = Sh(c.script);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
  // A pipe that is no archive still says so.
  ProcessResult junk = Sh("head -c 100000 /dev/urandom | \"$TAVO\" list -");
  EXPECT_EQ(junk.exit, 5);
  EXPECT_NE(junk.err.find("tavo: -: no archive found"), std::string::npos) << junk.err;
}

TEST_F(ToolIo, OutputThatNeverReachedStandardOutputIsAFailure) {
  Put("x.tav", TwoMembers());
  // A listing, a report or a help text held in the buffer until the end is
  // still lost on a full device: no success.
  for (const char* command : {"list x.tav", "list --json x.tav", "test x.tav", "extract x.tav -d out -o",
                              "--help", "help list", "--version", "cat x.tav A.TXT"}) {
    SCOPED_TRACE(command);
    ProcessResult r = Sh(std::string("\"$TAVO\" ") + command + " >/dev/full");
    EXPECT_EQ(r.exit, 7) << r.err;
    EXPECT_NE(r.err.find("cannot write to standard output: No space left on device\n"), std::string::npos) << r.err;
  }
  // Nor does output meant for a closed standard output vanish with a
  // success: an archive or a member's bytes went nowhere.
  Put("A.TXT", "alpha");
  for (const char* command : {"create - A.TXT", "sfx x.tav -o -", "cat x.tav A.TXT", "list x.tav", "--version"}) {
    SCOPED_TRACE(command);
    ProcessResult r = Sh(std::string("\"$TAVO\" ") + command + " >&-");
    EXPECT_EQ(r.exit, 7) << r.err;
    EXPECT_NE(r.err.find("Bad file descriptor\n"), std::string::npos) << r.err;
  }
}

TEST_F(ToolIo, RunningOutOfMemoryIsStatus2AndLeavesNoFile) {
  if (TAVO_SANITIZED) GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
  ASSERT_EQ(Sh("seq 1 2000000 > BIG.TXT && seq 1 200 > SMALL.TXT").exit, 0);  // about 15 MB and 1 KB
  // Under the lower limit the file cannot even be read in. A small file
  // packs under it.
  ProcessResult small = Sh("ulimit -v 20000 && \"$TAVO\" create small.tav SMALL.TXT");
  EXPECT_EQ(small.exit, 0) << small.err;
  ProcessResult big = Sh("ulimit -v 20000 && \"$TAVO\" create big.tav BIG.TXT");
  EXPECT_EQ(big.exit, 2) << big.err;
  EXPECT_NE(big.err.find("not enough memory\n"), std::string::npos) << big.err;
  EXPECT_FALSE(fs::exists(dir_ / "big.tav"));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  // Read in, the file packs in little more than itself: no method holds
  // its packed data, or the data copied, on the way.
  ProcessResult packed = Sh("ulimit -v 40000 && \"$TAVO\" create big.tav BIG.TXT");
  EXPECT_EQ(packed.exit, 0) << packed.err;
  EXPECT_EQ(Run({"test", "big.tav"}).exit, 0);
}

TEST_F(ToolIo, NothingPlantedRedirectsAnOutputFile) {
  Put("A.TXT", "alpha");
  Put("x.tav", TwoMembers());
  Put("victim", "precious");
  ASSERT_EQ(chmod((dir_ / "victim").c_str(), 0640), 0);
  // Links at the names a careless writer would use for its temporaries.
  for (const char* name : {"out.tav.tavo-tmp", "app.tavo-tmp", ".tavo-tmp", "out.tav.tmp", ".out.tav.swp"})
    fs::create_symlink(dir_ / "victim", dir_ / name);
  ASSERT_EQ(Run({"create", "out.tav", "A.TXT"}).exit, 0);
  ASSERT_EQ(Run({"sfx", "out.tav", "-o", "app", "--stub", TAVO_SFX_PATH}).exit, 0);
  EXPECT_EQ(ReadText(dir_ / "victim"), "precious");
  EXPECT_EQ(Mode("victim"), 0640u);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "out.tav")));
  EXPECT_EQ(Run({"test", "out.tav"}).exit, 0);
  EXPECT_EQ(Run({"test", "app"}).exit, 0);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// In a directory shared by all with the sticky bit (as /tmp), what another
// user left at the output's name is neither followed nor written into nor
// replaced, as the system itself refuses where it guards such directories:
// otherwise anyone could have root's output replace any file, go into any
// device, or come out as a file of theirs that they may read.
TEST_F(ToolIo, WhatAnotherUserLeftInASharedDirectoryIsNotWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  Put("A.TXT", "alpha");
  Put("x.tav", TwoMembers());
  Put("victim", "precious");
  const fs::path shared = dir_ / "shared";
  fs::create_directories(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  enum Kind { kLink, kFile, kFifo };
  struct Case {
    std::string name;  // in shared/
    Kind kind;
    std::string target;  // of a link
    uid_t owner;
    const char* refusal;  // nullptr: written
  } cases[] = {
      {"other.tav", kLink, (dir_ / "victim").string(), 65534, "a symbolic link of another user in a shared directory: not followed"},
      {"relative.tav", kLink, "../victim", 65534, "a symbolic link of another user in a shared directory: not followed"},
      {"device.tav", kLink, "/dev/null", 65534, "a symbolic link of another user in a shared directory: not followed"},
      {"chain.tav", kLink, "own-link.tav", 65534, "a symbolic link of another user in a shared directory: not followed"},
      {"planted.tav", kFile, "", 65534, "a file of another user in a shared directory: not written"},
      {"planted.fifo", kFifo, "", 65534, "a file of another user in a shared directory: not written"},
      {"own-link.tav", kLink, (dir_ / "mine.tav").string(), geteuid(), nullptr},
      {"own.tav", kFile, "", geteuid(), nullptr},
  };
  for (const Case& c : cases) {
    const fs::path at = shared / c.name;
    if (c.kind == kLink) fs::create_symlink(c.target, at);
    if (c.kind == kFile) {
      WriteFile(at, ToBytes("planted"));
      ASSERT_EQ(chmod(at.c_str(), 0666), 0);
    }
    if (c.kind == kFifo) {
      ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
    }
    ASSERT_EQ(lchown(at.c_str(), c.owner, c.owner), 0);
  }
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"create", "shared/" + c.name, "A.TXT"},
          std::vector<std::string>{"sfx", "x.tav", "-o", "shared/" + c.name, "--stub", TAVO_SFX_PATH}}) {
      SCOPED_TRACE(args[0] + " " + c.name);
      ProcessResult r = Run(args);
      if (c.refusal == nullptr) {
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(Run({"test", c.kind == kLink ? "mine.tav" : "shared/" + c.name}).exit, 0);
        continue;
      }
      EXPECT_EQ(r.exit, 7);
      EXPECT_EQ(r.err, "tavo: shared/" + c.name + ": " + c.refusal + "\n");
      struct stat st {};
      ASSERT_EQ(lstat((shared / c.name).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, c.owner);
      if (c.kind == kFile) {
        EXPECT_EQ(ReadText(shared / c.name), "planted");
      }
    }
  }
  EXPECT_EQ(ReadText(dir_ / "victim"), "precious");
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});

  // The directory's owner may leave links and files there that others'
  // outputs use.
  ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
  ASSERT_EQ(Run({"create", "shared/other.tav", "A.TXT"}).exit, 0);
  EXPECT_EQ(Run({"test", "victim"}).exit, 0);
  ASSERT_EQ(Run({"create", "shared/planted.tav", "A.TXT"}).exit, 0);
  EXPECT_EQ(Run({"test", "shared/planted.tav"}).exit, 0);
}

TEST_F(ToolIo, ASignalDuringCreateLeavesNoTemporaryFile) {
  Put("old.tav", "old");
  ProcessResult r = Sh(
      "head -c 8000000 /dev/urandom > R.BIN; \"$TAVO\" create old.tav R.BIN & pid=$!; "
      "for i in $(seq 1000); do ls .tavo-* >/dev/null 2>&1 && break; sleep 0.01; done; "
      "kill -TERM $pid; wait $pid; echo \"status $?\"");
  EXPECT_EQ(r.out, "status 143\n") << r.err;
  EXPECT_EQ(ReadText(dir_ / "old.tav"), "old");
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  // The line -v gives for a stored member goes to a standard error whose
  // reader is gone (`2>&1 | head -0`): the broken pipe ends the run, and
  // takes the temporary file with it.
  Put("S.BIN", "second");
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[0]);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[1]);
    ExecInDirectory(TAVO_TOOL_PATH, {"create", "-v", "old.tav", "R.BIN", "S.BIN"}, dir_);
  }
  close(pipeFds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
  EXPECT_EQ(ReadText(dir_ / "old.tav"), "old");
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// A FILE that a pipe replaced after create looked at it (while an earlier
// one was packed) fails the run as a file gone would; opening it does not
// wait for a writer that never comes. The run is given two minutes to end:
// packing the first file takes half a minute under the sanitizers.
TEST_F(ToolIo, AFileThatVanishesOrBecomesAPipeWhileCreatePacksIsLeftOutAndNotWaitedFor) {
  struct Case {
    const char* change;  // made to B.TXT once packing has begun
    const char* says;
  } cases[] = {
      {"rm B.TXT", "tavo: B.TXT: No such file or directory: left out\n"},
      {"rm B.TXT; mkfifo B.TXT", "tavo: B.TXT: not a regular file: left out\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    fs::remove(dir_ / "x.tav");
    fs::remove(dir_ / "B.TXT");
    ProcessResult r = Sh(
        std::string("head -c 8000000 /dev/urandom > R.BIN; echo b > B.TXT; echo c > C.TXT; "
                    "\"$TAVO\" create -q x.tav R.BIN B.TXT C.TXT & pid=$!; "
                    "for i in $(seq 1000); do ls .tavo-* >/dev/null 2>&1 && break; sleep 0.01; done; ") +
        c.change +
        "; for i in $(seq 12000); do kill -0 $pid 2>/dev/null || break; sleep 0.01; done; "
        "kill -KILL $pid 2>/dev/null && echo waited; wait $pid; echo \"status $?\"");
    EXPECT_EQ(r.out, "status 3\n") << r.err;
    EXPECT_EQ(r.err, c.says);
    ProcessResult listed = Run({"test", "-q", "x.tav"});
    EXPECT_EQ(listed.exit, 0) << listed.err;
    EXPECT_EQ(listed.out, "x.tav: 2 members tested, 0 failed\n");
    EXPECT_EQ(Run({"cat", "x.tav", "C.TXT"}).out, "c\n");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

TEST_F(ToolIo, OutputsEndCleanlyPastTheFileSizeLimitAndUnderNohup) {
  Put("x.tav", TwoMembers());
  ASSERT_EQ(Sh("head -c 300000 /dev/urandom > R.BIN; head -c 3000000 /dev/urandom | base64 -w0 > S.TXT").exit, 0);
  // While create packs S.TXT, its temporary file is there to be seen.
  const std::string whilePacking =
      "\"$TAVO\" create old.tav S.TXT --method 10 & pid=$!; "
      "for i in $(seq 1000); do ls .tavo-* >/dev/null 2>&1 && break; sleep 0.01; done; ";
  // A limit (in KiB) that the extractor alone passes.
  const std::string halfTheExtractor = std::to_string(std::filesystem::file_size(TAVO_SFX_PATH) / 2048);
  struct Case {
    std::string script;
    std::string says;   // standard output
    std::string error;  // standard error
    const char* archive;  // what old.tav holds after the run
  } cases[] = {
      // Past the limit the write fails; the process is not ended by SIGXFSZ.
      {"ulimit -f 100; \"$TAVO\" create old.tav R.BIN --method 2; echo \"status $?\"", "status 7\n",
       "tavo: old.tav: File too large\n", "old"},
      {"ulimit -f " + halfTheExtractor + "; \"$TAVO\" sfx x.tav -o old.tav --stub '" + std::string(TAVO_SFX_PATH) +
           "'; echo \"status $?\"",
       "status 7\n", "tavo: old.tav: File too large\n", "old"},
      // So does the copy kept of an archive read from a pipe.
      {"ulimit -f 100; \"$TAVO\" sfx - -o old.tav --stub '" + std::string(TAVO_SFX_PATH) +
           "' < <(cat R.BIN); echo \"status $?\"",
       "status 7\n", "tavo: -: cannot keep a copy of the input in " + TemporaryDirectory() + ": File too large\n", "old"},
      // A hangup the caller ignores is ignored; the run completes.
      {"trap '' HUP; " + whilePacking + "kill -HUP $pid; wait $pid; echo \"status $?\"", "status 0\n", "", nullptr},
      // Every signal that ends the process removes the temporary file.
      {whilePacking + "kill -VTALRM $pid; wait $pid 2>/dev/null; echo \"status $?\"", "status 154\n", "", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Put("old.tav", "old");
    ProcessResult r = Sh(c.script);
    EXPECT_EQ(r.out, c.says);
    EXPECT_EQ(r.err, c.error);
    if (c.archive != nullptr) {
      EXPECT_EQ(ReadText(dir_ / "old.tav"), c.archive);
    } else {
      EXPECT_EQ(Run({"test", "old.tav"}).exit, 0);
    }
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

TEST_F(ToolIo, ARunEndedByAFailedWriteReportsWhatItDidNotReach) {
  // The write of R.BIN passes the file-size limit and ends the run: the
  // members after it, in this archive and the next, are not reached. They
  // are reported so, with the failure's status, and no pattern that names
  // them is called missing.
  ASSERT_EQ(Sh("head -c 300000 /dev/urandom > R.BIN").exit, 0);
  Put("big.tav", ArchiveWriter().Stored("R.BIN", ReadFile(dir_ / "R.BIN")).Stored("A.TXT", "alpha").End().bytes());
  Put("small.tav", ArchiveWriter().Stored("C.TXT", "charlie").Stored("D.TXT", "delta").End().bytes());
  ProcessResult r = Sh("ulimit -f 100; \"$TAVO\" extract --json big.tav small.tav -d out R.BIN A.TXT C.TXT NONE.*");
  EXPECT_EQ(r.exit, 7);
  EXPECT_EQ(r.err,
            "tavo: out/R.BIN: File too large\n"
            "tavo: big.tav: 1 member not extracted: an earlier failure ended the run\n"
            "tavo: small.tav: 1 member not extracted: an earlier failure ended the run\n"
            "tavo: big.tav, small.tav: no member named NONE.*\n");
  auto json = Json(r.out);
  EXPECT_EQ(json["archives.0.members.#"], "2");
  EXPECT_EQ(json["archives.0.members.0.outcome"], "failed");
  EXPECT_EQ(json["archives.0.members.1.outcome"], "not-reached");
  EXPECT_EQ(json["archives.0.members.1.path"], "out/A.TXT");
  EXPECT_EQ(json["archives.1.file"], "small.tav");
  EXPECT_EQ(json["archives.1.members.#"], "1");
  EXPECT_EQ(json["archives.1.members.0.name"], "C.TXT");
  EXPECT_EQ(json["archives.1.members.0.outcome"], "not-reached");
  EXPECT_EQ(json["archives.1.members.0.message"], "not extracted: an earlier failure ended the run");
  EXPECT_EQ(json["archives.1.status"], "7");
  EXPECT_EQ(json["missing.#"], "1");
  EXPECT_EQ(json["missing.0"], "NONE.*");
  EXPECT_EQ(json["status"], "7");
  EXPECT_FALSE(fs::exists(dir_ / "out/A.TXT"));
  EXPECT_FALSE(fs::exists(dir_ / "out/C.TXT"));
}

TEST_F(ToolIo, AReadErrorThatEndsTestOrCatReportsWhatItDidNotReach) {
  // The disk fails inside R.BIN's data, far from every header: the walk
  // goes through, the expansion of R.BIN fails and ends the run. The
  // members behind it are not tested and not written, and say so; none is
  // counted as passed, and no pattern that names one is called missing.
  ASSERT_EQ(Sh("head -c 400000 /dev/urandom > R.BIN").exit, 0);
  Put("a.tav", ArchiveWriter()
                   .Stored("R.BIN", ReadFile(dir_ / "R.BIN"))
                   .Stored("B.TXT", "bravo")
                   .Stored("C.TXT", "charlie")
                   .End()
                   .bytes());
  const std::string failing = std::string("ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=") +
                              TAVO_READ_FAULT_PATH + " TAVO_FAIL_READ_AT=200000 \"$TAVO\" ";
  ProcessResult text = Sh(failing + "test a.tav");
  EXPECT_EQ(text.exit, 7);
  EXPECT_EQ(text.out, "R.BIN        FAILED: Disk read error\na.tav: 3 members tested, 3 failed\n");
  EXPECT_EQ(text.err, "tavo: a.tav: 2 members not tested: an earlier failure ended the run\n");

  ProcessResult json = Sh(failing + "test --json a.tav");
  EXPECT_EQ(json.exit, 7);
  auto doc = Json(json.out);
  EXPECT_EQ(doc["archives.0.members.#"], "3");
  EXPECT_EQ(doc["archives.0.members.0.outcome"], "failed");
  EXPECT_EQ(doc["archives.0.members.0.message"], "Disk read error");
  EXPECT_EQ(doc["archives.0.members.2.name"], "C.TXT");
  EXPECT_EQ(doc["archives.0.members.2.outcome"], "not-reached");
  EXPECT_EQ(doc["archives.0.members.2.message"], "not tested: an earlier failure ended the run");
  EXPECT_EQ(doc["archives.0.tested"], "3");
  EXPECT_EQ(doc["archives.0.failed"], "3");
  EXPECT_EQ(doc["status"], "7");

  ProcessResult cat = Sh(failing + "cat a.tav R.BIN C.TXT NONE.*");
  EXPECT_EQ(cat.exit, 7);
  EXPECT_EQ(cat.out, "");
  EXPECT_EQ(cat.err,
            "tavo: a.tav: R.BIN: Disk read error\n"
            "tavo: a.tav: 1 member not written: an earlier failure ended the run\n"
            "tavo: a.tav: no member named NONE.*\n");
}

TEST_F(ToolIo, AFileChangedWhilePackedStillGivesASoundArchive) {
  // Another program writes into the file, or cuts it short, while create
  // packs it: the member holds the bytes as they were read, whole and with
  // their own CRC.
  for (const char* change : {"head -c 3000000 /dev/zero | dd of=R.TXT conv=notrunc 2>/dev/null",
                             "truncate -s 1000 R.TXT"}) {
    SCOPED_TRACE(change);
    fs::remove(dir_ / "c.tav");
    ProcessResult r = Sh(std::string("head -c 4500000 /dev/urandom | base64 -w0 > R.TXT; "
                                     "\"$TAVO\" create c.tav R.TXT --method 10 & pid=$!; "
                                     "for i in $(seq 1000); do ls .tavo-* >/dev/null 2>&1 && break; sleep 0.01; done; "
                                     "sleep 0.2; ") +
                         change + "; wait $pid; echo \"status $?\"; \"$TAVO\" test -q c.tav");
    EXPECT_EQ(r.out, "status 0\nc.tav: 1 member tested, 0 failed\n") << r.err;
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

TEST_F(ToolIo, OutputsKeepModesAndWriteThroughLinksAndFifos) {
  Put("A.TXT", "alpha");
  Put("x.tav", TwoMembers());
  const mode_t mask = Umask();
  struct Case {
    std::string command;
    int existing;  // -1: no file there before
    mode_t expected;
  } cases[] = {
      {"create", -1, 0666 & ~mask},
      {"create", 0600, 0600},
      {"create", 0755, 0755},
      {"sfx", -1, 0777 & ~mask},
      {"sfx", 0640, 0750},
      {"sfx", 0600, 0700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + std::to_string(c.existing));
    fs::remove(dir_ / "out");
    if (c.existing >= 0) {
      Put("out", "old");
      ASSERT_EQ(chmod((dir_ / "out").c_str(), static_cast<mode_t>(c.existing)), 0);
    }
    const std::vector<std::string> args = c.command == "create"
                                              ? std::vector<std::string>{"create", "out", "A.TXT"}
                                              : std::vector<std::string>{"sfx", "x.tav", "-o", "out", "--stub", TAVO_SFX_PATH};
    ASSERT_EQ(Run(args).exit, 0);
    EXPECT_EQ(Mode("out"), c.expected);
  }

  // A link is written through to its target, which keeps its mode; the link stays.
  Put("target.tav", "old");
  ASSERT_EQ(chmod((dir_ / "target.tav").c_str(), 0600), 0);
  fs::create_symlink("target.tav", dir_ / "link.tav");
  fs::create_symlink("new-target.tav", dir_ / "dangling.tav");
  ASSERT_EQ(Run({"create", "link.tav", "A.TXT"}).exit, 0);
  ASSERT_EQ(Run({"create", "dangling.tav", "A.TXT"}).exit, 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.tav"));
  EXPECT_EQ(Mode("target.tav"), 0600u);
  EXPECT_EQ(Run({"test", "target.tav"}).exit, 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.tav"));
  EXPECT_EQ(Run({"test", "new-target.tav"}).exit, 0);

  // A FIFO is written into, not replaced; so is a character device.
  ASSERT_EQ(mkfifo((dir_ / "out.fifo").c_str(), 0600), 0);
  ProcessResult fifo = Sh("cat out.fifo > got & \"$TAVO\" create out.fifo A.TXT && wait && \"$TAVO\" test got");
  EXPECT_EQ(fifo.exit, 0) << fifo.err;
  EXPECT_TRUE(fs::is_fifo(dir_ / "out.fifo"));
  EXPECT_EQ(Run({"create", "/dev/null", "A.TXT"}).exit, 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  ProcessResult devStdout = Sh("\"$TAVO\" create /dev/stdout A.TXT | \"$TAVO\" test -");
  EXPECT_EQ(devStdout.exit, 0) << devStdout.err;
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// Replaced, an archive or self-extractor stays its owner's and its group's
// where the system allows, as the extractor keeps a replaced member's: root
// keeps both, a user the group when it is one of theirs.
TEST_F(ToolIo, ReplacedOutputsKeepTheirOwnerAndGroupWhereTheSystemAllows) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  Put("A.TXT", "alpha");
  Put("x.tav", TwoMembers());
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  const std::string asMember = "setpriv --reuid=65534 --regid=65534 --groups=65533 ";
  if (Sh(asMember + "sh -c \"test -w . && test -r '" + std::string(TAVO_SFX_PATH) + "'\"").exit != 0)
    GTEST_SKIP() << "the scratch directory or the build is out of other users' reach";
  const std::string sfx = std::string(" --stub '") + TAVO_SFX_PATH + "'";
  struct Case {
    std::string run;  // who runs it
    std::string command;
    uid_t uid;
    gid_t gid;
  } cases[] = {
      {"", "create out A.TXT", 65534, 65533},
      {"", "sfx x.tav -o out" + sfx, 65534, 65533},
      // A user of group 65533 may give the file that group, not its owner.
      {asMember, "create out A.TXT", 65534, 65533},
      {asMember, "sfx x.tav -o out" + sfx, 65534, 65533},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run + c.command);
    fs::remove(dir_ / "out");
    Put("out", "old");
    ASSERT_EQ(chown((dir_ / "out").c_str(), c.run.empty() ? 65534 : 0, 65533), 0);
    ASSERT_EQ(chmod((dir_ / "out").c_str(), 0664), 0);
    ProcessResult r = Sh(c.run + "\"$TAVO\" " + c.command);
    ASSERT_EQ(r.exit, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat((dir_ / "out").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
  }
  ASSERT_EQ(Run({"create", "new.tav", "A.TXT"}).exit, 0);
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "new.tav").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());  // a new file is the creator's
}

TEST_F(ToolIo, ModernFileNamesBecomeDosNames) {
  struct Case {
    const char* host;
    const char* member;  // nullptr: stored as it is, in upper case
  } cases[] = {
      {"readme.txt", nullptr},
      {"My Document.txt", "MYDOCU~1.TXT"},
      {"My Documents.txt", "MYDOCU~2.TXT"},
      {"README.TXT", "README~1.TXT"},  // clashes with readme.txt
      {"long-name-here.json", "LONG-N~1.JSO"},
      {"archive.tar.gz", "ARCHIV~1.GZ"},
      {"caf\xc3\xa9.txt", "CAF_.TXT"},
      {"a+b=c.txt", "A_B_C.TXT"},
      {"CON", "CON~1"},
      {"aux.txt", "AUX~1.TXT"},
      {"nul", "NUL~1"},
      {"com1.log", "COM1~1.LOG"},
      {"LPT9", "LPT9~1"},
      // Windows's console devices: its extractor refuses members of these names.
      {"conin$", "CONIN$~1"},
      {"CONOUT$.TXT", "CONOUT~1.TXT"},
  };
  std::vector<std::string> args{"create", "names.tav"};
  for (const Case& c : cases) {
    Put(c.host, std::string("data of ") + c.host);
    args.push_back(c.host);
  }
  ProcessResult r = Run(args);
  ASSERT_EQ(r.exit, 0) << r.err;
  auto json = Json(Run({"list", "--json", "names.tav"}).out);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.host);
    const std::string member = c.member != nullptr ? c.member : "README.TXT";
    EXPECT_EQ(json["archives.0.members." + std::to_string(i) + ".name"], member);
    EXPECT_EQ(r.err.find(std::string("tavo: ") + c.host + ": stored as " + member + "\n") != std::string::npos,
              c.member != nullptr)
        << r.err;
    ProcessResult cat = Run({"cat", "names.tav", member});
    EXPECT_EQ(cat.out, std::string("data of ") + c.host);
  }

  // --strict-names refuses every name that would have to be changed.
  ProcessResult strict = Run({"create", "strict.tav", "readme.txt", "My Document.txt", "CON", "--strict-names"});
  EXPECT_EQ(strict.exit, 3);
  EXPECT_NE(strict.err.find("tavo: My Document.txt: not a DOS file name"), std::string::npos) << strict.err;
  EXPECT_NE(strict.err.find("tavo: CON: not a DOS file name"), std::string::npos) << strict.err;
  auto strictJson = Json(Run({"list", "--json", "strict.tav"}).out);
  EXPECT_EQ(strictJson["archives.0.members.#"], "1");
  EXPECT_EQ(strictJson["archives.0.members.0.name"], "README.TXT");
}

// The number behind `~` is the first free one, whichever file took the
// numbers below it, and the base gives up a character when the number
// needs two digits.
TEST_F(ToolIo, NumberedNamesTakeTheFirstFreeNumber) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"LONGNA~3.TXT", "LONGNA~3.TXT"},  // a DOS name as it is, taken first
      {"LONGN~10.TXT", "LONGN~10.TXT"},
      {"longname-01.txt", "LONGNA~1.TXT"},
      {"longname-02.txt", "LONGNA~2.TXT"},
      {"longname-03.txt", "LONGNA~4.TXT"},
      {"longname-04.txt", "LONGNA~5.TXT"},
      {"longname-05.txt", "LONGNA~6.TXT"},
      {"longname-06.txt", "LONGNA~7.TXT"},
      {"longname-07.txt", "LONGNA~8.TXT"},
      {"longname-08.txt", "LONGNA~9.TXT"},
      {"longname-09.txt", "LONGN~11.TXT"},
      {"longnames.txt", "LONGN~12.TXT"},  // another base with the same first six characters
      {"LONGNA~1.TXT", "LONGN~13.TXT"},   // a DOS name given after its number was taken
      {"longname-10.doc", "LONGNA~1.DOC"},
      {"longname-11.txt", "LONGN~14.TXT"},
  };
  std::vector<std::string> args{"create", "numbers.tav", "-q"};
  for (const auto& [host, member] : cases) {
    Put(host, host);
    args.push_back(host);
  }
  ProcessResult r = Run(args);
  ASSERT_EQ(r.exit, 0) << r.err;
  auto json = Json(Run({"list", "--json", "numbers.tav"}).out);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    EXPECT_EQ(json["archives.0.members." + std::to_string(i) + ".name"], cases[i].second);
    EXPECT_EQ(Run({"cat", "numbers.tav", cases[i].second}).out, cases[i].first);
  }
}

TEST_F(ToolIo, EveryArgumentThatCannotBeStoredIsNamed) {
  Put("GOOD1.TXT", "one");
  Put("GOOD2.TXT", "two");
  // A directory is walked, and what it holds is judged as FILEs are.
  fs::create_directories(dir_ / "SUBDIR");
  ASSERT_EQ(mkfifo((dir_ / "SUBDIR" / "FIFO").c_str(), 0600), 0);
  ASSERT_EQ(truncate(Put("HUGE.BIN", "").c_str(), 30081024), 0);
  ASSERT_EQ(truncate(Put("LARGEST.BIN", "").c_str(), 30081023), 0);
  ASSERT_EQ(mkfifo((dir_ / "PIPE").c_str(), 0600), 0);
  std::vector<std::string> args{"create", "out.tav", "GOOD1.TXT", "MISSING.TXT", "SUBDIR", "HUGE.BIN", "PIPE",
                                "GOOD2.TXT", "--method", "2", "LARGEST.BIN"};
  const bool root = geteuid() == 0;  // root reads every file
  if (!root) {
    Put("LOCKED.TXT", "x");
    chmod((dir_ / "LOCKED.TXT").c_str(), 0);
    args.push_back("LOCKED.TXT");
  }
  ProcessResult r = Run(args);
  EXPECT_EQ(r.exit, 3);
  for (const char* bad : {"MISSING.TXT: No such file", "SUBDIR/FIFO: not a regular file", "HUGE.BIN: too large",
                          "PIPE: not a regular file"}) {
    const std::string line = std::string("tavo: ") + bad;
    EXPECT_NE(r.err.find(line), std::string::npos) << bad << "\n" << r.err;
  }
  if (!root) {
    EXPECT_NE(r.err.find("tavo: LOCKED.TXT: Permission denied"), std::string::npos) << r.err;
  }
  auto json = Json(Run({"list", "--json", "out.tav"}).out);
  EXPECT_EQ(json["archives.0.members.#"], "3");
  EXPECT_EQ(json["archives.0.members.1.name"], "GOOD2.TXT");
  EXPECT_EQ(json["archives.0.members.2.expanded"], "30081023");

  // Nothing at all to store: no archive is written, and the status says
  // so, apart from one where some FILEs were left out.
  ProcessResult none = Run({"create", "none.tav", "MISSING.TXT"});
  EXPECT_EQ(none.exit, 6);
  EXPECT_FALSE(fs::exists(dir_ / "none.tav"));
}

// The archive being written is never one of its own members: not named
// again among the FILEs (as `tavo create all.tav *` run twice does), nor
// through a link, and an input named as the ARCHIVE is not replaced by an
// archive of itself.
TEST_F(ToolIo, CreateLeavesTheArchiveItWritesOutOfItself) {
  Put("A.TXT", "alpha");
  Put("B.TXT", "bravo");
  ASSERT_EQ(Run({"create", "all.tav", "A.TXT"}).exit, 0);
  fs::create_symlink("all.tav", dir_ / "link.tav");
  ASSERT_EQ(link((dir_ / "all.tav").c_str(), (dir_ / "hard.tav").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    std::string left;     // the FILE left out
    std::string members;  // the members of all.tav afterwards
  } cases[] = {
      {{"create", "all.tav", "A.TXT", "all.tav", "B.TXT"}, "all.tav", "A.TXT B.TXT"},
      {{"create", "all.tav", "link.tav", "B.TXT"}, "link.tav", "B.TXT"},
      {{"create", "link.tav", "all.tav", "A.TXT"}, "all.tav", "A.TXT"},
      {{"create", "all.tav", "hard.tav", "B.TXT"}, "hard.tav", "B.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.left);
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit, 3);
    EXPECT_EQ(r.err, "tavo: " + c.left + ": is the archive being written: left out\n");
    auto json = Json(Run({"list", "--json", "all.tav"}).out);
    std::string members;
    for (int i = 0; i < std::stoi(json["archives.0.members.#"]); ++i)
      members += (members.empty() ? "" : " ") + json["archives.0.members." + std::to_string(i) + ".name"];
    EXPECT_EQ(members, c.members);
    fs::remove(dir_ / "hard.tav");
    ASSERT_EQ(Run({"create", "all.tav", "A.TXT"}).exit, 0);
    ASSERT_EQ(link((dir_ / "all.tav").c_str(), (dir_ / "hard.tav").c_str()), 0);
  }

  // The only FILE is the ARCHIVE: it stays as it was.
  ProcessResult self = Run({"create", "A.TXT", "A.TXT"});
  EXPECT_EQ(self.exit, 6);
  EXPECT_EQ(self.err, "tavo: A.TXT: is the archive being written: left out\ntavo: A.TXT: nothing to store: not written\n");
  EXPECT_EQ(ReadFile(dir_ / "A.TXT"), ToBytes("alpha"));
}

TEST_F(ToolIo, Method8WritesTheWidthClassicReadersAccept) {
  Bytes text;
  for (int i = 0; i < 20000; ++i) text.push_back(static_cast<std::uint8_t>("abcdefghij"[i * 7 % 10] + i / 1000));
  Put("T.TXT", text);
  struct Case {
    std::vector<std::string> options;
    int width;  // the width byte, or 0 for a usage error
  } cases[] = {
      {{}, 12}, {{"--lzw-bits", "9"}, 9}, {{"--lzw-bits=13"}, 13}, {{"--lzw-bits", "8"}, 0}, {{"--lzw-bits", "14"}, 0},
      {{"--lzw-bits", "12x"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "default" : c.options.back());
    std::vector<std::string> args{"create", "m8.tav", "T.TXT", "--method", "8"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    fs::remove(dir_ / "m8.tav");
    ProcessResult r = Run(args);
    if (c.width == 0) {
      EXPECT_EQ(r.exit, 64);
      EXPECT_NE(r.err.find("--lzw-bits takes 9 to 13"), std::string::npos) << r.err;
      continue;
    }
    ASSERT_EQ(r.exit, 0) << r.err;
    const Bytes archive = ReadFile(dir_ / "m8.tav");
    ASSERT_GT(archive.size(), 30u);
    EXPECT_EQ(archive[1], 8);
    EXPECT_EQ(archive[29], c.width);  // the first byte of the member's data
    EXPECT_EQ(Run({"cat", "m8.tav", "T.TXT"}).out, std::string(text.begin(), text.end()));
  }
}

TEST_F(ToolIo, JsonKeepsFailedArchivesAndGivesMemberOutcomes) {
  const MemberSpec bad = BadCrcMember("BAD.TXT", "damaged");
  MemberSpec odd = bad;
  odd.name = "ODD.TXT";
  odd.method = 5;
  Put("caf\xc3\xa9.tav", ArchiveWriter().Stored("A.TXT", "alpha").Member(bad).Member(odd).End().bytes());
  Put("noise", "no archive in here");
  fs::create_directories(dir_ / "adir");

  // --json anywhere on the line.
  ProcessResult test = Run({"test", "caf\xc3\xa9.tav", "missing.tav", "--json", "noise", "adir"});
  EXPECT_EQ(test.exit, 7);
  auto t = Json(test.out);
  EXPECT_EQ(t["archives.#"], "4");
  EXPECT_EQ(t["archives.0.file"], "caf\xc3\xa9.tav");  // the host's UTF-8, not read as code page 437
  EXPECT_EQ(t["archives.0.kind"], "plain");
  EXPECT_EQ(t["archives.0.members.0.outcome"], "ok");
  EXPECT_EQ(t["archives.0.members.0.message"], "null");
  EXPECT_EQ(t["archives.0.members.1.name"], "BAD.TXT");
  EXPECT_EQ(t["archives.0.members.1.outcome"], "failed");
  EXPECT_EQ(t["archives.0.members.1.message"], "CRC mismatch, file damaged.");
  EXPECT_EQ(t["archives.0.members.2.outcome"], "skipped");
  EXPECT_EQ(t["archives.0.failed"], "2");
  EXPECT_EQ(t["archives.0.status"], "3");
  EXPECT_EQ(t["archives.1.error"], "no such file");
  EXPECT_EQ(t["archives.1.status"], "7");
  EXPECT_EQ(t["archives.2.error"], "no archive found");
  EXPECT_EQ(t["archives.3.error"], "is a directory");
  EXPECT_EQ(t["status"], "7");

  auto l = Json(Run({"list", "missing.tav", "--json", "caf\xc3\xa9.tav"}).out);
  EXPECT_EQ(l["archives.0.error"], "no such file");
  EXPECT_EQ(l["archives.1.members.#"], "3");
  EXPECT_EQ(l["archives.1.members.2.methodName"], "unknown");
  EXPECT_EQ(l["archives.1.totals.members"], "3");

  ProcessResult extract = Run({"extract", "--json", "caf\xc3\xa9.tav", "-d", "out"});
  EXPECT_EQ(extract.exit, 3);
  auto x = Json(extract.out);
  EXPECT_EQ(x["destination"], "out");
  EXPECT_EQ(x["archives.0.members.0.outcome"], "extracted");
  EXPECT_EQ(x["archives.0.members.0.path"], "out/A.TXT");
  EXPECT_EQ(x["archives.0.members.1.outcome"], "failed");
  EXPECT_EQ(x["archives.0.members.2.outcome"], "skipped");
  EXPECT_EQ(x["archives.0.members.2.message"], "storage method 5 not supported");
  ProcessResult again = Run({"extract", "--json", "caf\xc3\xa9.tav", "-d", "out", "-n", "A.TXT", "NONE.*"});
  EXPECT_EQ(again.exit, 4);
  auto y = Json(again.out);
  EXPECT_EQ(y["archives.0.members.#"], "1");
  EXPECT_EQ(y["archives.0.members.0.outcome"], "kept");
  EXPECT_EQ(y["missing.0"], "NONE.*");
}

// Runs the tool on a new pseudo-terminal with `keys` typed, and gives all it
// showed there.
std::string OnTerminal(const fs::path& dir, const std::vector<std::string>& args, const std::string& keys) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(TAVO_TOOL_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TAVO_TOOL_PATH, argv.data());
    _exit(127);
  }
  std::string shown;
  std::size_t typed = 0;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 200) == 0) {
      // Quiet: the tool waits for a key.
      if (typed < keys.size()) (void)!write(master, &keys[typed++], 1);
      continue;
    }
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return shown;
}

TEST_F(ToolIo, ArchiveBytesNeverReachTheTerminal) {
  Bytes big(3 << 20, 'x');  // large enough for a progress line
  const std::string osc = "\x1b]52;c;QQ\x07";  // a clipboard write
  const std::string csi = "\x1b[2J\x1b[H";     // clear the screen
  Put("evil.tav", ArchiveWriter().Stored(osc, "small").Stored(csi, big).End().bytes());
  ASSERT_EQ(Run({"extract", "evil.tav", "-d", "out"}).exit, 0);  // now both files exist
  const std::string question = OnTerminal(dir_, {"extract", "evil.tav", "-d", "out"}, "yy");
  EXPECT_NE(question.find("exists.  Overwrite it? [y]es, [n]o, [A]ll, [N]one, [r]ename: "), std::string::npos)
      << question;
  EXPECT_NE(question.find("\xe2\x86\x90]52;c;QQ\xe2\x80\xa2 exists"), std::string::npos) << question;  // ← and •
  EXPECT_NE(question.find('%'), std::string::npos) << question;  // the progress line was shown
  EXPECT_EQ(question.find('\x1b'), std::string::npos) << question;
  const std::string test = OnTerminal(dir_, {"test", "evil.tav"}, "");
  EXPECT_NE(test.find('%'), std::string::npos) << test;
  EXPECT_EQ(test.find('\x1b'), std::string::npos) << test;
  // create shows its progress there too.
  Put("BIG.BIN", big);
  const std::string create = OnTerminal(dir_, {"create", "big.tav", "BIG.BIN", "--method", "2"}, "");
  EXPECT_NE(create.find("BIG.BIN 0%"), std::string::npos) << create;
  // Nor is an archive read from one.
  EXPECT_NE(OnTerminal(dir_, {"list", "-"}, "").find("tavo: -: is a terminal"), std::string::npos);
  // Binary output is not sent to a terminal.
  Put("A.TXT", "alpha");
  EXPECT_NE(OnTerminal(dir_, {"create", "-", "A.TXT"}, "").find("will not write binary data to a terminal"),
            std::string::npos);
}

// create's figure moves within a file, as each method runs over it.
TEST_F(ToolIo, CreateShowsProgressWithinAFile) {
  ASSERT_EQ(Sh("seq 1 600000 > BIG.TXT").exit, 0);  // about 4 MB
  const std::string shown = OnTerminal(dir_, {"create", "big.tav", "BIG.TXT"}, "");
  std::set<int> figures;
  for (std::size_t at = shown.find("BIG.TXT "); at != std::string::npos; at = shown.find("BIG.TXT ", at + 1))
    figures.insert(std::atoi(shown.c_str() + at + 8));
  EXPECT_GE(figures.size(), 10u) << shown;
  EXPECT_EQ(Run({"test", "big.tav"}).exit, 0);
  EXPECT_EQ(Run({"create", "again.tav", "BIG.TXT"}).err, "");  // nothing of it in a pipe
}

// Many small members: test and extract show how far through the archive
// they are, on a terminal only, and never beside a document. The line is
// wiped before any other text.
TEST_F(ToolIo, ManySmallMembersShowAWholeArchiveFigureOnATerminalOnly) {
  ArchiveWriter archive;
  for (int i = 0; i < 300; ++i) archive.Stored(std::string(1, 'F').append(std::to_string(i)), std::string("small ").append(std::to_string(i)));
  Put("many.tav", archive.End().bytes());
  const std::string test = OnTerminal(dir_, {"test", "-q", "many.tav"}, "");
  // It moves as the members go by: drawn again at each new figure.
  std::size_t drawn = 0;
  for (std::size_t at = test.find("%  member "); at != std::string::npos; at = test.find("%  member ", at + 1)) ++drawn;
  EXPECT_GE(drawn, 90u) << test;
  EXPECT_NE(test.find("100%  member 300 of 300"), std::string::npos) << test;
  // Wiped before the summary, which stands at the start of its line.
  const std::size_t summary = test.find("many.tav: 300 members tested, 0 failed");
  ASSERT_NE(summary, std::string::npos) << test;
  EXPECT_EQ(test[summary - 1], '\r') << test;
  const std::string extract = OnTerminal(dir_, {"extract", "many.tav", "-d", "out"}, "");
  EXPECT_NE(extract.find("member 300 of 300"), std::string::npos) << extract;
  EXPECT_NE(extract.find("extracted out/F299"), std::string::npos) << extract;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"test", "--json", "many.tav"}, {"extract", "--json", "-o", "many.tav", "-d", "out"}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(OnTerminal(dir_, args, "").find("member 1"), std::string::npos);
  }
  ProcessResult piped = Run({"test", "-q", "many.tav"});
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out, "many.tav: 300 members tested, 0 failed\n");
}

// The question about a large member stands on a line of its own, not
// behind the progress line begun for it; a yes then shows the progress.
TEST_F(ToolIo, TheQuestionIsNotGluedToAProgressLine) {
  Put("big.tav", ArchiveWriter().Stored("BIG.BIN", Bytes(3 << 20, 'x')).End().bytes());
  ASSERT_EQ(Run({"extract", "big.tav", "-d", "out"}).exit, 0);
  const std::string shown = OnTerminal(dir_, {"extract", "big.tav", "-d", "out"}, "y");
  const std::size_t question = shown.find("BIG.BIN exists.  Overwrite it? [y]es, [n]o, [A]ll, [N]one, [r]ename: y");
  ASSERT_NE(question, std::string::npos) << shown;
  const std::size_t lineStart = shown.find_last_of("\r\n", question - 1) + 1;
  EXPECT_EQ(shown.substr(lineStart, question - lineStart), "") << shown;
  EXPECT_NE(shown.find("100%", question), std::string::npos) << shown;
  EXPECT_NE(shown.find("extracted out/BIG.BIN"), std::string::npos) << shown;
}

// The tool's question: yes, no, all, none, or a new name for the member,
// asked again after any other key; from a pipe each byte is a key (line
// breaks apart) and a new name is the line behind the `r`; on a terminal
// the name is typed as a line. A new name must be one a member could have.
TEST_F(ToolIo, TheQuestionTakesYesNoAllNoneOrANewName) {
  const Bytes archive = ArchiveWriter().Stored("A.TXT", "new a").Stored("B.TXT", "new b").End().bytes();
  Put("x.tav", archive);
  const std::string ask = " exists.  Overwrite it? [y]es, [n]o, [A]ll, [N]one, [r]ename: ";
  struct Case {
    std::string keys;
    std::string out;                                  // what the run says it did
    std::vector<std::pair<std::string, std::string>> files;  // under out/, and what they hold
    int asked;                                        // how many times the question was asked
  } cases[] = {
      {"yn", "extracted out/A.TXT\nkept      out/B.TXT (exists)\n", {{"A.TXT", "new a"}, {"B.TXT", "old"}}, 2},
      {"y\ny\n", "extracted out/A.TXT\nextracted out/B.TXT\n", {{"A.TXT", "new a"}, {"B.TXT", "new b"}}, 2},
      {"xqYn", "extracted out/A.TXT\nkept      out/B.TXT (exists)\n", {{"A.TXT", "new a"}, {"B.TXT", "old"}}, 4},
      {"A", "extracted out/A.TXT\nextracted out/B.TXT\n", {{"A.TXT", "new a"}, {"B.TXT", "new b"}}, 1},
      {"N", "kept      out/A.TXT (exists)\nkept      out/B.TXT (exists)\n", {{"A.TXT", "old"}, {"B.TXT", "old"}}, 1},
      {"", "kept      out/A.TXT (exists)\nkept      out/B.TXT (exists)\n", {{"A.TXT", "old"}, {"B.TXT", "old"}}, 2},
      {"rNEW.TXT\nn", "extracted out/NEW.TXT\nkept      out/B.TXT (exists)\n",
       {{"A.TXT", "old"}, {"B.TXT", "old"}, {"NEW.TXT", "new a"}}, 2},
      // A new name that stands too is asked about in its turn.
      {"rB.TXT\nyn", "extracted out/B.TXT\nkept      out/B.TXT (exists)\n", {{"A.TXT", "old"}, {"B.TXT", "new a"}}, 3},
      // Names that no member could have, and an empty one, ask again.
      {"r../EVIL\nrA:B\nrFOURTEEN.CHARS\nr\nnn", "kept      out/A.TXT (exists)\nkept      out/B.TXT (exists)\n",
       {{"A.TXT", "old"}, {"B.TXT", "old"}}, 6},
      {"rNEW", "extracted out/NEW\nkept      out/B.TXT (exists)\n",  // the input ends with the name
       {{"A.TXT", "old"}, {"B.TXT", "old"}, {"NEW", "new a"}}, 2},
  };
  auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    Put("out/A.TXT", "old");
    Put("out/B.TXT", "old");
    ProcessResult r = Run({"extract", "x.tav", "-d", "out"}, c.keys);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(count(r.err, ask), c.asked) << r.err;
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : fs::directory_iterator(dir_ / "out"))
      files.emplace_back(e.path().filename().string(), ReadText(e.path()));
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.files);
  }
  // The refusals say why.
  fs::remove_all(dir_ / "out");
  fs::create_directories(dir_ / "out");
  Put("out/A.TXT", "old");
  ProcessResult refused = Run({"extract", "x.tav", "-d", "out", "A.TXT"}, "r../EVIL\nrFOURTEEN.CHARS\nr\xE2\x82\xACx\nn");
  EXPECT_NE(refused.err.find("tavo: ../EVIL: not a name of a file in the destination\n"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("tavo: FOURTEEN.CHARS: longer than a member's name may be (13 bytes)\n"), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("tavo: \xE2\x82\xACx: has characters that code page 437 lacks\n"), std::string::npos)
      << refused.err;

  // On a terminal: a key answers as it is pressed, and the name is typed as a line.
  Put("out/B.TXT", "old");
  const std::string shown = OnTerminal(dir_, {"extract", "x.tav", "-d", "out"}, "zrMINE.TXT\nN");
  EXPECT_NE(shown.find("A.TXT" + ask + "z"), std::string::npos) << shown;
  EXPECT_NE(shown.find("A.TXT" + ask + "r"), std::string::npos) << shown;
  EXPECT_NE(shown.find("new name: MINE.TXT"), std::string::npos) << shown;
  EXPECT_NE(shown.find("extracted out/MINE.TXT"), std::string::npos) << shown;
  EXPECT_NE(shown.find("kept      out/B.TXT (exists)"), std::string::npos) << shown;
  EXPECT_EQ(ReadText(dir_ / "out/MINE.TXT"), "new a");
  EXPECT_EQ(ReadText(dir_ / "out/A.TXT"), "old");
  EXPECT_EQ(ReadText(dir_ / "out/B.TXT"), "old");
}

// `extract` of an archive with lines enough to fill a pipe, its standard
// output a pipe read slowly: non-blocking as another program may leave it,
// or blocking with the tool stopped (Ctrl-Z) and continued while the pipe is
// full. Every line still arrives, and the run succeeds.
// Everything `fd` gives until its end; closes it.
std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// An archive piped in by a slow writer, on a pipe that another program left
// non-blocking, is waited for rather than taken for a read error.
TEST_F(ToolIo, ASlowNonBlockingPipeOfAnArchiveIsWaitedFor) {
  const Bytes archive = TwoMembers();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    close(out[0]);
    close(out[1]);
    ExecInDirectory(TAVO_TOOL_PATH, {"test", "-q", "-"}, dir_);
  }
  close(fds[0]);
  close(out[1]);
  usleep(300 * 1000);  // the tool finds no bytes yet
  ASSERT_EQ(write(fds[1], archive.data(), archive.size()), static_cast<ssize_t>(archive.size()));
  close(fds[1]);
  const std::string said = ReadToEnd(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(said, "-: 2 members tested, 0 failed\n");
}

TEST_F(ToolIo, ASlowStandardOutputLosesNoLine) {
  ArchiveWriter writer;
  constexpr int kMembers = 4000;
  for (int i = 0; i < kMembers; ++i) writer.Stored(std::to_string(10000 + i), "x");
  Put("many.tav", writer.End().bytes());
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped and continued" : "non-blocking");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    if (!stopped) fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      // As a job-control shell starts a job: a group of its own, whose
      // parent outside it keeps it from being orphaned (an orphaned group
      // is not stopped), and Ctrl-Z's default.
      setpgid(0, 0);
      signal(SIGTSTP, SIG_DFL);
      ExecInDirectory(TAVO_TOOL_PATH, {"extract", "many.tav", "-d", "out", "-v", "-o"}, dir_);
    }
    close(fds[1]);
    usleep(300 * 1000);  // a slow reader: the pipe is full by now
    if (stopped) {
      kill(pid, SIGTSTP);
      int status = 0;
      pid_t waited = 0;
      for (int i = 0; i < 1000 && waited == 0; ++i) {
        waited = waitpid(pid, &status, WUNTRACED | WNOHANG);
        if (waited == 0) usleep(10 * 1000);
      }
      EXPECT_EQ(waited, pid);
      EXPECT_TRUE(waited == pid && WIFSTOPPED(status)) << status;
      kill(pid, SIGCONT);
    }
    const std::string out = ReadToEnd(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), kMembers);
    EXPECT_TRUE(out.ends_with("\nextracted out/13999  (2 stored, 1 bytes)\n")) << out.substr(out.size() - 100);
  }
}

TEST_F(ToolIo, MemberNamesAreShownAsTheFilesTheyBecome) {
  // Every control byte of a name, TAB, CR and LF too, becomes its glyph in
  // the file's name; what is shown, and the JSON path, is that name.
  Put("c.tav", ArchiveWriter().Stored("A\tB.TXT", "tab").Stored("C\r\nD", "crlf").End().bytes());
  const std::string tab = "A\u25cbB.TXT", crlf = "C\u266a\u25d9D";
  ProcessResult extract = Run({"extract", "c.tav", "-d", "out"});
  EXPECT_EQ(extract.exit, 0) << extract.err;
  EXPECT_EQ(extract.out, "extracted out/" + tab + "\nextracted out/" + crlf + "\n");
  EXPECT_EQ(ReadText(dir_ / "out" / tab), "tab");
  EXPECT_EQ(ReadText(dir_ / "out" / crlf), "crlf");
  auto x = Json(Run({"extract", "--json", "c.tav", "-d", "out", "-o"}).out);
  EXPECT_EQ(x["archives.0.members.0.path"], "out/" + tab);
  EXPECT_EQ(x["archives.0.members.1.path"], "out/" + crlf);
  EXPECT_EQ(x["archives.0.members.1.name"], "C\r\nD");  // as stored
  EXPECT_EQ(Run({"test", "c.tav"}).out, tab + "      OK\n" + crlf + "         OK\nc.tav: 2 members tested, 0 failed\n");
  const std::string list = Run({"list", "c.tav"}).out;
  EXPECT_NE(list.find("\n" + tab + " "), std::string::npos) << list;
  EXPECT_NE(list.find("\n" + crlf + " "), std::string::npos) << list;
  EXPECT_EQ(list.find('\t'), std::string::npos) << list;
  // The question about a file of that name names it the same way.
  ProcessResult asked = Run({"extract", "c.tav", "-d", "out"}, "nn");
  EXPECT_NE(asked.err.find(tab + " exists.  Overwrite it? [y]es, [n]o, [A]ll, [N]one, [r]ename: n\n" + crlf +
                           " exists."),
            std::string::npos)
      << asked.err;
}

TEST_F(ToolIo, ClosedStandardDescriptorsAreNeverTakenByFiles) {
  Put("x.tav", TwoMembers());
  fs::create_directories(dir_ / "d");
  Put("d/A.TXT", "old");
  // A closed input answers no; closed output and error take nothing that
  // the tool opens, so the run completes. Quiet, it has nothing to say on
  // standard output, and succeeds.
  ProcessResult r = Sh("\"$TAVO\" extract -q x.tav -d d <&- >&- 2>&-; echo \"status $?\"");
  EXPECT_EQ(r.out, "status 0\n");
  EXPECT_EQ(ReadText(dir_ / "d/A.TXT"), "old");
  EXPECT_EQ(ReadText(dir_ / "d/B.TXT"), "bravo bravo bravo");
  EXPECT_EQ(ReadFile(dir_ / "x.tav"), TwoMembers());
}

TEST_F(ToolIo, AnArchiveOnStandardInputNeverAnswersTheQuestion) {
  // The archive's first bytes hold a `Y` (the member's name): read as keys,
  // they would say yes to replacing the file.
  Put("y.tav", ArchiveWriter().Stored("Y.TXT", "archive").End().bytes());
  Put("x.tav", TwoMembers());
  for (const char* script : {"\"$TAVO\" extract - -d out < y.tav", "\"$TAVO\" extract /dev/stdin -d out < y.tav",
                             "cat y.tav | \"$TAVO\" extract - -d out",
                             "\"$TAVO\" extract x.tav - -d out < y.tav"}) {
    SCOPED_TRACE(script);
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    Put("out/Y.TXT", "mine");
    ProcessResult r = Sh(script);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("kept      out/Y.TXT (exists)"), std::string::npos) << r.out;
    EXPECT_EQ(ReadText(dir_ / "out/Y.TXT"), "mine");
  }
  // Asked to replace, it does.
  ASSERT_EQ(Sh("\"$TAVO\" extract - -d out -o < y.tav").exit, 0);
  EXPECT_EQ(ReadText(dir_ / "out/Y.TXT"), "archive");
}

TEST_F(ToolIo, InputsThatNeverEndOrPassFourGibEndWithTheirStatus) {
  // Each run reads 4 GiB (the scans twice): seconds in a release build,
  // many minutes in an unoptimised sanitizer build.
  if (TAVO_SANITIZED) GTEST_SKIP() << "scans 4 GiB; run in the release build";
  // A 5 GiB file with an archive past the 4 GiB mark, which is never
  // reached: positions are 32-bit, and the file reads as if it ended there.
  Put("x.tav", TwoMembers());
  ASSERT_EQ(Sh("truncate -s 4G huge.bin && cat x.tav >> huge.bin && truncate -s 5G huge.bin").exit, 0);
  // `timeout` only guards against a hang; the runs end on their own.
  for (const char* input : {"/dev/zero", "huge.bin"}) {
    SCOPED_TRACE(input);
    ProcessResult r = Sh(std::string("timeout 120 \"$TAVO\" list ") + input);
    EXPECT_EQ(r.exit, 5);
    EXPECT_EQ(r.err, std::string("tavo: ") + input + ": no archive found\n");
  }
  // A pipe is kept in a temporary file up to the last position; one byte
  // more is refused.
  ProcessResult pipe = Sh("head -c 4294967296 /dev/zero | timeout 120 \"$TAVO\" list -");
  EXPECT_EQ(pipe.exit, 7);
  EXPECT_EQ(pipe.err, "tavo: -: larger than 4 GiB, more than an archive can hold\n");
}

TEST_F(ToolIo, ConventionsOfOtherArchivers) {
  Put("one.tav", ArchiveWriter().Stored("README.TXT", "r1").Stored("DATA1.BIN", "d1").Stored("DATA22.BIN", "d22").End().bytes());
  Put("two.tav", ArchiveWriter().Stored("OTHER.DOC", "o").Stored("DATA3.BIN", "d3").End().bytes());
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::vector<std::string> files;  // under out/, in order of name
  } cases[] = {
      {{"extract", "one.tav", "-d", "out", "data?.bin"}, 0, {"DATA1.BIN"}},
      {{"extract", "one.tav", "-d", "out", "*.BIN"}, 0, {"DATA1.BIN", "DATA22.BIN"}},
      {{"extract", "one.tav", "-d", "out", "r*", "*.none"}, 4, {"README.TXT"}},
      {{"extract", "-d", "out", "one.tav", "two.tav"}, 0, {"DATA1.BIN", "DATA22.BIN", "DATA3.BIN", "OTHER.DOC", "README.TXT"}},
      {{"extract", "-d", "out", "one.tav", "two.tav", "*3.bin"}, 0, {"DATA3.BIN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    fs::remove_all(dir_ / "out");
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir_ / "out")) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.files);
  }
  // -o replaces, -n keeps, -q says nothing on success, -v adds methods.
  Put("out/README.TXT", "mine");
  EXPECT_EQ(Run({"extract", "one.tav", "-d", "out", "-n", "README.TXT"}).out, "kept      out/README.TXT (exists)\n");
  EXPECT_EQ(ReadText(dir_ / "out/README.TXT"), "mine");
  ProcessResult quiet = Run({"extract", "one.tav", "-d", "out", "-o", "-q"});
  EXPECT_EQ(quiet.exit, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
  EXPECT_EQ(ReadText(dir_ / "out/README.TXT"), "r1");
  EXPECT_NE(Run({"extract", "one.tav", "-d", "out", "-o", "-v"}).out.find("(2 stored, 2 bytes)"), std::string::npos);
  EXPECT_EQ(Run({"cat", "one.tav", "data*"}).out, "d1d22");
  // help, as the tools people know have it.
  ProcessResult help = Run({"help", "create"});
  EXPECT_EQ(help.exit, 0);
  EXPECT_NE(help.out.find("--lzw-bits"), std::string::npos);
  EXPECT_EQ(help.out, Run({"create", "--help"}).out);
  EXPECT_EQ(Run({"help"}).out, Run({"--help"}).out);
  EXPECT_EQ(Run({"help", "frobnicate"}).exit, 64);
}

TEST_F(ToolIo, MessagesSayWhatHappenedOnce) {
  fs::create_directories(dir_ / "adir");
  ProcessResult directory = Run({"list", "adir"});
  EXPECT_EQ(directory.exit, 7);
  EXPECT_EQ(directory.err, "tavo: adir: is a directory\n");
  // Where no directory is missing, none is said to be.
  fs::create_symlink("loop", dir_ / "loop");
  ProcessResult loop = Run({"list", "loop"});
  EXPECT_EQ(loop.exit, 7);
  EXPECT_EQ(loop.err, "tavo: loop: Too many levels of symbolic links\n");
  const std::string deep = std::string(300, 'd') + "/x.tav";
  ProcessResult longName = Run({"test", deep});
  EXPECT_EQ(longName.exit, 7);
  EXPECT_EQ(longName.err, "tavo: " + deep + ": File name too long\n");
  Put("x.tav", TwoMembers());
  ProcessResult noCopy = Sh("cat x.tav | TMPDIR='" + (dir_ / "none").string() + "' \"$TAVO\" list -");
  EXPECT_EQ(noCopy.exit, 7);
  EXPECT_EQ(noCopy.err, "tavo: -: cannot keep a copy of the input in " + (dir_ / "none").string() +
                            ": No such file or directory\n");
  Put("evil.tav", ArchiveWriter().Stored("..\\EVIL.TXT", "evil").End().bytes());
  ProcessResult refused = Run({"extract", "evil.tav", "-d", "ev"});
  EXPECT_EQ(refused.exit, 1);
  EXPECT_EQ(refused.err, "tavo: evil.tav: ..\\EVIL.TXT: not extracted: the name would leave the destination\n");
}

TEST_F(ToolIo, CommentsComeThroughWhole) {
  // The comment is handed on in chunks: a line break across a chunk's edge
  // stays one line break.
  std::string comment(65535, 'a');
  comment += "\r\nsecond line\r\n";
  comment += std::string(200000, 'b');
  Put("c.tav", ArchiveWriter().Stored("A.TXT", "alpha").End().Comment(0, comment).Comment(1, "member note").bytes());
  ProcessResult list = Run({"list", "c.tav"});
  EXPECT_EQ(list.exit, 0);
  EXPECT_NE(list.out.find("  " + std::string(65535, 'a') + "\n  second line\n  bbb"), std::string::npos);
  EXPECT_NE(list.out.find(std::string(200000, 'b') + "\nName"), std::string::npos);
  EXPECT_NE(list.out.find("A.TXT"), std::string::npos);
  EXPECT_NE(list.out.find("\n  member note\n"), std::string::npos);
  auto json = Json(Run({"list", "--json", "c.tav"}).out);
  EXPECT_EQ(json["archives.0.comment"], comment);
  EXPECT_EQ(json["archives.0.members.0.comment"], "member note");
}

TEST_F(ToolIo, TheExtractorIsFoundOrNamedAndBounded) {
  Put("x.tav", TwoMembers());
  // A lone copy of the tool, with no extractor near it.
  fs::create_directories(dir_ / "bin");
  fs::copy_file(TAVO_TOOL_PATH, dir_ / "bin/tavo");
  ProcessResult lone = RunProcess(dir_ / "bin/tavo", {"sfx", "x.tav", "-o", "app"}, dir_);
  EXPECT_EQ(lone.exit, 7);
  EXPECT_NE(lone.err.find("--stub"), std::string::npos) << lone.err;
  ProcessResult endless = Run({"sfx", "x.tav", "-o", "app", "--stub", "/dev/zero"});
  EXPECT_EQ(endless.exit, 7);
  EXPECT_NE(endless.err.find("/dev/zero: larger than 16 MiB"), std::string::npos) << endless.err;
  EXPECT_FALSE(fs::exists(dir_ / "app"));
}

// A sparse plain archive of `size` bytes: stored members of zeros (CRC 0)
// of at most 30,081,023 bytes, then the end marker.
void PutSparseArchive(const fs::path& path, std::uint64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::uint64_t at = 0;
  for (int i = 0; at + 29 + 2 < size; ++i) {
    MemberSpec zeros;
    zeros.name = std::to_string(i);
    zeros.name.insert(0, 1, 'Z').append(".BIN");
    const std::uint64_t data = std::min<std::uint64_t>(30081023, size - at - 29 - 2);
    zeros.compressedSize = zeros.expandedSize = static_cast<std::uint32_t>(data);
    zeros.crc = 0;
    const Bytes header = MemberHeaderBytes(zeros);
    ASSERT_EQ(pwrite(fd, header.data(), header.size(), static_cast<off_t>(at)), 29);
    at += 29 + data;
  }
  ASSERT_EQ(pwrite(fd, "\x1a\x00", 2, static_cast<off_t>(at)), 2);
  ASSERT_EQ(at + 2, size);
  close(fd);
}

TEST_F(ToolIo, ASelfExtractorThatWouldPassFourGibIsRefused) {
  // The plain archive fits the 32-bit positions; behind the extractor its
  // last members and its end marker would lie past them.
  const std::uint64_t stub = fs::file_size(TAVO_SFX_PATH);
  PutSparseArchive(dir_ / "big.tav", 0xFFFFFFFFu - stub + 1);
  ASSERT_EQ(Run({"list", "big.tav"}).exit, 0);
  Put("app", "old");
  ProcessResult r = Run({"sfx", "big.tav", "-o", "app", "--stub", TAVO_SFX_PATH});
  ASSERT_EQ(r.exit, 7);
  EXPECT_EQ(r.err, "tavo: big.tav: the self-extractor would be larger than 4 GiB, more than an archive can hold\n");
  EXPECT_EQ(ReadText(dir_ / "app"), "old");
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  // One that ends where the positions end is made: 4 GiB, counted through a
  // pipe rather than written to disk, in the release build only.
  if (TAVO_SANITIZED) return;
  PutSparseArchive(dir_ / "fits.tav", 0xFFFFFFFFu - stub);
  ProcessResult fits = Sh("\"$TAVO\" sfx fits.tav -o - --stub '" + std::string(TAVO_SFX_PATH) + "' | wc -c");
  EXPECT_EQ(fits.exit, 0) << fits.err;
  EXPECT_EQ(fits.out, "4294967295\n");
}

}  // namespace
}  // namespace tavo::testing

namespace tavo::testing {
namespace {

// The command that runs a script in a mount namespace of its own, where a
// small file system can be mounted for one run and goes with it: as root,
// or as a user where the system lets users make namespaces. Empty where
// neither can mount.
std::string PrivateMounts(const fs::path& dir) {
  fs::create_directories(dir / "probe");
  for (const char* unshare : {"unshare -m", "unshare -rm"}) {
    const std::string probe = std::string(unshare) + " sh -c 'mount -t tmpfs tmpfs probe' 2>/dev/null";
    if (RunProcess("/bin/sh", {"-c", probe}, dir).exit == 0) return unshare;
  }
  return "";
}

// A file the system would not make or write is named by its path as the
// user will find it, with the system's reason, a line for each member, and
// a line that sums up a reason that came more than once; in the document
// the reason is the member's message.
TEST_F(ToolIo, TheSystemsReasonIsSaidOfTheFileAsTheUserWillFindIt) {
  Put("x.tav", TwoMembers());
  ASSERT_EQ(Sh("head -c 100000 /dev/urandom > R.BIN").exit, 0);
  Put("big.tav", ArchiveWriter().Stored("R.BIN", ReadFile(dir_ / "R.BIN")).Stored("A.TXT", "alpha").End().bytes());
  fs::create_directories(dir_ / "ro");
  ASSERT_EQ(chmod((dir_ / "ro").c_str(), 0555), 0);
  fs::create_directories(dir_ / "out/B.TXT");
  fs::create_directories(dir_ / "small");
  fs::create_directories(dir_ / "rofs");
  const std::string mounts = PrivateMounts(dir_);
  // Root may write anywhere: the read-only directory is tried as nobody.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string asUser = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const std::string tooLong(300, 'd');
  struct Case {
    const char* reason;
    std::string script;  // "" where the system cannot make the case here
    std::string out;
    std::string err;
  } cases[] = {
      {"EACCES", asUser + "\"$TAVO\" extract x.tav -d ro", "",
       "tavo: ro/A.TXT: Permission denied\n"
       "tavo: ro/B.TXT: Permission denied\n"
       "tavo: x.tav: 2 members not extracted: Permission denied\n"},
      {"EISDIR", "\"$TAVO\" extract x.tav -d out", "extracted out/A.TXT\n", "tavo: out/B.TXT: Is a directory\n"},
      {"ENOSPC",
       mounts.empty() ? "" : mounts + " sh -c 'mount -t tmpfs -o size=16k tmpfs small && \"$TAVO\" extract big.tav -d small'",
       "",
       "tavo: small/R.BIN: No space left on device\n"
       "tavo: big.tav: 1 member not extracted: an earlier failure ended the run\n"},
      {"EROFS", mounts.empty() ? "" : mounts + " sh -c 'mount -t tmpfs -o ro tmpfs rofs && \"$TAVO\" extract x.tav -d rofs'",
       "",
       "tavo: rofs/A.TXT: Read-only file system\n"
       "tavo: rofs/B.TXT: Read-only file system\n"
       "tavo: x.tav: 2 members not extracted: Read-only file system\n"},
      {"ENAMETOOLONG", "\"$TAVO\" extract x.tav -d " + tooLong, "", "tavo: " + tooLong + ": File name too long\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    if (c.script.empty()) {
      std::printf("[  NOTE    ] %s not tried: no file system of that kind can be mounted here\n", c.reason);
      continue;
    }
    ProcessResult r = Sh(c.script);
    EXPECT_EQ(r.exit, 7);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  ProcessResult json = Sh(asUser + "\"$TAVO\" extract --json x.tav -d ro");
  auto doc = Json(json.out);
  EXPECT_EQ(doc["archives.0.members.1.path"], "ro/B.TXT");
  EXPECT_EQ(doc["archives.0.members.1.outcome"], "failed");
  EXPECT_EQ(doc["archives.0.members.1.message"], "Permission denied");
  EXPECT_EQ(doc["status"], "7");
}

// Two runs into one directory: the one that comes second to a name finds
// the other's file there as it would put its own in place. What stands is
// kept, and said to be, whatever the run was told about existing files.
TEST_F(ToolIo, ARunThatFindsAnotherRunsFileAtANameKeepsIt) {
  Put("x.tav", TwoMembers());
  const std::string racing = std::string("ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=") + TAVO_LINK_RACE_PATH +
                             " TAVO_RACE_NAME=A.TXT \"$TAVO\" extract x.tav -d out ";
  for (const char* existing : {"-n", "-o", "--overwrite ask"}) {
    SCOPED_TRACE(existing);
    fs::remove_all(dir_ / "out");
    ProcessResult r = Sh(racing + existing + " </dev/null");
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "kept      out/A.TXT (exists)\nextracted out/B.TXT\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadText(dir_ / "out/A.TXT"), "rival");
    std::vector<std::string> files;  // no staged file left behind
    for (const auto& e : fs::directory_iterator(dir_ / "out")) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"A.TXT", "B.TXT"}));
  }
  fs::remove_all(dir_ / "out");
  auto doc = Json(Sh(racing + "-n --json").out);
  EXPECT_EQ(doc["archives.0.members.0.outcome"], "kept");
  EXPECT_EQ(doc["archives.0.members.0.message"], "exists");
  EXPECT_EQ(doc["status"], "0");
}

}  // namespace
}  // namespace tavo::testing

namespace tavo::testing {
namespace {

// Characters that show nothing yet change how a line reads (a right-to-left
// override shows `report<RLO>txt.exe` as `reportexe.txt`) are shown by
// their numbers wherever the tool echoes a host string: file arguments,
// patterns, destinations. Its documents escape them, which keeps the
// strings as they were.
TEST_F(ToolIo, InvisibleCharactersOfHostStringsAreShownByTheirNumbers) {
  Put("x.tav", TwoMembers());
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{"test", "report\u202Etxt.exe"}, "", "tavo: report<U+202E>txt.exe: no such file\n"},
      {{"list", "a\u2066b\u2069\u200E\u200F\u061C.tav"}, "", "tavo: a<U+2066>b<U+2069><U+200E><U+200F><U+061C>.tav: no such file\n"},
      {{"cat", "x.tav", "A\u200B.TXT"}, "", "tavo: x.tav: no member named A<U+200B>.TXT\n"},
      {{"extract", "x.tav", "-d", "o\u202Dut\u2028", "A.TXT"}, "extracted o<U+202D>ut<U+2028>/A.TXT\n", ""},
      {{"test", "tag\U000E0041\uFEFF"}, "", "tavo: tag<U+E0041><U+FEFF>: no such file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // Letters of other scripts stay as they are.
  EXPECT_EQ(Run({"test", "\u05D0\u05D1.tav"}).err, "tavo: \u05D0\u05D1.tav: no such file\n");
  ProcessResult json = Run({"test", "--json", "report\u202Etxt.exe"});
  EXPECT_NE(json.out.find("\"file\":\"report\\u202Etxt.exe\""), std::string::npos) << json.out;
  EXPECT_EQ(json.out.find("\u202E"), std::string::npos) << json.out;
}

}  // namespace
}  // namespace tavo::testing

namespace tavo::testing {
namespace {

// Archives are opened one at a time: a run over more archives than the
// process may have descriptors open works for every command, text and
// document alike.
TEST_F(ToolIo, ThousandsOfArchivesTakeAFewDescriptors) {
  constexpr int kArchives = 2000;
  for (int i = 0; i < kArchives; ++i) {
    const std::string n = std::to_string(i);
    Put("A" + n + ".TAV", ArchiveWriter().Stored("F" + n + ".TXT", "file " + n).End().bytes());
  }
  const std::string limit = "ulimit -n 256 && ";
  ProcessResult extract = Sh(limit + "\"$TAVO\" extract -q -d out A*.TAV");
  EXPECT_EQ(extract.exit, 0) << extract.err.substr(0, 400);
  EXPECT_EQ(extract.err, "");
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "out")) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, kArchives);
  EXPECT_EQ(ReadText(dir_ / "out/F1999.TXT"), "file 1999");
  ProcessResult test = Sh(limit + "\"$TAVO\" test -q A*.TAV | grep -c ': 1 member tested, 0 failed$'");
  EXPECT_EQ(test.exit, 0) << test.err.substr(0, 400);
  EXPECT_EQ(test.out, std::to_string(kArchives) + "\n");
  ProcessResult list = Sh(limit + "\"$TAVO\" list A*.TAV | grep -c '^Archive: '");
  EXPECT_EQ(list.out, std::to_string(kArchives) + "\n") << list.err.substr(0, 400);
  for (const char* command : {"list", "test", "extract -o -d out"}) {
    SCOPED_TRACE(command);
    ProcessResult json = Sh(limit + "\"$TAVO\" " + command + " --json A*.TAV");
    EXPECT_EQ(json.exit, 0) << json.err.substr(0, 400);
    auto doc = Json(json.out);
    EXPECT_EQ(doc["archives.#"], std::to_string(kArchives));
    EXPECT_EQ(doc["status"], "0");
  }
}

}  // namespace
}  // namespace tavo::testing
