#include "expand/block_pump.h"

#include "expand/crc16.h"
#include "expand/methods.h"
#include "expand/pump_core.h"

namespace tavo {

namespace {

// The output buffer is written once 500 bytes of room or fewer remain.
constexpr std::uint16_t kFlushThreshold = 500;
static_assert(kFlushThreshold + 1 == kMinRoom);

constexpr PumpResult kDamaged{PumpOutcome::Damaged, 0, 0};

// The member's compressed bytes on one side, the sink on the other, and
// what the pump keeps in between: the CRC, the count, the output buffer's
// fill.
class MemberIo {
 public:
  MemberIo(Dos& dos, Expansion& expansion, const MemberToExpand& member, ExpandSink sink, ProgressHook progress)
      : dos_(dos), expansion_(expansion), member_(member), sink_(sink), progress_(progress) {}

  bool NextBlock(PumpBlock& block) {
    // The whole buffer or the rest of the member.
    const std::span<std::uint8_t> in = expansion_.inputBuffer;
    std::uint32_t want = member_.compressedSize - bytesRead_;
    if (want > in.size()) want = static_cast<std::uint32_t>(in.size());
    const CountResult r = dos_.Read(member_.input, in.first(want));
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

  // Stored data goes from the input buffer straight to the sink, but never
  // more of it than the header promises.
  bool Copy(std::span<const std::uint8_t> bytes) {
    const std::uint32_t room = member_.expandedSize - expanded_;
    if (bytes.size() > room) {
      Tell(expanded_ + static_cast<std::uint32_t>(bytes.size()), true);
      if (member_.keepDamaged && !Flush(bytes.first(room))) return false;
      failure_ = kDamaged;
      return false;
    }
    storedCopy_ = true;
    return Flush(bytes);
  }

  bool Produced(const DecoderCall& call, std::span<const std::uint8_t> bytes) {
    crc_ = Crc16Update(crc_, bytes);
    if (!storedCopy_) outputFill_ += call.written;
    expanded_ += static_cast<std::uint32_t>(bytes.size());
    // More output than the header promises: the data is damaged, and none of
    // the excess reaches the sink.
    const bool tooMuch = expanded_ > member_.expandedSize;
    Tell(expanded_, tooMuch);
    if (!tooMuch) return true;
    if (member_.keepDamaged && !storedCopy_) {
      const std::size_t excess = expanded_ - member_.expandedSize;
      if (!Flush(expansion_.outputBuffer.first(outputFill_ - excess))) return false;
    }
    failure_ = kDamaged;
    return false;
  }

  // After the stream ended: the CRC and the size decide, then the rest goes
  // out. A stream cut short can still match the CRC (any run of zero bytes
  // has the CRC 0), so output short of the header's size is damage too.
  PumpResult Finish() {
    Tell(expanded_, true);
    const bool damaged = crc_ != member_.crc || expanded_ != member_.expandedSize;
    if (damaged && !member_.keepDamaged) return kDamaged;
    if (!Flush(expansion_.outputBuffer.first(outputFill_))) return failure_;
    return damaged ? kDamaged : PumpResult{};
  }

  PumpResult failure() const { return failure_; }
  PumpResult refused() const { return RefusedStream(expansion_, member_.method); }

 private:
  bool Flush(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    const std::uint16_t error = sink_.write(sink_.context, bytes);
    return error == 0 || Fail(error);
  }

  bool Fail(std::uint16_t dosCode) {
    failure_ = {PumpOutcome::DosError, dosCode, 0};
    return false;
  }

  void Tell(std::uint32_t done, bool final) { progress_.report(progress_.context, {done, member_.expandedSize, final}); }

  Dos& dos_;
  Expansion& expansion_;
  const MemberToExpand& member_;
  ExpandSink sink_;
  ProgressHook progress_;
  std::uint32_t bytesRead_ = 0;
  std::uint32_t expanded_ = 0;
  std::size_t outputFill_ = 0;
  std::uint16_t crc_ = 0;
  bool storedCopy_ = false;
  PumpResult failure_{};
};

}  // namespace

PumpResult ExpandMember(Dos& dos, Expansion& expansion, const MemberToExpand& member, ExpandSink sink,
                        ProgressHook progress) {
  StartDecoder(expansion, member);
  MemberIo io(dos, expansion, member, sink, progress);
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
