/*
 * Turns bytes into LZW codes packed in groups of eight. PutCodes pulls bytes from a reader, plain
 * or run-length, extends the current string through Dictionary while it can, and hands the
 * string's code to LzwCodeWriter. The writer's next free code numbers the new entry, so Put has to
 * run before Insert, and a clear code must go with Dictionary::Clear to keep the two in step.
 */
#include "encoders/lzw_encoder.h"

#include <algorithm>

#include "encoders/run_length_encoder.h"

namespace tavo::encode {

namespace {

constexpr std::uint16_t kClear = 256;
constexpr unsigned kMaxWidth = 13;

// The encoder's dictionary: (prefix code, byte) -> code, open addressing.
// Emptied in O(1) by moving to a new generation.
class Dictionary {
 public:
  Dictionary() : keys_(kSlots), codes_(kSlots), generation_(kSlots, 0) {}

  // Slots stamped with an older generation now count as free. current_ starts at 1, so the zeroed
  // stamps of a new table already mean empty.
  void Clear() { ++current_; }

  int Find(unsigned prefix, std::uint8_t byte) const {
    const std::uint32_t key = Key(prefix, byte);
    // Linear probing, wrapping at the table's end. It stops because at most 8192 of the 32768
    // slots are taken, so a free one turns up.
    for (std::size_t i = Hash(key);; i = (i + 1) & (kSlots - 1)) {
      if (generation_[i] != current_) return -1;
      if (keys_[i] == key) return codes_[i];
    }
  }

  void Insert(unsigned prefix, std::uint8_t byte, unsigned code) {
    const std::uint32_t key = Key(prefix, byte);
    std::size_t i = Hash(key);
    while (generation_[i] == current_) i = (i + 1) & (kSlots - 1);
    generation_[i] = current_;
    keys_[i] = key;
    codes_[i] = static_cast<std::uint16_t>(code);
  }

 private:
  static constexpr std::size_t kSlots = 1u << 15;  // at most 8192 entries in use
  static std::uint32_t Key(unsigned prefix, std::uint8_t byte) { return (prefix << 8) | byte; }
  static std::size_t Hash(std::uint32_t key) { return (key * 2654435761u) >> 17; }

