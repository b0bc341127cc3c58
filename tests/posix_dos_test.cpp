// The POSIX service layer through pipes, a pseudo-terminal and a scratch
// directory.
#include "platform/posix_dos.h"
#include "expand/block_pump.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "archive/stub_block.h"

namespace {

namespace fs = std::filesystem;
using tavo::Handle;
using tavo::PosixDos;
using tavo::SeekFrom;

// --- Helpers ----------------------------------------------------------------

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  // Everything written so far, without waiting for more.
  std::string Available() {
    const int flags = ::fcntl(read, F_GETFL);
    ::fcntl(read, F_SETFL, flags | O_NONBLOCK);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(read, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    ::fcntl(read, F_SETFL, flags);
    return text;
  }
};

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tavo-posix-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (here_ != tavo::kNoHandle) ::close(here_);
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // The same path as the extractor writes it, with DOS separators.
  std::string DosPath(const std::string& name) const {
    std::string path = Path(name);
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
  // The scratch directory as the output calls take it, opened once.
  Handle Here() {
    if (here_ == tavo::kNoHandle) here_ = tavo::OpenHostDirectory(dir_.c_str()).handle;
    EXPECT_NE(here_, tavo::kNoHandle);
    return here_;
  }
  void WriteFile(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Staged files left in the directory.
  int StagedLeft() const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename().string().rfind(".tavo-", 0) == 0) ++count;
    }
    return count;
  }

  fs::path dir_;
  Handle here_ = tavo::kNoHandle;
};

// Decodes UTF-8 into code points; a malformed sequence fails the test.
std::vector<char32_t> CodePoints(const std::string& utf8) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    EXPECT_NE(length, 0u) << "stray continuation byte at " << i;
    if (length == 0 || i + length > utf8.size()) return points;
    char32_t point = length == 1 ? lead : length == 2 ? (lead & 0x1F) : (lead & 0x0F);
    for (std::size_t k = 1; k < length; ++k) point = (point << 6) | (utf8[i + k] & 0x3F);
    points.push_back(point);
    i += length;
  }
  return points;
}

// --- Console output ----------------------------------------------------------

std::string Console(const std::string& bytes) {
  Pipe out;
  {
    PosixDos dos(-1, out.write);
    for (char c : bytes) dos.WriteChar(static_cast<std::uint8_t>(c));
    dos.Flush();
  }
  return out.Available();
}

TEST(PosixConsole, TranslatesDosBytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"one\r\ntwo\r\n", "one\ntwo\n"},             // DOS line breaks
      {"50%\rdone", "50%\rdone"},                   // a lone CR passes
      {"\r\r\n", "\r\n"},                           // only the CR before LF is dropped
      {"end\r", "end\r"},                           // a CR held at the end comes out on Flush
      {"\xB0\xB0\b\b\xDB", "░░\b\b█"},              // the progress bar
      {"\x1B[2J\x1B]0;x\x07", "←[2J←]0;x•"},        // no escape sequence gets through
      {std::string("\x7F\x01\x00", 3), "⌂☺ "},      // DEL, a control glyph, NUL as blank
      {"a\tb", "a\tb"},                             // TAB kept
      {"\x9B" "31m", "¢31m"},                       // an 8-bit CSI is a cent sign
      {"\x80\xE1\xFF", "Çß\u00A0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Console(c.in), c.out) << "input: " << c.in;
}

TEST(PosixConsole, HighHalfMatchesTheSystemsCodePage437) {
  iconv_t cd = ::iconv_open("UTF-8", "IBM437");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM437 converter on this system";
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* inPtr = in;
    char* outPtr = out;
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    ASSERT_NE(::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<std::size_t>(-1));
    EXPECT_EQ(Console(std::string(1, static_cast<char>(byte))), std::string(out, outPtr))
        << "byte 0x" << std::hex << byte;
  }
  ::iconv_close(cd);
}

TEST(PosixConsole, NoByteBecomesATerminalControl) {
  for (int byte = 0; byte <= 0xFF; ++byte) {
    if (byte == '\r' || byte == '\n' || byte == '\t' || byte == '\b') continue;
    const std::vector<char32_t> points = CodePoints(Console(std::string(1, static_cast<char>(byte))));
    ASSERT_EQ(points.size(), 1u) << "byte 0x" << std::hex << byte;
    const char32_t p = points[0];
    EXPECT_FALSE(p < 0x20 || (p >= 0x7F && p < 0xA0)) << "byte 0x" << std::hex << byte;
  }
}

TEST(PosixConsole, FlushesAtLineEndsAndBarBytesOnly) {
  Pipe out;
  PosixDos dos(-1, out.write);
  for (char c : std::string("Expanding A.TXT ")) dos.WriteChar(static_cast<std::uint8_t>(c));
  EXPECT_EQ(out.Available(), "");  // buffered
  dos.WriteChar(0xB0);
  EXPECT_EQ(out.Available(), "Expanding A.TXT ░");
  dos.WriteChar(0x08);
  EXPECT_EQ(out.Available(), "\b");
  dos.WriteChar(0xDB);
  EXPECT_EQ(out.Available(), "█");
  for (char c : std::string("Finished. \r")) dos.WriteChar(static_cast<std::uint8_t>(c));
  EXPECT_EQ(out.Available(), "");
  dos.WriteChar('\n');
  EXPECT_EQ(out.Available(), "Finished. \n");
  // Longer text than the buffer comes out whole and in order.
  const std::string line(5000, 'x');
  for (char c : line) dos.WriteChar(static_cast<std::uint8_t>(c));
  dos.Flush();
  EXPECT_EQ(out.Available(), line);
}

