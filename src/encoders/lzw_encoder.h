// Methods 8 and 9 on the writing side: LZW codes packed in groups exactly as
// the decoder reads them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <memory>

#include "encoders/byte_output.h"

namespace tavo::encode {

// Writes any sequence of codes in the group layout, keeping the decoder's own
// bookkeeping (next free code, width, table limit) so that each code goes out
// at the width the decoder will read it with. It checks nothing about the
// codes, so tests can build damaged streams with it too.
class LzwCodeWriter {
 public:
  // Into memory, for Finish to give.
  explicit LzwCodeWriter(unsigned widthLimit);
  // Into `out`, which must outlive the writer; Finish then gives nothing.
  LzwCodeWriter(unsigned widthLimit, ByteOutput& out);

  // Writes `code` at the current width, then does what the decoder does on
  // processing it: a clear resets the table, any other code adds an entry
  // while there is room, and a width change skips the rest of the group.
  void Put(std::uint16_t code);
  // The stream so far; a part-filled last group is cut to the bytes it uses.
  std::vector<std::uint8_t> Finish();

  unsigned Width() const { return width_; }
  unsigned NextFreeCode() const { return nextFreeCode_; }
  unsigned TableLimit() const { return tableLimit_; }

 private:
  void EndGroup();  // pads the current group to its full size

  std::unique_ptr<VectorOutput> own_;  // where the codes go without an output of the caller's
  BitOutput bits_;
  unsigned widthLimit_;
  unsigned tableLimit_;
  unsigned width_ = 9;
  unsigned largestCode_ = 511;
  unsigned nextFreeCode_ = 256;
  unsigned codesInGroup_ = 0;
};

// The code stream of `data` as the decoder reads it (after the width byte for
// method 8). Method 9: widthLimit 13, runLength false. Method 8: runLength
// true, and the data goes through the method-3 stage first. The table is
// cleared whenever it fills up (width limits 9 to 13); below 9 no entries
// exist and every byte is a literal code.
std::vector<std::uint8_t> EncodeLzw(std::span<const std::uint8_t> data, unsigned widthLimit, bool runLength);
void PutLzw(std::span<const std::uint8_t> data, unsigned widthLimit, bool runLength, ByteOutput& out,
            const EncodeProgress& progress = {});

// A method-8 member's data: the width byte, then the codes.
std::vector<std::uint8_t> EncodeLzwRleMember(std::span<const std::uint8_t> data, unsigned widthLimit = 13);
void PutLzwRleMember(std::span<const std::uint8_t> data, unsigned widthLimit, ByteOutput& out,
                     const EncodeProgress& progress = {});

}  // namespace tavo::encode
