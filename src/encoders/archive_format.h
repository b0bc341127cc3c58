// Writes the archive's records: member headers, the end marker and trailing
// records (comments and others), for the packer and the test fixtures.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tavo::encode {

struct MemberFields {
  std::string_view name;  // at most 13 bytes are stored; shorter names are NUL-padded
  std::uint8_t method = 2;
  std::uint32_t compressedSize = 0;
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::uint16_t crc = 0;
  std::uint32_t expandedSize = 0;
  std::uint8_t marker = 0x1A;
};

// The 29-byte member header.
void AppendMemberHeader(std::vector<std::uint8_t>& out, const MemberFields& fields);
// The two bytes that end the members.
void AppendEndMarker(std::vector<std::uint8_t>& out);
// A trailing record: marker 0xFE, type (1 = comment), member index (0 = the
// archive), length (normally data.size()), then the data.
void AppendTrailerRecord(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint16_t memberIndex,
                         std::span<const std::uint8_t> data, std::uint32_t length);
inline void AppendTrailerRecord(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint16_t memberIndex,
                                std::span<const std::uint8_t> data) {
  AppendTrailerRecord(out, type, memberIndex, data, static_cast<std::uint32_t>(data.size()));
}

}  // namespace tavo::encode
