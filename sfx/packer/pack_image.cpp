/*
 * Compresses an executable image and restores it again. Packing first makes branch and data
 * operands absolute, then alternates two steps: a search for the cheapest parse under a table of
 * bit prices, and a range coding of that parse, whose counts and model snapshots become the next
 * round's prices. Unpacking runs the runtime's decoder and undoes the operand filter. The pricing
 * code walks the same decisions in the same model entries as the coder, so a change to how an item
 * is coded has to be made in both, and in the decoder.
 */
#include "pack_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "../runtime/image_decoder.h"

namespace tavo::pack {
namespace {

using namespace image_packing;

// Counts, prices and snapshots see Model as one flat array of 16-bit probabilities, so it may hold
// nothing else.
constexpr std::size_t kProbabilities = sizeof(Model) / sizeof(std::uint16_t);

// An item of the parse: a literal (length 0), a match or a repeat.
struct Item {
  // A default Item is therefore a literal, which still covers one byte of data; code that steps by
  // length has to allow for this.
  std::uint8_t length = 0;
  bool repeat = false;
  // Counted from 1. For a repeat the coder does not read it: the distance is the one of the last
  // match.
  std::uint32_t distance = 0;
};

// The slot of a distance less one (as the decoder counts it).
unsigned SlotOf(std::uint32_t distance) {
  // Small values are their own slots, which also keeps zero from __builtin_clz. Above them a slot
  // holds the top bit's place and the bit below it: 13 (binary 1101) has top 3 and next bit 1, so
  // slot 7, whose values start at 12 and leave 2 low bits to code.
  if (distance < 4) return distance;
  const unsigned top = 31 - static_cast<unsigned>(__builtin_clz(distance));
  return 2 * top + ((distance >> (top - 1)) & 1);
}

// ---- The range coder's writing side ----------------------------------------------

class RangeEncoder {
 public:
  // Counts every bit coded, per probability, when `counts` is given.
  RangeEncoder(Model& model, std::uint32_t (*counts)[2]) : model_(model), counts_(counts) {}

  // Splits the range in proportion to the probability of a zero, which takes the lower part, then
  // moves the probability towards the bit seen. The shifted steps round down to nothing near both
  // ends, so neither bit's odds ever reach zero.
  void Bit(std::uint16_t& probability, unsigned bit) {
    // The entry's offset in the model is its index, so the reference must point into model_ itself
    // and not to a copy.
    if (counts_ != nullptr) ++counts_[&probability - reinterpret_cast<std::uint16_t*>(&model_)][bit];
    const std::uint32_t bound = (range_ >> kProbabilityBits) * probability;
    if (bit == 0) {
      range_ = bound;
      probability = static_cast<std::uint16_t>(probability + (((1u << kProbabilityBits) - probability) >> kAdaptShift));
    } else {
      low_ += bound;
      range_ -= bound;
      probability = static_cast<std::uint16_t>(probability - (probability >> kAdaptShift));
    }
    Normalize();
  }
  // Codes the highest bit first. The leading 1 in `symbol` keeps nodes of different depths apart:
  // value 5 in 3 bits uses nodes 1, 3 and 6, and node 0 stays unused.
  void Tree(std::uint16_t* tree, unsigned bits, unsigned value) {
    unsigned symbol = 1;
    for (unsigned i = bits; i-- != 0;) {
      const unsigned bit = (value >> i) & 1;
      Bit(tree[symbol], bit);
      symbol = symbol << 1 | bit;
    }
  }
  // Lowest bit first, for values whose low bits are the more predictable: value 6 in 3 bits uses
  // nodes 1, 2 and 5.
  void ReverseTree(std::uint16_t* tree, unsigned bits, unsigned value) {
    unsigned symbol = 1;
    for (unsigned i = 0; i < bits; ++i) {
      const unsigned bit = (value >> i) & 1;
      Bit(tree[symbol], bit);
      symbol = symbol << 1 | bit;
    }
  }
  // Bits at even odds, outside the model: they are not counted, and Prices::Distance charges one
  // bit for each.
  void Direct(unsigned bits, unsigned value) {
    for (unsigned i = bits; i-- != 0;) {
      range_ >>= 1;
      if (((value >> i) & 1) != 0) low_ += range_;
      Normalize();
    }
  }
  // Three ranges of 8, 8 and 64 lengths, so `length` must lie from kMinMatch to kMinMatch + 79.
  // Ten above kMinMatch is coded as choice 1, choice2 0 and the value 2 in `mid`.
  void Length(LengthModel& m, unsigned length) {
    const unsigned l = length - kMinMatch;
    if (l < 8) {
      Bit(m.choice, 0);
      Tree(m.low, 3, l);
    } else if (l < 16) {
      Bit(m.choice, 1);
      Bit(m.choice2, 0);
      Tree(m.mid, 3, l - 8);
    } else {
      Bit(m.choice, 1);
      Bit(m.choice2, 1);
      Tree(m.high, 6, l - 16);
    }
  }
  // Five shifts push out the cached byte and the four bytes of low_. The output is moved away, so
  // the coder is finished after this.
  std::vector<std::uint8_t> Finish() {
    for (int i = 0; i < 5; ++i) ShiftLow();
    return std::move(out_);
  }

