#include "expand/block_pump.h"

#include "expand/crc16.h"
#include "expand/methods.h"
#include "expand/progress_bar.h"
#include "expand/pump_core.h"
#include "platform/console.h"

namespace tavo {

namespace {

// The output buffer is written once 500 bytes of room or fewer remain.
constexpr std::uint16_t kFlushThreshold = 500;
static_assert(kFlushThreshold + 1 == kMinRoom);

constexpr MemberResult kDamaged{MemberOutcome::Damaged, 0, 0};

// The member's file on one side, its compressed bytes on the other, and what
// the pump keeps in between: the CRC, the bar, the output buffer's fill.
class MemberIo {
 public:
  MemberIo(Console& console, Expansion& expansion, const MemberToExpand& member)
      : console_(console), expansion_(expansion), member_(member) {}

  bool NextBlock(PumpBlock& block) {
    // The whole buffer or the rest of the member.
    const std::span<std::uint8_t> in = expansion_.inputBuffer;
    std::uint32_t want = member_.compressedSize - bytesRead_;
    if (want > in.size()) want = static_cast<std::uint32_t>(in.size());
    const CountResult r = console_.dos.Read(member_.input, in.first(want));
    if (r.error != 0) return Fail(r.error);
    bytesRead_ += r.count;
    block.bytes = in.first(r.count);
    block.last = r.count == 0 || bytesRead_ == member_.compressedSize;
    return true;
  }

  std::span<std::uint8_t> Room() {
    const std::span<std::uint8_t> out = expansion_.outputBuffer;
    std::size_t room = out.size() - outputFill_;
    if (room <= kFlushThreshold) {
      if (!Flush(out.first(outputFill_))) return {};
      outputFill_ = 0;
      room = out.size();
    }
    if (room > kMaxRoom) room = kMaxRoom;
    return out.subspan(outputFill_, room);
  }

  DecodeResult Decode(DecoderCall& call) { return CallDecoder(expansion_, member_.method, call); }

  // Stored data goes from the input buffer straight to the file, but never
  // more of it than the header promises.
  bool Copy(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > member_.expandedSize - expanded_) {
      DrawProgress(console_, cellsDrawn_, kBarCells, member_.expandedSize,
                   expanded_ + static_cast<std::uint32_t>(bytes.size()));
      return Damaged();
    }
    storedCopy_ = true;
    return Flush(bytes);
  }

  bool Produced(const DecoderCall& call, std::span<const std::uint8_t> bytes) {
    crc_ = Crc16Update(crc_, bytes);
    if (!storedCopy_) outputFill_ += call.written;
    expanded_ += static_cast<std::uint32_t>(bytes.size());
    DrawProgress(console_, cellsDrawn_, kBarCells, member_.expandedSize, expanded_);
    // More output than the header promises: the data is damaged, and none of
    // the excess reaches the file.
    if (expanded_ > member_.expandedSize) return Damaged();
    return true;
  }

  // After the stream ended: the CRC and the size decide, then the rest goes
  // out. A stream cut short can still match the CRC (any run of zero bytes
  // has the CRC 0), so output short of the header's size is damage too.
  MemberResult Finish() {
    BackOverBar(console_, cellsDrawn_);
    if (crc_ != member_.crc || expanded_ != member_.expandedSize) return kDamaged;
    if (!Flush(expansion_.outputBuffer.first(outputFill_))) return failure_;
    return {};
  }

  MemberResult failure() const { return failure_; }
  MemberResult refused() const { return RefusedStream(expansion_, member_.method); }

 private:
  // Writes `bytes` to the output file; a failed write gives its DOS error
  // code, a short one 101 (a full disk).
  bool Flush(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    const CountResult r = console_.dos.Write(member_.output, bytes);
    if (r.error != 0) return Fail(r.error);
    if (r.count != bytes.size()) return Fail(dos_error::kWriteFault);
    return true;
  }

  bool Fail(std::uint16_t dosCode) {
    failure_ = {MemberOutcome::DosError, dosCode, 0};
    return false;
  }

  bool Damaged() {
    BackOverBar(console_, cellsDrawn_);
    failure_ = kDamaged;
    return false;
  }

  Console& console_;
  Expansion& expansion_;
  const MemberToExpand& member_;
  std::uint32_t bytesRead_ = 0;
  std::uint32_t expanded_ = 0;
  std::size_t outputFill_ = 0;
  std::uint16_t crc_ = 0;
  std::uint16_t cellsDrawn_ = 0;
  bool storedCopy_ = false;
  MemberResult failure_{};
};

}  // namespace

MemberResult ExpandMember(Console& console, Expansion& expansion, const MemberToExpand& member) {
  PrintString(console, kMsgExpanding);
  PrintString(console, member.name);
  PrintString(console, " ");
  DrawEmptyBar(console);

  StartDecoder(expansion, member);
  MemberIo io(console, expansion, member);
  switch (RunPump(io, MethodIsCopied(member.method) ? PumpStep::Copy : PumpStep::Decode)) {
    case PumpEnd::StreamEnded:
      return io.Finish();
    case PumpEnd::Refused:
      return io.refused();
    case PumpEnd::Stopped:
    default:
      return io.failure();
  }
}

}  // namespace tavo
