#include "encoders/lz_huffman_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>
#include <queue>
#include <stdexcept>

namespace tavo::encode {
namespace {

constexpr std::size_t kHistory = 8192;
constexpr std::size_t kStartPosition = 60;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 255;
constexpr unsigned kEndSymbol = 256;
constexpr unsigned kLengthBias = 254;
constexpr unsigned kSymbolCount = 510;
constexpr std::size_t kMaxNodes = 629;
constexpr std::size_t kMaxLeaves = (kMaxNodes + 2) / 2;  // 315

unsigned LowBitCount(std::size_t written) {
  const std::size_t p = kStartPosition + written;
  return static_cast<unsigned>(std::clamp(static_cast<int>(std::bit_width(p)) - 6, 0, 7));
}

// The distance code's high parts: lengths and the values as the decoder
// reads them (first bit lowest). The canonical words, numbered first bit
// most significant, are reversed; within one length the high parts take the
// reversed words in increasing order.
struct DistanceCode {
  std::array<std::uint8_t, 64> length{};
  std::array<std::uint8_t, 64> value{};
  DistanceCode() {
    for (unsigned h = 0; h < 64; ++h)
      length[h] = h < 1 ? 3 : h < 4 ? 4 : h < 12 ? 5 : h < 24 ? 6 : h < 48 ? 7 : 8;
    unsigned code = 0;
    for (unsigned h = 0; h < 64;) {
      const unsigned len = length[h];
      std::vector<unsigned> reversed;
      for (; h < 64 && length[h] == len; ++h) {
        unsigned r = 0;
        for (unsigned i = 0; i < len; ++i) r |= ((code >> i) & 1u) << (len - 1 - i);
        reversed.push_back(r);
        ++code;
      }
      std::sort(reversed.begin(), reversed.end());
      for (std::size_t i = 0; i < reversed.size(); ++i)
        value[h - reversed.size() + i] = static_cast<std::uint8_t>(reversed[i]);
      code <<= 1;
    }
  }
};

const DistanceCode& Distances() {
  static const DistanceCode code;
  return code;
}

// A symbol's code, first bit lowest, as long as the tree is deep (at most
// 314 bits: a tree of 315 leaves).
struct Code {
  std::array<std::uint32_t, 10> words{};
  unsigned length = 0;
  void Append(unsigned bit) {
    words[length / 32] |= bit << (length % 32);
    ++length;
  }
  void WriteTo(BitOutput& bits) const {
    unsigned left = length;
    for (std::size_t i = 0; left != 0; ++i) {
      const unsigned n = std::min(left, 32u);
      bits.Put(words[i], n);
      left -= n;
    }
  }
};

struct Tree {
  std::vector<std::uint16_t> entries;  // the node list
  unsigned width = 0;
  std::array<Code, kSymbolCount> codes{};
};

// Builds a Huffman tree over the symbols with a nonzero count and lays it
// out as a node list whose last pair is the root.
Tree BuildTree(const std::array<std::uint64_t, kSymbolCount>& counts) {
  struct Node {
    int left = -1, right = -1;  // children; both -1 for a leaf
    unsigned symbol = 0;
  };
  std::vector<Node> nodes;
  using Item = std::pair<std::uint64_t, int>;  // weight, node
  std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
  for (unsigned s = 0; s < kSymbolCount; ++s) {
    if (counts[s] == 0) continue;
    nodes.push_back({-1, -1, s});
    queue.push({counts[s], static_cast<int>(nodes.size() - 1)});
  }
  // A tree needs at least one pair: give a lone symbol a partner.
  for (unsigned s = 0; queue.size() < 2; ++s) {
    if (counts[s] != 0) continue;
    nodes.push_back({-1, -1, s});
    queue.push({0, static_cast<int>(nodes.size() - 1)});
  }
  while (queue.size() > 1) {
    const Item a = queue.top();
    queue.pop();
    const Item b = queue.top();
    queue.pop();
    nodes.push_back({a.second, b.second, 0});
    queue.push({a.first + b.first, static_cast<int>(nodes.size() - 1)});
  }
  const int root = queue.top().second;
  const std::size_t leaves = (nodes.size() + 1) / 2;
  if (leaves > kMaxLeaves) throw std::logic_error("too many symbols for one tree");

  Tree tree;
  const std::size_t n = 2 * (leaves - 1);
  tree.entries.assign(n, 0);
  // Breadth first from the root: each inner node gets the next pair slot
  // going down from N - 2.
  struct Pending {
    int node;
    std::size_t slot;
    Code code;
  };
  std::vector<Pending> queueOfPairs{{root, n - 2, {}}};
  std::size_t nextSlot = n - 2;
  for (std::size_t i = 0; i < queueOfPairs.size(); ++i) {
    const Pending pair = queueOfPairs[i];
    const Node& node = nodes[static_cast<std::size_t>(pair.node)];
    const int children[2] = {node.left, node.right};
    for (unsigned bit = 0; bit < 2; ++bit) {
      const Node& child = nodes[static_cast<std::size_t>(children[bit])];
      Code code = pair.code;
      code.Append(bit);
      if (child.left < 0) {
        tree.entries[pair.slot + bit] = static_cast<std::uint16_t>(n + child.symbol);
        tree.codes[child.symbol] = code;
      } else {
        nextSlot -= 2;
        tree.entries[pair.slot + bit] = static_cast<std::uint16_t>(nextSlot);
        queueOfPairs.push_back({children[bit], nextSlot, code});
      }
    }
  }
  const unsigned largest = *std::max_element(tree.entries.begin(), tree.entries.end());
  tree.width = static_cast<unsigned>(std::bit_width(largest));
  return tree;
}

// Replays the items over the initial spaces and gives the bytes they stand
// for; checks every item on the way.
std::vector<std::uint8_t> Replay(std::span<const LzItem> items) {
  std::vector<std::uint8_t> buf(kHistory, ' ');
  for (const LzItem& item : items) {
    const std::size_t written = buf.size() - kHistory;
    if (item.length == 0) {
      if (item.value > 255) throw std::invalid_argument("literal above 255");
      buf.push_back(static_cast<std::uint8_t>(item.value));
      continue;
    }
    if (item.length < kMinMatch || item.length > kMaxMatch) throw std::invalid_argument("match length outside 3..255");
    if (item.value == 0 || item.value > LzMaxDistance(written))
      throw std::invalid_argument("match distance beyond the limit of its position");
    for (std::size_t i = 0; i < item.length; ++i) {
      const std::uint8_t b = buf[buf.size() - item.value];
      buf.push_back(b);
    }
  }
  return buf;
}

// ---- Match finding ---------------------------------------------------------

constexpr unsigned kHashBits = 15;
constexpr unsigned kNiceLength = 128;  // stop searching at a match this long
constexpr unsigned kLazyBelow = 32;    // try the next position before a shorter match

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Positions count from the start of the history: the 8192 initial spaces,
// then the data, then zeros (compares and hashes read a little past the
// end). The finder looks at the stream through a window of its own that
// holds the history any match may reach and the bytes any match may take,
// so that it needs no copy of the data.
class MatchFinder {
 public:
  MatchFinder(std::span<const std::uint8_t> data, const LzHuffmanOptions& options)
      : data_(data),
        end_(kHistory + data.size()),
        window_(kWindow),
        head_(std::size_t{1} << kHashBits, -1),
        prev_(kHistory, -1),
        maxMatch_(std::clamp(options.maxMatch, kMinMatch, kMaxMatch)),
        chainLimit_(std::max(options.chainLimit, 1u)) {
    Slide(0);
  }