// A console left non-blocking by another program, read slowly: the text
// waits for room instead of being dropped.
TEST(PosixConsole, NonBlockingConsoleLosesNoText) {
  Pipe out;
  ::fcntl(out.write, F_SETFL, ::fcntl(out.write, F_GETFL) | O_NONBLOCK);
  const std::string text(256 * 1024, 'x');  // far more than a pipe holds
  std::thread writer([&] {
    {
      PosixDos dos(-1, out.write);
      for (char c : text) dos.WriteChar(static_cast<std::uint8_t>(c));
      dos.WriteChar('\r');
      dos.WriteChar('\n');
    }
    out.CloseWrite();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a slow reader
  std::string got;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(out.read, chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<std::size_t>(n));
  writer.join();
  EXPECT_EQ(got.size(), text.size() + 1);
  EXPECT_TRUE(got == text + "\n");
}

// --- Keys ----------------------------------------------------------------------

TEST(PosixKeys, PipedBytesAreKeysAndEndOfInputGivesMinusOne) {
  Pipe in;
  Pipe out;
  PosixDos dos(in.read, out.write);
  ASSERT_EQ(::write(in.write, "q\x1By", 3), 3);
  in.CloseWrite();
  EXPECT_EQ(dos.ReadKeyEcho(), 'q');
  EXPECT_EQ(dos.ReadKeyEcho(), 0x1B);
  EXPECT_EQ(dos.ReadKeyEcho(), 'y');
  EXPECT_EQ(out.Available(), "q←y");  // echoed at once, through the console translation
  EXPECT_EQ(dos.ReadKeyEcho(), -1);
  EXPECT_EQ(dos.ReadKeyEcho(), -1);
  EXPECT_EQ(out.Available(), "");
  EXPECT_FALSE(dos.ConsoleShowsProgress());
}

TEST(PosixKeys, PromptTextIsWrittenBeforeTheKeyIsAwaited) {
  Pipe in;
  Pipe out;
  PosixDos dos(in.read, out.write);
  for (char c : std::string(" [Y/N]:")) dos.WriteChar(static_cast<std::uint8_t>(c));
  in.CloseWrite();
  EXPECT_EQ(dos.ReadKeyEcho(), -1);
  EXPECT_EQ(out.Available(), " [Y/N]:");
}

// A pseudo-terminal in canonical mode with echo, as a shell leaves it.
struct Terminal {
  int master = -1;
  int slave = -1;
  bool Open() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) return false;
    termios t;
    ::tcgetattr(slave, &t);
    t.c_lflag |= ICANON | ECHO | ISIG;
    ::tcsetattr(slave, TCSANOW, &t);
    return true;
  }
  tcflag_t LocalFlags() const {
    termios t;
    ::tcgetattr(slave, &t);
    return t.c_lflag;
  }
  ~Terminal() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
};

