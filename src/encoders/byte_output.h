// Where an encoder's bytes go as they are made: kept in memory, counted and
// let go, or handed on, through a buffer of the output's own, so that an
// encoder never needs to hold its whole output. Bits go the same way,
// first bit lowest, as every coded method packs them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavo::encode {

class ByteOutput {
 public:
  ByteOutput() = default;
  virtual ~ByteOutput() = default;
  ByteOutput(const ByteOutput&) = delete;
  ByteOutput& operator=(const ByteOutput&) = delete;

  void Put(std::uint8_t byte) {
    if (used_ == kBuffer) Drain();
    buffer_[used_++] = byte;
  }
  void Write(std::span<const std::uint8_t> bytes);
  // The bytes put so far.
  std::uint64_t count() const { return handed_ + used_; }
  // Hands on what is held. False once the taker has refused any bytes:
  // the rest is then let go.
  bool Flush();

 protected:
  // Takes the next bytes; false refuses them.
  virtual bool Take(std::span<const std::uint8_t> bytes) = 0;

 private:
  static constexpr std::size_t kBuffer = std::size_t{1} << 14;
  void Drain();

  std::array<std::uint8_t, kBuffer> buffer_;
  std::size_t used_ = 0;
  std::uint64_t handed_ = 0;
  bool refused_ = false;
};

// Into a vector.
class VectorOutput final : public ByteOutput {
 public:
  // The bytes, once flushed.
  std::vector<std::uint8_t>& bytes() {
    Flush();
    return bytes_;
  }

 protected:
  bool Take(std::span<const std::uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return true;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Counted only.
class CountingOutput final : public ByteOutput {
 protected:
  bool Take(std::span<const std::uint8_t>) override { return true; }
};

// Bits into a ByteOutput, first bit lowest in each byte.
class BitOutput {
 public:
  explicit BitOutput(ByteOutput& out) : out_(out) {}
  // The low `width` bits of `value` (width 0 to 32).
  void Put(std::uint64_t value, unsigned width) {
    acc_ |= (value & ((std::uint64_t{1} << width) - 1)) << count_;
    count_ += width;
    while (count_ >= 8) {
      out_.Put(static_cast<std::uint8_t>(acc_));
      acc_ >>= 8;
      count_ -= 8;
    }
  }
  // Pads a part-filled byte with zero bits and puts it out.
  void AlignToByte() {
    if (count_ != 0) out_.Put(static_cast<std::uint8_t>(acc_));
    acc_ = 0;
    count_ = 0;
  }
  // Whole bytes put out, and the bits of the one being filled.
  std::uint64_t BitCount() const { return out_.count() * 8 + count_; }

 private:
  ByteOutput& out_;
  std::uint64_t acc_ = 0;
  unsigned count_ = 0;
};

// Where an encoder says how far through its input it is: `done` of its
// bytes, now and then (at most every 64 KiB).
struct EncodeProgress {
  void (*report)(void* context, std::uint64_t done) = nullptr;
  void* context = nullptr;

  void operator()(std::uint64_t done) const {
    if (report != nullptr) report(context, done);
  }
};

inline constexpr std::size_t kProgressStep = std::size_t{1} << 16;

}  // namespace tavo::encode
