// The 29-byte member header and its reader with resynchronisation.
#pragma once

#include <cstdint>
#include <span>

#include "archive/walk_step.h"
#include "expand/block_pump.h"
#include "expand/storage_method.h"
#include "platform/bytes.h"
#include "platform/dos.h"

namespace tavo {

struct HeaderWalk;

inline constexpr std::uint8_t kHeaderMarker = 0x1A;
inline constexpr std::uint16_t kHeaderSize = 29;
inline constexpr std::uint16_t kNameFieldSize = 13;

// The largest expanded size a member may have: 30,081,023 bytes.
inline constexpr std::uint32_t kLargestExpandedSize = 30081023;

// The header as it lies in the file: marker, method, name[13], compressed
// size (4), date (2), time (2), CRC (2), expanded size (4), little-endian.
struct MemberHeader {
  std::uint8_t raw[kHeaderSize];

  std::uint8_t marker() const { return raw[0]; }
  std::uint8_t method() const { return raw[1]; }
  const std::uint8_t* nameField() const { return raw + 2; }
  std::uint32_t compressedSize() const { return Le32(15); }
  std::uint16_t date() const { return Le16(19); }
  std::uint16_t time() const { return Le16(21); }
  std::uint16_t crc() const { return Le16(23); }
  std::uint32_t expandedSize() const { return Le32(25); }

  // The name up to its NUL, never beyond the field; `out` gets a NUL too.
  // Gives the name's length (0 to 13).
  std::uint16_t CopyName(char (&out)[kNameFieldSize + 1]) const;

  std::uint16_t Le16(int at) const { return tavo::Le16(raw + at); }
  std::uint32_t Le32(int at) const { return tavo::Le32(raw + at); }
};
static_assert(sizeof(MemberHeader) == kHeaderSize);

// What the pump needs of the member this header describes; `input` is the
// handle on its data.
inline MemberToExpand ExpansionOf(const MemberHeader& header, Handle input) {
  MemberToExpand member;
  member.method = header.method();
  member.compressedSize = header.compressedSize();
  member.expandedSize = header.expandedSize();
  member.crc = header.crc();
  member.input = input;
  return member;
}

// The position of `handle`.
inline std::uint32_t TellPosition(Dos& dos, Handle handle) { return dos.Seek(handle, SeekFrom::Current, 0); }

// How long the header of a member is. The self-extractor reads 29 bytes
// for every method, as the DOS program did, and so takes the first bytes of
// a method-1 member's data for its expanded size; the tool reads each
// header at its method's length (expand/methods.h), and tests a short one
// without the expanded size it lacks.
enum class HeaderLengths : std::uint8_t {
  Uniform,   // 29 bytes whatever the method
  ByMethod,  // as long as the method's header
};

// Pre-fills the header so that a read cut short fails the validity test.
void ClearHeader(MemberHeader& header);
bool HeaderIsValid(const MemberHeader& header, HeaderLengths lengths = HeaderLengths::Uniform);

// The bytes `header` takes in the file (the end marker's two bytes aside).
std::uint16_t HeaderLength(const MemberHeader& header, HeaderLengths lengths);

// Reads the next header through the walk's handle, passing over damage by
// resynchronisation (which may use `scratch`, a buffer free for the while).
// Found: a member (method 1 to kTopMethod) is in `walk.header` and the handle
// stands on its first data byte. A short header read by its method's length
// gets the compressed size as its expanded size, which it is. Ended (the end marker), FileEnded and
// ReadFailed end the archive. Nothing is printed: the step tells what was
// met.
WalkStep ReadMemberHeader(Dos& dos, HeaderWalk& walk, std::span<std::uint8_t> scratch);

// Reads forward from the handle's position one byte at a time, in effect,
// until `marker` comes. Gives 1 when found (the handle then stands just past
// it), 0 at the end of the file, and -1 after a read failure (its DOS code
// in `error`).
int ScanForMarker(Dos& dos, Handle handle, std::uint8_t marker, std::span<std::uint8_t> scratch,
                  std::uint16_t& error);

}  // namespace tavo