TEST(PosixKeys, TerminalKeyNeedsNoEnterAndTheModeIsRestored) {
  Terminal term;
  if (!term.Open()) GTEST_SKIP() << "no pseudo-terminal";
  Pipe out;
  PosixDos dos(term.slave, out.write);
  ASSERT_EQ(::write(term.master, "n", 1), 1);  // no line feed: canonical mode would wait
  EXPECT_EQ(dos.ReadKeyEcho(), 'n');
  EXPECT_EQ(out.Available(), "n");
  const tcflag_t flags = term.LocalFlags();
  EXPECT_TRUE((flags & ICANON) && (flags & ECHO) && (flags & ISIG));

  // Ctrl-D, the terminal's end-of-file key, pressed at the question is the
  // end of input, unechoed.
  termios t;
  ::tcgetattr(term.slave, &t);
  const auto eof = static_cast<char>(t.c_cc[VEOF]);
  int key = 0;
  std::thread reader([&] { key = dos.ReadKeyEcho(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((term.LocalFlags() & ICANON) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(::write(term.master, &eof, 1), 1);
  reader.join();
  EXPECT_EQ(key, -1);
  EXPECT_EQ(out.Available(), "");
}

TEST(PosixKeys, SignalDuringAKeyReadRestoresTheTerminal) {
  Terminal term;
  if (!term.Open()) GTEST_SKIP() << "no pseudo-terminal";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    tavo::InstallSignalHandlers(tavo::BrokenPipe::Ends);
    PosixDos dos(term.slave, ::open("/dev/null", O_WRONLY));
    dos.ReadKeyEcho();
    ::_exit(0);
  }
  // Wait until the child has the terminal in key mode, then stop it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((term.LocalFlags() & ICANON) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(term.LocalFlags() & ICANON);
  ::kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
  const tcflag_t flags = term.LocalFlags();
  EXPECT_TRUE((flags & ICANON) && (flags & ECHO));
}

// Waits up to ten seconds for the terminal to be in line mode (or, for
// false, in key mode); gives whether it got there.
bool WaitForMode(const Terminal& term, bool lineMode) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (((term.LocalFlags() & ICANON) != 0) != lineMode && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ((term.LocalFlags() & ICANON) != 0) == lineMode;
}

// Plays a job-control shell in a child process: makes it a session leader
// that owns `term` (or ends it with 100), then starts the job, a group of its
// own in the foreground, that waits at the question and ends with 0 once it
// reads a 'y'. Gives the job's pid.
pid_t StartJobAtTheQuestion(const Terminal& term) {
  if (::setsid() < 0 || ::ioctl(term.slave, TIOCSCTTY, 0) != 0) ::_exit(100);
  ::signal(SIGTTOU, SIG_IGN);  // a shell sets the terminal from the background
  const pid_t job = ::fork();
  if (job == 0) {
    ::setpgid(0, 0);
    ::tcsetpgrp(term.slave, ::getpgrp());
    ::signal(SIGTTOU, SIG_DFL);
    tavo::InstallSignalHandlers(tavo::BrokenPipe::Ends);
    PosixDos dos(term.slave, ::open("/dev/null", O_WRONLY));
    ::_exit(dos.ReadKeyEcho() == 'y' ? 0 : 1);
  }
  ::setpgid(job, job);
  return job;
}

// Once the job waits at the question (the terminal in key mode), types the
// suspend key; gives whether the job stopped. `settings` gets the
// terminal's settings as they were before.
bool SuspendAtTheQuestion(const Terminal& term, pid_t job, termios& settings) {
  ::tcgetattr(term.slave, &settings);
  const auto suspend = static_cast<char>(settings.c_cc[VSUSP]);
  int status = 0;
  return WaitForMode(term, false) && ::write(term.master, &suspend, 1) == 1 &&
         ::waitpid(job, &status, WUNTRACED) == job && WIFSTOPPED(status);
}

// What a shell does once its job has stopped: takes the terminal back, with
// its own line mode (from `settings`, the terminal's settings before) for
// its prompt.
void TakeTheTerminalBack(const Terminal& term, termios& settings) {
  ::tcsetpgrp(term.slave, ::getpgrp());
  settings.c_lflag |= ICANON | ECHO;
  ::tcsetattr(term.slave, TCSANOW, &settings);
}

// Ctrl-Z at the question, then `fg`: while stopped the terminal has its own
// settings, and once continued the key needs no Enter again. A job-control
// shell is played by a session leader that owns the terminal and runs the
// reader as its foreground job, as a shell runs a command.
TEST(PosixKeys, StoppedAtTheQuestionAndContinuedTheKeyNeedsNoEnter) {
  Terminal term;
  if (!term.Open()) GTEST_SKIP() << "no pseudo-terminal";
  enum : int { kStopped = 1, kLineModeWhileStopped = 2, kKeyModeAgain = 4, kKeyRead = 8 };
  const pid_t shell = ::fork();
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    auto waitFor = [&](bool lineMode) { return WaitForMode(term, lineMode); };
    const pid_t job = StartJobAtTheQuestion(term);
    int result = 0;
    int status = 0;
    termios t;
    if (SuspendAtTheQuestion(term, job, t)) {
      result |= kStopped;
      if (term.LocalFlags() & ICANON) result |= kLineModeWhileStopped;
      TakeTheTerminalBack(term, t);  // then `fg`
      ::tcsetpgrp(term.slave, job);
      ::kill(-job, SIGCONT);
      if (waitFor(false)) result |= kKeyModeAgain;
    }
    ::write(term.master, "y", 1);  // no line feed: line mode would wait for one
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(job, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) result |= kKeyRead;
    ::kill(job, SIGKILL);
    ::_exit(result);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(shell, &status, 0), shell);
  ASSERT_TRUE(WIFEXITED(status));
  const int result = WEXITSTATUS(status);
  ASSERT_NE(result, 100) << "could not take the terminal";
  EXPECT_TRUE(result & kStopped);
  EXPECT_TRUE(result & kLineModeWhileStopped);
  EXPECT_TRUE(result & kKeyModeAgain);
  EXPECT_TRUE(result & kKeyRead);
  EXPECT_TRUE(term.LocalFlags() & ICANON);
}

// Ctrl-Z at the question, then what a shell does next: `kill %1` (SIGTERM
// and SIGCONT to the stopped job) ends it, instead of its stopping again to
// set the terminal from the background; `bg` leaves the terminal to the
// shell until the job reads, and a later `fg` has one key answer again.
TEST(PosixKeys, AJobStoppedAtTheQuestionEndsWhenKilledAndAnswersAfterBgAndFg) {
  enum : int { kStopped = 1, kEnded = 2, kStoppedInBackground = 4, kLineModeKept = 8, kKeyRead = 16 };
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "kill %1" : "bg, then fg");
    Terminal term;
    if (!term.Open()) GTEST_SKIP() << "no pseudo-terminal";
    const pid_t shell = ::fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
      auto waitFor = [&](bool lineMode) { return WaitForMode(term, lineMode); };
      const pid_t job = StartJobAtTheQuestion(term);
      int result = 0;
      int status = 0;
      termios t;
      if (SuspendAtTheQuestion(term, job, t)) {
        result |= kStopped;
        TakeTheTerminalBack(term, t);
        if (killed) ::kill(-job, SIGTERM);
        ::kill(-job, SIGCONT);
        if (::waitpid(job, &status, WUNTRACED) == job) {
          if (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) result |= kEnded;
          if (WIFSTOPPED(status)) result |= kStoppedInBackground;
        }
        if (term.LocalFlags() & ICANON) result |= kLineModeKept;
        if (!killed) {
          ::tcsetpgrp(term.slave, job);  // fg
          ::kill(-job, SIGCONT);
          if (waitFor(false)) {
            ::write(term.master, "y", 1);  // no line feed: line mode would wait for one
            if (::waitpid(job, &status, 0) == job && WIFEXITED(status) && WEXITSTATUS(status) == 0)
              result |= kKeyRead;
          }
        }
      }
      ::kill(job, SIGKILL);
      ::_exit(result);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(shell, &status, 0), shell);
    ASSERT_TRUE(WIFEXITED(status));
    const int result = WEXITSTATUS(status);
    ASSERT_NE(result, 100) << "could not take the terminal";
    EXPECT_TRUE(result & kStopped);
    EXPECT_TRUE(result & kLineModeKept);
    if (killed) {
      EXPECT_TRUE(result & kEnded) << result;
    } else {
      EXPECT_TRUE(result & kStoppedInBackground) << result;
      EXPECT_TRUE(result & kKeyRead) << result;
    }
  }
}

