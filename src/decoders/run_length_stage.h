// The 0x90 run-length rules, as method 3 applies them to its input and
// methods 8 and 10 to the strings their dictionaries give:
//   - a byte other than 0x90 stands for itself and becomes the run byte;
//   - 0x90 then 0 stands for one 0x90, which does not become the run byte;
//   - 0x90 then n (1 to 255) stands for n - 1 more copies of the run byte;
//   - a 0x90 with nothing behind it at the end of the data is dropped.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/bytes.h"

namespace tavo {

inline constexpr std::uint8_t kRunEscape = 0x90;

namespace run_length {

inline constexpr std::uint64_t kLowBytes = 0x0101010101010101u;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// Plain bytes go a word at a time; once this many have gone without an
// escape, the rest is searched for the next escape and copied whole.
inline constexpr std::size_t kSearchFrom = 64;

// Runs up to this long are written in words when the room holds that much.
inline constexpr std::size_t kWordRun = 32;

// Marks the escape bytes of `word`: the lowest marked byte is exactly the
// first escape (marks above it may be false).
constexpr std::uint64_t EscapeMarks(std::uint64_t word) {
  const std::uint64_t x = word ^ (kLowBytes * kRunEscape);  // escapes become 0
  return (x - kLowBytes) & ~x & kHighBits;
}

}  // namespace run_length

// The stage's three values, worked on in the caller's locals. Each decoder
// gets its own copy of the stage's code (internal linkage), built with the
// options of the decoder's own file.
namespace {

struct RunLengthStage {
  bool escapePending;       // a 0x90 came and its count byte has not
  std::uint8_t runByte;     // the last byte passed as itself
  std::size_t repeatCount;  // copies of runByte still to write

  // The fast path: the `n` bytes (1 to 8) of `word`, lowest first, go out in
  // one store when none is an escape, none is pending and the room holds a
  // whole word. Gives false, having done nothing, otherwise.
  [[gnu::always_inline]] bool PassWord(std::uint64_t word, unsigned n, std::uint8_t*& to,
                                       const std::uint8_t* toEnd) {
    if (escapePending || toEnd - to < 8) return false;
    const std::uint64_t used = n == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
    if (run_length::EscapeMarks(word) & used) return false;
    PutLe64(to, word);
    runByte = static_cast<std::uint8_t>(word >> (8 * (n - 1)));
    to += n;
    return true;
  }

  // Passes bytes from `from` into the room at `to`, a run left over first,
  // until the bytes or the room are used up; moves both on. When the room
  // runs out inside a run, repeatCount holds the rest.
  void Pass(const std::uint8_t*& from, const std::uint8_t* fromEnd, std::uint8_t*& to, std::uint8_t* toEnd) {
    const std::uint8_t* ip = from;
    std::uint8_t* o = to;
    for (;;) {
      if (repeatCount != 0) {
        const std::size_t room = static_cast<std::size_t>(toEnd - o);
        const std::size_t n = repeatCount < room ? repeatCount : room;
        if (n <= run_length::kWordRun && room >= run_length::kWordRun) {
          const std::uint64_t fill = run_length::kLowBytes * runByte;
          for (std::size_t i = 0; i < run_length::kWordRun; i += 8) PutLe64(o + i, fill);
        } else {
          std::memset(o, runByte, n);
        }
        o += n;
        repeatCount -= n;
        if (repeatCount != 0) break;  // the room is used up
      }
      if (o == toEnd || ip == fromEnd) break;
      if (escapePending) {
        const std::uint8_t count = *ip++;
        escapePending = false;
        if (count == 0) {
          *o++ = kRunEscape;  // runByte stays
        } else {
          repeatCount = count - 1u;
        }
        continue;
      }
      // Plain bytes go across up to the next escape: a word at a time while
      // both sides hold a word, by a search once a stretch runs long, then
      // byte by byte.
      std::size_t n = static_cast<std::size_t>(fromEnd - ip);
      const std::size_t room = static_cast<std::size_t>(toEnd - o);
      if (n > room) n = room;
      const std::uint8_t* const start = ip;
      while (n >= 8) {
        const std::uint64_t word = Le64(ip);
        const std::uint64_t marks = run_length::EscapeMarks(word);
        PutLe64(o, word);
        if (marks != 0) {
          const std::size_t plain = static_cast<std::size_t>(std::countr_zero(marks)) / 8;
          o += plain;
          ip += plain;
          n -= plain;
          escapePending = true;
          break;
        }
        o += 8;
        ip += 8;
        n -= 8;
        if (ip - start >= static_cast<std::ptrdiff_t>(run_length::kSearchFrom) && n >= run_length::kSearchFrom) {
          const void* esc = std::memchr(ip, kRunEscape, n);
          const std::size_t plain =
              esc != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(esc) - ip) : n;
          std::memcpy(o, ip, plain);
          o += plain;
          ip += plain;
          n -= plain;
          escapePending = esc != nullptr;
          break;
        }
      }
      if (!escapePending) {
        for (; n != 0 && *ip != kRunEscape; --n) *o++ = *ip++;
        escapePending = n != 0;
      }
      if (ip != start) runByte = ip[-1];
      if (escapePending) ++ip;  // the escape itself
    }
    from = ip;
    to = o;
  }
};

}  // namespace

}  // namespace tavo
