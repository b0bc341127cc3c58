// The packing of the extractor's image: the stream the entry unpacks at
// start-up (its layout: sfx/runtime/image_decoder.h), made as small as the
// parse can make it, and the unpacking as the entry does it, for the build
// to check its work.
//
// Before it is packed, the image's calls are made absolute (the target's
// place in the image instead of its distance from the call), so that the
// calls of one function all read alike and pack better; the entry makes
// them relative again. On x86-64 that is every E8 or E9 byte (call, jump)
// or 0F 80..8F pair (conditional jump), and every opcode 80..8F, C6 or C7
// whose ModRM byte is 00 xxx 101 (an operand in memory at a distance from
// the next instruction: the data of one place read alike from everywhere,
// some 140 bytes less of the extractor's image), scanned from the start up
// to the last five bytes, whose four-byte operand lies within 16 MB either way
// (its top byte 00 or FF): the operand plus its place, modulo 2^25, again
// a signed 25-bit number, so that the entry finds the same operands and
// undoes each. An opcode whose operand's top byte is another is passed
// over up to that byte, which no operand made absolute may then hold. On
// AArch64 every word of a BL instruction.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavo::pack {

// The processors whose calls the packing knows, by their ELF machine number.
enum class Machine : std::uint16_t { X86_64 = 62, AArch64 = 183 };

// The image with its calls made absolute (`absolute`), or relative again.
void FilterCalls(std::span<std::uint8_t> image, Machine machine, bool absolute);

// The packed stream of `image`, its calls made absolute.
std::vector<std::uint8_t> PackImage(std::span<const std::uint8_t> image, Machine machine);

// What the entry unpacks from `packed` for an image of `size` bytes, its
// calls made relative again. Empty when the stream does not make `size`
// bytes, or needs more than it holds.
std::vector<std::uint8_t> UnpackImage(std::span<const std::uint8_t> packed, std::size_t size, Machine machine);

}  // namespace tavo::pack