// An input that another program left non-blocking, a terminal or a pipe,
// still waits for its key: having none yet is not the end of the input.
TEST(PosixKeys, NonBlockingInputWaitsForItsKey) {
  Terminal term;
  if (!term.Open()) GTEST_SKIP() << "no pseudo-terminal";
  Pipe pipe;
  struct Case {
    const char* what;
    int in;
    int typing;
  } const cases[] = {{"terminal", term.slave, term.master}, {"pipe", pipe.read, pipe.write}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::fcntl(c.in, F_SETFL, ::fcntl(c.in, F_GETFL) | O_NONBLOCK);
    Pipe out;
    PosixDos dos(c.in, out.write);
    int key = 0;
    std::thread reader([&] { key = dos.ReadKeyEcho(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(::write(c.typing, "y", 1), 1);
    reader.join();
    EXPECT_EQ(key, 'y');
    EXPECT_EQ(out.Available(), "y");
  }
  EXPECT_TRUE(term.LocalFlags() & ICANON);
}

// --- Memory -------------------------------------------------------------------

TEST(PosixMemory, RunDriverGetsTheWorkAreaAndTwoFullBuffers) {
  static tavo::ExpansionArena arena;
  PosixDos dos(-1, -1, arena.bytes);
  EXPECT_EQ(dos.DosMajorVersion(), 5);
  const tavo::BlockResult work = dos.Allocate(2514);
  ASSERT_NE(work.block, nullptr);

  // The driver's buffer rule: query, take a share, keep 375 paragraphs,
  // round to 32, cap at 4064.
  std::vector<std::uint8_t*> buffers;
  for (unsigned divisor : {2u, 1u}) {
    const tavo::BlockResult query = dos.Allocate(0xFFFF);
    ASSERT_EQ(query.block, nullptr);
    ASSERT_GE(query.largestFree, 8878 + (divisor == 1 ? 4064 : 0));
    const unsigned q = std::min((query.largestFree / divisor - 375) / 32 * 32, 4064u);
    ASSERT_EQ(q, 4064u);
    const tavo::BlockResult buffer = dos.Allocate(static_cast<std::uint16_t>(q));
    ASSERT_NE(buffer.block, nullptr);
    buffers.push_back(buffer.block);
  }
  for (std::uint8_t* block : {work.block, buffers[0], buffers[1]}) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
  }
  EXPECT_GE(buffers[0], work.block + 2514 * 16);
  EXPECT_GE(buffers[1], buffers[0] + 4064 * 16);
  std::memset(work.block, 1, 2514 * 16);
  std::memset(buffers[0], 2, 4064 * 16);
  std::memset(buffers[1], 3, 4064 * 16);
  EXPECT_EQ(work.block[2514 * 16 - 1], 1);

  // The arena is used up; the free figure still shows what was handed out.
  const tavo::BlockResult more = dos.Allocate(1);
  EXPECT_EQ(more.block, nullptr);
  EXPECT_EQ(more.largestFree, 0xA000 - 2514 - 2 * 4064);
}

// --- Files --------------------------------------------------------------------

using PosixFiles = ScratchDir;

TEST_F(PosixFiles, OpenReadSeek) {
  WriteFile("DATA.BIN", "0123456789");
  PosixDos dos(-1, -1);
  const tavo::HandleResult opened = dos.Open(Path("DATA.BIN").c_str());
  ASSERT_NE(opened.handle, tavo::kNoHandle);
  const Handle h = opened.handle;
  std::uint8_t buffer[16];

  EXPECT_EQ(dos.Seek(h, SeekFrom::Start, 4), 4u);
  EXPECT_EQ(dos.Seek(h, SeekFrom::Current, static_cast<std::uint32_t>(-2)), 2u);
  // Before the start: refused, and the position stays.
  EXPECT_EQ(dos.Seek(h, SeekFrom::Current, static_cast<std::uint32_t>(-3)), 2u);
  EXPECT_EQ(dos.Seek(h, SeekFrom::Current, 0), 2u);
  tavo::CountResult got = dos.Read(h, std::span(buffer, 3));
  EXPECT_EQ(got.error, 0);
  ASSERT_EQ(got.count, 3);
  EXPECT_EQ(std::string(buffer, buffer + 3), "234");

  // Offsets from the start are unsigned; past the end is allowed and reads 0.
  EXPECT_EQ(dos.Seek(h, SeekFrom::Start, 0x80000000u), 0x80000000u);
  got = dos.Read(h, std::span(buffer, 4));
  EXPECT_EQ(got.count, 0);
  EXPECT_EQ(got.error, 0);
  // A read across the end gives what there is.
  dos.Seek(h, SeekFrom::Start, 7);
  EXPECT_EQ(dos.Read(h, std::span(buffer)).count, 3);
  dos.Close(h);
}

// Beside each DOS code, the host's own reason.
TEST_F(PosixFiles, OpenFailuresGiveDosCodes) {
  fs::create_directory(Path("SUB"));
  fs::create_directory_symlink("LOOP", Path("LOOP"));
  PosixDos dos(-1, -1);
  struct Case {
    std::string name;
    std::uint16_t code;
    int hostError;
  };
  const Case cases[] = {
      {"MISSING.TXT", tavo::dos_error::kFileNotFound, ENOENT},
      {"NODIR/MISSING.TXT", tavo::dos_error::kPathNotFound, ENOENT},
      {"LOOP/MISSING.TXT", tavo::dos_error::kPathNotFound, ELOOP},  // a directory link that names itself
      {"SUB", tavo::dos_error::kAccessDenied, EISDIR},
  };
  for (const Case& c : cases) {
    const tavo::HandleResult r = dos.Open((Path("") + c.name).c_str());
    EXPECT_EQ(r.handle, tavo::kNoHandle) << c.name;
    EXPECT_EQ(r.error, c.code) << c.name;
    EXPECT_EQ(r.hostError, c.hostError) << c.name;
  }
}

// The program's own file is opened twice by one path: the second open must
// reach the same file, not one that was moved to that name in between.
TEST_F(PosixFiles, APathOpenedAgainReachesTheSameFileOrNone) {
  WriteFile("APP", "mine");
  WriteFile("OTHER", "other");
  PosixDos dos(-1, -1);
  const std::string app = Path("APP");
  const tavo::HandleResult first = dos.Open(app.c_str());
  ASSERT_NE(first.handle, tavo::kNoHandle);
  const tavo::HandleResult again = dos.Open(app.c_str());
  ASSERT_NE(again.handle, tavo::kNoHandle);  // the same file, with a position of its own
  std::uint8_t byte = 0;
  dos.Seek(first.handle, SeekFrom::Start, 1);
  EXPECT_EQ(dos.Read(again.handle, std::span(&byte, 1)).count, 1);
  EXPECT_EQ(byte, 'm');
  dos.Close(again.handle);

  fs::rename(Path("OTHER"), app);
  const tavo::HandleResult replaced = dos.Open(app.c_str());
  EXPECT_EQ(replaced.handle, tavo::kNoHandle);
  EXPECT_EQ(replaced.error, tavo::dos_error::kFileNotFound);
  dos.Close(first.handle);
}

TEST_F(PosixFiles, FileExistsCountsAnythingButDirectories) {
  WriteFile("PLAIN.TXT", "x");
  WriteFile("RDONLY.TXT", "x");
  fs::permissions(Path("RDONLY.TXT"), fs::perms::owner_read);
  fs::create_directory(Path("SUB"));
  fs::create_symlink(Path("PLAIN.TXT"), Path("LINK.TXT"));
  fs::create_symlink(Path("NOWHERE"), Path("DANGLING.TXT"));
  PosixDos dos(-1, -1);
  for (const char* name : {"PLAIN.TXT", "RDONLY.TXT", "LINK.TXT", "DANGLING.TXT"}) {
    EXPECT_TRUE(dos.FileExists(Here(), name)) << name;
  }
  for (const char* name : {"SUB", "MISSING.TXT"}) {
    EXPECT_FALSE(dos.FileExists(Here(), name)) << name;
  }
}

TEST_F(PosixFiles, WriteFailures) {
  PosixDos dos(-1, -1);
  const std::uint8_t data[100] = {};
  // A full disk gives a short count and no error: the caller reports it,
  // with the host's reason.
  const int full = ::open("/dev/full", O_WRONLY);
  if (full >= 0) {
    const tavo::CountResult r = dos.Write(static_cast<Handle>(full), data);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.hostError, ENOSPC);
    ::close(full);
  }
  // Any other failure is a write fault.
  WriteFile("IN.TXT", "x");
  const tavo::HandleResult in = dos.Open(Path("IN.TXT").c_str());
  ASSERT_NE(in.handle, tavo::kNoHandle);
  const tavo::CountResult intoInput = dos.Write(in.handle, data);
  EXPECT_EQ(intoInput.error, 29);
  EXPECT_EQ(intoInput.hostError, EBADF);
  dos.Close(in.handle);
  // And a failed read is a read fault.
  const int directory = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  std::uint8_t buffer[8];
  const tavo::CountResult r = dos.Read(static_cast<Handle>(directory), buffer);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.error, tavo::dos_error::kReadFault);
  EXPECT_EQ(r.hostError, EISDIR);
  ::close(directory);
}