  std::size_t begin() const { return kHistory; }
  std::size_t end() const { return end_; }
  std::uint8_t at(std::size_t pos) {
    Reach(pos);
    return Byte(pos);
  }

  struct Match {
    unsigned length = 0;
    unsigned distance = 0;
  };

  // The longest match for the bytes at `pos` within the position's reach;
  // length 0 when there is none of 3 bytes or more.
  Match Find(std::size_t pos) {
    Reach(pos);
    InsertUpTo(pos);
    Match best;
    const std::size_t maxLength = std::min<std::size_t>(maxMatch_, end_ - pos);
    if (maxLength < kMinMatch) return best;
    const std::size_t reach = LzMaxDistance(pos - kHistory);
    unsigned bestLength = kMinMatch - 1;
    std::int32_t cand = head_[Hash(pos)];
    for (unsigned chain = chainLimit_; cand >= 0 && chain != 0; --chain) {
      const auto c = static_cast<std::size_t>(cand);
      if (pos - c > reach) break;
      if (Byte(c + bestLength) == Byte(pos + bestLength)) {
        const auto length = static_cast<unsigned>(MatchLength(c, pos, maxLength));
        if (length > bestLength) {
          bestLength = length;
          best = {length, static_cast<unsigned>(pos - c)};
          if (length >= maxLength || length >= kNiceLength) break;
        }
      }
      const std::int32_t next = prev_[c % kHistory];
      if (next >= cand) break;
      cand = next;
    }
    return best;
  }