 private:
  void Normalize() {
    while (range_ < kTop) {
      range_ <<= 8;
      ShiftLow();
    }
  }
  void ShiftLow() {
    // A top byte of 0xFF without a carry cannot be written yet, as a later carry would still
    // ripple through it; it is only counted. Otherwise the held bytes are settled: a cache of 0x12
    // with two held 0xFF comes out as 12 FF FF, or as 13 00 00 with a carry.
    if (static_cast<std::uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      const auto carry = static_cast<std::uint8_t>(low_ >> 32);
      std::uint8_t byte = cache_;
      do {
        out_.push_back(static_cast<std::uint8_t>(byte + carry));
        byte = 0xFF;
      } while (--cacheSize_ != 0);
      cache_ = static_cast<std::uint8_t>(low_ >> 24);
    }
    ++cacheSize_;
    // Drops the carry and the top byte, both already accounted for in the output, the cache or the
    // count.
    low_ = (low_ & 0x00FFFFFFu) << 8;
  }

  Model& model_;
  std::uint32_t (*counts_)[2];
  std::uint64_t low_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
  std::uint8_t cache_ = 0;
  // The cached byte plus the 0xFF bytes held behind it.
  std::uint64_t cacheSize_ = 1;
  std::vector<std::uint8_t> out_;
};

// The probabilities of the model as the coding had them, every so many
// bytes of the image.
constexpr std::size_t kSnapshotBytes = 256;
using Snapshots = std::vector<std::vector<std::uint16_t>>;

// Codes `items` for `data`; counts the bits per probability into `counts`,
// and keeps the model every kSnapshotBytes into `snapshots`.
std::vector<std::uint8_t> Encode(std::span<const std::uint8_t> data, const std::vector<Item>& items,
                                 std::uint32_t (*counts)[2], Snapshots& snapshots) {
  snapshots.clear();
  auto model = std::make_unique<Model>();
  std::uint16_t* const probabilities = reinterpret_cast<std::uint16_t*>(model.get());
  std::fill(probabilities, probabilities + kProbabilities, kEven);
  RangeEncoder coder(*model, counts);
  std::size_t pos = 0;
  // The starting distance and state are also those of the first node in CheapestItems; the two
  // must agree, since a repeat may come before the first match.
  std::uint32_t last = 1;
  // 0 after a literal, 1 after a match, 2 after a repeat.
  unsigned state = 0;
  // Snapshots are taken between items, so one may stem from a little past its boundary, and a last
  // item that crosses a boundary leaves that one without a snapshot.
  for (const Item& item : items) {
    while (snapshots.size() * kSnapshotBytes <= pos) snapshots.emplace_back(probabilities, probabilities + kProbabilities);
    const unsigned before = pos == 0 ? 0 : data[pos - 1];
    if (item.length == 0) {
      coder.Bit(model->isMatch[state][before], 0);
      std::uint16_t* const literal = model->literal[before >> (8 - kLiteralContextBits)];
      const unsigned byte = data[pos];
      unsigned symbol = 1;
      unsigned i = 8;
      if (state != 0) {
        // A nonzero state means that a copy at distance `last` has just ended here, so this byte
        // exists. It is a good hint, often by being the one the data departs from.
        unsigned match = data[pos - last];
        while (i-- != 0) {
          const unsigned matchBit = (match >> 7) & 1, bit = (byte >> i) & 1;
          match <<= 1;
          coder.Bit(literal[((1 + matchBit) << 8) + symbol], bit);
          symbol = symbol << 1 | bit;
          // From the first differing bit on, the hint is worthless and the plain tree takes over.
          // Byte 0x41 against 0x61 differs in the third bit: three bits use the hinted trees, five
          // the plain one. If all eight agree, `symbol` has reached 0x100 and the next loop is
          // skipped.
          if (bit != matchBit) break;
        }
      }
      while (symbol < 0x100) {
        const unsigned bit = (byte >> --i) & 1;
        coder.Bit(literal[symbol], bit);
        symbol = symbol << 1 | bit;
      }
      ++pos;
      state = 0;
      continue;
    }
    coder.Bit(model->isMatch[state][before], 1);
    if (item.repeat) {
      coder.Bit(model->isRepeat[state], 1);
      // A repeat may be one byte long, below what Length can code, hence the one added; the parse
      // keeps repeats shorter than kMaxMatch for the same reason.
      coder.Length(model->repeatLength, item.length + 1u);
      state = 2;
    } else {
      coder.Bit(model->isRepeat[state], 0);
      coder.Length(model->matchLength, item.length);
      const std::uint32_t d = item.distance - 1;
      const unsigned slot = SlotOf(d);
      // Short matches favour near distances, so the slot's odds depend on the length, up to a cap
      // beyond which all lengths share a tree.
      coder.Tree(model->slot[std::min(item.length - kMinMatch, kSlotStates - 1)], 6, slot);
      if (slot >= 4) {
        const unsigned bits = (slot >> 1) - 1;
        const std::uint32_t base = (2 | (slot & 1)) << bits;
        if (slot < kEndTreeSlot) {
          // The offset packs the trees of successive slots without gaps, as their nodes count from
          // 1: slot 4 uses entry 0, slot 5 entry 1, slot 6 entries 2 to 4 and slot 7 entries 5 to
          // 7.
          coder.ReverseTree(model->treeBits + base - slot - 1, bits, d - base);
        } else {
          // Far distances have middle bits close to random, which go out unmodelled; the lowest
          // bits keep odds of their own because code and data are often aligned.
          coder.Direct(bits - kAlignBits, (d - base) >> kAlignBits);
          coder.ReverseTree(model->align, kAlignBits, (d - base) & ((1u << kAlignBits) - 1));
        }
      }
      // Only a match sets the distance that later repeats and hinted literals use.
      last = item.distance;
      state = 1;
    }
    pos += item.length;
  }
  return coder.Finish();
}

// ---- The parse ------------------------------------------------------------------------

// What each decision costs, in bits, under the odds a coding counted, and
// (the model adapts as it goes) halfway towards the odds its model had at
// that place: some 60 bytes less of the extractor's image than the counts
// alone.
struct Prices {
  explicit Prices(const std::uint32_t (*counts)[2]) {
    for (std::size_t i = 0; i < kProbabilities; ++i) {
      // The 0.4 keeps the price of a bit never seen finite: after 3 zeros and no ones, a zero
      // costs about 0.16 bits and a one about 3.25. Without counts every decision costs one bit.
      const double zeros = counts == nullptr ? 1 : counts[i][0] + 0.4, ones = counts == nullptr ? 1 : counts[i][1] + 0.4;
      bit[i][0] = -std::log2(zeros / (zeros + ones));
      bit[i][1] = -std::log2(ones / (zeros + ones));
    }
  }
  Prices(const std::uint32_t (*counts)[2], const std::vector<std::uint16_t>& there) : Prices(counts) {
    for (std::size_t i = 0; i < kProbabilities; ++i) {
      // Snapshot entries are the odds of a zero. The average is taken over the two prices, not
      // over the odds.
      const double zero = there[i] / double{1u << kProbabilityBits};
      bit[i][0] = (bit[i][0] - std::log2(zero)) / 2;
      bit[i][1] = (bit[i][1] - std::log2(1 - zero)) / 2;
    }
  }
  // Only the address of `probability` matters, not its value; it must belong to this object's own
  // model.
  double Bit(const std::uint16_t& probability, unsigned b) const {
    return bit[&probability - reinterpret_cast<const std::uint16_t*>(&model)][b];
  }
  double Tree(const std::uint16_t* tree, unsigned bits, unsigned value) const {
    double price = 0;
    for (unsigned i = bits, symbol = 1; i-- != 0;) {
      const unsigned b = (value >> i) & 1;
      price += Bit(tree[symbol], b);
      symbol = symbol << 1 | b;
    }
    return price;
  }
  double ReverseTree(const std::uint16_t* tree, unsigned bits, unsigned value) const {
    double price = 0;
    for (unsigned i = 0, symbol = 1; i < bits; ++i) {
      const unsigned b = (value >> i) & 1;
      price += Bit(tree[symbol], b);
      symbol = symbol << 1 | b;
    }
    return price;
  }
  double Length(const LengthModel& m, unsigned length) const {
    const unsigned l = length - kMinMatch;
    if (l < 8) return Bit(m.choice, 0) + Tree(m.low, 3, l);
    if (l < 16) return Bit(m.choice, 1) + Bit(m.choice2, 0) + Tree(m.mid, 3, l - 8);
    return Bit(m.choice, 1) + Bit(m.choice2, 1) + Tree(m.high, 6, l - 16);
  }
  double Distance(std::uint32_t distance, unsigned length) const {
    const std::uint32_t d = distance - 1;
    const unsigned slot = SlotOf(d);
    double price = Tree(model.slot[std::min(length - kMinMatch, kSlotStates - 1)], 6, slot);
    if (slot >= 4) {
      const unsigned bits = (slot >> 1) - 1;
      const std::uint32_t base = (2 | (slot & 1)) << bits;
      if (slot < kEndTreeSlot) {
        price += ReverseTree(model.treeBits + base - slot - 1, bits, d - base);
      } else {
        // The unmodelled middle bits cost exactly one bit each, so only their number enters the
        // price.
        price += bits - kAlignBits + ReverseTree(model.align, kAlignBits, (d - base) & ((1u << kAlignBits) - 1));
      }
    }
    return price;
  }
  // Follows Encode's literal path bit for bit; a negative `match` stands for no hint.
  double Literal(unsigned byte, unsigned before, unsigned state, int match) const {
    const std::uint16_t* const literal = model.literal[before >> (8 - kLiteralContextBits)];
    double price = 0;
    unsigned symbol = 1, i = 8;
    if (state != 0 && match >= 0) {
      while (i-- != 0) {
        const unsigned matchBit = (static_cast<unsigned>(match) >> 7) & 1, b = (byte >> i) & 1;
        match <<= 1;
        price += Bit(literal[((1 + matchBit) << 8) + symbol], b);
        symbol = symbol << 1 | b;
        if (b != matchBit) break;
      }
    }
    while (symbol < 0x100) {
      const unsigned b = (byte >> --i) & 1;
      price += Bit(literal[symbol], b);
      symbol = symbol << 1 | b;
    }
    return price;
  }

