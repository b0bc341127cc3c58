// The POSIX layer's console: DOS bytes out as the terminal shows them, and
// one key in, read with the terminal in key mode while the question waits.
#include "platform/posix_layer.h"

#include "platform/cp437.h"

#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace tavo {
namespace {

// Bytes that draw and move the progress bar: written out at once so the bar
// moves while a member expands.
constexpr bool IsBarByte(std::uint8_t byte) { return byte == 0x08 || byte == 0xB0 || byte == 0xDB; }

// Writes all of `bytes`, through short writes and interruptions, waiting
// for room where another program left the console non-blocking. The console
// is not checked: on a real error the rest is dropped.
void WriteAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return;
      struct pollfd room = {fd, POLLOUT, 0};
      if (::poll(&room, 1, -1) < 0 && errno != EINTR) return;
      continue;
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}

// The terminal of the question, for the signal handlers: its descriptor and
// both its settings are recorded before a key read changes them, and marked
// changed last (nothing reads them before; all start zeroed).
volatile sig_atomic_t gTerminalChanged = 0;
int gTerminalFd = 0;
struct termios gTerminalSaved;
struct termios gTerminalKeyMode;

// Whether the process is known to be a background job of the terminal it
// asks on. Such a job leaves the terminal's settings alone: they are the
// shell's or the foreground job's by now, and a change would stop the job
// (SIGTTOU) where it should end or wait.
bool InBackground() {
  const pid_t foreground = ::tcgetpgrp(gTerminalFd);
  return foreground > 0 && foreground != ::getpgrp();
}

// Sets `mode` on the terminal of the question, unless this is a background
// job.
void SetTerminalMode(const struct termios& mode) {
  if (gTerminalChanged != 0 && !InBackground()) ::tcsetattr(gTerminalFd, TCSANOW, &mode);
}

}  // namespace

namespace posix_layer {

std::size_t GlyphUtf8(std::uint8_t byte, char* out) { return EncodeUtf8(Glyph(byte), out); }

void TerminalToSaved() { SetTerminalMode(gTerminalSaved); }
void TerminalToKeyMode() { SetTerminalMode(gTerminalKeyMode); }

}  // namespace posix_layer

void PosixDos::Put(const char* bytes, std::size_t count) {
  if (consoleUsed_ + count > kConsoleBufferSize) Drain();
  std::memcpy(console_ + consoleUsed_, bytes, count);
  consoleUsed_ += count;
}

void PosixDos::Drain() {
  WriteAll(consoleOut_, console_, consoleUsed_);
  consoleUsed_ = 0;
}

void PosixDos::Flush() {
  if (crHeld_) {
    crHeld_ = false;
    Put("\r", 1);
  }
  Drain();
}

void PosixDos::Translate(std::uint8_t byte) {
  switch (byte) {
    case '\n':
      Put("\n", 1);
      Drain();
      return;
    case '\t':
    case '\b':
      Put(reinterpret_cast<const char*>(&byte), 1);
      break;
    default: {
      char utf8[3];
      Put(utf8, posix_layer::GlyphUtf8(byte, utf8));
      break;
    }
  }
  if (IsBarByte(byte)) Drain();
}

void PosixDos::WriteCharImpl(std::uint8_t byte) {
  if (crHeld_) {
    crHeld_ = false;
    if (byte == '\n') {
      Translate('\n');  // a DOS line break
      return;
    }
    Put("\r", 1);  // a lone carriage return
  }
  if (byte == '\r') {
    crHeld_ = true;
    return;
  }
  Translate(byte);
}

void PosixDos::WriteGlyphImpl(std::uint8_t byte) {
  if (crHeld_) {
    crHeld_ = false;
    Put("\r", 1);  // a lone carriage return
  }
  char utf8[3];
  Put(utf8, posix_layer::GlyphUtf8(byte, utf8));
}

int PosixDos::ReadKeyEchoImpl() {
  Drain();
  struct termios saved;
  const bool terminal = ::isatty(consoleIn_) != 0 && ::tcgetattr(consoleIn_, &saved) == 0;
  if (terminal) {
    // Record both settings for the signal handlers before changing them.
    struct termios& raw = gTerminalKeyMode;
    raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    gTerminalSaved = saved;
    gTerminalFd = consoleIn_;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);  // keep the stores above ahead of what follows
    gTerminalChanged = 1;
    ::tcsetattr(consoleIn_, TCSANOW, &raw);
  }
  std::uint8_t key = 0;
  ssize_t n;
  for (;;) {
    n = ::read(consoleIn_, &key, 1);
    if (n >= 0) break;
    if (errno == EINTR) continue;
    // An input left non-blocking by another program (a terminal or pipe
    // shared with it) has no key yet: wait for one rather than take that
    // for the end of the input.
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    struct pollfd ready = {consoleIn_, POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0 && errno != EINTR) break;
  }
  if (terminal) {
    ::tcsetattr(consoleIn_, TCSANOW, &saved);
    gTerminalChanged = 0;
  }
  // The terminal's end-of-file key (Ctrl-D) is the end of input there, as
  // in a shell; it answers no, as the end of a pipe does.
  if (n != 1 || (terminal && key == saved.c_cc[VEOF])) return -1;
  WriteCharImpl(key);
  Drain();
  return key;
}

bool PosixDos::ConsoleShowsProgressImpl() const { return ::isatty(consoleOut_) != 0; }

}  // namespace tavo