 private:
  // The window: the history, the longest match and the bytes a compare
  // reads past it, and a stretch to slide by.
  static constexpr std::size_t kAhead = kMaxMatch + 16;
  static constexpr std::size_t kWindow = kHistory + kAhead + (std::size_t{1} << 18);

  // The stream's byte at `pos`.
  std::uint8_t StreamByte(std::size_t pos) const {
    if (pos < kHistory) return ' ';
    return pos < end_ ? data_[pos - kHistory] : 0;
  }
  // Makes the window start at `from` and fills it.
  void Slide(std::size_t from) {
    const std::size_t kept = from < base_ + filled_ ? base_ + filled_ - from : 0;
    if (kept != 0) std::memmove(window_.data(), window_.data() + (from - base_), kept);
    base_ = from;
    filled_ = kept;
    // The data straight from its span; the spaces before it and the zeros
    // behind it byte by byte.
    while (filled_ < window_.size()) {
      const std::size_t pos = base_ + filled_;
      if (pos >= kHistory && pos < end_) {
        const std::size_t n = std::min(window_.size() - filled_, end_ - pos);
        std::memcpy(window_.data() + filled_, data_.data() + (pos - kHistory), n);
        filled_ += n;
      } else {
        window_[filled_++] = StreamByte(pos);
      }
    }
  }
  // Everything a search at `pos` reads is in the window: the history it
  // may reach, the positions not yet in the chains, the match's bytes.
  void Reach(std::size_t pos) {
    if (pos + kAhead <= base_ + filled_) return;
    const std::size_t low = std::min(nextInsert_, pos > kHistory ? pos - kHistory : 0);
    Slide(low);
  }
  std::uint8_t Byte(std::size_t pos) const { return window_[pos - base_]; }
  const std::uint8_t* At(std::size_t pos) const { return window_.data() + (pos - base_); }

  std::uint32_t Hash(std::size_t pos) const {
    const std::uint8_t* p = At(pos);
    const std::uint32_t v = p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
  }
  // Enters every position before `pos` into the chains, the initial spaces
  // too, so that matches may reach into them.
  void InsertUpTo(std::size_t pos) {
    for (; nextInsert_ < pos; ++nextInsert_) {
      const std::uint32_t h = Hash(nextInsert_);
      prev_[nextInsert_ % kHistory] = head_[h];
      head_[h] = static_cast<std::int32_t>(nextInsert_);
    }
  }
  std::size_t MatchLength(std::size_t from, std::size_t pos, std::size_t maxLength) const {
    const std::uint8_t* a = At(from);
    const std::uint8_t* b = At(pos);
    std::size_t n = 0;
    while (n + 8 <= maxLength) {
      const std::uint64_t diff = Load64(a + n) ^ Load64(b + n);
      if (diff != 0) {
        if constexpr (std::endian::native == std::endian::little)
          return std::min(maxLength, n + static_cast<std::size_t>(std::countr_zero(diff)) / 8);
        break;
      }
      n += 8;
    }
    while (n < maxLength && a[n] == b[n]) ++n;
    return n;
  }

  std::span<const std::uint8_t> data_;
  std::size_t end_;
  std::vector<std::uint8_t> window_;
  std::size_t base_ = 0;    // the position of window_[0]
  std::size_t filled_ = 0;  // the window's bytes that hold the stream
  std::vector<std::int32_t> head_;
  std::vector<std::int32_t> prev_;  // by position modulo 8192: the previous position with the same hash
  std::size_t nextInsert_ = 0;
  unsigned maxMatch_;
  unsigned chainLimit_;
};

// Hands each item LZ77 chooses for `data` to `item`, in order, and tells
// `progress` how far through the data it is.
template <typename Each>
void Parse(std::span<const std::uint8_t> data, const LzHuffmanOptions& options, const EncodeProgress& progress,
           Each&& item) {
  if (options.literalsOnly) {
    for (std::uint8_t b : data) item(LzItem{0, b});
    return;
  }
  MatchFinder finder(data, options);
  std::size_t pos = finder.begin();
  std::size_t reported = pos;
  while (pos < finder.end()) {
    if (pos - reported >= kProgressStep) progress((reported = pos) - finder.begin());
    MatchFinder::Match m = finder.Find(pos);
    if (m.length == 0) {
      item(LzItem{0, finder.at(pos)});
      ++pos;
      continue;
    }
    if (options.lazy && m.length < kLazyBelow && pos + 1 < finder.end()) {
      const MatchFinder::Match next = finder.Find(pos + 1);
      if (next.length > m.length) {
        item(LzItem{0, finder.at(pos)});
        ++pos;
        m = next;
      }
    }
    item(LzItem{static_cast<std::uint16_t>(m.length), static_cast<std::uint16_t>(m.distance)});
    pos += m.length;
  }
}

// ---- The stream ------------------------------------------------------------

// A tree holds at most 315 leaves. When literals, the end and the lengths
// used come to more, keep the lengths that cover the most bytes (always 3,
// so that every match can be cut into kept lengths and at most two
// literals) and split the other matches: `bestKept` gives, for each
// length, the longest kept length up to it.
struct Fit {
  bool on = false;
  std::array<unsigned, kMaxMatch + 1> bestKept{};
};

// What a pass over the items counts: the symbols, the bytes each length
// covers (for the fit), and the bits the distances take.
struct Tally {
  std::array<std::uint64_t, kSymbolCount> counts{};
  std::array<std::uint64_t, kMaxMatch + 1> covered{};
  std::uint64_t distanceBits = 0;
  std::size_t written = 0;  // bytes the items stand for so far

