// Method 3 data: runs of three or more as byte, 0x90, count; a literal 0x90 as
// 0x90 0x00. Method 8 runs its data through this before LZW.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "encoders/byte_output.h"

namespace tavo::encode {

// The method-3 bytes of `data`, one at a time, as a later stage takes them:
// nothing is held but the place in the input.
class RunLengthReader {
 public:
  explicit RunLengthReader(std::span<const std::uint8_t> data) : data_(data) {}

  // The next byte, or -1 at the end.
  int Next() {
    for (;;) {
      switch (state_) {
        case State::Start: {
          if (at_ == data_.size()) return -1;
          byte_ = data_[at_];
          std::size_t run = 1;
          while (at_ + run < data_.size() && data_[at_ + run] == byte_) ++run;
          at_ += run;
          if (byte_ == kEscape) {
            // An escaped 0x90 never becomes the run byte, so each one stands alone.
            left_ = run;
            state_ = State::Escape;
            continue;
          }
          left_ = run - 1;  // copies after the literal
          state_ = State::Copies;
          return byte_;
        }
        case State::Escape:
          if (left_ == 0) {
            state_ = State::Start;
            continue;
          }
          state_ = State::EscapeZero;
          return kEscape;
        case State::EscapeZero:
          --left_;
          state_ = State::Escape;
          return 0;
        case State::Copies:
          if (left_ >= 2) {
            count_ = left_ < kMaxCount - 1 ? left_ : kMaxCount - 1;
            left_ -= count_;
            state_ = State::Count;
            return kEscape;
          }
          state_ = State::Start;
          if (left_ == 1) return byte_;
          continue;
        case State::Count:
          state_ = State::Copies;
          return static_cast<int>(count_ + 1);
      }
    }
  }

  // The input bytes taken so far.
  std::size_t consumed() const { return at_; }

 private:
  static constexpr std::uint8_t kEscape = 0x90;
  static constexpr std::size_t kMaxCount = 255;  // the count byte counts the literal too
  enum class State : std::uint8_t { Start, Escape, EscapeZero, Copies, Count };

  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
  State state_ = State::Start;
  std::uint8_t byte_ = 0;
  std::size_t left_ = 0;
  std::size_t count_ = 0;
};

void PutRunLength(std::span<const std::uint8_t> data, ByteOutput& out, const EncodeProgress& progress = {});
std::vector<std::uint8_t> EncodeRunLength(std::span<const std::uint8_t> data);

}  // namespace tavo::encode
