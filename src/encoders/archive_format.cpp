/*
 * Appends archive records to a byte vector, field by field and lowest byte first, so the layout
 * depends on neither struct padding nor the host's byte order. No state is kept: the caller
 * appends the members' data and keeps the records in order.
 */
#include "encoders/archive_format.h"

namespace tavo::encode {

namespace {

void PutLe(std::vector<std::uint8_t>& out, std::uint32_t value, int width) {
  // 0x1234 at width 2 gives 34 12. Width must not exceed 4: shifting 32 bits by 32 is undefined.
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

void AppendMemberHeader(std::vector<std::uint8_t>& out, const MemberFields& fields) {
  out.reserve(out.size() + 29);
  out.push_back(fields.marker);
  out.push_back(fields.method);
  for (std::size_t i = 0; i < 13; ++i)
    out.push_back(i < fields.name.size() ? static_cast<std::uint8_t>(fields.name[i]) : 0);
  PutLe(out, fields.compressedSize, 4);
  PutLe(out, fields.date, 2);
  PutLe(out, fields.time, 2);
  PutLe(out, fields.crc, 2);
  PutLe(out, fields.expandedSize, 4);
}

void AppendEndMarker(std::vector<std::uint8_t>& out) {
  out.push_back(0x1A);
  out.push_back(0x00);
}

void AppendTrailerRecord(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint16_t memberIndex,
                         std::span<const std::uint8_t> data, std::uint32_t length) {
  out.push_back(0xFE);
  out.push_back(type);
  PutLe(out, memberIndex, 2);
  // Written as given, unchecked against data.size().
  PutLe(out, length, 4);
  out.insert(out.end(), data.begin(), data.end());
}

}  // namespace tavo::encode