// Sets the time zone for the life of the object, and puts back the one
// before however the test ends.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    const char* old = ::getenv("TZ");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (had_) {
      ::setenv("TZ", saved_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  bool had_ = false;
  std::string saved_;
};

TEST_F(PosixFiles, SetFileDateTimeIsLocalTimeAndKeepsTheAccessTime) {
  // A summer date in a zone with daylight saving catches a wrong tm_isdst.
  const TimeZone zone("Europe/Berlin");

  WriteFile("DATED.TXT", "x");
  const timeval access[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimes(Path("DATED.TXT").c_str(), access), 0);
  PosixDos dos(-1, -1);
  const tavo::HandleResult staged = dos.CreateStaged(Here(), "DATED.TXT");
  ASSERT_NE(staged.handle, tavo::kNoHandle);
  const std::uint16_t time = (13 << 11) | (45 << 5) | 29;  // 13:45:58
  const std::uint16_t date = ((2024 - 1980) << 9) | (7 << 5) | 15;
  dos.SetFileDateTime(staged.handle, time, date);
  ASSERT_EQ(dos.Publish(staged.handle), 0);

  struct stat info;
  ASSERT_EQ(::stat(Path("DATED.TXT").c_str(), &info), 0);
  tm local;
  ::localtime_r(&info.st_mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 2024);
  EXPECT_EQ(local.tm_mon + 1, 7);
  EXPECT_EQ(local.tm_mday, 15);
  EXPECT_EQ(local.tm_hour, 13);
  EXPECT_EQ(local.tm_min, 45);
  EXPECT_EQ(local.tm_sec, 58);

  // On a file that stays, the access time is left alone.
  WriteFile("KEPT.TXT", "x");
  ASSERT_EQ(::utimes(Path("KEPT.TXT").c_str(), access), 0);
  const int fd = ::open(Path("KEPT.TXT").c_str(), O_WRONLY);
  dos.SetFileDateTime(static_cast<Handle>(fd), time, date);
  ::close(fd);
  ASSERT_EQ(::stat(Path("KEPT.TXT").c_str(), &info), 0);
  EXPECT_EQ(info.st_atime, 1000000000);
}

