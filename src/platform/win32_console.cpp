// The Win32 layer's console: DOS bytes out as the console or a file shows
// them, and one key in, read with the console's line input and echo off.
#include "platform/win32_layer.h"

#include <cstring>

#include "platform/cp437.h"

namespace tavo {

using win32_layer::Locked;

namespace {

// Bytes that draw and move the progress bar: written out at once so the bar
// moves while a member expands.
constexpr bool IsBarByte(std::uint8_t byte) { return byte == 0x08 || byte == 0xB0 || byte == 0xDB; }

bool IsUsable(void* handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// The console input mode a key read changed, for the control handler.
HANDLE gInputChanged = nullptr;
DWORD gInputSaved = 0;

// Gives the console's input `mode` for a read, noting the mode it had
// (`saved`) for the control handler; and gives it back.
void ChangeInputMode(HANDLE in, DWORD saved, DWORD mode) {
  {
    const Locked locked;
    gInputSaved = saved;
    gInputChanged = in;
  }
  ::SetConsoleMode(in, mode);
}

void RestoreInputMode(HANDLE in, DWORD saved) {
  ::SetConsoleMode(in, saved);
  const Locked locked;
  gInputChanged = nullptr;
}

}  // namespace

void win32_layer::RestoreConsoleInput() {
  if (gInputChanged != nullptr) ::SetConsoleMode(gInputChanged, gInputSaved);
}

Win32Dos::Win32Dos(void* consoleIn, void* consoleOut, std::span<std::uint8_t> arena, std::span<std::uint8_t> lent)
    : in_(IsUsable(consoleIn) ? consoleIn : nullptr),
      out_(IsUsable(consoleOut) ? consoleOut : nullptr),
      memory_(arena),
      lent_(lent) {
  DWORD mode = 0;
  outIsConsole_ = out_ != nullptr && ::GetConsoleMode(out_, &mode) != 0;
}

void Win32Dos::Drain() {
  std::size_t done = 0;
  while (done < used_) {
    // Console output is not checked; a closed pipe takes nothing more, and
    // the rest is dropped.
    DWORD written = 0;
    const DWORD left = static_cast<DWORD>(used_ - done);
    if (!(outIsConsole_ ? ::WriteConsoleW(out_, wide_ + done, left, &written, nullptr)
                        : ::WriteFile(out_, narrow_ + done, left, &written, nullptr)) ||
        written == 0) {
      break;
    }
    done += written;
  }
  used_ = 0;
}

void Win32Dos::Flush() { Drain(); }

void Win32Dos::Put(char16_t unit) {
  if (outIsConsole_) {
    if (used_ + 1 > kConsoleUnits) Drain();
    wide_[used_++] = unit;
    return;
  }
  if (used_ + 3 > sizeof narrow_) Drain();  // room for the longest
  used_ += EncodeUtf8(unit, narrow_ + used_);
}

void Win32Dos::WriteChar(std::uint8_t byte) {
  if (out_ == nullptr) return;
  const bool acts = byte == '\r' || byte == '\n' || byte == '\t' || byte == '\b';
  Put(acts ? byte : Glyph(byte));
  if (byte == '\n' || IsBarByte(byte)) Drain();
}

void Win32Dos::WriteGlyph(std::uint8_t byte) {
  if (out_ != nullptr) Put(Glyph(byte));
}

int Win32Dos::ReadKeyEcho() {
  Drain();
  if (in_ == nullptr) return -1;
  int key = -1;
  DWORD saved = 0;
  if (::GetConsoleMode(in_, &saved)) {
    // One key, without Enter and without the console's own echo; Ctrl-C
    // still reaches the control handler.
    ChangeInputMode(in_, saved,
                    (saved | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    wchar_t unit = 0;
    DWORD got = 0;
    const BOOL ok = ::ReadConsoleW(in_, &unit, 1, &got, nullptr);
    RestoreInputMode(in_, saved);
    if (ok && got == 1) {
      if (unit < 0x80) {
        key = unit;
      } else {
        key = '?';
        for (int i = 0x80; i < 0x100; ++i) {
          if (Glyph(static_cast<std::uint8_t>(i)) == unit) {
            key = i;
            break;
          }
        }
      }
    }
  } else {
    std::uint8_t byte = 0;
    DWORD got = 0;
    if (::ReadFile(in_, &byte, 1, &got, nullptr) && got == 1) key = byte;
  }
  if (key < 0) return -1;
  WriteChar(static_cast<std::uint8_t>(key));
  Drain();
  return key;
}

bool Win32Dos::AloneOnConsole() {
  DWORD mode = 0;
  const bool keysFromConsole = in_ != nullptr && ::GetConsoleMode(in_, &mode) != 0;
  // Room for two: a count of 2 or more says the console is shared.
  DWORD processes[2];
  return EndsWithKeyPress(::GetConsoleProcessList(processes, 2), keysFromConsole, outIsConsole_);
}

void Win32Dos::WaitForKey() {
  Drain();
  DWORD saved = 0;
  if (in_ == nullptr || !::GetConsoleMode(in_, &saved)) return;
  // Keys typed before the question do not answer it.
  ::FlushConsoleInputBuffer(in_);
  ChangeInputMode(in_, saved, saved & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
  for (;;) {
    INPUT_RECORD event;
    DWORD got = 0;
    if (!::ReadConsoleInputW(in_, &event, 1, &got) || got == 0) break;
    if (event.EventType != KEY_EVENT || !event.Event.KeyEvent.bKeyDown) continue;
    const WORD key = event.Event.KeyEvent.wVirtualKeyCode;
    if (key != VK_SHIFT && key != VK_CONTROL && key != VK_MENU) break;
  }
  RestoreInputMode(in_, saved);
}

}  // namespace tavo