  Model model{};  // its addresses index `bit`
  double bit[kProbabilities][2];
};

// The cheapest items for `data` under `prices` (one for every
// kSnapshotBytes, the last for the rest): a forward search over the
// positions, each reached by the cheapest way found, which fixes its state
// and last distance for the ways on from it.
std::vector<Item> CheapestItems(std::span<const std::uint8_t> data, const std::vector<std::unique_ptr<Prices>>& all) {
  const std::size_t n = data.size();
  struct Node {
    double cost = std::numeric_limits<double>::infinity();
    Item item;
    std::uint32_t last = 1;
    std::uint8_t from = 0;  // the state it was reached from
  };
  // The cheapest way to each position in each state: the state decides the
  // odds of what follows, so a dearer way may end cheaper.
  std::vector<std::array<Node, 3>> nodes(n + 1);
  nodes[0][0].cost = 0;
  constexpr unsigned kHashBits = 16;
  // `head` and `previous` chain the earlier positions with the same hash, newest first, and
  // `pairs` holds the latest place of each two-byte pair; -1 ends a chain or marks none.
  std::vector<std::int32_t> head(std::size_t{1} << kHashBits, -1), previous(n, -1), pairs(65536, -1);
  auto hash = [&](std::size_t p) {
    const std::uint32_t v = data[p] | std::uint32_t{data[p + 1]} << 8 | std::uint32_t{data[p + 2]} << 16;
    return (v * 2654435761u) >> (32 - kHashBits);
  };
  // Valid only from kMinMatch up to `longest`.
  std::uint32_t nearest[kMaxMatch + 1];
  for (std::size_t i = 0; i < n; ++i) {
    const Prices& prices = *all[std::min(i / kSnapshotBytes, all.size() - 1)];
    const std::size_t most = std::min<std::size_t>(kMaxMatch, n - i);
    // The matches from here, the nearest of each length.
    unsigned longest = 0;
    if (most >= kMinMatch) {
      const std::int32_t pair = pairs[data[i] | data[i + 1] << 8];
      if (pair >= 0) {
        nearest[2] = static_cast<std::uint32_t>(i - static_cast<std::size_t>(pair));
        longest = 2;
      }
    }
    if (most >= 3) {
      // Limits the time spent on very repetitive data, at the price of missing matches further
      // back.
      unsigned chain = 512;
      for (std::int32_t c = head[hash(i)]; c >= 0 && chain-- != 0; c = previous[static_cast<std::size_t>(c)]) {
        const std::size_t from = static_cast<std::size_t>(c);
        unsigned length = 0;
        while (length < most && data[from + length] == data[i + length]) ++length;
        // Candidates come nearest first, so only lengths not reached before are filled in. With
        // `longest` at 2, a candidate of length 5 at distance 40 sets entries 3 to 5, and a
        // farther one of length 7 then sets only 6 and 7. A hash collision does no harm, as the
        // bytes themselves were compared.
        for (unsigned l = std::max(longest + 1, kMinMatch); l <= length; ++l) nearest[l] = static_cast<std::uint32_t>(i - from);
        longest = std::max(longest, length);
        if (longest == most) break;
      }
    }
    const unsigned before = i == 0 ? 0 : data[i - 1];
    // Every step leads to a later position, so the three nodes here are final by now.
    for (unsigned state = 0; state < 3; ++state) {
      const Node here = nodes[i][state];
      if (here.cost == std::numeric_limits<double>::infinity()) continue;
      // Who can be reached from here.
      auto reach = [&](std::size_t to, double cost, Item item, std::uint32_t last, unsigned next) {
        Node& there = nodes[to][next];
        if (cost < there.cost) there = {cost, item, last, static_cast<std::uint8_t>(state)};
      };
      const int match = state != 0 ? data[i - here.last] : -1;
      reach(i + 1, here.cost + prices.Bit(prices.model.isMatch[state][before], 0) + prices.Literal(data[i], before, state, match),
            Item{}, here.last, 0);
      const double matchBit = here.cost + prices.Bit(prices.model.isMatch[state][before], 1);
      // Keeps the source inside the data when no copy has been made yet. The copy may overlap its
      // own output, so distance 1 covers a run of one byte.
      if (i >= here.last) {
        unsigned length = 0;
        while (length < most && data[i + length] == data[i + length - here.last]) ++length;
        const double base = matchBit + prices.Bit(prices.model.isRepeat[state], 1);
        for (unsigned l = 1; l <= length && l < kMaxMatch; ++l)
          reach(i + l, base + prices.Length(prices.model.repeatLength, l + 1), Item{static_cast<std::uint8_t>(l), true, here.last},
                here.last, 2);
      }
      if (longest >= kMinMatch) {
        const double base = matchBit + prices.Bit(prices.model.isRepeat[state], 0);
        // Shorter lengths are tried too, since stopping early can open a cheaper way on.
        for (unsigned l = kMinMatch; l <= longest; ++l)
          reach(i + l, base + prices.Length(prices.model.matchLength, l) + prices.Distance(nearest[l], l),
                Item{static_cast<std::uint8_t>(l), false, nearest[l]}, nearest[l], 1);
      }
    }
    // Entered only after the search, so that a position never matches itself; the hash needs three
    // bytes.
    if (i + 2 < n) {
      const std::uint32_t h = hash(i);
      previous[i] = head[h];
      head[h] = static_cast<std::int32_t>(i);
    }
    if (i + 1 < n) pairs[data[i] | data[i + 1] << 8] = static_cast<std::int32_t>(i);
  }
  std::vector<Item> items;
  unsigned state = 0;
  for (unsigned s = 1; s < 3; ++s)
    if (nodes[n][s].cost < nodes[n][state].cost) state = s;
  // Each node names the item that ended there and the state it started from, so the way is read
  // from the end and then reversed.
  for (std::size_t at = n; at != 0;) {
    const Node& node = nodes[at][state];
    items.push_back(node.item);
    at -= node.item.length == 0 ? 1 : node.item.length;
    state = node.from;
  }
  std::reverse(items.begin(), items.end());
  return items;
}

// `value` modulo 2^25, as a signed 25-bit number: an operand within 16 MB
// either way stays one.
std::uint32_t Within25Bits(std::uint32_t value) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(value << 7) >> 7); }

