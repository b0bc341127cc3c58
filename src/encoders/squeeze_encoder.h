// Method-4 encoder: the run-length encoder's output under one Huffman tree
// whose codes are at most 16 bits long, sent as the node table the decoder
// reads (node 0 the root), then the codes and the whole end code, first bit
// lowest in each byte, the last byte padded with zero bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavo::encode {

inline constexpr unsigned kSqueezeMaxCodeLength = 16;
inline constexpr std::size_t kSqueezeSymbols = 257;  // the bytes, then the end symbol

// The code length of each symbol for `counts` (one per symbol): a prefix
// code of the least total length among those whose codes are at most
// `maxLength` bits long; 0 for a symbol that does not occur, 1 for a lone
// symbol. Throws std::invalid_argument when 2^maxLength codes cannot tell
// the symbols that occur apart.
std::vector<std::uint8_t> LimitedCodeLengths(std::span<const std::uint64_t> counts,
                                             unsigned maxLength = kSqueezeMaxCodeLength);

struct SqueezeEncoding {
  std::vector<std::uint8_t> bytes;  // the whole stream
  std::size_t endCodeBit = 0;       // where the end code starts, in bits from the stream's start
  unsigned endCodeLength = 0;       // its length in bits
};

// The stream for bytes that are already a method-3 stream: they are coded
// as they are.
SqueezeEncoding EncodeSqueezeCoded(std::span<const std::uint8_t> coded);

// The stream for `data`: its run-length encoding, coded.
std::vector<std::uint8_t> EncodeSqueeze(std::span<const std::uint8_t> data);

}  // namespace tavo::encode
