/*
 * Expands a code stream in two passes over whole buffers. Codes turns the variable-width codes
 * into bytes, and ReferenceLzw passes these on or undoes the run-length coding in them. Both stop
 * at a byte cap, and a bad code ends the output early with no error.
 */
#include "support/lzw_reference.h"

#include <algorithm>

namespace tavo::testing {

namespace {

constexpr unsigned kClear = 256;
constexpr unsigned kNone = 0xFFFF;

// The LZW stage alone.
std::vector<std::uint8_t> Codes(std::span<const std::uint8_t> stream, unsigned widthLimit, std::size_t cap) {
  // 13 bits give codes up to 8191, the last index of the two arrays.
  widthLimit = std::min(widthLimit, 13u);
  const unsigned tableLimit = 1u << widthLimit;
  std::vector<unsigned> prefix(8192, 0);
  std::vector<std::uint8_t> suffix(8192, 0);
  for (unsigned i = 0; i < 256; ++i) suffix[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> out;
  auto stringOf = [&](unsigned c) {
    std::vector<std::uint8_t> s;
    for (; c >= 256; c = prefix[c]) s.push_back(suffix[c]);
    s.push_back(static_cast<std::uint8_t>(c));
    std::reverse(s.begin(), s.end());
    return s;
  };
  unsigned width = 9;
  unsigned largest = 511;
  // The first code after a clear makes an entry at 256, the clear code itself, so it is never
  // looked up; the first usable entry is 257.
  unsigned nextFree = kClear;
  unsigned previous = kNone;
  std::size_t groupStart = 0;
  std::size_t groupSize = 0;
  unsigned bitOffset = 0;
  unsigned groupEnd = 0;
  while (out.size() < cap) {
    if (bitOffset >= groupEnd) {
      groupStart += groupSize;
      const std::size_t left = stream.size() - groupStart;
      if (left < 2) break;
      groupSize = std::min<std::size_t>(left, width);
      bitOffset = 0;
      // One past the last offset where a whole code fits: at width 9 a full group gives 72 - 9 + 1
      // = 64, so eight codes start at 0, 9, ... 63.
      groupEnd = static_cast<unsigned>(8 * groupSize) - width + 1;
    }
    unsigned code = 0;
    for (unsigned k = 0; k < width; ++k) {
      const unsigned bit = bitOffset + k;
      code |= ((stream[groupStart + bit / 8] >> (bit % 8)) & 1u) << k;
    }
    bitOffset += width;
    if (code == kClear) {
      nextFree = kClear;
      // Makes the next pass load a new group, skipping what is left of this one.
      groupEnd = 0;
      width = 9;
      largest = 511;
      previous = kNone;
      continue;
    }
    std::vector<std::uint8_t> s;
    if (code >= nextFree) {
      if (code > nextFree || previous >= nextFree) break;  // a bad code
      s = stringOf(previous);
      // The code names the entry about to be made: 65 and then 257 gives A, then AA.
      s.push_back(s[0]);
    } else {
      s = stringOf(code);
    }
    if (nextFree < tableLimit) {
      prefix[nextFree] = previous;
      suffix[nextFree] = s[0];
      if (++nextFree > largest) {
        groupEnd = 0;
        ++width;
        largest = width == widthLimit ? tableLimit : (1u << width) - 1;
      }
    }
    previous = code;
    out.insert(out.end(), s.begin(), s.end());
  }
  if (out.size() > cap) out.resize(cap);
  return out;
}

}  // namespace

std::vector<std::uint8_t> ReferenceLzw(std::span<const std::uint8_t> stream, unsigned widthLimit, bool runLength,
                                       std::size_t cap, std::uint8_t runByte) {
  // Every two LZW bytes give at least one byte out.
  std::vector<std::uint8_t> lzw = Codes(stream, widthLimit, runLength ? 2 * cap + 2 : cap);
  if (!runLength) return lzw;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < lzw.size() && out.size() < cap; ++i) {
    if (lzw[i] != 0x90) {
      out.push_back(lzw[i]);
      runByte = lzw[i];
    } else if (i + 1 < lzw.size()) {
      const std::uint8_t count = lzw[++i];
      if (count == 0) {
        out.push_back(0x90);
      } else {
        // The count includes the byte already written: A, 0x90, 4 gives AAAA.
        out.insert(out.end(), count - 1u, runByte);
      }
    }
  }
  if (out.size() > cap) out.resize(cap);
  return out;
}

}  // namespace tavo::testing