  std::vector<std::uint32_t> keys_;
  std::vector<std::uint16_t> codes_;
  std::vector<std::uint32_t> generation_;
  std::uint32_t current_ = 1;
};

}  // namespace

// Member order in the class matters: own_ is built before bits_ refers to it, and widthLimit_ is
// clamped before tableLimit_ is shifted from it.
LzwCodeWriter::LzwCodeWriter(unsigned widthLimit)
    : own_(std::make_unique<VectorOutput>()),
      bits_(*own_),
      widthLimit_(std::min(widthLimit, kMaxWidth)),
      tableLimit_(1u << widthLimit_) {}

LzwCodeWriter::LzwCodeWriter(unsigned widthLimit, ByteOutput& out)
    : bits_(out), widthLimit_(std::min(widthLimit, kMaxWidth)), tableLimit_(1u << widthLimit_) {}

void LzwCodeWriter::EndGroup() {
  if (codesInGroup_ == 0) return;
  // Eight codes of width_ bits fill width_ bytes. Three 9-bit codes use 27 bits, so 4 bytes, and 5
  // zero bytes bring the group to 9.
  const std::size_t groupBits = std::size_t{8} * width_;
  const std::size_t used = std::size_t{codesInGroup_} * width_;
  bits_.AlignToByte();
  const std::size_t usedBytes = (used + 7) / 8;
  for (std::size_t k = usedBytes; k < groupBits / 8; ++k) bits_.Put(0, 8);
  codesInGroup_ = 0;
}

void LzwCodeWriter::Put(std::uint16_t code) {
  bits_.Put(code, width_);
  if (++codesInGroup_ == 8) codesInGroup_ = 0;  // a full group ends on a byte boundary
  if (code == kClear) {
    // Must run at the old width, which sets the group's size: a clear that opens a 13-bit group
    // takes 2 bytes and 11 of padding follow.
    EndGroup();
    nextFreeCode_ = 256;
    width_ = 9;
    largestCode_ = 511;
    return;
  }
  if (nextFreeCode_ < tableLimit_ && ++nextFreeCode_ > largestCode_) {
    EndGroup();
    ++width_;
    // With limit 13 the last bound is 8192, which nextFreeCode_ can reach but not pass; a bound of
    // 8191 would cause a step to 14 bits.
    largestCode_ = width_ == widthLimit_ ? tableLimit_ : (1u << width_) - 1;
  }
}

std::vector<std::uint8_t> LzwCodeWriter::Finish() {
  bits_.AlignToByte();
  if (!own_) return {};
  return std::move(own_->bytes());
}

namespace {

// The bytes of the data as they are, one at a time, as RunLengthReader
// gives its own.
class PlainReader {
 public:
  explicit PlainReader(std::span<const std::uint8_t> data) : data_(data) {}
  int Next() { return at_ == data_.size() ? -1 : data_[at_++]; }
  std::size_t consumed() const { return at_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

// Greedy matching. The bytes ABABA give the codes 65, 66, 257 and 65: AB became 257, since the
// first Put moves the next free code from 256 to 257. Empty input writes no code.
template <typename Reader>
void PutCodes(Reader& reader, LzwCodeWriter& writer, const EncodeProgress& progress) {
  int next = reader.Next();
  if (next < 0) return;
  const bool entries = writer.TableLimit() > 256;
  Dictionary dictionary;
  auto string = static_cast<unsigned>(next);
  std::size_t reported = 0;
  while ((next = reader.Next()) >= 0) {
    const auto byte = static_cast<std::uint8_t>(next);
    if (reader.consumed() - reported >= kProgressStep) progress(reported = reader.consumed());
    if (entries) {
      const int found = dictionary.Find(string, byte);
      if (found >= 0) {
        string = static_cast<unsigned>(found);
        continue;
      }
    }
    writer.Put(static_cast<std::uint16_t>(string));
    // The decoder makes this entry when it reads the next code, under the
    // number it has as next free code now.
    if (writer.NextFreeCode() < writer.TableLimit()) {
      dictionary.Insert(string, byte, writer.NextFreeCode());
    } else if (entries) {
      // The table is full, so the pair just missed gets no entry; `byte` starts the first string
      // of the emptied table.
      writer.Put(kClear);
      dictionary.Clear();
    }
    string = byte;
  }
  writer.Put(static_cast<std::uint16_t>(string));
}

}  // namespace

void PutLzw(std::span<const std::uint8_t> data, unsigned widthLimit, bool runLength, ByteOutput& out,
            const EncodeProgress& progress) {
  LzwCodeWriter writer(widthLimit, out);
  if (runLength) {
    RunLengthReader reader(data);
    PutCodes(reader, writer, progress);
  } else {
    PlainReader reader(data);
    PutCodes(reader, writer, progress);
  }
  writer.Finish();
}

std::vector<std::uint8_t> EncodeLzw(std::span<const std::uint8_t> data, unsigned widthLimit, bool runLength) {
  VectorOutput out;
  PutLzw(data, widthLimit, runLength, out);
  return std::move(out.bytes());
}

void PutLzwRleMember(std::span<const std::uint8_t> data, unsigned widthLimit, ByteOutput& out,
                     const EncodeProgress& progress) {
  out.Put(static_cast<std::uint8_t>(widthLimit));
  PutLzw(data, widthLimit, true, out, progress);
}

std::vector<std::uint8_t> EncodeLzwRleMember(std::span<const std::uint8_t> data, unsigned widthLimit) {
  VectorOutput out;
  PutLzwRleMember(data, widthLimit, out);
  return std::move(out.bytes());
}

}  // namespace tavo::encode
