// Writes the benchmarks' mixed data to a file: tavo-bench-data FILE [MiB].
#include <cstdio>
#include <cstdlib>

#include "bench_data.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tavo-bench-data FILE [MiB]\n");
    return 64;
  }
  std::size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 25;
  std::vector<std::uint8_t> data = tavo::bench::MixedData(mib << 20);
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