// The stored time is a wall-clock reading. One the clocks skip (the hour
// they are put forward) is read as the clock showed it before the change,
// so it lands an hour later, after the gap; one they show twice (the hour
// they are put back) is its first showing. Fields out of range carry over
// into the next field, as a calendar counts on.
TEST_F(PosixFiles, SetFileDateTimeReadsSkippedAndRepeatedHoursOneWay) {
  struct Case {
    const char* zone;
    int year, month, day, hour, minute, second;
    time_t expected;  // seconds since 1970 UTC
  } cases[] = {
      {"Europe/Berlin", 2024, 3, 31, 2, 30, 0, 1711848600},     // skipped: 03:30 summer time
      {"Europe/Berlin", 2024, 10, 27, 2, 30, 0, 1729989000},    // repeated: 02:30 summer time
      {"America/New_York", 2024, 3, 10, 2, 30, 0, 1710055800},  // skipped: 03:30 EDT
      {"America/New_York", 2024, 11, 3, 1, 30, 0, 1730611800},  // repeated: 01:30 EDT
      {"Europe/Berlin", 2100, 7, 1, 12, 0, 0, 4118119200},      // summer time after 2038
      {"Europe/Berlin", 2107, 12, 31, 23, 59, 58, 4354815598},  // the last time a DOS date holds
      {"Europe/Berlin", 1980, 0, 0, 0, 0, 0, 312764400},        // date 0: 1979-11-30
      {"UTC", 1990, 13, 5, 10, 0, 0, 663069600},                // month 13: 1991-01-05
      {"UTC", 1990, 6, 31, 31, 63, 62, 646905842},              // 1990-07-02 08:04:02
      {"UTC", 1991, 2, 29, 0, 0, 0, 667785600},                 // 1991-03-01
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                 std::to_string(c.day) + " " + std::to_string(c.hour) + ":" + std::to_string(c.minute));
    const TimeZone zone(c.zone);
    PosixDos dos(-1, -1);
    const tavo::HandleResult staged = dos.CreateStaged(Here(), "WALL.TXT");
    ASSERT_NE(staged.handle, tavo::kNoHandle);
    const auto date = static_cast<std::uint16_t>((c.year - 1980) << 9 | c.month << 5 | c.day);
    const auto time = static_cast<std::uint16_t>(c.hour << 11 | c.minute << 5 | c.second / 2);
    dos.SetFileDateTime(staged.handle, time, date);
    ASSERT_EQ(dos.Publish(staged.handle), 0);
    struct stat info;
    ASSERT_EQ(::stat(Path("WALL.TXT").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, c.expected);
  }
}

// --- Staged output files ---------------------------------------------------------

using PosixStaged = ScratchDir;

TEST_F(PosixStaged, InvisibleUntilPublished) {
  PosixDos dos(-1, -1);
  const tavo::HandleResult staged = dos.CreateStaged(Here(), "OUT.TXT");
  ASSERT_NE(staged.handle, tavo::kNoHandle);
  const std::string text = "expanded";
  dos.Write(staged.handle, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  EXPECT_FALSE(fs::exists(Path("OUT.TXT")));
  EXPECT_EQ(StagedLeft(), 1);
  EXPECT_EQ(dos.Publish(staged.handle), 0);
  EXPECT_EQ(ReadFile("OUT.TXT"), text);
  EXPECT_EQ(StagedLeft(), 0);

  // The mode is the usual one for a new file: 0666 less the umask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status(Path("OUT.TXT")).permissions(),
            static_cast<fs::perms>(0666 & ~mask));
}

TEST_F(PosixStaged, DiscardLeavesTheEarlierFileUntouched) {
  WriteFile("OUT.TXT", "earlier contents");
  const auto before = fs::last_write_time(Path("OUT.TXT"));
  PosixDos dos(-1, -1);
  for (bool throughClose : {false, true}) {
    const tavo::HandleResult staged = dos.CreateStaged(Here(), "OUT.TXT");
    ASSERT_NE(staged.handle, tavo::kNoHandle);
    const std::uint8_t junk[3] = {1, 2, 3};
    dos.Write(staged.handle, junk);
    if (throughClose) {
      dos.Close(staged.handle);
    } else {
      dos.Discard(staged.handle);
    }
    EXPECT_EQ(ReadFile("OUT.TXT"), "earlier contents");
    EXPECT_EQ(fs::last_write_time(Path("OUT.TXT")), before);
    EXPECT_EQ(StagedLeft(), 0);
  }
}

TEST_F(PosixStaged, PublishReplacesALinkInsteadOfWritingThroughIt) {
  WriteFile("TARGET.TXT", "not to be touched");
  fs::create_symlink(Path("TARGET.TXT"), Path("OUT.TXT"));
  PosixDos dos(-1, -1);
  const tavo::HandleResult staged = dos.CreateStaged(Here(), "OUT.TXT");
  ASSERT_NE(staged.handle, tavo::kNoHandle);
  const std::uint8_t data[4] = {'n', 'e', 'w', '\n'};
  dos.Write(staged.handle, data);
  ASSERT_EQ(dos.Publish(staged.handle), 0);
  EXPECT_FALSE(fs::is_symlink(Path("OUT.TXT")));
  EXPECT_EQ(ReadFile("OUT.TXT"), "new\n");
  EXPECT_EQ(ReadFile("TARGET.TXT"), "not to be touched");
}

TEST_F(PosixStaged, AFileThatAppearsWhileTheMemberExpandsIsNeverReplaced) {
  // Nothing stood at the name when the file was staged, so nobody was asked
  // about replacing what stands there when it is published: a file, a
  // link or a FIFO made meanwhile stays, and the publish fails.
  WriteFile("TARGET.TXT", "not to be touched");
  const std::vector<std::function<void(const std::string&)>> makers = {
      [&](const std::string& name) { WriteFile(name, "made meanwhile"); },
      [&](const std::string& name) { fs::create_symlink(Path("TARGET.TXT"), Path(name)); },
      [&](const std::string& name) { ASSERT_EQ(::mkfifo(Path(name).c_str(), 0600), 0); },
  };
  PosixDos dos(-1, -1);
  for (std::size_t i = 0; i < makers.size(); ++i) {
    const std::string name = std::string("NEW").append(std::to_string(i));
    SCOPED_TRACE(name);
    const tavo::HandleResult staged = dos.CreateStaged(Here(), name.c_str());
    ASSERT_NE(staged.handle, tavo::kNoHandle);
    const std::uint8_t data[4] = {'n', 'e', 'w', '\n'};
    dos.Write(staged.handle, data);
    makers[i](name);
    const tavo::CallResult published = dos.Publish(staged.handle);
    EXPECT_EQ(published.error, tavo::dos_error::kAccessDenied);
    EXPECT_EQ(published.hostError, EEXIST);  // what the tool tells: the file was there, and is kept
    EXPECT_EQ(StagedLeft(), 0);
  }
  EXPECT_EQ(ReadFile("NEW0"), "made meanwhile");
  EXPECT_TRUE(fs::is_symlink(Path("NEW1")));
  EXPECT_EQ(ReadFile("TARGET.TXT"), "not to be touched");
  EXPECT_TRUE(fs::is_fifo(Path("NEW2")));
  // What stood there when the file was staged (and was asked about) is
  // replaced, also when it was replaced itself meanwhile.
  WriteFile("OLD.TXT", "asked about");
  const tavo::HandleResult staged = dos.CreateStaged(Here(), "OLD.TXT");
  ASSERT_NE(staged.handle, tavo::kNoHandle);
  const std::uint8_t data[4] = {'n', 'e', 'w', '\n'};
  dos.Write(staged.handle, data);
  fs::remove(Path("OLD.TXT"));
  WriteFile("OLD.TXT", "again");
  ASSERT_EQ(dos.Publish(staged.handle), 0);
  EXPECT_EQ(ReadFile("OLD.TXT"), "new\n");
}

