// The benchmarks' common input: a deterministic mix of text and binary data,
// the kind of thing old archives hold (documents, sources, executables,
// tables with runs of zeros).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace tavo::bench {

inline std::vector<std::uint8_t> MixedData(std::size_t size = std::size_t{25} << 20) {
  static constexpr std::string_view kWords[] = {
      "the",     "archive", "member", "file",    "directory", "program", "of",      "and",
      "to",      "a",       "in",     "is",      "for",       "with",    "disk",    "memory",
      "print",   "return",  "while",  "begin",   "end",       "if",      "then",    "else",
      "DOS",     "version", "copy",   "expand",  "buffer",    "system",  "data",    "table",
      "number",  "string",  "byte",   "word",    "header",    "record",  "comment", "name",
      "install", "setup",   "driver", "printer", "screen",    "keyboard", "mouse",  "error"};
  std::vector<std::uint8_t> out;
  out.reserve(size);
  std::uint32_t x = 0x12345678u;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  while (out.size() < size) {
    std::uint32_t kind = next() % 10;
    std::size_t chunk = 2048 + next() % 30000;
    std::size_t end = out.size() + chunk;
    if (end > size) end = size;
    if (kind < 5) {  // prose and source text
      std::size_t column = 0;
      while (out.size() < end) {
        std::string_view w = kWords[next() % (sizeof kWords / sizeof kWords[0])];
        for (char c : w) out.push_back(static_cast<std::uint8_t>(c));
        column += w.size() + 1;
        if (column > 64) {
          out.push_back('\r');
          out.push_back('\n');
          column = 0;
        } else {
          out.push_back((next() % 9) == 0 ? ',' : ' ');
        }
      }
    } else if (kind < 8) {  // code-like binary: opcodes with small operands
      static constexpr std::uint8_t kOps[] = {0x8B, 0x89, 0xE8, 0x50, 0x58, 0xB8, 0x74,
                                              0x75, 0xEB, 0xC3, 0x83, 0x3D, 0xCD, 0x21};
      while (out.size() < end) {
        out.push_back(kOps[next() % sizeof kOps]);
        if (next() % 2) out.push_back(static_cast<std::uint8_t>(next() % 32));
        if (next() % 4 == 0) out.push_back(0);
      }
    } else if (kind < 9) {  // a table of little-endian counters with zero runs
      std::uint32_t v = next() % 1000;
      while (out.size() < end) {
        v += next() % 7;
        for (int i = 0; i < 4 && out.size() < end; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        if (next() % 50 == 0)
          for (int i = 0; i < 200 && out.size() < end; ++i) out.push_back(0);
      }
    } else {  // noise: already-compressed data
      while (out.size() < end) out.push_back(static_cast<std::uint8_t>(next() >> 24));
    }
  }
  out.resize(size);
  return out;
}

// The decoder benchmarks' input: the file named by TAVO_BENCH_FILE when it
// is set (bench/run.sh --decoders sets it to the real corpus), else the
// mixed data above.
inline std::vector<std::uint8_t> BenchInput() {
  const char* path = std::getenv("TAVO_BENCH_FILE");
  if (path == nullptr || *path == 0) return MixedData();
  std::vector<std::uint8_t> out;
  if (std::FILE* f = std::fopen(path, "rb")) {
    std::uint8_t buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) != 0;) out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
  }
  if (out.empty()) {
    std::fprintf(stderr, "TAVO_BENCH_FILE: cannot read %s\n", path);
    std::exit(1);
  }
  return out;
}

}  // namespace tavo::bench
