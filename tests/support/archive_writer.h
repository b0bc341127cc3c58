// Builds archives for tests: member headers with correct CRCs, the end
// marker, trailing records, and deliberate damage.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavo::testing {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view text);

struct MemberSpec {
  std::string name;
  std::uint8_t method = 2;
  Bytes packed;    // the member's data as stored in the archive
  Bytes expanded;  // what it expands to: gives the CRC and expanded size
  std::uint16_t date = 0x5A21;  // 2025-01-01
  std::uint16_t time = 0x6000;  // 12:00:00
  std::optional<std::uint16_t> crc;             // default: CRC of `expanded`
  std::optional<std::uint32_t> compressedSize;  // default: packed.size()
  std::optional<std::uint32_t> expandedSize;    // default: expanded.size()
  std::optional<std::uint8_t> marker;           // default: 0x1A
  // The 25-byte header of method 1, without the expanded size (which is
  // then never written, whatever `expandedSize` says).
  bool shortHeader = false;
};

class ArchiveWriter {
 public:
  // A stored member (method 2).
  ArchiveWriter& Stored(std::string_view name, std::span<const std::uint8_t> data);
  ArchiveWriter& Stored(std::string_view name, std::string_view text) { return Stored(name, ToBytes(text)); }
  // A member compressed by the project's own encoder for `method` (any
  // method of the encoder table, src/encoders/encode_member.cpp), or
  // stored under the short header of method 1.
  ArchiveWriter& Packed(std::string_view name, std::uint8_t method, std::span<const std::uint8_t> data);
  ArchiveWriter& Member(const MemberSpec& spec);
  ArchiveWriter& End();  // the two bytes 0x1A 0x00
  // A trailing record: marker 0xFE, type, member index, length, data.
  ArchiveWriter& Record(std::uint8_t type, std::uint16_t index, std::span<const std::uint8_t> data,
                        std::optional<std::uint32_t> length = std::nullopt);
  ArchiveWriter& Comment(std::uint16_t index, std::string_view text) {
    return Record(1, index, ToBytes(text));
  }
  ArchiveWriter& Raw(std::span<const std::uint8_t> data);
  ArchiveWriter& Raw(std::string_view text) { return Raw(ToBytes(text)); }

  const Bytes& bytes() const { return bytes_; }
  Bytes& bytes() { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  Bytes bytes_;
};

// The member header for `spec`: 29 bytes, or 25 for a short one.
Bytes MemberHeaderBytes(const MemberSpec& spec);

// Compresses `data` with the project's encoder for `method`; the result is a
// member's packed data (for method 8 it includes the width byte).
Bytes PackWith(std::uint8_t method, std::span<const std::uint8_t> data);

// A stored member of `text` under a header whose CRC (0x1234) is not the
// text's: damaged data, found only once the member has been expanded.
MemberSpec BadCrcMember(std::string name, std::string_view text);

// A run-length member whose data expands to `actual` bytes of 'z', with the
// CRC of all of them, under a header whose expanded size is `promised`.
MemberSpec OutgrowingMember(std::string name, std::size_t actual, std::uint32_t promised);

}  // namespace tavo::testing
