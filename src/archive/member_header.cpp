#include "archive/member_header.h"

#include "archive/archive_walk.h"
#include "expand/methods.h"

#include <cstring>

namespace tavo {

static_assert(kHeaderSize == kFullHeaderSize);

std::uint16_t MemberHeader::CopyName(char (&out)[kNameFieldSize + 1]) const {
  std::uint16_t n = 0;
  while (n < kNameFieldSize && raw[2 + n] != 0) {
    out[n] = static_cast<char>(raw[2 + n]);
    ++n;
  }
  out[n] = '\0';
  return n;
}

void ClearHeader(MemberHeader& header) {
  header.raw[0] = 0;
  for (int i = 1; i < kHeaderSize; ++i) header.raw[i] = 0xFF;
}

std::uint16_t HeaderLength(const MemberHeader& header, HeaderLengths lengths) {
  return lengths == HeaderLengths::ByMethod ? MethodHeaderSize(header.method()) : kHeaderSize;
}

bool HeaderIsValid(const MemberHeader& header, HeaderLengths lengths) {
  if (header.marker() != kHeaderMarker) return false;
  if (header.method() > kTopMethod) return false;
  if (header.method() == MethodEnd) return true;
  // The compressed size stays below 2^31 and the expanded size's upper word
  // at or below 0x01CA (30,081,023 bytes at most). A short header has no
  // expanded size: its bytes are the member's data.
  if (header.compressedSize() >= 0x80000000u) return false;
  return HeaderLength(header, lengths) == kShortHeaderSize || (header.expandedSize() >> 16) <= 0x01CAu;
}

int ScanForMarker(Dos& dos, Handle handle, std::uint8_t marker, std::span<std::uint8_t> scratch,
                  std::uint16_t& error) {
  // Reads a chunk at a time and seeks back to just past the marker, which
  // leaves the handle where a byte-at-a-time scan would. A chunk whose read
  // fails is scanned again byte by byte, so a failure is met exactly where
  // a byte-at-a-time scan would meet it.
  std::uint8_t local[4096];
  const std::span<std::uint8_t> chunk =
      scratch.size() > sizeof local ? scratch : std::span<std::uint8_t>(local, sizeof local);
  std::uint32_t position = TellPosition(dos, handle);
  bool byteByByte = false;
  for (;;) {
    CountResult r = dos.Read(handle, chunk.first(byteByByte ? 1 : chunk.size()));
    if (r.error != 0) {
      if (!byteByByte) {
        dos.Seek(handle, SeekFrom::Start, position);
        byteByByte = true;
        continue;
      }
      error = r.error;
      return -1;
    }
    if (r.count == 0) return 0;
    if (const void* found = std::memchr(chunk.data(), marker, r.count)) {
      const auto i = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(found) - chunk.data());
      const std::uint32_t past = position + i + 1;
      if (!byteByByte || i + 1 != r.count) dos.Seek(handle, SeekFrom::Start, past);
      return 1;
    }
    position += r.count;
  }
}

