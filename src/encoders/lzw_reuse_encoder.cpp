#include "encoders/lzw_reuse_encoder.h"

#include "encoders/run_length_encoder.h"

#include <cassert>

namespace tavo::encode {
namespace {

constexpr unsigned kMaxEntry = 7935;
constexpr unsigned kHistorySize = 500;
constexpr unsigned kPlainThreshold = 375;

unsigned LimitFor(unsigned width, bool flagged) { return (1u << width) - (flagged ? 0u : 256u); }

// The encoder's copy of the decoder's dictionary, with a child table that
// finds the entry for (prefix symbol, next byte) in one step. The child table
// maps a key to an entry only while that entry's prefix and suffix are the
// key's; a replaced entry gives up its old key.
class Dictionary {
 public:
  Dictionary() : prefix_(kMaxEntry + 1), suffix_(kMaxEntry + 1), age_(kMaxEntry + 1), child_(kNodes * 256) {}

  // The entry that extends `symbol` (a literal ~b or an entry) by `next`, or 0.
  unsigned Child(int symbol, std::uint8_t next) const { return child_[Key(symbol, next)]; }

  // Every entry on the chain of a symbol just sent is marked as used.
  void MarkUsed(int symbol) {
    for (int v = symbol; v > 0; v = prefix_[static_cast<unsigned>(v)]) age_[static_cast<unsigned>(v)] = 4;
  }

  void Assign(unsigned entry, int prefix, std::uint8_t suffix, bool replacing) {
    if (replacing) {
      std::uint16_t& old = child_[Key(prefix_[entry], suffix_[entry])];
      if (old == entry) old = 0;
    }
    prefix_[entry] = static_cast<std::int16_t>(prefix);
    suffix_[entry] = suffix;
    age_[entry] = 2;
    child_[Key(prefix, suffix)] = static_cast<std::uint16_t>(entry);
  }

  // The decoder's reuse search, on the same ages and from the same place.
  unsigned ReuseSearch() {
    const unsigned start = searchPosition_;
    unsigned position = start;
    unsigned smallest = 257;
    unsigned candidate = 0;
    do {
      position = position == kMaxEntry ? 1 : position + 1;
      const std::uint8_t age = age_[position];
      if (age < smallest) {
        smallest = age;
        candidate = position;
      }
      age_[position] = static_cast<std::uint8_t>(age - 1);
      if (age == 1) break;
    } while (position != start);
    searchPosition_ = position;
    return candidate;
  }

 private:
  static constexpr std::size_t kNodes = 256 + kMaxEntry + 1;  // literals, then entries
  static std::size_t Key(int symbol, std::uint8_t next) {
    const std::size_t node = symbol < 0 ? static_cast<std::size_t>(~symbol) : 256 + static_cast<std::size_t>(symbol);
    return node * 256 + next;
  }

  std::vector<std::int16_t> prefix_;
  std::vector<std::uint8_t> suffix_;
  std::vector<std::uint8_t> age_;
  std::vector<std::uint16_t> child_;
  unsigned searchPosition_ = 1;
};

}  // namespace

bool LzwReuseSymbolWriter::CodeFits(unsigned code) const { return code >= 1 && code < limit_; }

LzwReuseSymbolWriter::Update LzwReuseSymbolWriter::PutLiteral(std::uint8_t byte) {
  if (flagged_) {
    bits_.Put(0, 1);
    bits_.Put(byte, 8);
  } else {
    bits_.Put(255u - byte, width_);
  }
  return AfterSymbol(false);
}

LzwReuseSymbolWriter::Update LzwReuseSymbolWriter::PutCode(unsigned code) {
  assert(CodeFits(code));
  if (flagged_) {
    bits_.Put(1, 1);
    bits_.Put(code, width_);
  } else {
    bits_.Put(code + 256, width_);
  }
  return AfterSymbol(true);
}

void LzwReuseSymbolWriter::PutEnd() {
  if (flagged_) {
    bits_.Put(1, 1);
    bits_.Put(0, width_);
  } else {
    bits_.Put(256, width_);
  }
}

LzwReuseSymbolWriter::Update LzwReuseSymbolWriter::AfterSymbol(bool isCode) {
  if (symbols_++ == 0) return Update::None;

  std::uint8_t& slot = history_[historyPosition_];
  historyCount_ = historyCount_ - slot + (isCode ? 1u : 0u);
  slot = isCode ? 1 : 0;
  historyPosition_ = (historyPosition_ + 1) % kHistorySize;

  const bool flaggedDue = historyCount_ < kPlainThreshold;
  if (flaggedDue != flagged_) {
    flagged_ = flaggedDue;
    limit_ = LimitFor(width_, flagged_);
  }
  if (highest_ == kMaxEntry) return Update::Reuse;
  ++highest_;
  if (highest_ >= limit_) {
    ++width_;
    limit_ = LimitFor(width_, flagged_);
  }
  return Update::NewEntry;
}

std::vector<std::uint8_t> EncodeLzwReuse(std::span<const std::uint8_t> data) {
  const std::vector<std::uint8_t> bytes = EncodeRunLength(data);
  Dictionary dictionary;
  LzwReuseSymbolWriter writer;
  int previous = 0;  // the symbol sent last; 0 = none yet
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Greedy: the longest string through the dictionary whose code the
    // current mode and width can carry (in plain mode, just after a switch,
    // the newest entries may not fit yet). A literal always fits.
    const std::uint8_t first = bytes[i];
    int symbol = ~static_cast<int>(first);
    std::size_t length = 1;
    int node = symbol;
    for (std::size_t j = i + 1; j < bytes.size(); ++j) {
      const unsigned entry = dictionary.Child(node, bytes[j]);
      if (entry == 0) break;
      node = static_cast<int>(entry);
      if (writer.CodeFits(entry)) {
        symbol = node;
        length = j + 1 - i;
      }
    }
    dictionary.MarkUsed(symbol);
    const auto update = symbol < 0 ? writer.PutLiteral(first) : writer.PutCode(static_cast<unsigned>(symbol));
    if (update == LzwReuseSymbolWriter::Update::NewEntry)
      dictionary.Assign(writer.highestEntry(), previous, first, false);
    else if (update == LzwReuseSymbolWriter::Update::Reuse)
      dictionary.Assign(dictionary.ReuseSearch(), previous, first, true);
    previous = symbol;
    i += length;
  }
  writer.PutEnd();
  return writer.Finish();
}

}  // namespace tavo::encode
