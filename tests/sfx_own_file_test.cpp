// The built extractor finding the file it runs from: whatever becomes of the
// name it was started under while it runs, without /proc, under another
// argv[0] or none, and started through the dynamic loader. It must read its
// own archive, or fail; never another file's.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/archive_writer.h"
#include "support/process.h"

namespace tavo::testing {
namespace {

namespace fs = std::filesystem;

// How the child is started.
struct Launch {
  std::vector<std::string> argv;  // from argv[0] on; empty: no arguments at all (argc 0)
  bool withoutProc = false;       // in a mount namespace where /proc is an empty file system
  bool stoppedAtExec = false;     // `atExec` runs while the child stands at its first instruction
  std::vector<std::string> loader;  // run as `loader... program`, the loader given by its path
};

struct Ran {
  int exit = -1;  // the exit status, 128 + a signal, or 125 when the launch was not allowed here
  std::string out;
};

constexpr int kNotAllowed = 125;

// The console pipe is made as small as the system allows: one page.
void Shrink(int fd) { fcntl(fd, F_SETPIPE_SZ, 4096); }

int SmallPipeSize() {
  int fds[2];
  if (pipe(fds) != 0) return 65536;
  Shrink(fds[1]);
  const int size = fcntl(fds[0], F_GETPIPE_SZ);
  close(fds[0]);
  close(fds[1]);
  return size > 0 ? size : 65536;
}

// Reads all of `fd` into `out`.
void Drain(int fd, std::string& out) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

// Runs `program` in `dir` as `launch` says, its console into a small pipe.
// `whenBlocked`, if given, is called once the child has filled the pipe and
// waits on it; `atExec` when it stands stopped right after exec.
Ran Start(const fs::path& program, const Launch& launch, const fs::path& dir,
        const std::function<void()>& whenBlocked = {}, const std::function<void()>& atExec = {}) {
  int console[2];
  EXPECT_EQ(pipe(console), 0);
  Shrink(console[1]);
  const pid_t pid = fork();
  if (pid == 0) {
    close(console[0]);
    dup2(console[1], 1);
    dup2(console[1], 2);
    close(console[1]);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    close(null);
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (launch.withoutProc) {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
        _exit(kNotAllowed);
    }
    if (launch.stoppedAtExec && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kNotAllowed);
    std::vector<std::string> words = launch.loader;
    if (!words.empty()) words.push_back(program.string());
    for (const std::string& w : launch.argv) words.push_back(w);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string file = launch.loader.empty() ? program.string() : launch.loader.front();
    execve(file.c_str(), argv.data(), environ);
    _exit(127);
  }
  close(console[1]);
  int status = 0;
  if (launch.stoppedAtExec) {
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    if (!WIFSTOPPED(status)) return {kNotAllowed, ""};
    atExec();
    ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
  }
  Ran r;
  if (whenBlocked) {
    // The child waits on the pipe once it holds all the pipe takes; the
    // child must get there within the time (or end first).
    bool blocked = false;
    for (int i = 0; i < 2000 && !blocked; ++i) {
      int held = 0;
      ioctl(console[0], FIONREAD, &held);
      blocked = held >= fcntl(console[0], F_GETPIPE_SZ);
      siginfo_t info{};
      if (!blocked && (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                       info.si_pid != 0))
        break;
      if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(blocked) << "the child never waited on its console";
    whenBlocked();
  }
  Drain(console[0], r.out);
  close(console[0]);
  waitpid(pid, &status, 0);
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// The comment of an archive that fills the child's console pipe, so that the
// child waits between its first and its second open of its own file.
const std::string kLongComment(3 * static_cast<std::size_t>(SmallPipeSize()), 'C');

// The console text behind that comment.
std::string AfterLongComment(const std::string& out) {
  const std::string printed = kLongComment + "\n";
  return out.rfind(printed, 0) == 0 ? out.substr(printed.size()) : "(no comment) " + out.substr(0, 200);
}

class SfxOwnFile : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(run_); }

  // The extractor followed by an archive whose one member A.TXT holds
  // `text`, with `comment` as the archive comment, made with cat at `where`.
  fs::path Make(const std::string& text, const fs::path& where, const std::string& comment = "") {
    ArchiveWriter archive;
    archive.Stored("A.TXT", text).End();
    if (!comment.empty()) archive.Comment(0, comment);
    CatSelfExtractor(TAVO_SFX_PATH, dir_ / "archive.tav", archive.bytes(), where);
    return where;
  }

  // Puts another self-extractor, whose A.TXT holds "other", at `where` by a
  // rename, as an installer replaces a program.
  void ReplaceByRename(const fs::path& where) {
    Make("other", dir_ / "other.new");
    fs::rename(dir_ / "other.new", where);
  }

  void ClearRun() {
    fs::remove_all(run_);
    fs::create_directories(run_);
  }

  ScratchDirectory scratch_{"tavo-sfx-own"};
  const fs::path dir_ = scratch_.path();
  const fs::path run_ = dir_ / "run";
};

TEST_F(SfxOwnFile, ItReadsTheFileThatRunsWhateverBecomesOfItsName) {
  const fs::path app = dir_ / "app";

  // Replaced by another program while it runs, between its walk over the
  // headers and the extraction.
  Make("mine", app, kLongComment);
  Launch launch;
  launch.argv = {app.string()};
  Ran r = Start(app, launch, run_, [&] { ReplaceByRename(app); });
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(AfterLongComment(r.out), "Expanding A.TXT Finished. \n");
  EXPECT_EQ(ReadText(run_ / "A.TXT"), "mine");

  // Removed before it looked for itself, with a file at the name the system
  // then gives the running program.
  ClearRun();
  Make("mine", app);
  const fs::path namesake = dir_ / "app (deleted)";
  launch.stoppedAtExec = true;
  r = Start(app, launch, run_, {}, [&] {
    fs::remove(app);
    Make("other", namesake);
  });
  if (r.exit == kNotAllowed) GTEST_SKIP() << "no ptrace here";
  EXPECT_EQ(r.exit, 0) << r.out;
  EXPECT_EQ(ReadText(run_ / "A.TXT"), "mine");
}

TEST_F(SfxOwnFile, WithoutProcItReadsThePathItWasStartedFrom) {
  if (TAVO_SANITIZED) GTEST_SKIP() << "the sanitizers' runtime needs /proc";
  const fs::path app = dir_ / "app";
  Make("mine", app);
  // A namesake in the current directory, another one in PATH.
  Make("other", run_ / "app");
  fs::create_directories(dir_ / "bin");
  Make("other", dir_ / "bin" / "app");
  const std::string savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", (dir_ / "bin").c_str(), 1);
  struct Case {
    const char* what;
    std::vector<std::string> argv;
  } cases[] = {
      {"started as another name (exec -a app)", {"app"}},
      {"started with no arguments at all", {}},
      {"started as ./app, a name that is another file here", {"./app"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(run_ / "A.TXT");
    Launch launch;
    launch.argv = c.argv;
    launch.withoutProc = true;
    const Ran r = Start(app, launch, run_);
    if (r.exit == kNotAllowed) {
      setenv("PATH", savedPath.c_str(), 1);
      GTEST_SKIP() << "no mount namespace here";
    }
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_EQ(ReadText(run_ / "A.TXT"), "mine");
  }
  setenv("PATH", savedPath.c_str(), 1);

  // Without /proc the file can only be opened again by its name: when that
  // name has been given to another file by then, the run fails.
  fs::remove(run_ / "A.TXT");
  Make("mine", app, kLongComment);
  Launch launch;
  launch.argv = {app.string()};
  launch.withoutProc = true;
  const Ran r = Start(app, launch, run_, [&] { ReplaceByRename(app); });
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(AfterLongComment(r.out), "Could not open " + fs::canonical(app).string() + "\n");
  EXPECT_FALSE(fs::exists(run_ / "A.TXT"));
}

// The ELF interpreter that `program` names, empty for a static executable.
std::string InterpreterOf(const fs::path& program) {
  const Bytes elf = ReadFile(program);
  for (const ElfSegment& segment : ElfSegments(elf)) {
    if (segment.type == 3 && segment.offset + segment.size <= elf.size() && segment.size > 1)  // PT_INTERP
      return std::string(reinterpret_cast<const char*>(elf.data() + segment.offset), segment.size - 1);
  }
  return "";
}

TEST_F(SfxOwnFile, StartedThroughTheDynamicLoaderItReadsTheProgramTheLoaderRuns) {
  const std::string loader = InterpreterOf(TAVO_SFX_PATH);
  if (loader.empty()) GTEST_SKIP() << "linked statically: no loader to start it through";
  const fs::path app = Make("mine", dir_ / "app");
  for (const std::vector<std::string>& how : {std::vector<std::string>{loader},
                                              std::vector<std::string>{loader, "--argv0", "other"}}) {
    SCOPED_TRACE(how.back());
    fs::remove(run_ / "A.TXT");
    Launch launch;
    launch.loader = how;
    const Ran r = Start(app, launch, run_);
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_EQ(r.out, "Expanding A.TXT Finished. \n");
    EXPECT_EQ(ReadText(run_ / "A.TXT"), "mine");
  }
}

}  // namespace
}  // namespace tavo::testing
