/*
 * Writes an archive member by member from a PackSource to a ByteSink. For each input the sampled
 * methods may be ruled out first, the remaining ones are measured, and then the header and the
 * winner's data go out; the header holds the packed size, so measuring must come first. Directory
 * and mode records gather in memory meanwhile and follow the end marker and the comment.
 * PackMember is a separate path that packs one member in memory.
 */
#include "encoders/pack_archive.h"

#include <algorithm>
#include <stdexcept>

#include "encoders/archive_format.h"
#include "encoders/byte_output.h"
#include "encoders/encode_member.h"
#include "encoders/method_choice.h"
#include "archive/trailer.h"
#include "expand/crc16.h"

namespace tavo::encode {

// When no offered method can pack, the result is an empty PackedMember; unlike PackArchive, this
// does not fall back to stored data.
PackedMember PackMember(std::span<const std::uint8_t> data, const PackOptions& options) {
  MethodChoice choice =
      ChooseMethod(data, options.methods, [&options](std::uint8_t method, std::span<const std::uint8_t> input) {
        return EncodeForMethod(method, input, EncoderSettings{options.lzwBits});
      });
  if (choice.method == 0) return PackedMember{};
  return PackedMember{choice.method, std::move(choice.packed), choice.size};
}

namespace {

// Comments are DOS text: every line ends in CR LF.
std::vector<std::uint8_t> DosText(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A lone LF gains a CR before it, while an LF that already follows a CR is copied as it is, so
    // CR LF text is not doubled.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(static_cast<std::uint8_t>(text[i]));
  }
  return out;
}

}  // namespace

PackResult PackArchive(PackSource& inputs, ByteSink& output, const PackOptions& options,
                       std::optional<std::string_view> comment) {
  // The archive's bytes, handed on as they are made.
  class Out final : public ByteOutput {
   public:
    explicit Out(ByteSink& sink) : sink_(sink) {}

   protected:
    bool Take(std::span<const std::uint8_t> bytes) override { return sink_.Write(bytes); }

   private:
    ByteSink& sink_;
  } out(output);
  const EncoderSettings settings{options.lzwBits};
  const MethodPacker packSample = [&settings](std::uint8_t method, std::span<const std::uint8_t> sample) {
    return EncodeForMethod(method, sample, settings);
  };
  std::vector<std::uint8_t> header;
  std::vector<std::uint8_t> records;  // the members' records, behind the comment
  std::uint16_t memberIndex = 0;      // the members written so far
  for (std::size_t i = 0; i < inputs.Count(); ++i) {
    PackInput input;
    if (!inputs.Open(i, input)) {
      // An input left out writes nothing and does not advance memberIndex, so the records' numbers
      // follow the members written and not `i`.
      if (inputs.LeaveOut(i)) continue;
      return {PackStatus::InputFailed, i};
    }
    if (input.data.size() > kLargestMember) return {PackStatus::InputFailed, i};
    const std::span<const std::uint8_t> data = input.data;

    // The member's work: each method measured in full, then the winner
    // written; each run counts the input's bytes.
    const bool sampledOut = SampledLeftOut(data, options.methods, packSample);
    // Starts at 1 for the final write. Offering methods 3, 8, 9, 10 and 11 makes 6 runs, or 3 when
    // the sampled ones are left out.
    std::uint64_t runs = 1;
    for (std::uint8_t m : options.methods) {
      const MethodEncoder* e = EncoderFor(m);
      if (e != nullptr && e->trial != Trial::AsIs && !(sampledOut && e->trial == Trial::Sampled)) ++runs;
    }
    struct Reported {
      PackSource& inputs;
      std::size_t index;
      std::uint64_t size, run, runs;
    } reported{inputs, i, data.size(), 0, runs};
    // Scales the bytes done in one run to the member's whole work: halfway through the second of 3
    // runs over 2,000,000 bytes it reports 3,000,000 of 6,000,000. It reaches `reported` through a
    // pointer, so raising `run` shifts later calls.
    const EncodeProgress progress{[](void* context, std::uint64_t done) {
                                    auto& r = *static_cast<Reported*>(context);
                                    r.inputs.Progress(r.index, r.run * r.size + done, r.runs * r.size);
                                  },
                                  &reported};
    // Passed to each measuring run and then to WriteWith, so it has to live until the member is
    // written.
    EncoderPlan plan;
    MethodChoice choice = ChooseBySize(data, options.methods, sampledOut, [&](std::uint8_t m) -> std::optional<std::uint64_t> {
      const MethodEncoder* e = EncoderFor(m);
      if (e == nullptr) return std::nullopt;
      const std::uint64_t size = MeasureWith(*e, data, settings, plan, progress);
      ++reported.run;
      inputs.Progress(i, reported.run * reported.size, reported.runs * reported.size);
      return size;
    });
    if (choice.method == 0) {  // no method offered can pack: stored as it is
      choice.method = MethodStored;
      choice.size = data.size();
    }

    MemberFields fields;
    fields.name = input.member;
    fields.method = choice.method;
    fields.compressedSize = static_cast<std::uint32_t>(choice.size);
    fields.date = input.date;
    fields.time = input.time;
    fields.crc = Crc16Update(0, data);
    fields.expandedSize = static_cast<std::uint32_t>(data.size());
    header.clear();
    AppendMemberHeader(header, fields);
    out.Write(header);
    const std::uint64_t before = out.count();
    const MethodEncoder* encoder = EncoderFor(choice.method);
    if (encoder == nullptr || encoder->trial == Trial::AsIs) {  // stored: the input is the data
      out.Write(data);
    } else {
      reported.run = runs - 1;
      WriteWith(*encoder, data, settings, &plan, out, progress);
    }
    // The header with choice.size has already been handed to `out`, so a mismatch cannot be mended
    // here and ends the packing with an exception.
    if (out.count() - before != choice.size) throw std::logic_error("a member's packed size changed between measuring and writing");
    if (!out.Flush()) return {PackStatus::OutputFailed, i};
    inputs.Progress(i, runs * data.size(), runs * data.size());
    // Records name members by their turn, counted in 16 bits as readers
    // count them: past 65535 members there is no index left to give.
    if (memberIndex < 0xFFFF) {
      // Raised before use, so the first member is 1; the archive comment below is recorded under
      // 0.
      ++memberIndex;
      if (!input.directory.empty()) {
        const auto* path = reinterpret_cast<const std::uint8_t*>(input.directory.data());
        AppendTrailerRecord(records, kRecordDirectory, memberIndex, {path, input.directory.size()});
      }
      if (input.mode) {
        // Low byte first: a mode of 0x81A4 is stored as A4 81.
        const std::uint8_t bits[kModeRecordSize] = {static_cast<std::uint8_t>(*input.mode & 0xFF),
                                                    static_cast<std::uint8_t>(*input.mode >> 8)};
        AppendTrailerRecord(records, kRecordMode, memberIndex, bits);
      }
    }
    inputs.Packed(i, input, PackedMember{choice.method, {}, choice.size});
  }
  std::vector<std::uint8_t> tail;
  AppendEndMarker(tail);
  // Tests presence, not length: a comment that is given but empty still gets a record.
  if (comment) AppendTrailerRecord(tail, kRecordComment, 0, DosText(*comment));
  tail.insert(tail.end(), records.begin(), records.end());
  out.Write(tail);
  // An index equal to Count() tells a failed tail from a failed member.
  if (!out.Flush()) return {PackStatus::OutputFailed, inputs.Count()};
  return {};
}

}  // namespace tavo::encode
