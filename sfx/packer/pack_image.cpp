#include "pack_image.h"

#include <memory>

#include "decoders/lz_huffman.h"
#include "encoders/lz_huffman_encoder.h"

namespace tavo::pack {

std::vector<std::uint8_t> PackImage(std::span<const std::uint8_t> image) {
  encode::LzHuffmanOptions options;
  options.chainLimit = 4096;
  return encode::EncodeLzHuffman(image, options);
}

std::vector<std::uint8_t> UnpackImage(std::span<const std::uint8_t> packed, std::size_t size) {
  auto state = std::make_unique<LzHuffmanState>();
  LzHuffmanInit(*state);
  std::vector<std::uint8_t> image(size + 1);
  DecoderCall call;
  call.input = packed;
  call.output = image;
  call.lastInput = true;
  if (LzHuffmanDecode(call, *state) != DecodeResult::StreamEnded || call.written != size) return {};
  image.resize(size);
  return image;
}

}  // namespace tavo::pack
