// Deterministic data for tests, benchmarks and fuzz seeds: the kinds of
// thing archives hold, of any size, the same bytes for the same seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavo::testing {

enum class Corpus : std::uint8_t {
  Text,    // prose and source lines of common words, CR LF line ends
  Binary,  // code-like bytes: frequent opcodes, small operands, zeros
  Table,   // little-endian counters with runs of zeros
  Runs,    // runs of one byte, 0x90 (the run-length escape) among them
  Noise,   // already-compressed data: every byte value alike
  Mixed,   // pieces of 2 to 32 KB of all the kinds above but runs
};

// `size` bytes of `kind`; seed 0 is taken as 1.
std::vector<std::uint8_t> MakeCorpus(Corpus kind, std::size_t size, std::uint32_t seed = 1);

// Noise over the first `alphabet` byte values (1 to 256).
std::vector<std::uint8_t> Noise(std::size_t size, std::uint32_t seed, unsigned alphabet = 256);

// Lines of words from a vocabulary of `vocabulary` made-up words, the
// frequent ones short: a large vocabulary is method 11's kind of data, a
// tiny one the LZW family's.
std::vector<std::uint8_t> Words(std::size_t size, std::uint32_t seed, unsigned vocabulary = 3000);

// The seed of the benchmarks' mixed data.
inline constexpr std::uint32_t kBenchSeed = 0x12345678u;

}  // namespace tavo::testing