// The top byte is widened before the shift, which would otherwise run into the sign bit of an int.
std::uint32_t Le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Replaces distances by targets, so that references to one place from different places become
// equal bytes and match. Calls at 0x100 with operand 0x20 and at 0x200 with operand 0xFFFFFF20
// both become 0x125. Undoing it relies on both directions choosing the same operands, so the bytes
// that decide the choice must read the same before and after.
void FilterCalls(std::span<std::uint8_t> image, Machine machine, bool absolute) {
  if (machine == Machine::X86_64) {
    for (std::size_t i = 0; i + 6 <= image.size();) {
      std::size_t at = i + 1;  // the operand
      // The second byte selects addressing relative to the instruction pointer, with a 32-bit
      // displacement following.
      if (((image[i] & 0xF0) == 0x80 || (image[i] & 0xFE) == 0xC6) && (image[i + 1] & 0xC7) == 0x05) {
        at = i + 2;  // data at a distance from the instruction
      } else if (image[i] == 0x0F && (image[i + 1] & 0xF0) == 0x80) {
        at = i + 2;
      } else if ((image[i] & 0xFE) != 0xE8) {
        ++i;
        continue;
      }
      // Accepts only a top byte of 0x00 or 0xFF, a reach of 16 MB either way. Within25Bits gives
      // one of these two again, so the undoing pass accepts the same operands.
      if (static_cast<std::uint8_t>(image[at + 3] + 1) > 1) {
        // No operand, but its top byte was read: on from that byte, so
        // that no operand made absolute later holds it.
        i = at + 3;
        continue;
      }
      // Where an immediate follows the displacement, this is not the true end of the instruction;
      // that costs only compression, as both directions add and subtract the same number.
      const auto next = static_cast<std::uint32_t>(at + 4);
      const std::uint32_t operand = Le32(&image[at]);
      PutLe32(&image[at], Within25Bits(absolute ? operand + next : operand - next));
      // Steps over the rewritten operand, whose bytes must not be taken for opcodes.
      i = at + 4;
    }
  } else {
    for (std::size_t i = 0; i + 4 <= image.size(); i += 4) {
      const std::uint32_t word = Le32(&image[i]);
      if ((word >> 26) != 0x25) continue;  // BL
      const auto here = static_cast<std::uint32_t>(i / 4);
      // The sum wraps within the 26-bit field and the opcode is put back, so the word is
      // recognised again and the subtraction restores it exactly.
      PutLe32(&image[i], 0x94000000u | ((absolute ? word + here : word - here) & 0x03FFFFFFu));
    }
  }
}