// The file that will replace a private one is private from its first
// moment: another user watching the directory never gets it open, and so
// never reads what is written into it. (A spy of another user tries to open
// every staged file it sees while thousands are made; before the fix it
// caught some in a run of this length.)
TEST_F(PosixStaged, AFileThatReplacesAPrivateOneIsNeverOpenToOthers) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may run the spy as another user";
  WriteFile("PRIVATE.TXT", "old");
  ASSERT_EQ(::chmod(Path("PRIVATE.TXT").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  int report[2];
  int done[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t spy = ::fork();
  if (spy == 0) {
    ::close(report[0]);
    ::close(done[1]);
    int caught = -1;  // the directory is out of the spy's reach
    if (::setgid(65534) == 0 && ::setuid(65534) == 0 && ::access(dir_.c_str(), R_OK | X_OK) == 0) {
      caught = 0;
      // Until the test is done with its files (the other end closes).
      for (;;) {
        struct pollfd finished = {done[0], POLLIN, 0};
        if (::poll(&finished, 1, 0) != 0) break;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir_, ec)) {
          if (entry.path().filename().string().rfind(".tavo-", 0) != 0) continue;
          const int fd = ::open(entry.path().c_str(), O_RDONLY);
          if (fd >= 0) {
            ++caught;
            ::close(fd);
          }
        }
      }
    }
    (void)!::write(report[1], &caught, sizeof caught);
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(done[0]);
  PosixDos dos(-1, -1);
  const std::uint8_t data[7] = {'s', 'e', 'c', 'r', 'e', 't', '\n'};
  for (int i = 0; i < 4000; ++i) {
    const tavo::HandleResult staged = dos.CreateStaged(Here(), "PRIVATE.TXT");
    ASSERT_NE(staged.handle, tavo::kNoHandle);
    dos.Write(staged.handle, data);
    dos.Discard(staged.handle);
  }
  ::close(done[1]);
  int caught = 0;
  ASSERT_EQ(::read(report[0], &caught, sizeof caught), static_cast<ssize_t>(sizeof caught));
  ::close(report[0]);
  ::waitpid(spy, nullptr, 0);
  if (caught < 0) GTEST_SKIP() << "the scratch directory is out of other users' reach";
  EXPECT_EQ(caught, 0) << "times another user opened the file";
}

TEST_F(PosixStaged, FailsAsADosCreateWould) {
  WriteFile("RDONLY.TXT", "keep");
  fs::permissions(Path("RDONLY.TXT"), fs::perms::owner_read | fs::perms::group_read);
  fs::create_directory(Path("SUB"));
  fs::create_directory_symlink("LOOP", Path("LOOP"));
  PosixDos dos(-1, -1);
  struct Case {
    std::string name;
    std::uint16_t code;
    int hostError;
  };
  const Case cases[] = {
      {"RDONLY.TXT", tavo::dos_error::kAccessDenied, EACCES},  // also when running as root
      {"SUB", tavo::dos_error::kAccessDenied, EISDIR},
  };
  for (const Case& c : cases) {
    const tavo::HandleResult r = dos.CreateStaged(Here(), c.name.c_str());
    EXPECT_EQ(r.handle, tavo::kNoHandle) << c.name;
    EXPECT_EQ(r.error, c.code) << c.name;
    EXPECT_EQ(r.hostError, c.hostError) << c.name;
  }
  // A destination that is missing, a file, or a loop of links is no
  // directory to create anything in.
  for (const char* prefix : {"NODIR\\", "RDONLY.TXT\\", "LOOP\\"}) {
    const tavo::HandleResult r = dos.OpenDestination((DosPath("") + prefix).c_str());
    EXPECT_EQ(r.handle, tavo::kNoHandle) << prefix;
    EXPECT_EQ(r.error, tavo::dos_error::kPathNotFound) << prefix;
  }
  EXPECT_EQ(ReadFile("RDONLY.TXT"), "keep");
  EXPECT_EQ(StagedLeft(), 0);
}

TEST_F(PosixStaged, SeveralAtOnceAndTheTableRunsOut) {
  const auto name = [](std::size_t i) {
    std::string text(1, 'F');
    text += std::to_string(i);
    return text;
  };
  PosixDos dos(-1, -1);
  std::vector<Handle> handles;
  for (std::size_t i = 0; i < 64; ++i) {
    const tavo::HandleResult r = dos.CreateStaged(Here(), name(i).c_str());
    if (r.handle == tavo::kNoHandle) {
      EXPECT_EQ(r.error, tavo::dos_error::kTooManyOpenFiles);
      break;
    }
    handles.push_back(r.handle);
  }
  EXPECT_GE(handles.size(), 2u);
  EXPECT_LT(handles.size(), 64u);
  EXPECT_EQ(StagedLeft(), static_cast<int>(handles.size()));
  for (std::size_t i = 0; i < handles.size(); ++i) {
    const std::uint8_t byte = static_cast<std::uint8_t>('a' + i);
    dos.Write(handles[i], std::span(&byte, 1));
  }
  for (Handle h : handles) EXPECT_EQ(dos.Publish(h), 0);
  for (std::size_t i = 0; i < handles.size(); ++i) {
    EXPECT_EQ(ReadFile(name(i)), std::string(1, static_cast<char>('a' + i)));
  }
  EXPECT_EQ(StagedLeft(), 0);
  EXPECT_EQ(dos.Publish(handles[0]), tavo::dos_error::kInvalidHandle);  // already published
}

TEST_F(PosixStaged, FatalSignalRemovesStagedFiles) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      tavo::InstallSignalHandlers(tavo::BrokenPipe::Ends);
      PosixDos dos(-1, -1);
      for (const char* name : {"A.TXT", "B.TXT"}) {
        const tavo::HandleResult r = dos.CreateStaged(Here(), name);
        if (r.handle == tavo::kNoHandle) ::_exit(99);
        const std::uint8_t data[5] = {'p', 'a', 'r', 't', '\n'};
        dos.Write(r.handle, data);
      }
      ::raise(signal);
      ::_exit(98);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << signal;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    EXPECT_EQ(StagedLeft(), 0) << "signal " << signal;
    EXPECT_FALSE(fs::exists(Path("A.TXT")));
  }
}

