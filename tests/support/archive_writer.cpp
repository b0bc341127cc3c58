/*
 * Assembles archive images for tests by appending to one growing byte vector. Stored and Packed
 * fill a MemberSpec and pass it to Member, which appends the header from MemberHeaderBytes and
 * then the packed bytes, while End, Record and Raw append their own bytes. The bytes stand in the
 * order of the calls, and no order is imposed here, so a test can also lay out a malformed
 * archive.
 */
#include "support/archive_writer.h"

#include "encoders/archive_format.h"
#include "expand/crc16.h"

namespace tavo::testing {

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes MemberHeaderBytes(const MemberSpec& spec) {
  encode::MemberFields fields;
  fields.name = spec.name;
  fields.method = spec.method;
  fields.compressedSize = spec.compressedSize.value_or(static_cast<std::uint32_t>(spec.packed.size()));
  fields.date = spec.date;
  fields.time = spec.time;
  fields.crc = spec.crc.value_or(Crc16Update(0, spec.expanded));
  fields.expandedSize = spec.expandedSize.value_or(static_cast<std::uint32_t>(spec.expanded.size()));
  fields.marker = spec.marker.value_or(0x1A);
  Bytes h;
  encode::AppendMemberHeader(h, fields);
  // The expanded size is the last field of the 29-byte header, so cutting to 25 drops exactly its
  // four bytes.
  if (spec.shortHeader) h.resize(25);
  return h;
}

ArchiveWriter& ArchiveWriter::Member(const MemberSpec& spec) {
  Bytes h = MemberHeaderBytes(spec);
  bytes_.insert(bytes_.end(), h.begin(), h.end());
  bytes_.insert(bytes_.end(), spec.packed.begin(), spec.packed.end());
  return *this;
}

ArchiveWriter& ArchiveWriter::Stored(std::string_view name, std::span<const std::uint8_t> data) {
  MemberSpec spec;
  spec.name = std::string(name);
  spec.method = 2;
  spec.packed.assign(data.begin(), data.end());
  spec.expanded = spec.packed;
  return Member(spec);
}

ArchiveWriter& ArchiveWriter::Packed(std::string_view name, std::uint8_t method,
                                     std::span<const std::uint8_t> data) {
  MemberSpec spec;
  spec.name = std::string(name);
  spec.method = method;
  spec.expanded.assign(data.begin(), data.end());
  // Method 1 holds its data unchanged, so it bypasses PackWith and takes the short header.
  spec.shortHeader = method == 1;
  spec.packed = spec.shortHeader ? spec.expanded : PackWith(method, data);
  return Member(spec);
}

ArchiveWriter& ArchiveWriter::End() {
  encode::AppendEndMarker(bytes_);
  return *this;
}

ArchiveWriter& ArchiveWriter::Record(std::uint8_t type, std::uint16_t index, std::span<const std::uint8_t> data,
                                     std::optional<std::uint32_t> length) {
  encode::AppendTrailerRecord(bytes_, type, index, data, length.value_or(static_cast<std::uint32_t>(data.size())));
  return *this;
}

ArchiveWriter& ArchiveWriter::Raw(std::span<const std::uint8_t> data) {
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

MemberSpec BadCrcMember(std::string name, std::string_view text) {
  MemberSpec spec;
  spec.name = std::move(name);
  spec.packed = ToBytes(text);
  spec.expanded = spec.packed;
  // A set value replaces the computed CRC in MemberHeaderBytes, while both sizes still match the
  // text.
  spec.crc = 0x1234;
  return spec;
}

}  // namespace tavo::testing
