// Packs inputs into a plain archive: for each input the storage method that
// gives the smallest member, its header, its data; then the end marker and
// the archive comment. Inputs come from a PackSource and the archive goes to
// a ByteSink, so that the caller decides where files live and where the
// archive goes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "archive/member_header.h"

namespace tavo::encode {

// Widths classic readers accept for method 8 go up to 12.
inline constexpr unsigned kDefaultLzwBits = 12;
inline constexpr unsigned kMinLzwBits = 9;
inline constexpr unsigned kMaxLzwBits = 13;

// The largest member the format allows.
inline constexpr std::uint64_t kLargestMember = kLargestExpandedSize;

struct PackOptions {
  std::vector<std::uint8_t> methods;  // the candidates; the smallest result wins
  unsigned lzwBits = kDefaultLzwBits;  // method 8's code width limit
};

struct PackedMember {
  std::uint8_t method = MethodStored;
  // The packed data; empty for a stored member, whose data is the input.
  std::vector<std::uint8_t> packed;
  std::uint64_t size = 0;  // the packed size
};

// The member for `data`: the first of the smallest among the candidates.
PackedMember PackMember(std::span<const std::uint8_t> data, const PackOptions& options);

// One input as the packer sees it. `data` must stay valid until the
// source's next Open.
struct PackInput {
  std::string_view member;  // the member name, a DOS name
  std::uint16_t date = 0;   // DOS date and time
  std::uint16_t time = 0;
  std::span<const std::uint8_t> data;  // at most kLargestMember bytes
  // The member's directory as its type-2 record holds it ("DOCS\SUB\":
  // DOS components, each ended by `\`); empty for the archive's root,
  // which gets no record.
  std::string_view directory;
  // The file's permission bits, for a mode record; none writes none.
  std::optional<std::uint16_t> mode;
};

class PackSource {
 public:
  virtual ~PackSource() = default;
  virtual std::size_t Count() const = 0;
  // Fills `input` with input `index` (taken in order); false when it
  // cannot be read.
  virtual bool Open(std::size_t index, PackInput& input) = 0;
  // Asked when Open gave false: true leaves the input out, and the packing
  // goes on with the next; false (the default) stops it there.
  virtual bool LeaveOut(std::size_t /*index*/) { return false; }
  // Input `index` is in the archive as `member` (its method and size: the
  // packer holds no packed data, `member.packed` is empty).
  virtual void Packed(std::size_t /*index*/, const PackInput& /*input*/, const PackedMember& /*member*/) {}
  // How far the packer is with input `index`: `done` of `of`, a figure
  // that moves within the input as each method runs over it.
  virtual void Progress(std::size_t /*index*/, std::uint64_t /*done*/, std::uint64_t /*of*/) {}
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // False when the bytes could not be taken.
  virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
};

enum class PackStatus : std::uint8_t { Written, InputFailed, OutputFailed };

struct PackResult {
  PackStatus status = PackStatus::Written;
  std::size_t input = 0;  // for InputFailed: the input that failed
};

// Packs every input of `inputs` in order into `output`, then the end marker
// and, when given, `comment` as the archive comment (a line break becomes
// CR LF), then the records of the members in their order: for each, its
// directory (type 2) and its mode (kRecordMode), where it has them. The
// archive comment comes first, so that an extractor that prints comments as
// it meets them finds it where it looks for it. Stops at the first input
// that cannot be read (unless the source leaves it out) or is too large, or
// at the first refused write.
//
// Each member's method is chosen as PackMember chooses it, from the sizes
// the methods' encoders measure without keeping what they make; the winner
// then runs once more and its data goes out as it is made. Beyond the
// input, the packer holds only the encoders' own tables and windows, a few
// MiB at most, however large the input.
PackResult PackArchive(PackSource& inputs, ByteSink& output, const PackOptions& options,
                       std::optional<std::string_view> comment = std::nullopt);

}  // namespace tavo::encode
