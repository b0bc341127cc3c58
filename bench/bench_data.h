// The benchmarks' common input: the tests' mixed corpus of text, code-like
// binary, tables with runs of zeros and noise, the kind of thing old
// archives hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/corpus.h"

namespace tavo::bench {

inline std::vector<std::uint8_t> MixedData(std::size_t size = std::size_t{25} << 20) {
  return testing::MakeCorpus(testing::Corpus::Mixed, size, testing::kBenchSeed);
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