  void Add(const LzItem& item) {
    if (item.length == 0) {
      ++counts[item.value];
      ++written;
      return;
    }
    ++counts[item.length + kLengthBias];
    covered[item.length] += item.length;
    const unsigned lowCount = LowBitCount(written);
    distanceBits += Distances().length[(item.value - 1u) >> lowCount] + lowCount;
    written += item.length;
  }
  std::size_t Symbols() const {
    std::size_t n = 1;  // the end symbol
    for (std::uint64_t c : counts) n += c != 0;
    return n;
  }
};

Fit FitFor(const Tally& tally, std::span<const std::uint8_t> bytes) {
  Fit fit;
  fit.on = true;
  std::array<bool, 256> byteSeen{};
  for (std::uint8_t b : bytes) byteSeen[b] = true;
  const auto literals = static_cast<std::size_t>(std::count(byteSeen.begin(), byteSeen.end(), true));
  const std::size_t budget = kMaxLeaves - 1 - literals;  // lengths that may stay; 58 or more
  std::vector<unsigned> lengths(kMaxMatch - kMinMatch + 1);
  std::iota(lengths.begin(), lengths.end(), kMinMatch);
  std::stable_sort(lengths.begin(), lengths.end(), [&](unsigned a, unsigned b) {
    if ((a == kMinMatch) != (b == kMinMatch)) return a == kMinMatch;
    return tally.covered[a] > tally.covered[b];
  });
  for (std::size_t i = 0; i < budget && i < lengths.size(); ++i) fit.bestKept[lengths[i]] = lengths[i];
  for (unsigned l = 1; l <= kMaxMatch; ++l) fit.bestKept[l] = std::max(fit.bestKept[l], fit.bestKept[l - 1]);
  return fit;
}

// Hands on the items of a stream as the fit has them: a match of a length
// that was given up cut into kept lengths and literals (the bytes it stands
// for, from `bytes`).
template <typename Each>
class Fitted {
 public:
  Fitted(const Fit& fit, std::span<const std::uint8_t> bytes, Each& each) : fit_(fit), bytes_(bytes), each_(each) {}
  void operator()(const LzItem& item) {
    if (!fit_.on) {
      each_(item);
      return;
    }
    if (item.length == 0) {
      each_(item);
      ++pos_;
      return;
    }
    unsigned left = item.length;
    while (left >= kMinMatch) {
      const unsigned take = fit_.bestKept[left];
      each_(LzItem{static_cast<std::uint16_t>(take), item.value});
      left -= take;
      pos_ += take;
    }
    for (; left != 0; --left) each_(LzItem{0, bytes_[pos_++]});
  }