std::vector<std::uint8_t> PackImage(std::span<const std::uint8_t> plain, Machine machine) {
  std::vector<std::uint8_t> image(plain.begin(), plain.end());
  FilterCalls(image, machine, true);
  // Parse under even odds, then under the odds the coding of that parse
  // counted, then again and again under those and the odds its model had
  // at each place; keep the smallest.
  auto counts = std::make_unique<std::uint32_t[][2]>(kProbabilities);
  std::vector<std::unique_ptr<Prices>> prices;
  prices.push_back(std::make_unique<Prices>(nullptr));
  Snapshots snapshots;
  std::vector<std::uint8_t> packed;
  for (int round = 0; round < 4; ++round) {
    const std::vector<Item> items = CheapestItems(image, prices);
    // Encode adds to the counts, so they start from zero each round.
    for (std::size_t i = 0; i < kProbabilities; ++i) counts[i][0] = counts[i][1] = 0;
    std::vector<std::uint8_t> again = Encode(image, items, counts.get(), snapshots);
    // Prices are estimates, so a later round can come out larger than an earlier one.
    if (packed.empty() || again.size() < packed.size()) packed = std::move(again);
    prices.clear();
    if (round == 0) {
      prices.push_back(std::make_unique<Prices>(counts.get()));
    } else {
      // An empty image yields no snapshots and so no prices, but its parse has no position to look
      // one up for.
      for (const auto& there : snapshots) prices.push_back(std::make_unique<Prices>(counts.get(), there));
    }
  }
  return packed;
}

// The stream records neither its length nor the machine, so `size` and `machine` must be those of
// the packing. An empty result means that decoding failed, unless `size` was 0.
std::vector<std::uint8_t> UnpackImage(std::span<const std::uint8_t> packed, std::size_t size, Machine machine) {
  auto model = std::make_unique<Model>();
  std::vector<std::uint8_t> image(size);
  if (!DecodeImage(packed.data(), packed.size(), image.data(), size, *model)) return {};
  FilterCalls(image, machine, false);
  return image;
}

}  // namespace tavo::pack
