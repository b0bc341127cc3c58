#include "support/archive_writer.h"


#include "expand/crc16.h"

namespace tavo::testing {

namespace {

void PutLe(Bytes& out, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes MemberHeaderBytes(const MemberSpec& spec) {
  Bytes h(29, 0);
  auto put = [&h](std::size_t at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) h[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  h[0] = spec.marker.value_or(0x1A);
  h[1] = spec.method;
  for (std::size_t i = 0; i < spec.name.size() && i < 13; ++i) h[2 + i] = static_cast<std::uint8_t>(spec.name[i]);
  put(15, spec.compressedSize.value_or(static_cast<std::uint32_t>(spec.packed.size())), 4);
  put(19, spec.date, 2);
  put(21, spec.time, 2);
  put(23, spec.crc.value_or(Crc16Update(0, spec.expanded)), 2);
  put(25, spec.expandedSize.value_or(static_cast<std::uint32_t>(spec.expanded.size())), 4);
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
  spec.packed = PackWith(method, data);
  spec.expanded.assign(data.begin(), data.end());
  return Member(spec);
}

ArchiveWriter& ArchiveWriter::End() {
  bytes_.push_back(0x1A);
  bytes_.push_back(0x00);
  return *this;
}

ArchiveWriter& ArchiveWriter::Record(std::uint8_t type, std::uint16_t index, std::span<const std::uint8_t> data,
                                     std::optional<std::uint32_t> length) {
  bytes_.push_back(0xFE);
  bytes_.push_back(type);
  PutLe(bytes_, index, 2);
  PutLe(bytes_, length.value_or(static_cast<std::uint32_t>(data.size())), 4);
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

ArchiveWriter& ArchiveWriter::Raw(std::span<const std::uint8_t> data) {
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

}  // namespace tavo::testing
