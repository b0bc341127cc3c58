// Method-11 encoder: LZ77 over the 8192-byte history that starts as spaces,
// one Huffman tree over literals, lengths and the end symbol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "encoders/byte_output.h"

namespace tavo::encode {

struct LzHuffmanOptions {
  unsigned maxMatch = 255;     // longest match emitted, 3..255
  bool literalsOnly = false;   // no matches at all
  unsigned chainLimit = 48;    // hash-chain candidates tried per position
  bool lazy = true;            // try the next position before taking a short match
};

// One coded item: a literal when `length` is 0, else a match.
struct LzItem {
  std::uint16_t length = 0;  // 0, or 3..255
  std::uint16_t value = 0;   // the literal byte, or the distance 1..8192
  bool operator==(const LzItem&) const = default;
};

// The furthest a match may reach when `written` bytes come before it.
std::size_t LzMaxDistance(std::size_t written);

// The items LZ77 chooses for `data` (before any length is given up to fit
// the tree into 629 node entries).
std::vector<LzItem> ParseLz(std::span<const std::uint8_t> data, const LzHuffmanOptions& options = {});

// A complete stream for `items`: node count, width, node list, the coded
// items and the end symbol. Matches whose lengths do not fit into the tree
// are split into lengths that do. Throws std::invalid_argument for an item
// no stream can carry (a length outside 3..255, a distance beyond the
// position's limit, a literal above 255).
std::vector<std::uint8_t> EncodeLzItems(std::span<const LzItem> items);

std::vector<std::uint8_t> EncodeLzHuffman(std::span<const std::uint8_t> data);
std::vector<std::uint8_t> EncodeLzHuffman(std::span<const std::uint8_t> data, const LzHuffmanOptions& options);

// The stream in two steps, for a packer that must know its size before it
// writes it, without holding it or the items: Measure parses the data (twice
// when lengths must be given up to fit the tree) and gives the stream's
// size; Write, for the same data and options, parses it once more and puts
// the stream out, byte for byte what EncodeLzHuffman gives. Neither holds
// more than the match finder's window and the counts.
class LzHuffmanPlan {
 public:
  LzHuffmanPlan();
  ~LzHuffmanPlan();
  LzHuffmanPlan(const LzHuffmanPlan&) = delete;
  LzHuffmanPlan& operator=(const LzHuffmanPlan&) = delete;

  std::uint64_t Measure(std::span<const std::uint8_t> data, const LzHuffmanOptions& options = {},
                        const EncodeProgress& progress = {});
  void Write(std::span<const std::uint8_t> data, const LzHuffmanOptions& options, ByteOutput& out,
             const EncodeProgress& progress = {}) const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace tavo::encode
