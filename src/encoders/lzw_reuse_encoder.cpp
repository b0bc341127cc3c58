#include "encoders/lzw_reuse_encoder.h"

#include "encoders/run_length_encoder.h"

#include <algorithm>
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

namespace {

// The run-length stage's bytes from the encoder's place on, as far ahead as
// it looks: no dictionary string is longer than the entries it chains, so
// the window holds a little more than that.
class Lookahead {
 public:
  explicit Lookahead(std::span<const std::uint8_t> data) : reader_(data), window_(kWindow) {}

  // The byte at `index` of the stage's output (at or past the last index
  // released), or -1 past its end.
  int At(std::size_t index) {
    while (index >= end_ && !ended_) Fill();
    return index < end_ ? window_[index - start_] : -1;
  }
  // Bytes before `index` are no longer looked at.
  void Release(std::size_t index) { released_ = index; }
  std::size_t consumed() const { return reader_.consumed(); }

 private:
  static constexpr std::size_t kWindow = std::size_t{1} << 16;  // more than twice the longest string

  void Fill() {
    if (end_ - start_ == window_.size()) {
      // Keep what is still looked at, at the front; a window that is all
      // still looked at grows instead.
      const std::size_t keep = end_ - released_;
      if (keep == window_.size()) {
        window_.resize(window_.size() * 2);
      } else {
        std::copy(window_.end() - static_cast<std::ptrdiff_t>(keep), window_.end(), window_.begin());
        start_ = released_;
      }
    }
    while (end_ - start_ < window_.size()) {
      const int byte = reader_.Next();
      if (byte < 0) {
        ended_ = true;
        return;
      }
      window_[end_++ - start_] = static_cast<std::uint8_t>(byte);
    }
  }

  RunLengthReader reader_;
  std::vector<std::uint8_t> window_;
  std::size_t start_ = 0;     // the index of window_[0]
  std::size_t end_ = 0;       // one past the last index read
  std::size_t released_ = 0;  // what is before it may go
  bool ended_ = false;
};

}  // namespace

void PutLzwReuse(std::span<const std::uint8_t> data, ByteOutput& out, const EncodeProgress& progress) {
  Lookahead bytes(data);
  Dictionary dictionary;
  LzwReuseSymbolWriter writer(out);
  int previous = 0;  // the symbol sent last; 0 = none yet
  std::size_t i = 0;
  std::size_t reported = 0;
  for (int first = bytes.At(0); first >= 0; first = bytes.At(i)) {
    bytes.Release(i);
    if (bytes.consumed() - reported >= kProgressStep) progress(reported = bytes.consumed());
    // Greedy: the longest string through the dictionary whose code the
    // current mode and width can carry (in plain mode, just after a switch,
    // the newest entries may not fit yet). A literal always fits.
    int symbol = ~first;
    std::size_t length = 1;
    int node = symbol;
    for (std::size_t j = i + 1;; ++j) {
      const int next = bytes.At(j);
      if (next < 0) break;
      const unsigned entry = dictionary.Child(node, static_cast<std::uint8_t>(next));
      if (entry == 0) break;
      node = static_cast<int>(entry);
      if (writer.CodeFits(entry)) {
        symbol = node;
        length = j + 1 - i;
      }
    }
    dictionary.MarkUsed(symbol);
    const auto update = symbol < 0 ? writer.PutLiteral(static_cast<std::uint8_t>(first))
                                   : writer.PutCode(static_cast<unsigned>(symbol));
    if (update == LzwReuseSymbolWriter::Update::NewEntry)
      dictionary.Assign(writer.highestEntry(), previous, static_cast<std::uint8_t>(first), false);
    else if (update == LzwReuseSymbolWriter::Update::Reuse)
      dictionary.Assign(dictionary.ReuseSearch(), previous, static_cast<std::uint8_t>(first), true);
    previous = symbol;
    i += length;
  }
  writer.PutEnd();
  writer.Finish();
}

std::vector<std::uint8_t> EncodeLzwReuse(std::span<const std::uint8_t> data) {
  VectorOutput out;
  PutLzwReuse(data, out);
  return std::move(out.bytes());
}

}  // namespace tavo::encode
