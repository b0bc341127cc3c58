/*
 * Makes repeatable test data by drawing every choice from one xorshift generator seeded by the
 * caller. MakeCorpus picks a generator method that appends until the output reaches a given end,
 * then trims what ran over. Mixed calls the other methods in turn on the same state, so each piece
 * depends on all draws before it. Adding, dropping or reordering a draw therefore changes all the
 * data that follows for that seed.
 */
#include "support/corpus.h"

#include <string>
#include <string_view>

namespace tavo::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// xorshift32: one state for every piece, so that mixed data is a function
// of its seed alone.
class Generator {
 public:
  // Zero is the one state xorshift never leaves: every later draw would be 0 too, so it is
  // replaced by 1.
  explicit Generator(std::uint32_t seed) : x_(seed == 0 ? 1 : seed) {}
  // From state 1 the three steps give 0x2001, 0x2001 and 0x42021, so the first draw is 270369.
  std::uint32_t Next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 17;
    x_ ^= x_ << 5;
    return x_;
  }

  void Text(Bytes& out, std::size_t end) {
    static constexpr std::string_view kWords[] = {
        "the",     "archive", "member", "file",    "directory", "program",  "of",    "and",
        "to",      "a",       "in",     "is",      "for",       "with",     "disk",  "memory",
        "print",   "return",  "while",  "begin",   "end",       "if",       "then",  "else",
        "DOS",     "version", "copy",   "expand",  "buffer",    "system",   "data",  "table",
        "number",  "string",  "byte",   "word",    "header",    "record",   "comment", "name",
        "install", "setup",   "driver", "printer", "screen",    "keyboard", "mouse", "error"};
    std::size_t column = 0;
    while (out.size() < end) {
      const std::string_view w = kWords[Next() % std::size(kWords)];
      out.insert(out.end(), w.begin(), w.end());
      column += w.size() + 1;
      // The count includes a separator after each word, and the line break takes the place of the
      // last one. Lines are thus 64 to 73 characters long, as the longest word has 9.
      if (column > 64) {
        out.push_back('\r');
        out.push_back('\n');
        column = 0;
      } else {
        out.push_back((Next() % 9) == 0 ? ',' : ' ');
      }
    }
  }

  void Binary(Bytes& out, std::size_t end) {
    static constexpr std::uint8_t kOps[] = {0x8B, 0x89, 0xE8, 0x50, 0x58, 0xB8, 0x74,
                                            0x75, 0xEB, 0xC3, 0x83, 0x3D, 0xCD, 0x21};
    while (out.size() < end) {
      out.push_back(kOps[Next() % sizeof kOps]);
      if (Next() % 2) out.push_back(static_cast<std::uint8_t>(Next() % 32));
      if (Next() % 4 == 0) out.push_back(0);
    }
  }

  void Table(Bytes& out, std::size_t end) {
    std::uint32_t v = Next() % 1000;
    while (out.size() < end) {
      v += Next() % 7;
      // Stores the counter low byte first; the test on the size may cut the last entry short, so
      // this method never passes `end`.
      for (int i = 0; i < 4 && out.size() < end; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
      if (Next() % 50 == 0)
        for (int i = 0; i < 200 && out.size() < end; ++i) out.push_back(0);
    }
  }

  void Runs(Bytes& out, std::size_t end) {
    static constexpr std::uint8_t kBytes[] = {0x90, 0x00, ' ', 'z', 0xFF, 0x90};
    while (out.size() < end) {
      const std::uint32_t r = Next();
      // Mostly short runs, now and then one past 255 (the longest a
      // run-length code carries), and single bytes between them.
      const std::size_t length = r % 16 == 0 ? 250 + (r >> 8) % 600 : 1 + (r >> 8) % 12;
      // One draw supplies both length and value through different bits. 0x90 stands twice in the
      // table and so comes up twice as often as its neighbours.
      const std::uint8_t b = r % 3 == 0 ? static_cast<std::uint8_t>(r >> 24) : kBytes[(r >> 4) % sizeof kBytes];
      out.insert(out.end(), length, b);
    }
  }

  void Noise(Bytes& out, std::size_t end) {
    while (out.size() < end) out.push_back(static_cast<std::uint8_t>(Next() >> 24));
  }

  void Mixed(Bytes& out, std::size_t size) {
    while (out.size() < size) {
      const std::uint32_t kind = Next() % 10;
      // Pieces are 2048 to 32047 bytes long before the cut to `size`; by `kind`, half are text,
      // three in ten binary, and one in ten each table and noise.
      std::size_t end = out.size() + 2048 + Next() % 30000;
      if (end > size) end = size;
      if (kind < 5) {
        Text(out, end);
      } else if (kind < 8) {
        Binary(out, end);
      } else if (kind < 9) {
        Table(out, end);
      } else {
        Noise(out, end);
      }
    }
  }

 private:
  std::uint32_t x_;
};

}  // namespace

std::vector<std::uint8_t> MakeCorpus(Corpus kind, std::size_t size, std::uint32_t seed) {
  Generator g(seed);
  Bytes out;
  // The slack holds the overshoot without a reallocation: the longest run is 849 bytes, so Runs
  // passes `size` by at most 848.
  out.reserve(size + 1024);
  switch (kind) {
    case Corpus::Text:
      g.Text(out, size);
      break;
    case Corpus::Binary:
      g.Binary(out, size);
      break;
    case Corpus::Table:
      g.Table(out, size);
      break;
    case Corpus::Runs:
      g.Runs(out, size);
      break;
    case Corpus::Noise:
      g.Noise(out, size);
      break;
    case Corpus::Mixed:
      g.Mixed(out, size);
      break;
  }
  out.resize(size);
  return out;
}

// Takes the remainder of the whole draw where Generator::Noise takes its top byte, so the two give
// different bytes for the same seed. `alphabet` must not be 0.
std::vector<std::uint8_t> Noise(std::size_t size, std::uint32_t seed, unsigned alphabet) {
  Generator g(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(g.Next() % alphabet);
  return out;
}

// The vocabulary is drawn first, from the same generator as the text, so changing its size changes
// the whole output. Word i has between 2 + i % 7 and 4 + i % 7 letters.
std::vector<std::uint8_t> Words(std::size_t size, std::uint32_t seed, unsigned vocabulary) {
  Generator g(seed);
  std::vector<std::string> words(vocabulary);
  for (std::size_t i = 0; i < words.size(); ++i)
    for (std::size_t n = 0; n < 2 + i % 7 + g.Next() % 3; ++n) words[i] += static_cast<char>('a' + g.Next() % 26);
  Bytes out;
  while (out.size() < size) {
    const std::uint32_t r = g.Next();
    // Multiplying two draws favours low indices: with 3000 words, draws of 1500 and 1500 pick word
    // 750. The result stays below `vocabulary`, and the product fits in 32 bits for up to 65536
    // words.
    const std::string& w = words[(r % vocabulary) * ((r >> 16) % vocabulary) / vocabulary];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(g.Next() % 11 == 0 ? '\n' : ' ');
  }
  out.resize(size);
  return out;
}

}  // namespace tavo::testing