 private:
  const Fit& fit_;
  std::span<const std::uint8_t> bytes_;
  Each& each_;
  std::size_t pos_ = 0;  // index in `bytes` of the next item's first byte
};

// What measuring a stream learns, and writing it needs: the fit, and the
// counts its tree is built from. `ForEach(f)` hands every item to f, in
// order, each time it is called. Gives the stream's size in bytes.
template <typename ForEach>
std::uint64_t Plan(ForEach&& forEach, std::span<const std::uint8_t> bytes, Fit& fit, Tally& tally) {
  tally = Tally{};
  fit = Fit{};
  forEach([&tally](const LzItem& item) { tally.Add(item); });
  if (tally.Symbols() > kMaxLeaves) {
    fit = FitFor(tally, bytes);
    tally = Tally{};
    auto add = [&tally](const LzItem& item) { tally.Add(item); };
    Fitted<decltype(add)> fitted(fit, bytes, add);
    forEach(fitted);
  }
  tally.counts[kEndSymbol] = 1;
  const Tree tree = BuildTree(tally.counts);
  std::uint64_t bits = 24 + std::uint64_t{tree.width} * tree.entries.size() + tally.distanceBits;
  for (unsigned s = 0; s < kSymbolCount; ++s) bits += tally.counts[s] * tree.codes[s].length;
  return (bits + 7) / 8;
}

// Writes the stream: node count, width, node list, the coded items (cut
// by the fit) and the end symbol.
template <typename ForEach>
void Emit(ForEach&& forEach, std::span<const std::uint8_t> bytes, const Fit& fit, const Tally& tally, ByteOutput& out) {
  const Tree tree = BuildTree(tally.counts);
  const DistanceCode& dist = Distances();
  BitOutput bits(out);
  const auto n = static_cast<unsigned>(tree.entries.size());
  bits.Put(n & 0xFFu, 8);
  bits.Put(n >> 8, 8);
  bits.Put(tree.width, 8);
  for (std::uint16_t entry : tree.entries) bits.Put(entry, tree.width);
  std::size_t written = 0;
  auto put = [&](const LzItem& item) {
    if (item.length == 0) {
      tree.codes[item.value].WriteTo(bits);
      ++written;
      return;
    }
    tree.codes[item.length + kLengthBias].WriteTo(bits);
    const unsigned lowCount = LowBitCount(written);
    const unsigned d = item.value - 1u;
    const unsigned high = d >> lowCount;
    bits.Put(dist.value[high], dist.length[high]);
    bits.Put(d & ((1u << lowCount) - 1), lowCount);
    written += item.length;
  };
  Fitted<decltype(put)> fitted(fit, bytes, put);
  forEach(fitted);
  tree.codes[kEndSymbol].WriteTo(bits);
  bits.AlignToByte();
}

}  // namespace

std::size_t LzMaxDistance(std::size_t written) { return std::min<std::size_t>(kHistory, 64u << LowBitCount(written)); }

std::vector<LzItem> ParseLz(std::span<const std::uint8_t> data, const LzHuffmanOptions& options) {
  std::vector<LzItem> items;
  items.reserve(data.size() / 2 + 16);
  Parse(data, options, {}, [&items](const LzItem& item) { items.push_back(item); });
  return items;
}

std::vector<std::uint8_t> EncodeLzItems(std::span<const LzItem> items) {
  const std::vector<std::uint8_t> replayed = Replay(items);
  const std::span<const std::uint8_t> bytes = std::span<const std::uint8_t>(replayed).subspan(kHistory);
  auto forEach = [items](auto&& each) {
    for (const LzItem& item : items) each(item);
  };
  Fit fit;
  Tally tally;
  Plan(forEach, bytes, fit, tally);
  VectorOutput out;
  Emit(forEach, bytes, fit, tally, out);
  return std::move(out.bytes());
}

struct LzHuffmanPlan::Parts {
  Fit fit;
  Tally tally;
};

LzHuffmanPlan::LzHuffmanPlan() : parts_(std::make_unique<Parts>()) {}
LzHuffmanPlan::~LzHuffmanPlan() = default;

std::uint64_t LzHuffmanPlan::Measure(std::span<const std::uint8_t> data, const LzHuffmanOptions& options,
                                     const EncodeProgress& progress) {
  auto forEach = [&](auto&& each) { Parse(data, options, progress, each); };
  return Plan(forEach, data, parts_->fit, parts_->tally);
}

void LzHuffmanPlan::Write(std::span<const std::uint8_t> data, const LzHuffmanOptions& options, ByteOutput& out,
                          const EncodeProgress& progress) const {
  auto forEach = [&](auto&& each) { Parse(data, options, progress, each); };
  Emit(forEach, data, parts_->fit, parts_->tally, out);
}

std::vector<std::uint8_t> EncodeLzHuffman(std::span<const std::uint8_t> data) {
  return EncodeLzHuffman(data, LzHuffmanOptions{});
}

std::vector<std::uint8_t> EncodeLzHuffman(std::span<const std::uint8_t> data, const LzHuffmanOptions& options) {
  LzHuffmanPlan plan;
  plan.Measure(data, options);
  VectorOutput out;
  plan.Write(data, options, out);
  return std::move(out.bytes());
}

}  // namespace tavo::encode
