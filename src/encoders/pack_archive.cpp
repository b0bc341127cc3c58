#include "encoders/pack_archive.h"

#include <algorithm>

#include "encoders/archive_format.h"
#include "encoders/encode_member.h"
#include "encoders/method_choice.h"
#include "archive/trailer.h"
#include "expand/crc16.h"

namespace tavo::encode {

PackedMember PackMember(std::span<const std::uint8_t> data, const PackOptions& options) {
  MethodChoice choice =
      ChooseMethod(data, options.methods, [&options](std::uint8_t method, std::span<const std::uint8_t> input) {
        return EncodeForMethod(method, input, EncoderSettings{options.lzwBits});
      });
  if (choice.method == 0) return PackedMember{};
  return PackedMember{choice.method, std::move(choice.packed), choice.size};
}

namespace {

// Stored data goes out in pieces of this size.
constexpr std::size_t kStoredPiece = std::size_t{1} << 20;

// Comments are DOS text: every line ends in CR LF.
std::vector<std::uint8_t> DosText(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(static_cast<std::uint8_t>(text[i]));
  }
  return out;
}

}  // namespace

PackResult PackArchive(PackSource& inputs, ByteSink& output, const PackOptions& options,
                       std::optional<std::string_view> comment) {
  std::vector<std::uint8_t> header;
  std::vector<std::uint8_t> records;  // the members' records, behind the comment
  std::uint16_t memberIndex = 0;      // the members written so far
  for (std::size_t i = 0; i < inputs.Count(); ++i) {
    PackInput input;
    if (!inputs.Open(i, input)) {
      if (inputs.LeaveOut(i)) continue;
      return {PackStatus::InputFailed, i};
    }
    if (input.data.size() > kLargestMember) return {PackStatus::InputFailed, i};
    const PackedMember packed = PackMember(input.data, options);
    MemberFields fields;
    fields.name = input.member;
    fields.method = packed.method;
    fields.compressedSize = static_cast<std::uint32_t>(packed.size);
    fields.date = input.date;
    fields.time = input.time;
    fields.crc = Crc16Update(0, input.data);
    fields.expandedSize = static_cast<std::uint32_t>(input.data.size());
    header.clear();
    AppendMemberHeader(header, fields);
    bool written = output.Write(header);
    const MethodEncoder* encoder = EncoderFor(packed.method);
    if (encoder == nullptr || encoder->trial == Trial::AsIs) {  // stored: the input is the data
      for (std::size_t at = 0; written && at < input.data.size(); at += kStoredPiece)
        written = output.Write(input.data.subspan(at, std::min(kStoredPiece, input.data.size() - at)));
    } else {
      written = written && output.Write(packed.packed);
    }
    if (!written) return {PackStatus::OutputFailed, i};
    // Records name members by their turn, counted in 16 bits as readers
    // count them: past 65535 members there is no index left to give.
    if (memberIndex < 0xFFFF) {
      ++memberIndex;
      if (!input.directory.empty()) {
        const auto* path = reinterpret_cast<const std::uint8_t*>(input.directory.data());
        AppendTrailerRecord(records, kRecordDirectory, memberIndex, {path, input.directory.size()});
      }
      if (input.mode) {
        const std::uint8_t bits[kModeRecordSize] = {static_cast<std::uint8_t>(*input.mode & 0xFF),
                                                    static_cast<std::uint8_t>(*input.mode >> 8)};
        AppendTrailerRecord(records, kRecordMode, memberIndex, bits);
      }
    }
    inputs.Packed(i, input, packed);
  }
  std::vector<std::uint8_t> tail;
  AppendEndMarker(tail);
  if (comment) AppendTrailerRecord(tail, kRecordComment, 0, DosText(*comment));
  tail.insert(tail.end(), records.begin(), records.end());
  if (!output.Write(tail)) return {PackStatus::OutputFailed, inputs.Count()};
  return {};
}

}  // namespace tavo::encode
