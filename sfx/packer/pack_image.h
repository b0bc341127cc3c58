// The packing of the extractor's image: the method-11 stream the entry
// unpacks at start-up, and the unpacking as the entry does it, for the
// build to check its work.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavo::pack {

// The method-11 stream of `image`, packed as tightly as the encoder can.
std::vector<std::uint8_t> PackImage(std::span<const std::uint8_t> image);

// What the entry unpacks from `packed` for an image of `size` bytes: one
// call of the decoder with all of the input and one byte of room more than
// the image, as the entry gives it. Empty when that does not end the
// stream with `size` bytes written.
std::vector<std::uint8_t> UnpackImage(std::span<const std::uint8_t> packed, std::size_t size);

}  // namespace tavo::pack
