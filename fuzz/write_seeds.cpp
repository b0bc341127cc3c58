// Writes the seed inputs of the round-trip fuzz targets from the tests'
// corpus generator: for each target, a few small pieces of every kind of
// data, with split seeds and choices that reach the targets' options.
//   tavo-fuzz-seeds DIR    (the checked-in seeds are in fuzz/corpus)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/corpus.h"

namespace {

using tavo::testing::Corpus;
using tavo::testing::MakeCorpus;

struct Seed {
  const char* name;
  std::uint8_t split0, split1, choice;  // the split seed (top bit: tiny rooms) and the target's choice
  Corpus kind;
  std::size_t size;
};

struct Target {
  const char* name;
  std::vector<Seed> seeds;
};

bool Write(const std::filesystem::path& file, const Seed& s, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes = {s.split0, s.split1, s.choice};
  const std::vector<std::uint8_t> data = MakeCorpus(s.kind, s.size, seed);
  bytes.insert(bytes.end(), data.begin(), data.end());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tavo-fuzz-seeds DIR\n");
    return 64;
  }
  // Seeds every target gets: each kind of data, rooms of both sizes.
  const std::vector<Seed> common = {
      {"empty", 1, 0, 0, Corpus::Text, 0},          {"one", 2, 0, 0, Corpus::Noise, 1},
      {"text", 3, 0, 0, Corpus::Text, 3000},        {"binary_tiny_rooms", 4, 0x80, 0, Corpus::Binary, 2000},
      {"table", 5, 0, 0, Corpus::Table, 2000},      {"runs_tiny_rooms", 6, 0x81, 0, Corpus::Runs, 3000},
      {"noise", 7, 0, 0, Corpus::Noise, 1500},      {"mixed", 8, 0x02, 0, Corpus::Mixed, 6000},
  };
  std::vector<Target> targets = {{"round_trip_run_length_fuzz", common},
                                 {"round_trip_lzw_rle_fuzz", common},
                                 {"round_trip_lzw_fuzz", common},
                                 {"round_trip_lzw_reuse_fuzz", common},
                                 {"round_trip_lz_huffman_fuzz", common}};
  // Their own choices: the run byte held before the stream, method 8's
  // width limits, method 11's literals-only and short-match parses. Text
  // fills a 9-bit table several times over.
  targets[0].seeds.push_back({"runs_held_0x90", 9, 0, 0x90, Corpus::Runs, 1000});
  for (std::uint8_t limit = 0; limit < 5; ++limit)
    targets[1].seeds.push_back({nullptr, static_cast<std::uint8_t>(10 + limit), 0, limit, Corpus::Text, 5000});
  targets[4].seeds.push_back({"literals_only", 11, 0, 1, Corpus::Text, 2000});
  targets[4].seeds.push_back({"matches_of_3", 12, 0x80, 2, Corpus::Binary, 2000});
  targets[4].seeds.push_back({"matches_of_9", 13, 0, 8, Corpus::Runs, 2000});

  const std::filesystem::path root = argv[1];
  for (const Target& t : targets) {
    std::filesystem::create_directories(root / t.name);
    std::uint32_t seed = 1;
    for (const Seed& s : t.seeds) {
      const std::string name = s.name != nullptr ? s.name : "text_width_" + std::to_string(9 + s.choice);
      if (!Write(root / t.name / name, s, seed++)) {
        std::fprintf(stderr, "tavo-fuzz-seeds: cannot write %s\n", (root / t.name / name).string().c_str());
        return 1;
      }
    }
  }
  return 0;
}
