// Writes the seed inputs of the round-trip fuzz targets from the tests'
// corpus generator: for each target, a few small pieces of every kind of
// data, with split seeds and choices that reach the targets' options; and
// those of the method-4 decoder target: streams from the project's encoder.
//   tavo-fuzz-seeds DIR    (the checked-in seeds are in fuzz/corpus)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "encoders/run_length_encoder.h"
#include "encoders/squeeze_encoder.h"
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

bool WriteBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::fprintf(stderr, "tavo-fuzz-seeds: cannot write %s\n", file.string().c_str());
  return static_cast<bool>(out);
}

bool Write(const std::filesystem::path& file, const Seed& s, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes = {s.split0, s.split1, s.choice};
  const std::vector<std::uint8_t> data = MakeCorpus(s.kind, s.size, seed);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return WriteBytes(file, bytes);
}

// A seed of the method-4 decoder target: its four choice bytes (blocks,
// rooms, seed, limit; see squeeze_fuzz.cpp), then the encoder's stream of
// some data, whole or cut right behind the data's last code.
struct SqueezeSeed {
  const char* name;
  std::uint8_t blocks, rooms, seed, limit;
  Corpus kind;
  std::size_t size;
  bool cutBeforeTheEnd;
};

bool WriteSqueeze(const std::filesystem::path& file, const SqueezeSeed& s, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes = {s.blocks, s.rooms, s.seed, s.limit};
  tavo::encode::SqueezeEncoding enc =
      tavo::encode::EncodeSqueezeCoded(tavo::encode::EncodeRunLength(MakeCorpus(s.kind, s.size, seed)));
  if (s.cutBeforeTheEnd) enc.bytes.resize((enc.endCodeBit + 7) / 8);
  bytes.insert(bytes.end(), enc.bytes.begin(), enc.bytes.end());
  return WriteBytes(file, bytes);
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
                                 {"round_trip_lz_huffman_fuzz", common},
                                 {"round_trip_squeeze_fuzz", common}};
  // Their own choices: the run byte held before the stream, method 8's
  // width limits, method 11's literals-only and short-match parses. Text
  // fills a 9-bit table several times over.
  targets[0].seeds.push_back({"runs_held_0x90", 9, 0, 0x90, Corpus::Runs, 1000});
  for (std::uint8_t limit = 0; limit < 5; ++limit)
    targets[1].seeds.push_back({nullptr, static_cast<std::uint8_t>(10 + limit), 0, limit, Corpus::Text, 5000});
  targets[4].seeds.push_back({"literals_only", 11, 0, 1, Corpus::Text, 2000});
  targets[4].seeds.push_back({"matches_of_3", 12, 0x80, 2, Corpus::Binary, 2000});
  targets[4].seeds.push_back({"matches_of_9", 13, 0, 8, Corpus::Runs, 2000});
  // Method 4's streams cut inside their end codes.
  targets[5].seeds.push_back({"text_cut_in_end_code", 14, 0, 1, Corpus::Text, 3000});
  targets[5].seeds.push_back({"runs_cut_in_end_code", 15, 0x80, 3, Corpus::Runs, 2000});

  const std::filesystem::path root = argv[1];
  for (const Target& t : targets) {
    std::filesystem::create_directories(root / t.name);
    std::uint32_t seed = 1;
    for (const Seed& s : t.seeds) {
      const std::string name = s.name != nullptr ? s.name : "text_width_" + std::to_string(9 + s.choice);
      if (!Write(root / t.name / name, s, seed++)) return 1;
    }
  }

  // The method-4 decoder target: every kind of data, all 256 byte values
  // (the largest tree), a limit inside a run, no end code, tiny rooms.
  const std::vector<SqueezeSeed> squeeze = {
      {"empty", 0, 0, 1, 0xFF, Corpus::Text, 0, false},
      {"text", 40, 0x20, 2, 0xFF, Corpus::Text, 3000, false},
      {"binary_tiny_rooms", 7, 0x85, 3, 0xFF, Corpus::Binary, 2000, false},
      {"table", 200, 0x10, 4, 0xFF, Corpus::Table, 2000, false},
      {"runs_limit_inside_a_run", 3, 0x81, 5, 20, Corpus::Runs, 3000, false},
      {"noise_all_bytes", 90, 0x7F, 6, 0xFF, Corpus::Noise, 1500, false},
      {"mixed_no_end_code", 255, 0x40, 7, 0xFF, Corpus::Mixed, 6000, true},
  };
  std::filesystem::create_directories(root / "squeeze_fuzz");
  std::uint32_t seed = 1;
  for (const SqueezeSeed& s : squeeze)
    if (!WriteSqueeze(root / "squeeze_fuzz" / s.name, s, seed++)) return 1;
  return 0;
}
