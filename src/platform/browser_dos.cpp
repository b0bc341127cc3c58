/*
 * Serves reads of the one input from the held image, then from the handle's window, and asks the
 * host callback only for what neither has. Each open handle keeps its own position and window,
 * while the image, the input's end and the host callback are shared by them all. Output handles
 * pass their bytes straight to their writer. A slot in either table is taken on opening and is
 * free again once closed.
 */
#include "platform/browser_dos.h"

#include <cstring>

namespace tavo {

Handle BrowserDos::AddSink(OutputWriter writer, void* context) {
  for (int i = 0; i < kSinks; ++i) {
    if (sinks_[i].writer == nullptr) {
      sinks_[i] = Sink{writer, context};
      return static_cast<Handle>(kFirstSink + i);
    }
  }
  return kNoHandle;
}

BrowserDos::Reader* BrowserDos::ReaderFor(Handle handle) {
  // Readers are handles 5 to 8 and sinks 0x100 to 0x103, so no number can match both tables.
  const int i = handle - kFirstReader;
  return i >= 0 && i < kReaders && readers_[i].open ? &readers_[i] : nullptr;
}

BrowserDos::Sink* BrowserDos::SinkFor(Handle handle) {
  const int i = handle - kFirstSink;
  return i >= 0 && i < kSinks && sinks_[i].writer != nullptr ? &sinks_[i] : nullptr;
}

HandleResult BrowserDos::OpenImpl(const char*) {
  for (int i = 0; i < kReaders; ++i) {
    if (!readers_[i].open) {
      const std::size_t share = window_.size() / kReaders;
      readers_[i] = Reader{true, 0, window_.subspan(i * share, share), 0, 0, 0};
      return {static_cast<Handle>(kFirstReader + i), 0};
    }
  }
  return {kNoHandle, dos_error::kTooManyOpenFiles};
}

void BrowserDos::CloseImpl(Handle handle) {
  if (Reader* r = ReaderFor(handle)) *r = Reader{};
  if (Sink* s = SinkFor(handle)) *s = Sink{};
}

std::int64_t BrowserDos::Fetch(Reader& reader, std::span<std::uint8_t> into) {
  const std::span<std::uint8_t> window = reader.window;
  std::size_t done = 0;
  while (done < into.size()) {
    // Cannot wrap: ReadImpl has already cut the request to what lies between the position and the
    // input's end.
    const std::uint32_t at = reader.position + static_cast<std::uint32_t>(done);
    const std::span<std::uint8_t> rest = into.subspan(done);
    // A read may straddle sources: with 100 bytes held, 40 bytes from position 80 take 20 here,
    // and the next round goes on at 100.
    if (at < imageFilled_) {
      const std::size_t available = imageFilled_ - at;
      const std::size_t n = available < rest.size() ? available : rest.size();
      std::memcpy(rest.data(), image_ + at, n);
      done += n;
      continue;
    }
    if (at >= reader.windowStart && at - reader.windowStart < reader.windowCount) {
      const std::size_t available = reader.windowCount - (at - reader.windowStart);
      const std::size_t n = available < rest.size() ? available : rest.size();
      std::memcpy(rest.data(), window.data() + (at - reader.windowStart), n);
      done += n;
      continue;
    }
    // A read as large as the window goes straight to the host; a smaller
    // one fills the window from its position, for the reads that follow:
    // more of it the longer the reads go on from one fill to the next.
    const bool direct = rest.size() >= window.size();
    // A fill that continues the last one doubles it, 64 KiB then 128 KiB, up to the share; after a
    // seek elsewhere it starts at 64 KiB again.
    const bool onward = reader.windowCount != 0 && at == reader.windowStart + reader.windowCount;
    std::size_t fill = onward ? 2 * reader.fill : kFirstFill;
    if (fill < rest.size()) fill = rest.size();
    if (fill > window.size()) fill = window.size();
    const std::int32_t got = reader_(readerContext_, at, direct ? rest : window.first(fill));
    ++hostReads_;
    // Bytes already copied in this call are not counted, and ReadImpl leaves the position where it
    // was.
    if (got < 0) return -1;
    if (got == 0) break;
    if (direct) {
      done += static_cast<std::size_t>(got);
    } else {
      reader.windowStart = at;
      reader.windowCount = static_cast<std::uint32_t>(got);
      reader.fill = fill;
    }
  }
  return static_cast<std::int64_t>(done);
}

CountResult BrowserDos::ReadImpl(Handle handle, std::span<std::uint8_t> into) {
  Reader* r = ReaderFor(handle);
  if (r == nullptr) return {0, dos_error::kInvalidHandle};
  // A seek or EndInputAt can leave the position past the end, where the plain subtraction would
  // wrap; such a read gives 0 bytes.
  const std::uint32_t left = r->position < inputSize_ ? inputSize_ - r->position : 0;
  if (into.size() > left) into = into.first(left);
  // The count returned has 16 bits, so a longer request is served in part.
  if (into.size() > 0xFFFF) into = into.first(0xFFFF);
  const std::int64_t got = Fetch(*r, into);
  if (got < 0) return {0, dos_error::kReadFault};
  r->position += static_cast<std::uint32_t>(got);
  return {static_cast<std::uint16_t>(got), 0};
}

CountResult BrowserDos::WriteImpl(Handle handle, std::span<const std::uint8_t> from) {
  Sink* s = SinkFor(handle);
  if (s == nullptr) return {0, dos_error::kInvalidHandle};
  if (from.size() > 0xFFFF) from = from.first(0xFFFF);
  if (!from.empty() && !s->writer(s->context, from)) return {0, dos_error::kWriteFault};
  return {static_cast<std::uint16_t>(from.size()), 0};
}

std::uint32_t BrowserDos::SeekImpl(Handle handle, SeekFrom from, std::uint32_t offset) {
  Reader* r = ReaderFor(handle);
  if (r == nullptr) return 0;
  // Otherwise the offset is signed: 0xFFFFFFF0 steps back 16 bytes.
  const std::int64_t target = from == SeekFrom::Start
                                  ? static_cast<std::int64_t>(offset)
                                  : static_cast<std::int64_t>(r->position) + static_cast<std::int32_t>(offset);
  // A target out of range leaves the position unchanged.
  if (target >= 0 && target <= static_cast<std::int64_t>(kLastPosition)) r->position = static_cast<std::uint32_t>(target);
  return r->position;
}

}  // namespace tavo