namespace {

enum class Resync : std::uint8_t {
  Found,       // a valid header is in memory; the handle stands behind it
  FileEnded,   // no valid header before the end of the file
  ReadFailed,  // a read of the window failed; the exact scan goes on
};

// Size of the window the resynchronisation reads the file through: a read
// per window instead of two reads and two seeks per candidate byte.
constexpr std::uint16_t kResyncWindow = 4096;

// Scans for the first valid header whose marker lies at or after `from`,
// with the outcome of the byte-at-a-time scan: `pastMarkPosition` follows
// every candidate, a candidate cut short by the end of the file is judged
// with the pre-fill, and the handle ends where that scan leaves it. On
// ReadFailed, `from` is the first position not yet ruled out and nothing has
// been reported, since a read that covers more than the exact scan would
// read may fail where that scan does not.
Resync ResyncThroughWindow(Dos& dos, HeaderWalk& walk, std::uint32_t& from) {
  const HeaderLengths lengths = walk.lengths;
  MemberHeader& header = walk.header;
  std::uint8_t window[kResyncWindow + kHeaderSize];
  std::uint32_t base = from;  // file position of window[0]
  std::uint32_t length = 0;   // bytes of the window that hold file data
  bool ended = false;         // the file ends at base + length
  std::uint32_t at = 0;       // the next byte to look at, from base
  for (;;) {
    if (at + kHeaderSize > length && !ended) {
      // Keep what is left from `at` and fill up behind it.
      const std::uint32_t keep = length - at;
      for (std::uint32_t i = 0; i < keep; ++i) window[i] = window[at + i];
      base += at;
      at = 0;
      length = keep;
      const std::uint32_t want = static_cast<std::uint32_t>(sizeof window) - length;
      CountResult r = dos.Read(walk.handle, std::span<std::uint8_t>(window + length, want));
      if (r.error != 0) {
        from = base;
        return Resync::ReadFailed;
      }
      length += r.count;
      ended = r.count < want;
    }
    // Pass over bytes that cannot start a header: anything but the marker,
    // and markers whose method byte is out of range. The last marker passed
    // over is where the byte-at-a-time scan would have left its mark.
    std::uint32_t lastMarker = length;
    while (at + 1 < length) {
      if (window[at] == kHeaderMarker) {
        if (window[at + 1] <= kTopMethod) break;
        lastMarker = at;
      }
      ++at;
    }
    if (lastMarker != length) walk.pastMarkPosition = base + lastMarker + 1;
    if (at + 1 >= length) {
      if (!ended) continue;  // refill, keeping the byte at `at`
      // The file's last byte: a marker there is a candidate with no method.
      if (at < length && window[at] == kHeaderMarker) walk.pastMarkPosition = base + at + 1;
      return Resync::FileEnded;
    }
    if (at + kHeaderSize > length && !ended) continue;  // the candidate's bytes come next
    walk.pastMarkPosition = base + at + 1;
    const std::uint32_t available = length - at - 1;
    const std::uint32_t take = available < kHeaderSize - 1u ? available : kHeaderSize - 1u;
    ClearHeader(header);
    header.raw[0] = kHeaderMarker;
    for (std::uint32_t i = 0; i < take; ++i) header.raw[1 + i] = window[at + 1 + i];
    if (HeaderIsValid(header, lengths)) {
      dos.Seek(walk.handle, SeekFrom::Start, walk.pastMarkPosition + take);
      return Resync::Found;
    }
    ++at;  // the next candidate may begin inside the bytes just looked at
  }
}

// The byte-at-a-time scan from the handle's position, for a stretch where
// the window could not be read.
WalkStep ResyncExactly(Dos& dos, HeaderWalk& walk, std::span<std::uint8_t> scratch, WalkStep step) {
  MemberHeader& header = walk.header;
  for (;;) {
    const int found = ScanForMarker(dos, walk.handle, kHeaderMarker, scratch, step.dosCode);
    if (found < 0) step.end = WalkEnd::ReadFailed;
    if (found == 0) step.end = WalkEnd::FileEnded;
    if (found <= 0) return step;
    walk.pastMarkPosition = TellPosition(dos, walk.handle);
    ClearHeader(header);
    header.raw[0] = kHeaderMarker;
    CountResult r = dos.Read(walk.handle, std::span<std::uint8_t>(header.raw + 1, kHeaderSize - 1));
    if (r.error != 0) {
      step.end = WalkEnd::ReadFailed;
      step.dosCode = r.error;
      return step;
    }
    if (HeaderIsValid(header, walk.lengths)) return step;
    // The next candidate may begin inside the bytes just read.
    dos.Seek(walk.handle, SeekFrom::Start, walk.pastMarkPosition);
  }
}

}  // namespace

WalkStep ReadMemberHeader(Dos& dos, HeaderWalk& walk, std::span<std::uint8_t> scratch) {
  MemberHeader& header = walk.header;
  WalkStep step;
  walk.pastMarkPosition = PositionPlus(TellPosition(dos, walk.handle), 1);
  ClearHeader(header);
  CountResult r = dos.Read(walk.handle, std::span<std::uint8_t>(header.raw, kHeaderSize));
  if (r.error != 0) {
    step.end = WalkEnd::ReadFailed;
    step.dosCode = r.error;
    return step;
  }
  if (!HeaderIsValid(header, walk.lengths)) {
    step.damaged = true;
    const std::uint32_t start = walk.pastMarkPosition;
    step.damageAt = start - 1;
    dos.Seek(walk.handle, SeekFrom::Start, start);
    std::uint32_t from = start;
    switch (ResyncThroughWindow(dos, walk, from)) {
      case Resync::Found:
        break;
      case Resync::FileEnded:
        step.end = WalkEnd::FileEnded;
        return step;
      case Resync::ReadFailed:
        dos.Seek(walk.handle, SeekFrom::Start, from);
        step = ResyncExactly(dos, walk, scratch, step);
        if (step.end != WalkEnd::Found) return step;
        break;
    }
    step.resynced = true;
    step.skipped = walk.pastMarkPosition - start;
  }
  if (header.method() == MethodEnd) {
    step.end = WalkEnd::Ended;
  } else if (HeaderLength(header, walk.lengths) == kShortHeaderSize) {
    // The 29 bytes read hold the first of the member's data.
    const std::uint32_t size = header.compressedSize();
    for (int i = 0; i < 4; ++i) header.raw[kShortHeaderSize + i] = static_cast<std::uint8_t>(size >> (8 * i));
    dos.Seek(walk.handle, SeekFrom::Start, PositionPlus(walk.pastMarkPosition, kShortHeaderSize - 1));
  }
  return step;
}

}  // namespace tavo
