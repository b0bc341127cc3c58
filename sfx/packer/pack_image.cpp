#include "pack_image.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <queue>

#include "decoders/lz_huffman.h"
#include "encoders/lz_huffman_encoder.h"

namespace tavo::pack {
namespace {

using encode::LzItem;

constexpr std::size_t kHistory = 8192;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 255;
constexpr unsigned kSymbols = 510;  // literals, the end, lengths 3..255
constexpr unsigned kLengthBias = 254;

// The bits of a distance's high part, by its value (the stream's fixed code).
constexpr unsigned HighBits(unsigned high) {
  return high < 1 ? 3 : high < 4 ? 4 : high < 12 ? 5 : high < 24 ? 6 : high < 48 ? 7 : 8;
}

// The distance's low bits at a match that starts `written` bytes in.
unsigned LowBits(std::size_t written) {
  return static_cast<unsigned>(std::clamp(static_cast<int>(std::bit_width(written + kLzStartPosition)) - 6, 0, 7));
}

// Code lengths of a Huffman code for `counts`; a symbol never counted gets
// the length it would cost to bring in (longer than any, and the node pair
// the tree then needs).
std::array<double, kSymbols> CodeLengths(const std::array<std::uint64_t, kSymbols>& counts) {
  struct Node {
    int parent = -1;
  };
  std::vector<Node> nodes(kSymbols);
  using Item = std::pair<std::uint64_t, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
  for (unsigned s = 0; s < kSymbols; ++s)
    if (counts[s] != 0) queue.push({counts[s], static_cast<int>(s)});
  while (queue.size() > 1) {
    const Item a = queue.top();
    queue.pop();
    const Item b = queue.top();
    queue.pop();
    nodes.push_back({});
    nodes[static_cast<std::size_t>(a.second)].parent = nodes[static_cast<std::size_t>(b.second)].parent =
        static_cast<int>(nodes.size() - 1);
    queue.push({a.first + b.first, static_cast<int>(nodes.size() - 1)});
  }
  std::array<double, kSymbols> lengths{};
  double longest = 1;
  for (unsigned s = 0; s < kSymbols; ++s) {
    if (counts[s] == 0) continue;
    unsigned depth = 0;
    for (int n = nodes[s].parent; n >= 0; n = nodes[static_cast<std::size_t>(n)].parent) ++depth;
    lengths[s] = std::max(depth, 1u);
    longest = std::max(longest, lengths[s]);
  }
  for (unsigned s = 0; s < kSymbols; ++s)
    if (counts[s] == 0) lengths[s] = longest + 1 + 2 * 11;
  return lengths;
}

// The cheapest items for `data` under the code lengths `cost`, over every
// match the chains offer (for each length the nearest distance, which
// never costs more than a farther one).
std::vector<LzItem> CheapestItems(std::span<const std::uint8_t> data, const std::array<double, kSymbols>& cost) {
  std::vector<std::uint8_t> buf(kHistory, ' ');
  buf.insert(buf.end(), data.begin(), data.end());
  const std::size_t n = data.size();
  constexpr unsigned kHashBits = 16;
  std::vector<std::int32_t> head(std::size_t{1} << kHashBits, -1), previous(buf.size(), -1);
  auto hash = [&](std::size_t p) {
    const std::uint32_t v = buf[p] | std::uint32_t{buf[p + 1]} << 8 | std::uint32_t{buf[p + 2]} << 16;
    return (v * 2654435761u) >> (32 - kHashBits);
  };
  std::vector<double> best(n + 1, std::numeric_limits<double>::infinity());
  std::vector<LzItem> step(n + 1);
  best[0] = 0;
  std::size_t inserted = 0;
  std::array<unsigned, kMaxMatch + 1> nearest{};
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t pos = kHistory + i;
    for (; inserted < pos && inserted + 2 < buf.size(); ++inserted) {
      const std::uint32_t h = hash(inserted);
      previous[inserted] = head[h];
      head[h] = static_cast<std::int32_t>(inserted);
    }
    const double here = best[i];
    if (here + cost[data[i]] < best[i + 1]) {
      best[i + 1] = here + cost[data[i]];
      step[i + 1] = {0, data[i]};
    }
    const std::size_t maxLength = std::min<std::size_t>(kMaxMatch, n - i);
    if (maxLength < kMinMatch) continue;
    const std::size_t reach = encode::LzMaxDistance(i);
    unsigned longest = kMinMatch - 1;
    unsigned chain = 4096;
    for (std::int32_t c = head[hash(pos)]; c >= 0 && chain-- != 0; c = previous[static_cast<std::size_t>(c)]) {
      const std::size_t distance = pos - static_cast<std::size_t>(c);
      if (distance > reach) break;
      unsigned length = 0;
      while (length < maxLength && buf[static_cast<std::size_t>(c) + length] == buf[pos + length]) ++length;
      for (unsigned l = longest + 1; l <= length; ++l) nearest[l] = static_cast<unsigned>(distance);
      longest = std::max(longest, length);
      if (longest == maxLength) break;
    }
    const unsigned low = LowBits(i);
    for (unsigned l = kMinMatch; l <= longest; ++l) {
      const unsigned d = nearest[l] - 1;
      const double price = here + cost[l + kLengthBias] + HighBits(d >> low) + low;
      if (price < best[i + l]) {
        best[i + l] = price;
        step[i + l] = {static_cast<std::uint16_t>(l), static_cast<std::uint16_t>(nearest[l])};
      }
    }
  }
  std::vector<LzItem> items;
  for (std::size_t at = n; at != 0; at -= step[at].length == 0 ? 1 : step[at].length) items.push_back(step[at]);
  std::reverse(items.begin(), items.end());
  return items;
}

std::uint32_t Le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

void FilterCalls(std::span<std::uint8_t> image, Machine machine, bool absolute) {
  if (machine == Machine::X86_64) {
    for (std::size_t i = 0; i + 5 <= image.size();) {
      if ((image[i] & 0xFE) != 0xE8) {
        ++i;
        continue;
      }
      const auto next = static_cast<std::uint32_t>(i + 5);
      const std::uint32_t operand = Le32(&image[i + 1]);
      PutLe32(&image[i + 1], absolute ? operand + next : operand - next);
      i += 5;
    }
  } else {
    for (std::size_t i = 0; i + 4 <= image.size(); i += 4) {
      const std::uint32_t word = Le32(&image[i]);
      if ((word >> 26) != 0x25) continue;  // BL
      const auto here = static_cast<std::uint32_t>(i / 4);
      PutLe32(&image[i], 0x94000000u | ((absolute ? word + here : word - here) & 0x03FFFFFFu));
    }
  }
}

std::vector<std::uint8_t> PackImage(std::span<const std::uint8_t> plain, Machine machine) {
  std::vector<std::uint8_t> image(plain.begin(), plain.end());
  FilterCalls(image, machine, true);
  encode::LzHuffmanOptions options;
  options.chainLimit = 4096;
  std::vector<LzItem> items = encode::ParseLz(image, options);
  std::vector<std::uint8_t> packed = encode::EncodeLzItems(items);
  // Parse again and again under the code the last parse gave.
  for (int round = 0; round < 3; ++round) {
    std::array<std::uint64_t, kSymbols> counts{};
    for (const LzItem& item : items) ++counts[item.length == 0 ? item.value : item.length + kLengthBias];
    items = CheapestItems(image, CodeLengths(counts));
    std::vector<std::uint8_t> again = encode::EncodeLzItems(items);
    if (again.size() < packed.size()) packed = std::move(again);
  }
  return packed;
}

std::vector<std::uint8_t> UnpackImage(std::span<const std::uint8_t> packed, std::size_t size, Machine machine) {
  auto state = std::make_unique<LzHuffmanState>();
  LzHuffmanInit(*state);
  std::vector<std::uint8_t> image(size + 1);
  DecoderCall call;
  call.input = packed;
  call.output = image;
  call.lastInput = true;
  if (LzHuffmanDecode(call, *state) != DecodeResult::StreamEnded || call.written != size) return {};
  image.resize(size);
  FilterCalls(image, machine, false);
  return image;
}

}  // namespace tavo::pack