// --- The program's own file ----------------------------------------------------

using PosixOwnPath = ScratchDir;

// Without /proc the program knows itself only by argv[0]. A name without a
// slash came through PATH, so a file of that name in the current directory
// (perhaps another archive) must not be taken for it.
TEST_F(PosixOwnPath, ANameWithoutASlashIsLookedUpInPath) {
  for (const char* sub : {"path", "cwd", "plain"}) fs::create_directory(Path(sub));
  for (const char* file : {"path/app", "cwd/app", "plain/app"}) WriteFile(file, "x");
  fs::permissions(Path("path/app"), fs::perms::owner_all);
  fs::permissions(Path("cwd/app"), fs::perms::owner_all);
  fs::permissions(Path("plain/app"), fs::perms::owner_read | fs::perms::owner_write);
  const std::string inPath = fs::canonical(Path("path/app")).string();
  const std::string inCwd = fs::canonical(Path("cwd/app")).string();
  struct Case {
    std::string path;  // PATH
    const char* argv0;
    std::string expected;
  } cases[] = {
      {Path("path"), "app", inPath},
      {Path("missing") + ":" + Path("plain") + ":" + Path("path"), "app", inPath},  // no file, not executable
      {":" + Path("path"), "app", inCwd},                                           // empty entry: here
      {Path("path") + ":", "app", inPath},
      {Path("path"), "./app", inCwd},                                               // a slash: as given
  };
  const char* savedPath = ::getenv("PATH");
  const std::string saved = savedPath != nullptr ? savedPath : "";
  const fs::path savedCwd = fs::current_path();
  fs::current_path(Path("cwd"));
  for (const Case& c : cases) {
    ::setenv("PATH", c.path.c_str(), 1);
    char out[4096];
    const std::size_t n = tavo::ExecutableNamedBy(c.argv0, std::span<char>(out, sizeof out));
    EXPECT_EQ(std::string(out, n), c.expected) << "PATH=" << c.path << " argv0=" << c.argv0;
  }
  fs::current_path(savedCwd);
  if (savedPath != nullptr) ::setenv("PATH", saved.c_str(), 1); else ::unsetenv("PATH");
}

// A path with a slash is taken as it is, made full as the C library's
// realpath makes it: links followed, relative or absolute, through `..` and
// chains; where that fails (a missing part, a file with more behind it, a
// loop, too many links), the path stays as given.
TEST_F(PosixOwnPath, APathWithASlashIsMadeFullAsRealpathMakesIt) {
  fs::create_directories(Path("a/b"));
  WriteFile("a/f", "x");
  fs::create_symlink("a", Path("l1"));
  fs::create_symlink(fs::absolute(Path("a/b")), Path("l2"));
  fs::create_symlink("l1/b/../f", Path("l3"));
  fs::create_symlink("loop2", Path("loop1"));
  fs::create_symlink("loop1", Path("loop2"));
  fs::create_symlink("missing", Path("dangling"));
  fs::create_symlink(".", Path("here"));
  fs::create_symlink("..", Path("up"));
  fs::create_symlink("../l3", Path("a/b/back"));
  // Chains of 40 links, which resolve, and of 41, which do not.
  std::string previous = "a/f";
  for (int i = 0; i < 41; ++i) {
    std::string link = "c";
    link += std::to_string(i);
    fs::create_symlink(previous, Path(link));
    previous = link;
  }
  // Up and down again into the scratch directory.
  std::string upAndBack = "up/";
  upAndBack += fs::path(Path("")).parent_path().filename().string();
  upAndBack += "/a/f";
  const std::vector<std::string> relative = {
      "a",       "a/",         "a/.",        "a/..",      "a/b/../f",  "l1/b",         "l1/../a/f",
      "l3",      "l3/",        "a/f/",       "a/f/x",     "a/f/..",    "missing",      "missing/..",
      "dangling", "loop1",     "loop1/x",    "here/a/f",  upAndBack, "a//b///", "l2/../f",
      "a/b/back", ".",         "..",         "c39",       "c40",       "l2/back/../b",
  };
  const fs::path savedCwd = fs::current_path();
  fs::current_path(Path(""));
  for (const std::string& name : relative) {
    std::string dotted = "./";
    dotted += name;
    for (const std::string& path : {dotted, Path(name)}) {
      char system[PATH_MAX];
      const std::string expected = ::realpath(path.c_str(), system) != nullptr ? system : path;
      char out[4096];
      const std::size_t n = tavo::ExecutableNamedBy(path.c_str(), std::span<char>(out, sizeof out));
      EXPECT_EQ(std::string(out, n), expected) << path;
    }
  }
  fs::current_path(savedCwd);
}

}  // namespace
