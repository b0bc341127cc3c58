// Method-10 encoder: a 0x90 run-length stage, then LZW whose dictionary,
// ages, history and code widths follow the decoder's step for step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <memory>

#include "encoders/byte_output.h"

namespace tavo::encode {

// A complete method-10 stream for `data`, ending with the end code. The data
// first passes the same 0x90 run-length stage as method 3 (EncodeRunLength).
std::vector<std::uint8_t> EncodeLzwReuse(std::span<const std::uint8_t> data);
void PutLzwReuse(std::span<const std::uint8_t> data, ByteOutput& out, const EncodeProgress& progress = {});

// Writes method-10 symbols in the mode and width the decoder will read them
// with, and keeps the bookkeeping that decides those: the history of the last
// 500 symbols, the mode, the highest entry and the width. It knows nothing of
// the entries' contents, so it also serves to hand-build streams, including
// ones no encoder would make (unassigned codes, for instance).
class LzwReuseSymbolWriter {
 public:
  // Into memory, for Finish to give.
  LzwReuseSymbolWriter() : own_(std::make_unique<VectorOutput>()), bits_(*own_) {}
  // Into `out`, which must outlive the writer; Finish then gives nothing.
  explicit LzwReuseSymbolWriter(ByteOutput& out) : bits_(out) {}

  // What the update after a symbol did to the dictionary.
  enum class Update : std::uint8_t {
    None,      // the first symbol, or the end code: no update
    NewEntry,  // entry highestEntry() was assigned
    Reuse,     // the dictionary is full: an old entry is replaced
  };

  // True when `code` (an entry number, assigned or not) fits the current mode
  // and width.
  bool CodeFits(unsigned code) const;
  Update PutLiteral(std::uint8_t byte);
  Update PutCode(unsigned code);  // requires CodeFits(code)
  void PutEnd();
  // Raw bits, for streams that leave the symbol layout on purpose.
  void PutBits(std::uint32_t value, unsigned width) { bits_.Put(value, width); }
  std::vector<std::uint8_t> Finish() {
    bits_.AlignToByte();
    if (!own_) return {};
    return std::move(own_->bytes());
  }

  unsigned width() const { return width_; }
  bool flaggedMode() const { return flagged_; }
  unsigned highestEntry() const { return highest_; }
  std::size_t symbols() const { return symbols_; }

 private:
  Update AfterSymbol(bool isCode);

  std::unique_ptr<VectorOutput> own_;  // where the symbols go without an output of the caller's
  BitOutput bits_;
  unsigned width_ = 1;
  unsigned limit_ = 2;
  bool flagged_ = true;
  unsigned highest_ = 0;
  unsigned historyCount_ = 0;
  unsigned historyPosition_ = 0;
  std::size_t symbols_ = 0;
  std::uint8_t history_[500] = {};
};

}  // namespace tavo::encode
