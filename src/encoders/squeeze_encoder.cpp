#include "encoders/squeeze_encoder.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <stdexcept>

#include "encoders/run_length_encoder.h"

namespace tavo::encode {

namespace {

constexpr unsigned kEndSymbol = 256;

// An item of package-merge: a symbol alone, or a package of two items; the
// symbols it holds, with repeats, and their summed weight.
struct Item {
  std::uint64_t weight = 0;
  std::vector<std::uint32_t> symbols;
};

// A symbol's code in the order the decoder walks it: the bit for the first
// step lowest.
struct Code {
  std::uint32_t bits = 0;
  unsigned length = 0;
};

void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace

std::vector<std::uint8_t> LimitedCodeLengths(std::span<const std::uint64_t> counts, unsigned maxLength) {
  std::vector<std::uint8_t> lengths(counts.size(), 0);
  std::vector<Item> leaves;
  for (std::size_t s = 0; s < counts.size(); ++s)
    if (counts[s] != 0) leaves.push_back({counts[s], {static_cast<std::uint32_t>(s)}});
  if (leaves.empty()) return lengths;
  if (leaves.size() == 1) {
    lengths[leaves[0].symbols[0]] = 1;
    return lengths;
  }
  if (maxLength == 0 || maxLength >= 32 || leaves.size() > (std::size_t{1} << maxLength))
    throw std::invalid_argument("no prefix code of that length for so many symbols");
  std::stable_sort(leaves.begin(), leaves.end(),
                   [](const Item& a, const Item& b) { return a.weight < b.weight; });

  // Package-merge: the list for the deepest level is the leaves; each level
  // above merges the leaves with the pairs of the list below. The first
  // 2n - 2 items of the top list hold each symbol as often as its code is
  // long.
  std::vector<Item> list = leaves;
  for (unsigned level = 1; level < maxLength; ++level) {
    std::vector<Item> packages;
    for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
      Item p{list[i].weight + list[i + 1].weight, list[i].symbols};
      p.symbols.insert(p.symbols.end(), list[i + 1].symbols.begin(), list[i + 1].symbols.end());
      packages.push_back(std::move(p));
    }
    std::vector<Item> merged;
    merged.reserve(leaves.size() + packages.size());
    std::merge(leaves.begin(), leaves.end(), packages.begin(), packages.end(), std::back_inserter(merged),
               [](const Item& a, const Item& b) { return a.weight < b.weight; });
    list = std::move(merged);
  }
  for (std::size_t i = 0; i < 2 * leaves.size() - 2; ++i)
    for (std::uint32_t s : list[i].symbols) ++lengths[s];
  return lengths;
}

SqueezeEncoding EncodeSqueezeCoded(std::span<const std::uint8_t> coded) {
  std::array<std::uint64_t, kSqueezeSymbols> counts{};
  for (std::uint8_t b : coded) ++counts[b];
  counts[kEndSymbol] = 1;
  const std::vector<std::uint8_t> lengths = LimitedCodeLengths(counts);

  // Canonical codes, most significant bit first, and the tree they make:
  // the root is node 0, the others are numbered as the codes first reach
  // them.
  std::vector<unsigned> order;
  for (unsigned s = 0; s < kSqueezeSymbols; ++s)
    if (lengths[s] != 0) order.push_back(s);
  std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return lengths[a] < lengths[b]; });
  constexpr int kUnset = 0x7FFF;
  std::vector<std::array<int, 2>> nodes{{kUnset, kUnset}};
  std::array<Code, kSqueezeSymbols> codes{};
  std::uint32_t canonical = 0;
  unsigned previousLength = lengths[order.front()];
  for (unsigned s : order) {
    canonical <<= lengths[s] - previousLength;
    previousLength = lengths[s];
    std::size_t node = 0;
    Code& code = codes[s];
    code.length = lengths[s];
    for (unsigned i = 0; i < code.length; ++i) {
      const unsigned bit = (canonical >> (code.length - 1 - i)) & 1u;
      code.bits |= bit << i;
      if (i + 1 == code.length) {
        nodes[node][bit] = ~static_cast<int>(s);
      } else {
        if (nodes[node][bit] == kUnset) {
          nodes[node][bit] = static_cast<int>(nodes.size());
          nodes.push_back({kUnset, kUnset});
        }
        node = static_cast<std::size_t>(nodes[node][bit]);
      }
    }
    ++canonical;
  }
  // A lone symbol's code is one bit; the other bit leads to the same leaf.
  for (auto& node : nodes)
    for (int& child : node)
      if (child == kUnset) child = node[0] == kUnset ? node[1] : node[0];
  if (nodes.size() > 256) throw std::logic_error("a tree of more than 256 nodes");

  SqueezeEncoding out;
  std::vector<std::uint8_t>& bytes = out.bytes;
  bytes.reserve(2 + 4 * nodes.size() + coded.size());
  PutLe16(bytes, static_cast<std::uint16_t>(nodes.size()));
  for (const auto& node : nodes)
    for (int child : node) PutLe16(bytes, static_cast<std::uint16_t>(static_cast<std::int16_t>(child)));
  // The codes, first bit lowest; whole bytes leave the buffer as they fill,
  // so it holds fewer than 8 bits before each code.
  static_assert(kSqueezeMaxCodeLength + 7 <= 64);
  std::uint64_t pending = 0;
  unsigned pendingBits = 0;
  auto put = [&](const Code& code) {
    pending |= std::uint64_t{code.bits} << pendingBits;
    pendingBits += code.length;
    for (; pendingBits >= 8; pendingBits -= 8, pending >>= 8) bytes.push_back(static_cast<std::uint8_t>(pending));
  };
  for (std::uint8_t b : coded) put(codes[b]);
  out.endCodeBit = bytes.size() * 8 + pendingBits;
  out.endCodeLength = codes[kEndSymbol].length;
  put(codes[kEndSymbol]);
  if (pendingBits != 0) bytes.push_back(static_cast<std::uint8_t>(pending));  // padded with zero bits
  return out;
}

std::vector<std::uint8_t> EncodeSqueeze(std::span<const std::uint8_t> data) {
  return EncodeSqueezeCoded(EncodeRunLength(data)).bytes;
}

}  // namespace tavo::encode
